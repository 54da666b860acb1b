#include "word_reader.h"

#include <algorithm>
#include <new>

#include "platform.h"

namespace {

bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Every white-space byte is at most ' ', and digits are far above it: a
// block whose smallest byte is above ' ' holds no white space. The minimum
// over a block is a reduction that compilers turn into SIMD.
bool may_hold_space(const char* p, std::size_t n) {
  unsigned char lowest = 0xFF;
  for (std::size_t i = 0; i < n; ++i) {
    lowest = std::min(lowest, static_cast<unsigned char>(p[i]));
  }
  return lowest <= ' ';
}

std::size_t find_space(const char* p, std::size_t n) {
  constexpr std::size_t block = 64;
  std::size_t i = 0;
  for (; n - i >= block; i += block) {
    if (may_hold_space(p + i, block)) {
      const char* hit = std::find_if(p + i, p + i + block, is_space);
      if (hit != p + i + block) {
        return static_cast<std::size_t>(hit - p);
      }
    }
  }
  return static_cast<std::size_t>(std::find_if(p + i, p + n, is_space) - p);
}

// Moves the word into storage of the given capacity, advised toward huge
// pages before anything touches it.
void regrow(std::string& word, std::size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  platform::advise_huge_pages(bigger.data(), bigger.capacity());
  bigger = word;
  word.swap(bigger);
}

}  // namespace

word_reader::word_reader(byte_source& source, std::size_t block)
    : source_(source), block_(std::max<std::size_t>(block, 1)) {}

std::size_t word_reader::read_some(char* to, std::size_t n) {
  const std::size_t got = ended_ ? 0 : source_.read(to, n);
  // As with a stream: once input has ended or failed, every later read fails too.
  ended_ = got == 0;
  return got;
}

bool word_reader::refill() {
  next_ = 0;
  pending_.resize(block_);
  pending_.resize(read_some(pending_.data(), block_));
  return !pending_.empty();
}

// What is left of a regular file bounds the word, so its storage is set
// aside once; elsewhere it grows by doubling.
void word_reader::make_room(std::string& word) {
  const std::size_t room = word.capacity() - word.size();
  if (room >= block_ + spare) {
    return;
  }
  if (const std::optional<std::uint64_t> left = source_.bytes_left()) {
    if (*left > 0 && *left < word.max_size() - word.size() - spare) {
      const std::size_t rest = static_cast<std::size_t>(*left) + spare;
      if (rest <= room) {
        return;
      }
      try {
        regrow(word, word.size() + rest);
        return;
      } catch (const std::bad_alloc&) {
        // Only a bound: a shorter word may still fit.
      }
    }
  }
  regrow(word, std::max(2 * word.capacity(), word.size() + block_ + spare));
}

// The rest of a word that runs past what was pending: read straight into it.
// The string is lengthened (and so zero-filled) a block at a time, and reads
// fill that block before it is lengthened again.
void word_reader::read_rest_of_word(std::string& word) {
  std::size_t length = word.size();
  while (!ended_) {
    if (length == word.size()) {
      make_room(word);
      word.resize(std::min(word.capacity() - spare, length + block_));
    }
    const std::size_t got = read_some(word.data() + length, word.size() - length);
    const std::size_t end = find_space(word.data() + length, got);
    if (end < got) {
      pending_.assign(word.data() + length + end, got - end);
      next_ = 0;
      length += end;
      break;
    }
    length += got;
  }
  word.resize(length);
}

std::string word_reader::next_word() {
  std::string word;
  for (;;) {
    while (next_ < pending_.size() && is_space(pending_[next_])) {
      ++next_;
    }
    if (next_ < pending_.size()) {
      break;
    }
    if (!refill()) {
      return word;
    }
  }
  const std::size_t left = pending_.size() - next_;
  const std::size_t length = find_space(pending_.data() + next_, left);
  word.reserve(length + spare);
  word.assign(pending_, next_, length);
  next_ += length;
  if (length == left) {
    pending_.clear();
    next_ = 0;
    read_rest_of_word(word);
  }
  return word;
}
