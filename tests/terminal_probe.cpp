// Reads standard input as the program reads a terminal, and writes what it
// was given to the file named by its argument, until input ends: the
// program's line editing, beside the terminal's own, for terminal_test.py.
// A prompt, where one is given, goes to standard output first, as the
// program writes its own.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <span>
#include <string_view>

#include "platform.h"

int main(int argc, char** argv) {
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  if (arguments.size() != 2 && arguments.size() != 3) {
    std::fputs("usage: terminal_probe OUTPUT [PROMPT]\n", stderr);
    return 2;
  }
  if (::isatty(STDIN_FILENO) == 0) {
    std::fputs("terminal_probe: standard input is no terminal\n", stderr);
    return 2;
  }
  const console io = platform::standard_console();
  std::FILE* out = std::fopen(arguments[1], "wb");
  if (out == nullptr) {
    return 2;
  }
  std::array<char, 1 << 16> block{};
  try {
    if (arguments.size() == 3) {
      const std::string_view prompt = arguments[2];
      io.output.write({&prompt, 1});
    }
    while (const std::size_t got = io.input.read(block.data(), block.size())) {
      std::fwrite(block.data(), 1, got, out);
    }
  } catch (const read_failure&) {
    return 1;
  } catch (const write_failure&) {
    return 1;
  }
  io.input.done();
  return std::fclose(out) == 0 ? 0 : 1;
}
