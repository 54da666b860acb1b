#include "pipe_words.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform.h"
#include "white_space.h"

// Long words grow by doubling; realloc moves the pages of large blocks
// without copying them, so the word is never held twice.
void pipe_words::reserve(word& w, std::size_t capacity) {
  void* bigger = std::realloc(w.bytes_.get(), capacity);
  if (bigger == nullptr) {
    throw std::bad_alloc();  // the word keeps its storage
  }
  static_cast<void>(w.bytes_.release());
  w.bytes_.reset(static_cast<char*>(bigger));
  w.capacity_ = capacity;
  platform::advise_huge_pages(w.bytes_.get(), capacity);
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
    if (w.size_ == w.capacity_) {
      reserve(w, std::max(2 * w.capacity_, w.size_ + block_));
    }
    char* at = w.bytes_.get() + w.size_;
    const std::size_t got = read_some(at, std::min(block_, w.capacity_ - w.size_));
    const std::size_t end = find_space(at, got);
    w.size_ += end;
    if (end < got) {
      // The rest of this read comes after the word.
      std::memcpy(pending_.get(), at + end, got - end);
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
  reserve(w, std::max<std::size_t>(length, 1));
  std::memcpy(w.bytes_.get(), pending_.get() + next_, length);
  w.size_ = length;
  next_ += length;
  if (length == left) {
    pending_size_ = 0;
    next_ = 0;
    read_rest_of_word(w);
  }
  return w;
}
