// What the dialogue talks to: a source of input bytes and sinks for texts.
// The platform layer gives the real ones; tests and fuzzers give their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "text.h"

// Bytes of a file read anywhere, so that nothing of them needs to be held.
class readable_at {
 public:
  readable_at() = default;
  readable_at(const readable_at&) = delete;
  readable_at& operator=(const readable_at&) = delete;
  virtual ~readable_at() = default;

  // Reads up to n bytes from offset at, without moving the offset, and
  // returns how many: 0 only at the end of the file, and possibly fewer than
  // n anywhere. Throws read_failure (spill_failure for a temporary file).
  virtual std::size_t read_at(std::uint64_t at, char* to, std::size_t n) = 0;

  // Whether several threads may call read_at at once: reads that move no
  // offset that the threads would share.
  [[nodiscard]] virtual bool reads_at_once() const { return false; }

  // A reader of the same bytes for another thread, to read beside this one
  // at once: this one again where reads_at_once, or one with a file object of
  // its own; null where there is neither. Throws std::bad_alloc.
  virtual std::unique_ptr<readable_at> reader_for_a_thread();
};

// The same reader again, for a thread of its own: where reads at an offset
// move nothing that threads share.
class same_reader final : public readable_at {
 public:
  explicit same_reader(readable_at& reader) : reader_(reader) {}
  std::size_t read_at(std::uint64_t at, char* to, std::size_t n) override {
    return reader_.read_at(at, to, n);
  }
  [[nodiscard]] bool reads_at_once() const override { return true; }

 private:
  readable_at& reader_;
};

inline std::unique_ptr<readable_at> readable_at::reader_for_a_thread() {
  return reads_at_once() ? std::make_unique<same_reader>(*this) : nullptr;
}

// Input that is a regular file.
class file_input : public readable_at {
 public:
  // Where the next read would start.
  virtual std::uint64_t offset() = 0;

  // Leaves the offset at at, for whoever reads the input next.
  virtual void set_offset(std::uint64_t at) = 0;

  // The size that the system gives for the file, 0 where it gives none:
  // where to share out the reading, never where the file ends (that is
  // where a read says so).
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

  // Nothing more will be read: a terminal gets its own settings back.
  virtual void done() {}
};

// Input could not be read; reason says why, for the user.
struct read_failure {
  std::string reason;
};

// A regular file on standard input no longer holds the bytes of the words
// found in it: it shrank between the pass that found them and the one that
// adds them.
struct input_changed {};

// A temporary file that took what a pipe brought past the memory budget:
// written at its end, read anywhere, and gone with the program however the
// program ends.
class spill_file : public readable_at {
 public:
  // Writes all n bytes at the end of the file. Throws spill_failure.
  virtual void append(const char* from, std::size_t n) = 0;
};

// The temporary file could not be made, written or read in directory; reason
// says why, for the user.
struct spill_failure {
  std::string directory;
  std::string reason;
};

// The memory budget was set to something that is not a size.
struct bad_memory_setting {
  std::string name;
  std::string value;
};

// The thread count was set to something that is not a whole number from 1
// up.
struct bad_thread_setting {
  std::string name;
  std::string value;
};

// Where the words of a pipe go once they would hold more memory than the
// budget allows.
class spill_space {
 public:
  spill_space() = default;
  spill_space(const spill_space&) = delete;
  spill_space& operator=(const spill_space&) = delete;
  virtual ~spill_space() = default;

  // How many bytes the words of a pipe may hold in memory. Throws
  // bad_memory_setting.
  virtual std::uint64_t memory_budget() = 0;

  // A new, empty temporary file. Throws spill_failure.
  virtual std::unique_ptr<spill_file> make_file() = 0;
};

struct console {
  byte_source& input;
  text_sink& output;
  text_sink& errors;
  // What ends a line on this system.
  std::string_view line_end;
  // Where words past the memory budget go; without one, words are held in
  // memory however long they grow.
  spill_space* spill = nullptr;
  // How many threads the work may use (throws bad_thread_setting); without
  // it, two, as a file's first pass has.
  std::function<std::size_t()> threads = nullptr;
  // The count is the system's own, not one the user set: numbers of a few
  // MiB keep to fewer threads, as many as their size repays.
  bool threads_fit_the_work = false;
};
