#include "pipe_words.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform.h"
#include "white_space.h"

word::word(word&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      large_from_(other.large_from_),
      large_(std::exchange(other.large_, false)) {}

word::~word() {
  if (large_) {
    platform::free_large_range(bytes_, capacity_);
  } else {
    std::free(bytes_);
  }
}

namespace {

// n rounded up to a whole number of large units; 0 where that overflows.
std::size_t whole_large_units(std::size_t n) {
  const std::size_t unit = platform::large_unit;
  return n > std::numeric_limits<std::size_t>::max() - unit ? 0 : (n + unit - 1) / unit * unit;
}

}  // namespace

// Grows to at least capacity; false where the system refuses, the word as it
// was. Once large, the range grows whole and its pages move, never copied;
// where no large range can be had, the word stays on the heap.
bool word::grow_to(std::size_t capacity) {
  if (large_ || capacity >= large_from_) {
    const std::size_t units = whole_large_units(capacity);
    if (units == 0) {
      return false;
    }
    if (large_) {
      char* grown = platform::grow_large_range(bytes_, capacity_, units);
      if (grown == nullptr) {
        return false;
      }
      bytes_ = grown;
      capacity_ = units;
      return true;
    }
    if (char* range = platform::large_range(units)) {
      if (size_ != 0) {
        std::memcpy(range, bytes_, size_);  // the one copy, of a word still small
      }
      std::free(bytes_);
      bytes_ = range;
      capacity_ = units;
      large_ = true;
      return true;
    }
  }
  void* grown = std::realloc(bytes_, capacity);
  if (grown == nullptr) {
    return false;
  }
  bytes_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

std::span<char> word::room(std::size_t n) {
  if (capacity_ - size_ < n) {
    if (n > std::numeric_limits<std::size_t>::max() - size_) {
      throw std::bad_alloc();
    }
    const std::size_t needed = size_ + n;
    // Doubling keeps the growths few; where the system cannot give that
    // much, just what is needed may still be had.
    const std::size_t doubled =
        capacity_ > std::numeric_limits<std::size_t>::max() / 2 ? needed : 2 * capacity_;
    if (!grow_to(std::max(doubled, needed)) && !grow_to(needed)) {
      throw std::bad_alloc();
    }
  }
  return {bytes_ + size_, capacity_ - size_};
}

pipe_words::pipe_words(byte_source& source, std::size_t block)
    : source_(source), block_(std::max<std::size_t>(block, 1)), pending_(new char[block_]) {}

std::size_t pipe_words::read_some(char* to, std::size_t n) {
  const std::size_t got = ended_ ? 0 : source_.read(to, n);
  // As with a stream: once input has ended, every later read finds the end too.
  ended_ = got == 0;
  return got;
}

bool pipe_words::refill() {
  next_ = 0;
  pending_size_ = read_some(pending_.get(), block_);
  return pending_size_ != 0;
}

void pipe_words::read_rest_of_word(word& w) {
  while (!ended_) {
    const std::span<char> room = w.room(block_);
    const std::size_t got = read_some(room.data(), std::min(block_, room.size()));
    const std::size_t end = find_space(room.data(), got);
    w.take(end);
    if (end < got) {
      // The rest of this read comes after the word.
      std::memcpy(pending_.get(), room.data() + end, got - end);
      pending_size_ = got - end;
      next_ = 0;
      return;
    }
  }
}

word pipe_words::next_word() {
  word w;
  // White space first, line ends and empty lines included.
  while ((next_ += count_space(pending_.get() + next_, pending_size_ - next_)) == pending_size_) {
    if (!refill()) {
      return w;
    }
  }
  const std::size_t left = pending_size_ - next_;
  const std::size_t length = find_space(pending_.get() + next_, left);
  std::memcpy(w.room(length).data(), pending_.get() + next_, length);
  w.take(length);
  next_ += length;
  if (length == left) {
    pending_size_ = 0;
    next_ = 0;
    read_rest_of_word(w);
  }
  return w;
}
