// Words from a pipe or a terminal, as formatted extraction of a string reads
// them: white space is skipped, line ends included; a word runs up to the
// next white space, which stays unread, or to the end of input. Once input
// has ended, it stays ended, and every later word is empty.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "console.h"

// A word's bytes in storage of its own, grown in place where the system can
// (realloc), and never zero-filled before a read fills it.
class word {
 public:
  [[nodiscard]] std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  friend class pipe_words;

  struct release {
    void operator()(char* p) const { std::free(p); }
  };

  std::unique_ptr<char, release> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class pipe_words {
 public:
  explicit pipe_words(byte_source& source, std::size_t block = block_size);

  // The next word, or an empty one when input ends before a word.
  word next_word();

 private:
  static void reserve(word& w, std::size_t capacity);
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
