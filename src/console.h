// What the dialogue talks to: a source of input bytes and sinks for texts.
// The platform layer gives the real ones; tests and fuzzers give their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class byte_source {
 public:
  byte_source() = default;
  byte_source(const byte_source&) = delete;
  byte_source& operator=(const byte_source&) = delete;
  virtual ~byte_source() = default;

  // Reads up to n bytes into to and returns how many; 0 when input has ended
  // or cannot be read, which the caller takes as the end.
  virtual std::size_t read(char* to, std::size_t n) = 0;

  // The bytes left before the end when the input is a regular file, whose
  // size is known; nothing for a pipe or a terminal.
  virtual std::optional<std::uint64_t> bytes_left() = 0;
};

// A sink could not be written; reason says why, for the user.
struct write_failure {
  std::string reason;
};

class text_sink {
 public:
  text_sink() = default;
  text_sink(const text_sink&) = delete;
  text_sink& operator=(const text_sink&) = delete;
  virtual ~text_sink() = default;

  // Writes the texts in order, all of them, before it returns: nothing waits
  // in a buffer while the program waits for input. Throws write_failure.
  virtual void write(std::span<const std::string_view> texts) = 0;
};

struct console {
  byte_source& input;
  text_sink& output;
  text_sink& errors;
  // What ends a line on this system.
  std::string_view line_end;
};
