// Words that stay in a regular file: found in one pass of large reads, then
// read again a block at a time, at their offsets, by the rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console.h"
#include "text.h"

// Where a word lies in the file.
struct file_word {
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

// Finds words as the reader of a pipe finds them (white space skipped, a word
// runs to the next white space or the end), holding one block at a time.
class file_word_finder {
 public:
  explicit file_word_finder(file_input& file, std::size_t block = block_size);

  // The next word; an empty one at the end of input.
  file_word next_word();

  // Just after the last word found, or the end of input if none was left.
  [[nodiscard]] std::uint64_t position() const { return position_; }

 private:
  bool refill();

  file_input& file_;
  std::size_t block_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t buffer_offset_;  // the file offset of buffer_[0]
  std::size_t filled_ = 0;
  std::size_t next_ = 0;
  bool ended_ = false;
  std::uint64_t position_;
};

// A word of the file as a text for the rules.
class file_text final : public text {
 public:
  file_text(file_input& file, file_word word);

  [[nodiscard]] std::size_t size() const override { return word_.length; }

  // Throws input_changed when the file no longer holds these bytes.
  std::string_view bytes(std::size_t at, std::size_t n) override;

 private:
  file_input& file_;
  file_word word_;
  std::unique_ptr<char[]> buffer_;
};
