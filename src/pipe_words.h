// Words from a pipe or a terminal, as formatted extraction of a string reads
// them: white space is skipped, line ends included; a word runs up to the
// next white space, which stays unread, or to the end of input. Once input
// has ended, it stays ended, and every later word is empty.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "console.h"
#include "text.h"

// The bytes of a word from a pipe: they grow at the end, are never copied
// once large, and are never zero-filled by the program.
class word {
 public:
  // A word that grows to this size leaves the heap for a large range, held
  // in huge pages where the system has them.
  static constexpr std::size_t default_large_from = std::size_t{4} << 20;

  explicit word(std::size_t large_from = default_large_from) : large_from_(large_from) {}
  word(word&& other) noexcept;
  word& operator=(word&& other) = delete;
  word(const word&) = delete;
  word& operator=(const word&) = delete;
  ~word();

  [[nodiscard]] std::string_view view() const { return {bytes_, size_}; }

  // Room at the end for at least n more bytes, made by growing where there
  // is less. Throws std::bad_alloc, and the word is as it was.
  std::span<char> room(std::size_t n);

  // The first n bytes of the room are the word's now.
  void take(std::size_t n) { size_ += n; }

  // Whether the word lives in a large range.
  [[nodiscard]] bool large() const { return large_; }

 private:
  bool grow_to(std::size_t capacity);

  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t large_from_;
  bool large_ = false;
};

class pipe_words {
 public:
  explicit pipe_words(byte_source& source, std::size_t block = block_size);

  // The next word, or an empty one when input ends before a word.
  word next_word();

 private:
  std::size_t read_some(char* to, std::size_t n);
  bool refill();
  void read_rest_of_word(word& w);

  byte_source& source_;
  std::size_t block_;
  // Read from the source but not yet taken as part of a word.
  std::unique_ptr<char[]> pending_;
  std::size_t pending_size_ = 0;
  std::size_t next_ = 0;
  bool ended_ = false;
};
