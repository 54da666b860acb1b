// Standard input at a terminal in line mode, on POSIX systems: the program
// edits the lines itself, so that no line has a limit. Part of the platform
// layer of platform_posix.cpp.
#pragma once

#include "console.h"

namespace platform {

// The terminal on descriptor fd as a source of edited lines, where it is one
// in line mode; else null. Nothing changes at the terminal until the first
// read, and it is given back as it was when the source is done, when the
// program ends, or when a signal ends or stops it.
byte_source* terminal_input(int fd);

// Output on descriptor fd as the terminal of terminal_input sees it: where
// it goes to that terminal, sink with its columns counted, so that the line
// editor knows where a line begins after a prompt; else sink.
text_sink& terminal_output(text_sink& sink, int fd);

}  // namespace platform
