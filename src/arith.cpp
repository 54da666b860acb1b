#include "arith.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NAGYSZAM_AVX2 1
#include <immintrin.h>
#endif

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

unsigned column_value(char ch) { return is_digit(ch) ? static_cast<unsigned>(ch - '0') : 0U; }

bool negative(std::string_view s) { return !s.empty() && s.front() == '-'; }

// ---- one column at a time -------------------------------------------------

unsigned add_columns_scalar(char* out, const char* x, const char* y, std::size_t n,
                            unsigned carry) {
  while (n > 0) {
    --n;
    const unsigned t = column_value(x[n]) + (y != nullptr ? column_value(y[n]) : 0U) + carry;
    carry = t >= 10 ? 1U : 0U;
    out[n] = static_cast<char>('0' + t - 10 * carry);
  }
  return carry;
}

unsigned subtract_columns_scalar(char* out, const char* x, const char* y, std::size_t n,
                                 unsigned borrow) {
  while (n > 0) {
    --n;
    const unsigned t = 10 + column_value(x[n]) - (y != nullptr ? column_value(y[n]) : 0U) - borrow;
    borrow = t < 10 ? 1U : 0U;
    out[n] = static_cast<char>('0' + t - 10 * (1 - borrow));
  }
  return borrow;
}

// ---- eight columns in a 64-bit word ----------------------------------------
// The least significant column sits in the low byte, so that the word's own
// carries and borrows run from column to column: a byte holding a column sum
// t plus 0xF6 overflows exactly when t reaches 10.

constexpr std::uint64_t ones = 0x0101010101010101U;
constexpr std::uint64_t high_bits = 0x8080808080808080U;

std::uint64_t byte_swap(std::uint64_t w) {
  w = ((w & 0x00FF00FF00FF00FFU) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFU);
  w = ((w & 0x0000FFFF0000FFFFU) << 16) | ((w >> 16) & 0x0000FFFF0000FFFFU);
  return (w << 32) | (w >> 32);
}

std::uint64_t load_word(const char* p) {
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Bit 7 of each byte that holds a digit.
std::uint64_t digit_bytes(std::uint64_t w) {
  const std::uint64_t low = w & ~high_bits;
  const std::uint64_t at_least_0 = low + 0x50 * ones;
  const std::uint64_t above_9 = low + 0x46 * ones;
  return at_least_0 & ~above_9 & ~w & high_bits;
}

// The high bit of some byte is set when a byte is not a digit: a byte below
// '0' sets it when '0' is taken away, a byte above '9' when 0x46 is added; the
// borrows and carries between bytes start only at bytes that are not digits.
std::uint64_t non_digit_flags(std::uint64_t w) {
  return ((w - 0x30 * ones) | (w + 0x46 * ones)) & high_bits;
}

// Digits become their values and every other byte 0.
std::uint64_t column_values(std::uint64_t w) {
  if (non_digit_flags(w) == 0) {
    return w & (0x0F * ones);
  }
  return w & ((digit_bytes(w) >> 7) * 0xFF) & (0x0F * ones);
}

void store_columns(char* p, std::uint64_t w) {
  if (std::endian::native == std::endian::little) {
    w = byte_swap(w);
  }
  std::memcpy(p, &w, sizeof w);
}

// A byte whose column passed a carry or a borrow on, or did not, holds either
// its digit or its digit + 0xF6; the high bit tells which.
std::uint64_t digits_to_text(std::uint64_t r) {
  return (r - ((r >> 7) & ones) * 0xF6) | (0x30 * ones);
}

bool all_digits(std::uint64_t a, std::uint64_t b) {
  return (non_digit_flags(a) | non_digit_flags(b)) == 0;
}

#ifdef __SIZEOF_INT128__
// Lets the compiler chain the words with add-with-carry instructions.
__extension__ using double_word = unsigned __int128;
#endif

// a + b + c; c becomes the carry out.
std::uint64_t add_with_carry(std::uint64_t a, std::uint64_t b, std::uint64_t& c) {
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
std::uint64_t subtract_with_borrow(std::uint64_t a, std::uint64_t b, std::uint64_t& c) {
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

std::uint64_t to_column_order(std::uint64_t w) {
  return std::endian::native == std::endian::little ? byte_swap(w) : w;
}

}  // namespace

unsigned add_columns_portable(char* out, const char* x, const char* y, std::size_t n,
                              unsigned carry) {
  std::uint64_t c = carry;
  while (n >= 8) {
    n -= 8;
    const std::uint64_t wx = load_word(x + n);
    const std::uint64_t wy = y != nullptr ? load_word(y + n) : 0x30 * ones;
    // Each byte's column sum plus 0xF6: '0' + '0' + 0x96 is 0xF6.
    const std::uint64_t r =
        all_digits(wx, wy) ? add_with_carry(to_column_order(wx + wy), 0x96 * ones, c)
                           : add_with_carry(to_column_order(column_values(wx) + column_values(wy)),
                                            0xF6 * ones, c);
    store_columns(out + n, digits_to_text(r));
  }
  return add_columns_scalar(out, x, y, n, static_cast<unsigned>(c));
}

unsigned subtract_columns_portable(char* out, const char* x, const char* y, std::size_t n,
                                   unsigned borrow) {
  std::uint64_t b = borrow;
  while (n >= 8) {
    n -= 8;
    const std::uint64_t wx = load_word(x + n);
    const std::uint64_t wy = y != nullptr ? load_word(y + n) : 0x30 * ones;
    // Between digits the '0's cancel.
    const std::uint64_t r = all_digits(wx, wy)
                                ? subtract_with_borrow(to_column_order(wx), to_column_order(wy), b)
                                : subtract_with_borrow(to_column_order(column_values(wx)),
                                                       to_column_order(column_values(wy)), b);
    store_columns(out + n, digits_to_text(r));
  }
  return subtract_columns_scalar(out, x, y, n, static_cast<unsigned>(b));
}

#ifdef NAGYSZAM_AVX2
namespace {

// ---- 32 columns in an AVX2 register ----------------------------------------
// Four 64-bit lanes of eight columns each, worked as the portable words are:
// a lane's own addition carries from column to column. Between lanes, each
// lane either generates a carry (borrow), passes an incoming one on (all its
// columns sum to 9, or differ by 0), or stops it; adding the generate mask to
// the generate-or-pass mask runs the carry through the four lanes at once.

__attribute__((target("avx2"))) __m256i column_values(const char* p) {
  // Bytes below '0' saturate to 0; bytes above '9' get their high bit set,
  // which the table lookup turns into 0.
  const __m256i table = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0,
                                         0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9);
  const __m256i above_0 = _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                           _mm256_set1_epi8('0'));
  return _mm256_shuffle_epi8(table, _mm256_adds_epu8(above_0, _mm256_set1_epi8(0x76)));
}

// The least significant column of each lane into the lane's low byte, and back.
__attribute__((target("avx2"))) __m256i reverse_within_lanes(__m256i v) {
  const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(v, order);
}

// Lanes counted from the least significant, which sits at the highest address.
__attribute__((target("avx2"))) __m256i low_lane_first(__m256i v) {
  return _mm256_permute4x64_epi64(v, 0x1B);
}

__attribute__((target("avx2"))) unsigned lane_signs(__m256i v) {
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(v)));
}

// 1 in each lane whose bit is set, bit 0 standing for the least significant lane.
struct lane_ones_table {
  alignas(32) std::uint64_t lanes[16][4];
};

constexpr lane_ones_table make_lane_ones() {
  lane_ones_table t{};
  for (unsigned mask = 0; mask < 16; ++mask) {
    for (unsigned lane = 0; lane < 4; ++lane) {
      t.lanes[mask][3 - lane] = (mask >> lane) & 1U;
    }
  }
  return t;
}

constexpr lane_ones_table lane_ones = make_lane_ones();

__attribute__((target("avx2"))) __m256i lane_ones_for(unsigned mask) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_ones.lanes[mask & 0xFU]));
}

// Each byte holds its digit or its digit + 0xF6: the smaller of it and it
// less 0xF6 is the digit.
__attribute__((target("avx2"))) void store_text(char* p, __m256i r) {
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0xF6));
  const __m256i digits = _mm256_min_epu8(r, _mm256_sub_epi8(r, bias));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                      _mm256_add_epi8(reverse_within_lanes(digits), _mm256_set1_epi8('0')));
}

__attribute__((target("avx2"))) unsigned add_columns_avx2(char* out, const char* x, const char* y,
                                                          std::size_t n, unsigned carry) {
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0xF6));
  const __m256i all_ones = _mm256_set1_epi8(-1);
  unsigned c = carry;
  while (n >= 32) {
    n -= 32;
    __m256i t = column_values(x + n);
    if (y != nullptr) {
      t = _mm256_add_epi8(t, column_values(y + n));
    }
    __m256i r = _mm256_add_epi64(reverse_within_lanes(t), bias);
    // A lane carried out when its top byte holds a plain digit.
    const __m256i lanes = low_lane_first(r);
    const unsigned generate = ~lane_signs(lanes) & 0xFU;
    const unsigned pass = lane_signs(_mm256_cmpeq_epi64(lanes, all_ones));
    const unsigned s = generate + (generate | pass) + c;
    c = s >> 4;
    r = _mm256_add_epi64(r, lane_ones_for(s ^ pass));
    store_text(out + n, r);
  }
  return add_columns_portable(out, x, y, n, c);
}

__attribute__((target("avx2"))) unsigned subtract_columns_avx2(char* out, const char* x,
                                                               const char* y, std::size_t n,
                                                               unsigned borrow) {
  unsigned b = borrow;
  while (n >= 32) {
    n -= 32;
    __m256i r = reverse_within_lanes(column_values(x + n));
    if (y != nullptr) {
      r = _mm256_sub_epi64(r, reverse_within_lanes(column_values(y + n)));
    }
    // A lane borrowed when its top byte holds a digit + 0xF6.
    const __m256i lanes = low_lane_first(r);
    const unsigned generate = lane_signs(lanes);
    const unsigned pass = lane_signs(_mm256_cmpeq_epi64(lanes, _mm256_setzero_si256()));
    const unsigned s = generate + (generate | pass) + b;
    b = s >> 4;
    r = _mm256_sub_epi64(r, lane_ones_for(s ^ pass));
    store_text(out + n, r);
  }
  return subtract_columns_portable(out, x, y, n, b);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}

}  // namespace
#endif

unsigned add_columns(char* out, const char* x, const char* y, std::size_t n, unsigned carry) {
#ifdef NAGYSZAM_AVX2
  if (has_avx2()) {
    return add_columns_avx2(out, x, y, n, carry);
  }
#endif
  return add_columns_portable(out, x, y, n, carry);
}

unsigned subtract_columns(char* out, const char* x, const char* y, std::size_t n, unsigned borrow) {
#ifdef NAGYSZAM_AVX2
  if (has_avx2()) {
    return subtract_columns_avx2(out, x, y, n, borrow);
  }
#endif
  return subtract_columns_portable(out, x, y, n, borrow);
}

std::size_t first_difference(const char* p, const char* q, std::size_t n) {
  // memcmp runs at memory speed; it only has to say which block differs.
  constexpr std::size_t block = 512;
  std::size_t i = 0;
  while (n - i >= block && std::memcmp(p + i, q + i, block) == 0) {
    i += block;
  }
  while (i < n && p[i] == q[i]) {
    ++i;
  }
  return i;
}

bool kisebbe(std::string_view a, std::string_view b) {
  // Of two negatives the one with the larger magnitude is the smaller: drop
  // both signs and swap, for as long as both texts begin with '-'.
  while (negative(a) && negative(b)) {
    a.remove_prefix(1);
    b.remove_prefix(1);
    std::swap(a, b);
  }
  if (negative(a) != negative(b)) {
    return negative(a);
  }
  if (a.size() != b.size()) {
    return a.size() < b.size();
  }
  const std::size_t i = first_difference(a.data(), b.data(), a.size());
  return i < a.size() && static_cast<signed char>(a[i]) < static_cast<signed char>(b[i]);
}

bool nagyobbe(std::string_view a, std::string_view b) { return kisebbe(b, a); }

namespace {

using column_kernel = unsigned (*)(char*, const char*, const char*, std::size_t, unsigned);

// Bytes that are not digits count 0, so a column that no carry reaches ends
// up as '0' there and unchanged everywhere else.
void zero_non_digits(char* p, std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    if (!all_digits(load_word(p + i), load_word(p + i + 8))) {
      std::replace_if(
          p + i, p + i + 16, [](char ch) { return !is_digit(ch); }, '0');
    }
  }
  std::replace_if(
      p + i, p + n, [](char ch) { return !is_digit(ch); }, '0');
}

// Writes the columns of x combined with y (no longer than x) so that they end
// at out_end; returns the carry or borrow out of the top column.
unsigned combine(column_kernel kernel, char* out_end, std::string_view x, std::string_view y) {
  unsigned carry =
      kernel(out_end - y.size(), x.data() + (x.size() - y.size()), y.data(), y.size(), 0);
  char* const out = out_end - x.size();
  std::size_t n = x.size() - y.size();
  if (out != x.data()) {
    return kernel(out, x.data(), nullptr, n, carry);
  }
  // In place, the columns above y change only while a carry runs through them.
  constexpr std::size_t stretch = 4096;
  while (carry != 0 && n > 0) {
    const std::size_t k = std::min(n, stretch);
    n -= k;
    carry = kernel(out + n, x.data() + n, nullptr, k, carry);
  }
  zero_non_digits(out, n);
  return carry;
}

// Scans n columns of x (and y, unless null) from the top for the first whose
// sum is not 9: -1 if there is none, else whether that sum carries.
int first_decisive_column(const char* x, const char* y, std::size_t n) {
  std::size_t i = 0;
  if (y == nullptr) {
    // Only the byte '9' is worth 9.
    while (n - i >= 8 && load_word(x + i) == 0x39 * ones) {
      i += 8;
    }
  } else {
    while (n - i >= 8 &&
           column_values(load_word(x + i)) + column_values(load_word(y + i)) == 0x09 * ones) {
      i += 8;
    }
  }
  for (; i < n; ++i) {
    const unsigned sum = column_value(x[i]) + (y != nullptr ? column_value(y[i]) : 0U);
    if (sum != 9) {
      return sum > 9 ? 1 : 0;
    }
  }
  return -1;
}

// Whether adding the columns of x and y (no longer than x) carries out of the
// top column. The first column from the top whose sum is not 9 decides.
bool carries_out(std::string_view x, std::string_view y) {
  const std::size_t high = x.size() - y.size();
  const int above_y = first_decisive_column(x.data(), nullptr, high);
  if (above_y >= 0) {
    return above_y == 1;
  }
  return first_decisive_column(x.data() + high, y.data(), y.size()) == 1;
}

// The number of columns that count: after a leading '-', from the first
// non-zero digit on. The magnitude is always that many bytes at the end.
std::size_t magnitude_length(std::string_view s) {
  if (negative(s)) {
    s.remove_prefix(1);
  }
  std::size_t i = 0;
  while (i < s.size() && column_value(s[i]) == 0) {
    ++i;
  }
  return s.size() - i;
}

// Orders two magnitudes whose top column is non-zero by their values.
int compare_values(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) {
    return x.size() < y.size() ? -1 : 1;
  }
  for (std::size_t i = 0;; ++i) {
    i += first_difference(x.data() + i, y.data() + i, x.size() - i);
    if (i == x.size()) {
      return 0;
    }
    const unsigned vx = column_value(x[i]);
    const unsigned vy = column_value(y[i]);
    if (vx != vy) {
      return vx < vy ? -1 : 1;
    }
  }
}

// Neither operand negative: the columns are added as written.
std::string add_as_written(std::string a, std::string b) {
  std::string& r = a.size() >= b.size() ? a : b;
  const std::string_view s = &r == &a ? b : a;
  const std::size_t n = r.size();
  const bool carry = carries_out(r, s);
  r.resize(n + (carry ? 1 : 0));  // a carry out of the top moves every digit up one place
  combine(add_columns, r.data() + r.size(), {r.data(), n}, s);
  if (carry) {
    r.front() = '1';
  }
  return std::move(r);
}

// At least one operand negative: the exact sum, written canonically.
std::string add_signed(std::string a, std::string b) {
  const bool na = negative(a);
  const bool nb = negative(b);
  const std::size_t a_end = a.size();
  const std::size_t b_end = b.size();
  const std::size_t la = magnitude_length(a);
  const std::size_t lb = magnitude_length(b);
  const std::string_view ma{a.data() + (a_end - la), la};
  const std::string_view mb{b.data() + (b_end - lb), lb};

  const int order = na == nb ? (la >= lb ? 1 : -1) : compare_values(ma, mb);
  if (order == 0) {
    return "0";
  }
  const bool a_first = order > 0;  // the larger magnitude goes first
  const bool result_negative = a_first ? na : nb;
  const bool carry = na == nb && carries_out(a_first ? ma : mb, a_first ? mb : ma);
  const std::size_t digits = std::max(la, lb) + (carry ? 1 : 0);
  if (digits == 0) {
    return "0";
  }

  // The result is built at the end of the longer text, room left for a sign.
  std::string& r = a.size() >= b.size() ? a : b;
  const std::size_t end = std::max(r.size(), digits + 1);
  r.resize(end);
  const std::string_view xa{a.data() + (a_end - la), la};
  const std::string_view xb{b.data() + (b_end - lb), lb};
  char* const out_end = r.data() + end;
  if (na == nb) {
    combine(add_columns, out_end, a_first ? xa : xb, a_first ? xb : xa);
    if (carry) {
      *(out_end - digits) = '1';
    }
  } else {
    combine(subtract_columns, out_end, a_first ? xa : xb, a_first ? xb : xa);
  }
  std::size_t first = end - digits;
  while (r[first] == '0') {
    ++first;
  }
  if (result_negative) {
    r[--first] = '-';
  }
  r.erase(0, first);
  return std::move(r);
}

}  // namespace

std::string osszead(std::string a, std::string b) {
  if (negative(a) || negative(b)) {
    return add_signed(std::move(a), std::move(b));
  }
  return add_as_written(std::move(a), std::move(b));
}
