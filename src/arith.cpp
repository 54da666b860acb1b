// The rules of the numbers: the order predicates and the two sums. The column
// work goes to the kernel set chosen for the running processor.
#include "arith.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <utility>

#include "columns.h"
#include "digit_words.h"

using digit_words::column_value;

namespace {

bool negative(std::string_view s) { return !s.empty() && s.front() == '-'; }

// The first position below n at which p and q differ, or n.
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

}  // namespace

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

// Bytes that are not digits count 0, so a column that no carry reaches ends
// up as '0' there and unchanged everywhere else.
void zero_non_digits(char* p, std::size_t n) {
  const auto not_digit = [](char ch) { return !digit_words::is_digit(ch); };
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    if (!digit_words::all_digits(digit_words::load(p + i), digit_words::load(p + i + 8))) {
      std::replace_if(p + i, p + i + 16, not_digit, '0');
    }
  }
  std::replace_if(p + i, p + n, not_digit, '0');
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

// What the columns seen from the top say about a carry out of the top.
enum class carry_out { yes, no, undecided };

// Scans n columns of x (and y, unless null) from the top for the first whose
// sum is not 9: a sum above 9 carries out, one below stops any carry from
// below; when every sum is 9 a carry from below would run through.
carry_out first_decisive_column(const char* x, const char* y, std::size_t n) {
  std::size_t i = 0;
  if (y == nullptr) {
    // Only the byte '9' is worth 9.
    while (n - i >= 8 && digit_words::load(x + i) == 0x39 * digit_words::ones) {
      i += 8;
    }
  } else {
    while (n - i >= 8 && digit_words::values(digit_words::load(x + i)) +
                                 digit_words::values(digit_words::load(y + i)) ==
                             0x09 * digit_words::ones) {
      i += 8;
    }
  }
  for (; i < n; ++i) {
    const unsigned sum = column_value(x[i]) + (y != nullptr ? column_value(y[i]) : 0U);
    if (sum != 9) {
      return sum > 9 ? carry_out::yes : carry_out::no;
    }
  }
  return carry_out::undecided;
}

// Whether adding the columns of x and y (no longer than x) carries out of the
// top column.
bool carries_out(std::string_view x, std::string_view y) {
  const std::size_t high = x.size() - y.size();
  const carry_out above_y = first_decisive_column(x.data(), nullptr, high);
  if (above_y != carry_out::undecided) {
    return above_y == carry_out::yes;
  }
  return first_decisive_column(x.data() + high, y.data(), y.size()) == carry_out::yes;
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
std::strong_ordering compare_values(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) {
    return x.size() <=> y.size();
  }
  for (std::size_t i = 0;; ++i) {
    i += first_difference(x.data() + i, y.data() + i, x.size() - i);
    if (i == x.size()) {
      return std::strong_ordering::equal;
    }
    const unsigned vx = column_value(x[i]);
    const unsigned vy = column_value(y[i]);
    if (vx != vy) {
      return vx <=> vy;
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
  combine(active_kernel_set().add, r.data() + r.size(), {r.data(), n}, s);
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

  const std::strong_ordering order =
      na == nb ? (la >= lb ? std::strong_ordering::greater : std::strong_ordering::less)
               : compare_values(ma, mb);
  if (std::is_eq(order)) {
    return "0";
  }
  const bool a_first = std::is_gt(order);  // the larger magnitude goes first
  const bool result_negative = a_first ? na : nb;
  const bool carry = na == nb && carries_out(a_first ? ma : mb, a_first ? mb : ma);
  const std::size_t digits = std::max(la, lb) + (carry ? 1 : 0);
  if (digits == 0) {
    return "0";
  }

  // The result is built at the end of the longer text, room left for a sign;
  // the word reader leaves two spare bytes of capacity, so this needs no new
  // storage.
  std::string& r = a.size() >= b.size() ? a : b;
  const std::size_t end = std::max(r.size(), digits + 1);
  r.resize(end);
  const std::string_view xa{a.data() + (a_end - la), la};
  const std::string_view xb{b.data() + (b_end - lb), lb};
  char* const out_end = r.data() + end;
  const kernel_set& kernels = active_kernel_set();
  if (na == nb) {
    combine(kernels.add, out_end, a_first ? xa : xb, a_first ? xb : xa);
    if (carry) {
      *(out_end - digits) = '1';
    }
  } else {
    combine(kernels.subtract, out_end, a_first ? xa : xb, a_first ? xb : xa);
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
