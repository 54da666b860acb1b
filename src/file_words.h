// Words that stay in a regular file: found in one pass of large reads, then
// read again a block at a time, at their offsets, by the comparison and the
// sum.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "console.h"
#include "text.h"

// Where a word lies in the file.
struct file_word {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Reads n bytes at `at`, fewer only where the file ends, however short the
// single reads come.
std::size_t read_fully(readable_at& file, std::uint64_t at, char* to, std::size_t n);

// What a thread finds in its part of a file, from `from` up to `to`:
// whether the first byte is white space, the first places where the bytes
// turn from white space to not or back, and how far it looked.
struct file_part {
  // More turns than two words and the white space before them can have.
  static constexpr std::size_t most_turns = 4;

  std::uint64_t from = 0;
  std::uint64_t to = 0;  // where the next part starts; the last part has none
  std::uint64_t looked_to = 0;
  bool file_ended = false;  // the file ends at looked_to
  bool starts_with_space = false;
  std::array<std::uint64_t, most_turns> turns{};
  std::size_t turn_count = 0;
  std::exception_ptr failure;
};

// Finds words as the reader of a pipe finds them (white space skipped, a word
// runs to the next white space or the end), a block at a time. Where the
// file can be read by several threads at once and is large, it is cut in
// parts, one a thread: each thread looks through its part meanwhile, and
// what it found stands in for those blocks when the first thread gets there.
class file_word_finder {
 public:
  explicit file_word_finder(file_input& file, std::size_t block = block_size,
                            std::size_t threads = 2);
  file_word_finder(const file_word_finder&) = delete;
  file_word_finder& operator=(const file_word_finder&) = delete;
  ~file_word_finder();

  // The next word; an empty one at the end of input.
  file_word next_word();

  // Just after the last word found, or the end of input if none was left.
  [[nodiscard]] std::uint64_t position() const { return position_; }

  // No more words are wanted: the parts' threads stop at their next block,
  // before the input is told that reading is done. The destructor waits for
  // them.
  void stop_looking() { parts_wanted_ = false; }

 private:
  void start_parts(std::size_t threads);
  bool refill();
  // How many bytes from next_ on are white space, and where the first white
  // space from next_ on is.
  [[nodiscard]] std::uint64_t spaces_from_next() const;
  [[nodiscard]] std::uint64_t space_from_next() const;
  // In what the current part's thread found: whether the byte at `at` is
  // white space, and how many bytes from `at` on are of its kind.
  [[nodiscard]] bool part_space_at(std::uint64_t at) const;
  [[nodiscard]] std::uint64_t part_run_from(std::uint64_t at) const;

  file_input& file_;
  std::size_t block_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t buffer_offset_;  // the file offset of buffer_[0]
  // Bytes from buffer_offset_ on: those in buffer_, or, in a part, all that
  // its thread looked through, which may be more than a size can count.
  std::uint64_t filled_ = 0;
  std::uint64_t next_ = 0;
  bool at_end_ = false;
  std::uint64_t position_;
  // The parts that other threads look through, in the order of the file,
  // each with its reader, and the threads of the first of them (fewer where
  // threads ran short).
  std::vector<file_part> parts_;
  std::vector<std::unique_ptr<readable_at>> part_readers_;
  std::vector<std::thread> part_threads_;
  std::size_t next_part_ = 0;  // the first part this thread has not reached
  std::atomic<bool> parts_wanted_{true};
  const file_part* in_part_ = nullptr;  // the bytes at buffer_offset_ are its
};

// A word of the file as a text for the comparison and the sum.
class file_text final : public text {
 public:
  file_text(readable_at& file, file_word word);
  // Through a reader of its own, for another thread.
  file_text(std::unique_ptr<readable_at> own, file_word word);

  [[nodiscard]] std::uint64_t size() const override { return word_.length; }

  // Throws input_changed when the file no longer holds these bytes.
  std::string_view bytes(std::uint64_t at, std::size_t n) override;

  // Where the file has a reader for another thread.
  std::unique_ptr<text> another_reader() override;

 private:
  std::unique_ptr<readable_at> own_;
  readable_at& file_;
  file_word word_;
  std::unique_ptr<char[]> buffer_;
};
