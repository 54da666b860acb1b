// Eight columns to a 64-bit word, the last few one at a time.
//
// The least significant column goes to the word's low byte, so that the
// word's own carries and borrows run from column to column: a byte holding a
// column sum t plus 0xF6 overflows exactly when t reaches 10.
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "columns.h"
#include "digit_words.h"
#include "white_space.h"

using digit_words::add_with_carry;
using digit_words::column_value;
using digit_words::ones;

namespace {

unsigned add_one_at_a_time(char* out, const char* x, const char* y, std::size_t n, unsigned carry) {
  while (n > 0) {
    --n;
    const unsigned t = column_value(x[n]) + (y != nullptr ? column_value(y[n]) : 0U) + carry;
    carry = t >= 10 ? 1U : 0U;
    out[n] = static_cast<char>('0' + t - 10 * carry);
  }
  return carry;
}

unsigned subtract_one_at_a_time(char* out, const char* x, const char* y, std::size_t n,
                                unsigned borrow) {
  while (n > 0) {
    --n;
    const unsigned t = 10 + column_value(x[n]) - (y != nullptr ? column_value(y[n]) : 0U) - borrow;
    borrow = t < 10 ? 1U : 0U;
    out[n] = static_cast<char>('0' + t - 10 * (1 - borrow));
  }
  return borrow;
}

std::uint64_t byte_swap(std::uint64_t w) {
  w = ((w & 0x00FF00FF00FF00FFU) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFU);
  w = ((w & 0x0000FFFF0000FFFFU) << 16) | ((w >> 16) & 0x0000FFFF0000FFFFU);
  return (w << 32) | (w >> 32);
}

// Text order (most significant byte first in memory) to column order (least
// significant column in the low byte), and back: the same swap both ways.
std::uint64_t swap_column_order(std::uint64_t w) {
  return std::endian::native == std::endian::little ? byte_swap(w) : w;
}

void store(char* p, std::uint64_t w) {
  w = swap_column_order(w);
  std::memcpy(p, &w, sizeof w);
}

// A byte whose column passed a carry or a borrow on, or did not, holds either
// its digit or its digit + 0xF6; the high bit tells which.
std::uint64_t digits_to_text(std::uint64_t r) {
  return (r - ((r >> 7) & ones) * 0xF6) | (0x30 * ones);
}

// The columns run toward lower addresses, which hardware prefetchers follow
// less eagerly than rising ones; asking a kilobyte ahead keeps memory busy.
void prefetch_below(const char* p, std::size_t n) {
#if defined(__GNUC__) || defined(__clang__)
  constexpr std::size_t ahead = 1024;
  if (p == nullptr) {
    return;
  }
  __builtin_prefetch(p + (n >= ahead ? n - ahead : 0));
#else
  (void)p;
  (void)n;
#endif
}

// A word of y's columns, or of '0's where y is missing.
template <bool with_y>
std::uint64_t load_or_zeros(const char* y, std::size_t at) {
  return with_y ? digit_words::load(y + at) : 0x30 * ones;
}

// Both operations are one addition with a bias: each byte of `columns`
// plus the bias plus the carry from the byte below overflows exactly when
// its column carries (or does not borrow).
struct adding {
  // Digits add as text: '0' + '0' + 0x96 is 0xF6.
  static std::uint64_t columns(std::uint64_t x, std::uint64_t y) { return x + y; }
  static constexpr std::uint64_t text_bias = 0x96 * ones;
  static constexpr std::uint64_t value_bias = 0xF6 * ones;
};

struct subtracting {
  // x - y + 10 in each byte, at least 1: no byte borrows from the next, and
  // between digits the '0's cancel. The carry is 1 - borrow: x - y + 10 +
  // 0xF5 + carry overflows exactly when x - y - borrow is not below 0.
  static std::uint64_t columns(std::uint64_t x, std::uint64_t y) { return x + 0x0A * ones - y; }
  static constexpr std::uint64_t text_bias = 0xF5 * ones;
  static constexpr std::uint64_t value_bias = 0xF5 * ones;
};

// The columns above the last n % 8, a word at a time; returns how many are left.
template <class op, bool with_y>
std::size_t words(char* out, const char* x, const char* y, std::size_t n, std::uint64_t& c) {
  // Two words a step when both operands hold only digits, the common case.
  while (n >= 16) {
    const std::uint64_t x_low = digit_words::load(x + n - 8);
    const std::uint64_t y_low = load_or_zeros<with_y>(y, n - 8);
    const std::uint64_t x_high = digit_words::load(x + n - 16);
    const std::uint64_t y_high = load_or_zeros<with_y>(y, n - 16);
    if ((digit_words::non_digit_flags(x_low) | digit_words::non_digit_flags(y_low) |
         digit_words::non_digit_flags(x_high) | digit_words::non_digit_flags(y_high)) != 0) {
      break;
    }
    n -= 16;
    if (n % 64 == 0) {
      prefetch_below(x, n);
      prefetch_below(y, n);
    }
    const std::uint64_t low =
        add_with_carry(swap_column_order(op::columns(x_low, y_low)), op::text_bias, c);
    const std::uint64_t high =
        add_with_carry(swap_column_order(op::columns(x_high, y_high)), op::text_bias, c);
    store(out + n + 8, digits_to_text(low));
    store(out + n, digits_to_text(high));
  }
  while (n >= 8) {
    n -= 8;
    const std::uint64_t wx = digit_words::load(x + n);
    const std::uint64_t wy = load_or_zeros<with_y>(y, n);
    const std::uint64_t r =
        digit_words::all_digits(wx, wy)
            ? add_with_carry(swap_column_order(op::columns(wx, wy)), op::text_bias, c)
            : add_with_carry(
                  swap_column_order(op::columns(digit_words::values(wx), digit_words::values(wy))),
                  op::value_bias, c);
    store(out + n, digits_to_text(r));
  }
  return n;
}

}  // namespace

unsigned add_columns_portable(char* out, const char* x, const char* y, std::size_t n,
                              unsigned carry) {
  assert(same_or_separate(out, x, n) && same_or_separate(out, y, n));
  std::uint64_t c = carry;
  n = y != nullptr ? words<adding, true>(out, x, y, n, c) : words<adding, false>(out, x, y, n, c);
  return add_one_at_a_time(out, x, y, n, static_cast<unsigned>(c));
}

unsigned subtract_columns_portable(char* out, const char* x, const char* y, std::size_t n,
                                   unsigned borrow) {
  assert(same_or_separate(out, x, n) && same_or_separate(out, y, n));
  std::uint64_t c = 1U - borrow;
  n = y != nullptr ? words<subtracting, true>(out, x, y, n, c)
                   : words<subtracting, false>(out, x, y, n, c);
  return subtract_one_at_a_time(out, x, y, n, static_cast<unsigned>(1U - c));
}

std::size_t find_space_portable(const char* p, std::size_t n) { return find_space(p, n); }

// Needs nothing: runs on every processor.
extern const kernel_set portable_kernels{"portable", 0, add_columns_portable,
                                         subtract_columns_portable, find_space_portable};
