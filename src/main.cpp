#include <string_view>
#include <vector>

#include "dialogue.h"
#include "platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return command(platform::standard_console(), arguments);
}
