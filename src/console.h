// What the dialogue talks to: a source of input bytes and sinks for texts.
// The platform layer gives the real ones; tests and fuzzers give their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text.h"

// Input that is a regular file: read anywhere, so that nothing of it needs to
// be held.
class file_input {
 public:
  file_input() = default;
  file_input(const file_input&) = delete;
  file_input& operator=(const file_input&) = delete;
  virtual ~file_input() = default;

  // Where the next read would start.
  virtual std::uint64_t offset() = 0;

  // Reads up to n bytes from offset at, without moving the offset, and
  // returns how many: 0 only at the end of the file, and possibly fewer than
  // n anywhere. Throws read_failure.
  virtual std::size_t read_at(std::uint64_t at, char* to, std::size_t n) = 0;

  // Leaves the offset at at, for whoever reads the input next.
  virtual void set_offset(std::uint64_t at) = 0;

  // Where two threads may call read_at at once and gain by it, the size that
  // the system gives for the file: where to share out the reading, never
  // where the file ends (that is where a read says so). Else 0.
  virtual std::uint64_t size_hint() { return 0; }
};

class byte_source {
 public:
  byte_source() = default;
  byte_source(const byte_source&) = delete;
  byte_source& operator=(const byte_source&) = delete;
  virtual ~byte_source() = default;

  // Reads up to n bytes into to and returns how many, waiting until some
  // come: 0 only when input has ended. Throws read_failure.
  virtual std::size_t read(char* to, std::size_t n) = 0;

  // The same input read anywhere, when it is a regular file that can be read
  // at an offset; else null.
  virtual file_input* as_file() { return nullptr; }
};

// Input could not be read; reason says why, for the user.
struct read_failure {
  std::string reason;
};

// A regular file on standard input no longer holds the bytes of the words
// found in it: it shrank between the pass that found them and the one that
// adds them.
struct input_changed {};

struct console {
  byte_source& input;
  text_sink& output;
  text_sink& errors;
  // What ends a line on this system.
  std::string_view line_end;
};
