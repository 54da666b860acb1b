#include "file_words.h"

#include <algorithm>
#include <cassert>

#include "white_space.h"

std::size_t read_fully(readable_at& file, std::uint64_t at, char* to, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t more = file.read_at(at + got, to + got, n - got);
    if (more == 0) {
      break;
    }
    got += more;
  }
  return got;
}

namespace {

// Below this many blocks, a second thread costs more than it saves.
constexpr std::uint64_t least_blocks_for_two_threads = 16;

// Looks through the file from far.from on, a block at a time, until it has
// seen far_half::most_turns turns or the end of the file, or is no longer
// wanted. Whatever fails here, its buffer not to be had included, is handed
// to the first thread, which then reads the far half itself: nothing may
// leave a thread of its own.
void look_through(file_input& file, std::size_t block, const std::atomic<bool>& wanted,
                  far_half& far) noexcept {
  std::uint64_t at = far.from;
  bool space = false;
  try {
    const std::unique_ptr<char[]> buffer(new char[block]);
    while (wanted) {
      const std::size_t got = read_fully(file, at, buffer.get(), block);
      if (got > 0 && at == far.from) {
        far.starts_with_space = is_space(buffer[0]);
        space = far.starts_with_space;
      }
      for (std::size_t i = 0;;) {
        i += space ? count_space(buffer.get() + i, got - i) : find_space(buffer.get() + i, got - i);
        if (i == got) {
          break;
        }
        far.turns[far.turn_count++] = at + i;
        space = !space;
        if (far.turn_count == far_half::most_turns) {
          far.looked_to = at + i + 1;
          return;
        }
      }
      at += got;
      if (got < block) {
        far.file_ended = true;
        break;
      }
    }
  } catch (...) {
    far.failure = std::current_exception();
  }
  far.looked_to = at;
}

}  // namespace

file_word_finder::file_word_finder(file_input& file, std::size_t block)
    : file_(file),
      block_(std::max<std::size_t>(block, 1)),
      buffer_(new char[block_]),
      buffer_offset_(file.offset()),
      position_(buffer_offset_) {
  start_far_half();
}

file_word_finder::~file_word_finder() {
  if (far_thread_.joinable()) {
    far_wanted_ = false;
    far_thread_.join();
  }
}

void file_word_finder::start_far_half() {
  const std::uint64_t size = file_.size_hint();
  if (size < buffer_offset_ || (size - buffer_offset_) / block_ < least_blocks_for_two_threads) {
    return;
  }
  // A whole number of blocks in, so that this thread's blocks end there.
  far_.from = buffer_offset_ + (size - buffer_offset_) / 2 / block_ * block_;
  try {
    far_thread_ =
        std::thread(look_through, std::ref(file_), block_, std::cref(far_wanted_), std::ref(far_));
  } catch (...) {
    // No second thread to be had (std::system_error, std::bad_alloc): this
    // one reads it all.
  }
}

bool file_word_finder::refill() {
  buffer_offset_ += filled_;
  next_ = 0;
  filled_ = 0;
  in_far_half_ = false;
  if (!at_end_ && far_thread_.joinable() && buffer_offset_ == far_.from) {
    far_thread_.join();
    // Where the far half could not be read, this thread reads it and meets
    // the failure, if it lasts, where a single reader would have.
    if (!far_.failure) {
      in_far_half_ = true;
      filled_ = far_.looked_to - far_.from;
      at_end_ = far_.file_ended;
      return filled_ != 0;
    }
  }
  // Blocks are read whole, so a short one is the end of the file, wherever
  // its size said it was; once ended, it stays ended, as a stream does.
  if (!at_end_) {
    filled_ = read_fully(file_, buffer_offset_, buffer_.get(), block_);
    at_end_ = filled_ < block_;
  }
  return filled_ != 0;
}

bool file_word_finder::far_space_at(std::uint64_t at) const {
  const auto* turns_end = far_.turns.begin() + far_.turn_count;
  const auto turns_up_to = std::upper_bound(far_.turns.begin(), turns_end, at) - far_.turns.begin();
  return far_.starts_with_space != (turns_up_to % 2 == 1);
}

std::uint64_t file_word_finder::far_run_from(std::uint64_t at) const {
  const auto* turns_end = far_.turns.begin() + far_.turn_count;
  const auto* turn = std::upper_bound(far_.turns.begin(), turns_end, at);
  return (turn != turns_end ? *turn : far_.looked_to) - at;
}

std::uint64_t file_word_finder::spaces_from_next() const {
  if (!in_far_half_) {
    return count_space(buffer_.get() + held_size(next_), held_size(filled_ - next_));
  }
  const std::uint64_t at = buffer_offset_ + next_;
  return far_space_at(at) ? far_run_from(at) : 0;
}

std::uint64_t file_word_finder::space_from_next() const {
  if (!in_far_half_) {
    return next_ + find_space(buffer_.get() + held_size(next_), held_size(filled_ - next_));
  }
  const std::uint64_t at = buffer_offset_ + next_;
  return far_space_at(at) ? next_ : next_ + far_run_from(at);
}

file_word file_word_finder::next_word() {
  // White space first, line ends and empty lines included.
  while ((next_ += spaces_from_next()) == filled_) {
    if (!refill()) {
      position_ = buffer_offset_;
      return {buffer_offset_, 0};
    }
  }
  file_word word{buffer_offset_ + next_, 0};
  for (;;) {
    const std::uint64_t end = space_from_next();
    word.length += end - next_;
    next_ = end;
    if (next_ < filled_ || !refill()) {
      break;
    }
  }
  position_ = word.offset + word.length;
  return word;
}

file_text::file_text(readable_at& file, file_word word)
    : file_(file), word_(word), buffer_(new char[at_most(block_size, word.length)]) {}

std::string_view file_text::bytes(std::uint64_t at, std::size_t n) {
  assert(n <= block_size);  // the buffer holds a block
  if (read_fully(file_, word_.offset + at, buffer_.get(), n) < n) {
    throw input_changed{};
  }
  return {buffer_.get(), n};
}
