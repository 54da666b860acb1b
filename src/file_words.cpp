#include "file_words.h"

#include <algorithm>

#include "white_space.h"

file_word_finder::file_word_finder(file_input& file, std::size_t block)
    : file_(file),
      block_(std::max<std::size_t>(block, 1)),
      buffer_(new char[block_]),
      buffer_offset_(file.offset()),
      position_(buffer_offset_) {}

bool file_word_finder::refill() {
  buffer_offset_ += filled_;
  next_ = 0;
  filled_ = 0;
  // The file ends where a read says so, whatever its size said; once ended,
  // it stays ended, as a stream does.
  if (!ended_) {
    filled_ = file_.read_at(buffer_offset_, buffer_.get(), block_);
  }
  ended_ = filled_ == 0;
  return !ended_;
}

file_word file_word_finder::next_word() {
  // White space first, line ends and empty lines included.
  while ((next_ += count_space(buffer_.get() + next_, filled_ - next_)) == filled_) {
    if (!refill()) {
      position_ = buffer_offset_;
      return {buffer_offset_, 0};
    }
  }
  file_word word{buffer_offset_ + next_, 0};
  for (;;) {
    const std::size_t end = next_ + find_space(buffer_.get() + next_, filled_ - next_);
    word.length += end - next_;
    next_ = end;
    if (next_ < filled_ || !refill()) {
      break;
    }
  }
  position_ = word.offset + word.length;
  return word;
}

file_text::file_text(file_input& file, file_word word)
    : file_(file), word_(word), buffer_(new char[std::min(word.length, block_size)]) {}

std::string_view file_text::bytes(std::size_t at, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t more = file_.read_at(word_.offset + at + got, buffer_.get() + got, n - got);
    if (more == 0) {
      throw input_changed{};
    }
    got += more;
  }
  return {buffer_.get(), n};
}
