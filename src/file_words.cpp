#include "file_words.h"

#include <algorithm>
#include <cassert>

#include "columns.h"
#include "platform.h"
#include "thread_start.h"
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

// The least part of a thread: a choice, small enough that tests in small
// blocks reach every count; what a thread repays is measured where the count
// is worked out (least_bytes_a_thread).
constexpr std::uint64_t least_blocks_a_part = 8;

// Looks through the file from part.from on, a block at a time, until it has
// seen file_part::most_turns turns, the end of the file or of the part, or
// is no longer wanted. Whatever fails here, its buffer not to be had
// included, is handed to the first thread, which then reads the part itself:
// nothing may leave a thread of its own. It starts off the processor of the
// first thread (`starter`), which reads on meanwhile.
void look_through(readable_at& file, std::size_t block, const std::atomic<bool>& wanted,
                  file_part& part, int starter) noexcept {
  platform::move_off_processor(starter);
  std::uint64_t at = part.from;
  bool space = false;
  try {
    const std::unique_ptr<char[]> buffer(new char[block]);
    while (wanted && at != part.to) {
      const std::size_t got = read_fully(file, at, buffer.get(), block);
      if (got > 0 && at == part.from) {
        part.starts_with_space = is_space(buffer[0]);
        space = part.starts_with_space;
      }
      for (std::size_t i = 0;;) {
        i += space ? count_space(buffer.get() + i, got - i)
                   : active_kernel_set().find_space(buffer.get() + i, got - i);
        if (i == got) {
          break;
        }
        part.turns[part.turn_count++] = at + i;
        space = !space;
        if (part.turn_count == file_part::most_turns) {
          part.looked_to = at + i + 1;
          return;
        }
      }
      at += got;
      if (got < block) {
        part.file_ended = true;
        break;
      }
    }
  } catch (...) {
    part.failure = std::current_exception();
  }
  part.looked_to = at;
}

}  // namespace

file_word_finder::file_word_finder(file_input& file, std::size_t block, std::size_t threads)
    : file_(file),
      block_(std::max<std::size_t>(block, 1)),
      buffer_(new char[block_]),
      buffer_offset_(file.offset()),
      position_(buffer_offset_) {
  start_parts(threads);
}

file_word_finder::~file_word_finder() {
  stop_looking();
  join_all(part_threads_);
}

void file_word_finder::start_parts(std::size_t threads) {
  if (threads < 2) {
    return;
  }
  const std::uint64_t size = file_.size_hint();
  const std::uint64_t blocks = size > buffer_offset_ ? (size - buffer_offset_) / block_ : 0;
  std::uint64_t count = std::min<std::uint64_t>(threads, blocks / least_blocks_a_part);
  if (count < 2) {
    return;
  }
  try {
    // A reader for each part: where the file gives fewer, fewer parts.
    while (part_readers_.size() + 1 < count) {
      std::unique_ptr<readable_at> reader = file_.reader_for_a_thread();
      if (!reader) {
        break;
      }
      part_readers_.push_back(std::move(reader));
    }
    count = part_readers_.size() + 1;
    // Whole numbers of blocks, so that each part's blocks end where the next
    // begins; no part is added once a thread is running.
    parts_.resize(static_cast<std::size_t>(count - 1));
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      parts_[k].from = buffer_offset_ + blocks * (k + 1) / count * block_;
      parts_[k].to = k + 1 < parts_.size() ? buffer_offset_ + blocks * (k + 2) / count * block_
                                           : std::uint64_t{0} - 1;
    }
  } catch (...) {
    // No memory for the parts: this thread reads it all.
    parts_.clear();
    part_readers_.clear();
    return;
  }
  // The parts past the threads that could be had are read by this thread.
  const int starter = platform::current_processor();
  part_threads_ = start_threads(parts_.size(), [this, starter](std::size_t k) {
    return std::thread(look_through, std::ref(*part_readers_[k]), block_, std::cref(parts_wanted_),
                       std::ref(parts_[k]), starter);
  });
}

bool file_word_finder::refill() {
  buffer_offset_ += filled_;
  next_ = 0;
  filled_ = 0;
  in_part_ = nullptr;
  // Reads stop at the next part, and a part ends at or before the next one.
  assert(next_part_ == parts_.size() || parts_[next_part_].from >= buffer_offset_);
  if (!at_end_ && next_part_ < parts_.size() && buffer_offset_ == parts_[next_part_].from) {
    const std::size_t k = next_part_++;
    const file_part& part = parts_[k];
    const bool looked = k < part_threads_.size();
    if (looked) {
      part_threads_[k].join();
    }
    // Where the part could not be read, or had no thread, this thread reads
    // it and meets the failure, if it lasts, where a single reader would.
    if (looked && !part.failure) {
      in_part_ = &part;
      filled_ = part.looked_to - part.from;
      at_end_ = part.file_ended;
      if (filled_ != 0) {
        return true;
      }
    }
  }
  // Blocks are read whole, up to the next part, so a short one is the end of
  // the file, wherever its size said it was; once ended, it stays ended, as
  // a stream does.
  if (!at_end_) {
    std::size_t want = block_;
    if (next_part_ < parts_.size()) {
      want = at_most(block_, parts_[next_part_].from - buffer_offset_);
    }
    filled_ = read_fully(file_, buffer_offset_, buffer_.get(), want);
    at_end_ = filled_ < want;
  }
  return filled_ != 0;
}

bool file_word_finder::part_space_at(std::uint64_t at) const {
  const auto* turns_end = in_part_->turns.begin() + in_part_->turn_count;
  const auto turns_up_to =
      std::upper_bound(in_part_->turns.begin(), turns_end, at) - in_part_->turns.begin();
  return in_part_->starts_with_space != (turns_up_to % 2 == 1);
}

std::uint64_t file_word_finder::part_run_from(std::uint64_t at) const {
  const auto* turns_end = in_part_->turns.begin() + in_part_->turn_count;
  const auto* turn = std::upper_bound(in_part_->turns.begin(), turns_end, at);
  return (turn != turns_end ? *turn : in_part_->looked_to) - at;
}

std::uint64_t file_word_finder::spaces_from_next() const {
  if (in_part_ == nullptr) {
    return count_space(buffer_.get() + held_size(next_), held_size(filled_ - next_));
  }
  const std::uint64_t at = buffer_offset_ + next_;
  return part_space_at(at) ? part_run_from(at) : 0;
}

std::uint64_t file_word_finder::space_from_next() const {
  if (in_part_ == nullptr) {
    return next_ + active_kernel_set().find_space(buffer_.get() + held_size(next_),
                                                  held_size(filled_ - next_));
  }
  const std::uint64_t at = buffer_offset_ + next_;
  return part_space_at(at) ? next_ : next_ + part_run_from(at);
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

file_text::file_text(std::unique_ptr<readable_at> own, file_word word)
    : own_(std::move(own)),
      file_(*own_),
      word_(word),
      buffer_(new char[at_most(block_size, word.length)]) {}

std::string_view file_text::bytes(std::uint64_t at, std::size_t n) {
  assert(n <= block_size);  // the buffer holds a block
  if (read_fully(file_, word_.offset + at, buffer_.get(), n) < n) {
    throw input_changed{};
  }
  return {buffer_.get(), n};
}

std::unique_ptr<text> file_text::another_reader() {
  std::unique_ptr<readable_at> reader = file_.reader_for_a_thread();
  return reader ? std::make_unique<file_text>(std::move(reader), word_) : nullptr;
}
