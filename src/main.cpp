#include <cstddef>
#include <span>

#include "dialogue.h"
#include "platform.h"

// Nothing is allocated here: whatever memory there is goes to the dialogue,
// which says so where it runs out.
int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  return command(platform::standard_console(), arguments.subspan(arguments.empty() ? 0 : 1));
}
