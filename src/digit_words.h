// Eight columns of text in a 64-bit word, SWAR (SIMD within a register): the
// tests for digits, the column values and the word-to-word carry, shared by
// the portable and NEON kernels and the sum's scan of leading zeros.
#pragma once

#include <cstdint>
#include <cstring>

namespace digit_words {

constexpr std::uint64_t ones = 0x0101010101010101U;
constexpr std::uint64_t high_bits = 0x8080808080808080U;

inline bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

inline unsigned column_value(char ch) {
  return is_digit(ch) ? static_cast<unsigned>(ch - '0') : 0U;
}

inline std::uint64_t load(const char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Some high bit is set when some byte is not a digit: a byte below '0' sets
// it when '0' is taken away, a byte above '9' when 0x46 is added; the borrows
// and carries between bytes start only at bytes that are not digits.
inline std::uint64_t non_digit_flags(std::uint64_t w) {
  return ((w - 0x30 * ones) | (w + 0x46 * ones)) & high_bits;
}

inline bool all_digits(std::uint64_t a, std::uint64_t b) {
  return (non_digit_flags(a) | non_digit_flags(b)) == 0;
}

// Bit 7 of each byte that holds a digit, exactly: no carry crosses a byte.
inline std::uint64_t digit_bytes(std::uint64_t w) {
  const std::uint64_t low = w & ~high_bits;
  const std::uint64_t at_least_0 = low + 0x50 * ones;
  const std::uint64_t above_9 = low + 0x46 * ones;
  return at_least_0 & ~above_9 & ~w & high_bits;
}

// Each byte becomes its column value: a digit its value, every other byte 0.
inline std::uint64_t values(std::uint64_t w) {
  if (non_digit_flags(w) == 0) {
    return w & (0x0F * ones);
  }
  return w & ((digit_bytes(w) >> 7) * 0xFF) & (0x0F * ones);
}

#ifdef __SIZEOF_INT128__
// Lets the compiler chain the words with add-with-carry instructions.
__extension__ using double_word = unsigned __int128;
#endif

// a + b + c; c becomes the carry out.
inline std::uint64_t add_with_carry(std::uint64_t a, std::uint64_t b, std::uint64_t& c) {
#ifdef __SIZEOF_INT128__
  const double_word sum = static_cast<double_word>(a) + b + c;
  c = static_cast<std::uint64_t>(sum >> 64);
  return static_cast<std::uint64_t>(sum);
#else
  const std::uint64_t s = a + b;
  const std::uint64_t r = s + c;
  c = static_cast<std::uint64_t>(s < a) | static_cast<std::uint64_t>(r < s);
  return r;
#endif
}

// a - b - c; c becomes the borrow out.
inline std::uint64_t subtract_with_borrow(std::uint64_t a, std::uint64_t b, std::uint64_t& c) {
#ifdef __SIZEOF_INT128__
  const double_word difference = static_cast<double_word>(a) - b - c;
  c = static_cast<std::uint64_t>(difference >> 64) & 1U;
  return static_cast<std::uint64_t>(difference);
#else
  const std::uint64_t d = a - b;
  const std::uint64_t r = d - c;
  c = static_cast<std::uint64_t>(a < b) | static_cast<std::uint64_t>(d < c);
  return r;
#endif
}

}  // namespace digit_words
