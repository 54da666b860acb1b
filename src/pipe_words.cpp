#include "pipe_words.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "columns.h"
#include "platform.h"
#include "white_space.h"

word::word(word&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      large_from_(other.large_from_),
      large_(std::exchange(other.large_, false)) {}

word::~word() { release(); }

void word::release() {
  if (large_) {
    platform::free_large_range(bytes_, capacity_);
  } else {
    std::free(bytes_);
  }
}

void word::clear() {
  release();
  bytes_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  large_ = false;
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
      char* grown = platform::resize_large_range(bytes_, capacity_, units);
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

void word::fit() {
  if (size_ == 0 || size_ == capacity_) {
    return;
  }
  if (large_) {
    // The room grown for a read past the end: whole units given back.
    const std::size_t units = whole_large_units(size_);
    if (units < capacity_) {
      if (char* fitted = platform::resize_large_range(bytes_, capacity_, units)) {
        bytes_ = fitted;
        capacity_ = units;
      }
    }
  } else if (void* fitted = std::realloc(bytes_, size_)) {
    bytes_ = static_cast<char*>(fitted);
    capacity_ = size_;
  }
}

std::span<char> word::room(std::size_t n, std::size_t most) {
  if (capacity_ - size_ < n && capacity_ < most) {
    // As much as n more where most allows it, else up to most.
    const std::size_t wanted = n > most - std::min(most, size_) ? most : size_ + n;
    // Doubling keeps the growths few; where the system cannot give that
    // much, just what is wanted may still be had.
    const std::size_t doubled =
        capacity_ > std::numeric_limits<std::size_t>::max() / 2 ? wanted : 2 * capacity_;
    if (!grow_to(std::clamp(doubled, wanted, most)) && !grow_to(wanted)) {
      throw std::bad_alloc();
    }
  }
  return {bytes_ + size_, capacity_ - size_};
}

pipe_words::pipe_words(byte_source& source, std::size_t block, spill_space* spill,
                       std::uint64_t memory_budget)
    : source_(source),
      block_(std::max<std::size_t>(block, 1)),
      spill_(spill),
      memory_left_(spill == nullptr ? std::numeric_limits<std::size_t>::max()
                                    : static_cast<std::size_t>(std::min<std::uint64_t>(
                                          memory_budget, std::numeric_limits<std::size_t>::max()))),
      pending_(new char[block_]) {}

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

// The word goes to the temporary file, what was held of it first, and
// every byte of it after this goes there too.
void pipe_words::keep(piped_word& w) {
  if (spill_ == nullptr) {
    throw std::bad_alloc();  // only a word longer than memory can address
  }
  if (!file_) {
    file_ = spill_->make_file();
  }
  w.kept = file_word{file_end_, 0};
  keep_bytes(w, w.held.view().data(), w.held.view().size());
  w.held.clear();
}

void pipe_words::keep_bytes(piped_word& w, const char* from, std::size_t n) {
  if (n != 0) {
    file_->append(from, n);
    file_end_ += n;
    w.kept->length += n;
  }
}

void pipe_words::read_rest_of_word(piped_word& w) {
  while (!ended_) {
    if (!w.kept) {
      // Read straight into the word while it may grow.
      const std::span<char> room = w.held.room(block_, memory_left_);
      if (!room.empty()) {
        const std::size_t got = read_some(room.data(), std::min(block_, room.size()));
        const std::size_t end = active_kernel_set().find_space(room.data(), got);
        w.held.take(end);
        if (end < got) {
          // The rest of this read comes after the word.
          std::memcpy(pending_.get(), room.data() + end, got - end);
          pending_size_ = got - end;
          next_ = 0;
          return;
        }
        continue;
      }
      keep(w);
    }
    if (!refill()) {
      return;
    }
    next_ = active_kernel_set().find_space(pending_.get(), pending_size_);
    keep_bytes(w, pending_.get(), next_);
    if (next_ < pending_size_) {
      return;
    }
  }
}

piped_word pipe_words::next_word() {
  piped_word w;
  // White space first, line ends and empty lines included.
  while ((next_ += count_space(pending_.get() + next_, pending_size_ - next_)) == pending_size_) {
    if (!refill()) {
      return w;
    }
  }
  const std::size_t left = pending_size_ - next_;
  const std::size_t length = active_kernel_set().find_space(pending_.get() + next_, left);
  const std::span<char> room = w.held.room(length, memory_left_);
  if (room.size() >= length) {
    std::memcpy(room.data(), pending_.get() + next_, length);
    w.held.take(length);
  } else {
    keep(w);
    keep_bytes(w, pending_.get() + next_, length);
  }
  next_ += length;
  if (length == left) {
    pending_size_ = 0;
    next_ = 0;
    read_rest_of_word(w);
  }
  // What the word holds counts against the budget for the next.
  w.held.fit();
  memory_left_ -= std::min(memory_left_, w.held.capacity());
  return w;
}

std::unique_ptr<text> pipe_words::text_of(const piped_word& w) {
  if (w.kept) {
    return std::make_unique<file_text>(*file_, *w.kept);
  }
  return std::make_unique<memory_text>(w.held.view());
}
