// White space as formatted extraction of a string knows it in the C locale:
// blank, tab, line feed, vertical tab, form feed and carriage return.
#pragma once

#include <algorithm>
#include <cstddef>

inline bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// How many of the n bytes at p are white space before the first that is not.
inline std::size_t count_space(const char* p, std::size_t n) {
  return static_cast<std::size_t>(std::find_if_not(p, p + n, is_space) - p);
}

// Every white-space byte is below '!' (0x21), and digits are far above it:
// a block whose least byte is 0x21 or more holds no white space. Compilers
// turn the running minimum into SIMD on every target.
inline bool may_hold_space(const char* p, std::size_t n) {
  unsigned char least = 0xFF;
  for (std::size_t i = 0; i < n; ++i) {
    least = std::min(least, static_cast<unsigned char>(p[i]));
  }
  return least < 0x21;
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
