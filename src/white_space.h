// White space as formatted extraction of a string knows it in the C locale:
// blank, tab, line feed, vertical tab, form feed and carriage return.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// How many of the n bytes at p are white space before the first that is not.
inline std::size_t count_space(const char* p, std::size_t n) {
  return static_cast<std::size_t>(std::find_if_not(p, p + n, is_space) - p);
}

// Every white-space byte is below '!' (0x21), and digits are far above it:
// a block with no byte below it holds no white space. Eight bytes a 64-bit
// word: a byte below 0x21 borrows when 0x21 is taken from it, and leaves its
// high bit set where the byte's own was clear; a byte of 0x21 or more
// borrows nothing and leaves no such bit. The words' bits are or-ed over the
// block, which compilers turn into SIMD.
inline bool may_hold_space(const char* p, std::size_t n) {
  constexpr std::uint64_t below = 0x2121212121212121U;
  constexpr std::uint64_t high_bits = 0x8080808080808080U;
  std::uint64_t marks = 0;
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    marks |= (word - below) & ~word;
  }
  bool low = (marks & high_bits) != 0;
  for (; i < n; ++i) {
    low = low || static_cast<unsigned char>(p[i]) < 0x21;
  }
  return low;
}

// The position of the first white-space byte among n, or n.
inline std::size_t find_space(const char* p, std::size_t n) {
  constexpr std::size_t block = 256;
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
