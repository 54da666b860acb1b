// The console dialogue: asks for A and B, says which is the smaller and which
// the larger, and prints their sum.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "console.h"
#include "text.h"

// What the command line asks for: --help or --version as the only argument
// writes the usage or the version; any other arguments are ignored, and the
// dialogue runs. Returns the exit status.
int command(const console& io, std::span<const char* const> arguments);

// The whole run; returns the exit status: 0, or 1 when the input cannot be
// read, the output cannot be written, memory runs out, the temporary file for
// the words past the memory budget cannot be made or written, the budget is
// set to something that is not a size, or a file on standard input changes
// while it is read, each reported on the console's errors, and nothing
// worked out from what was read before. Input is read in blocks of
// read_block bytes.
int dialogue(const console& io, std::size_t read_block = block_size);
