// Reads standard input as the program reads a terminal, and writes what it
// was given to the file named by its argument, until input ends: the
// program's line editing, beside the terminal's own, for terminal_test.py.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <span>

#include "platform.h"
#include "terminal_posix.h"

int main(int argc, char** argv) {
  const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  if (arguments.size() != 2) {
    std::fputs("usage: terminal_probe OUTPUT\n", stderr);
    return 2;
  }
  byte_source* terminal = platform::terminal_input(STDIN_FILENO);
  if (terminal == nullptr) {
    std::fputs("terminal_probe: standard input is no terminal in line mode\n", stderr);
    return 2;
  }
  std::FILE* out = std::fopen(arguments[1], "wb");
  if (out == nullptr) {
    return 2;
  }
  std::array<char, 1 << 16> block{};
  try {
    while (const std::size_t got = terminal->read(block.data(), block.size())) {
      std::fwrite(block.data(), 1, got, out);
    }
  } catch (const read_failure&) {
    return 1;
  }
  terminal->done();
  return std::fclose(out) == 0 ? 0 : 1;
}
