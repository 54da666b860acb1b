// Words from a byte source, as formatted extraction of a string reads them:
// white space (blank, tab, line feed, vertical tab, form feed, carriage
// return) is skipped, line ends included; a word runs up to the next white
// space, which stays unread, or to the end of input. Once input has ended,
// it stays ended, and every later word is empty.
#pragma once

#include <cstddef>
#include <string>

#include "console.h"

class word_reader {
 public:
  // Small enough to stay in cache between the read and the scan for white space.
  static constexpr std::size_t default_block = std::size_t{256} << 10;

  explicit word_reader(byte_source& source, std::size_t block = default_block);

  // Room for a carry and a sign.
  static constexpr std::size_t spare = 2;

  // The next word, or an empty text when input ends before one. Its storage
  // has spare bytes of capacity, so that a sum built in it can grow by a
  // carry and a sign without moving.
  std::string next_word();

 private:
  std::size_t read_some(char* to, std::size_t n);
  bool refill();
  void make_room(std::string& word);
  void read_rest_of_word(std::string& word);

  byte_source& source_;
  std::size_t block_;
  // Read from the source but not yet taken as part of a word.
  std::string pending_;
  std::size_t next_ = 0;
  bool ended_ = false;
};
