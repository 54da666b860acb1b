// The sums over texts read in pieces. The sum is written from the most
// significant column down, a block at a time, so that operands in a file need
// never be held: the carry into each block comes from a carry look-ahead, the
// first column below it that generates a carry or kills one (its sum is not
// 9, its difference not 0: it does not propagate), and what that look-ahead
// found is kept, so that every column is looked at a bounded number of times.
#include "sum.h"

#include <algorithm>
#include <compare>
#include <memory>
#include <optional>
#include <utility>

#include "columns.h"
#include "digit_words.h"
#include "order.h"

using digit_words::column_value;

namespace {

// A stretch of a text: the columns of an operand.
struct span {
  text* t;
  std::size_t start;
  std::size_t length;
};

// The columns that count: after a leading '-', from the first non-zero
// digit on. A byte that is not a digit is worth 0, as a '0' is.
span magnitude(text& s) {
  const std::size_t n = s.size();
  for (std::size_t i = negative_at(s, 0) ? 1 : 0; i < n;) {
    const std::size_t k = std::min(block_size, n - i);
    const std::string_view p = s.bytes(i, k);
    const auto first = static_cast<std::size_t>(
        std::find_if(p.begin(), p.end(), [](char ch) { return ch >= '1' && ch <= '9'; }) -
        p.begin());
    if (first < k) {
      const std::size_t at = i + first;
      return {&s, at, n - at};
    }
    i += k;
  }
  return {&s, n, 0};
}

// Orders two magnitudes by their values; each begins with a non-zero digit.
std::strong_ordering compare_values(const span& x, const span& y) {
  if (x.length != y.length) {
    return x.length <=> y.length;
  }
  for (std::size_t i = 0; i < x.length;) {
    const std::size_t k = std::min(block_size, x.length - i);
    const std::string_view px = x.t->bytes(x.start + i, k);
    const std::string_view py = y.t->bytes(y.start + i, k);
    // Bytes may differ where values do not: two non-digits are both worth 0.
    for (std::size_t j = first_difference(px.data(), py.data(), k); j < k;
         j += 1 + first_difference(px.data() + j + 1, py.data() + j + 1, k - j - 1)) {
      const unsigned vx = column_value(px[j]);
      const unsigned vy = column_value(py[j]);
      if (vx != vy) {
        return vx <=> vy;
      }
    }
    i += k;
  }
  return std::strong_ordering::equal;
}

enum class operation { add, subtract };

// In the look-ahead a column passes a carry (borrow) on when its sum is 9
// (its difference 0); the first that does not decides.
std::size_t first_decisive(operation op, const char* x, const char* y, std::size_t n) {
  using digit_words::load;
  using digit_words::values;
  std::size_t i = 0;
  if (y == nullptr) {
    // Alone, a column passes a carry on only as the byte '9', a borrow only
    // when it is worth 0.
    while (n - i >= 8 && (op == operation::add ? load(x + i) == 0x39 * digit_words::ones
                                               : values(load(x + i)) == 0)) {
      i += 8;
    }
  } else if (op == operation::add) {
    while (n - i >= 8 && values(load(x + i)) + values(load(y + i)) == 0x09 * digit_words::ones) {
      i += 8;
    }
  } else {
    while (n - i >= 8 && values(load(x + i)) == values(load(y + i))) {
      i += 8;
    }
  }
  for (; i < n; ++i) {
    const unsigned vx = column_value(x[i]);
    const unsigned vy = y != nullptr ? column_value(y[i]) : 0U;
    if (op == operation::add ? vx + vy != 9 : vx != vy) {
      break;
    }
  }
  return i;
}

// Writes the columns of x combined with those of y, which lie under the
// lowest columns of x, from the most significant down.
class column_writer {
 public:
  column_writer(operation op, span x, span y, text_sink& out)
      : op_(op), x_(x), y_(y), y_begin_(x.length - y.length), out_(out) {}

  // The carry (borrow) into the columns above column e from those at e and
  // below. Calls come with e never falling, so what the last look-ahead
  // found still holds for every e up to the column it found.
  unsigned carry_into(std::size_t e) {
    if (!found_ || e > found_->at) {
      found_ = find_decisive(e);
    }
    return found_->carry;
  }

  // Every column, a block at a time; with skip_zeros, none of the leading
  // zeros of the result.
  void write_all(bool skip_zeros) {
    const std::size_t n = x_.length;
    const column_kernel kernel =
        op_ == operation::add ? active_kernel_set().add : active_kernel_set().subtract;
    const std::unique_ptr<char[]> digits(new char[std::min(n, block_size)]);
    for (std::size_t top = 0; top < n;) {
      const std::size_t end = std::min(top + block_size, n);
      unsigned carry = carry_into(end);
      const std::size_t low = std::clamp(y_begin_, top, end);
      if (low < end) {
        const std::string_view px = x_.t->bytes(x_.start + low, end - low);
        const std::string_view py = y_.t->bytes(y_.start + low - y_begin_, end - low);
        carry = kernel(digits.get() + (low - top), px.data(), py.data(), end - low, carry);
      }
      if (top < low) {
        const std::string_view px = x_.t->bytes(x_.start + top, low - top);
        kernel(digits.get(), px.data(), nullptr, low - top, carry);
      }
      std::string_view written(digits.get(), end - top);
      if (skip_zeros) {
        const std::size_t zeros = std::min(written.find_first_not_of('0'), written.size());
        written.remove_prefix(zeros);
        skip_zeros = written.empty();
      }
      if (!written.empty()) {
        out_.write({&written, 1});
      }
      top = end;
    }
  }

 private:
  // The first column at or below from that decides, and its carry; with
  // none, the carry into the lowest column, 0.
  struct decision {
    std::size_t at;
    unsigned carry;
  };

  decision find_decisive(std::size_t from) {
    const std::size_t n = x_.length;
    // Mostly the next few columns decide; read more only while they pass.
    std::size_t chunk = 256;
    std::size_t i = from;
    while (i < n) {
      const std::size_t end = std::min({n, i + chunk, i < y_begin_ ? y_begin_ : n});
      const std::string_view px = x_.t->bytes(x_.start + i, end - i);
      const char* py = nullptr;
      if (i >= y_begin_) {
        py = y_.t->bytes(y_.start + i - y_begin_, end - i).data();
      }
      const std::size_t found = first_decisive(op_, px.data(), py, end - i);
      if (found < end - i) {
        const unsigned vx = column_value(px[found]);
        const unsigned vy = py != nullptr ? column_value(py[found]) : 0U;
        return {i + found, (op_ == operation::add ? vx + vy > 9 : vx < vy) ? 1U : 0U};
      }
      i = end;
      chunk = std::min(2 * chunk, block_size);
    }
    return {n, 0};
  }

  operation op_;
  span x_;
  span y_;
  std::size_t y_begin_;  // the first column under which y lies
  text_sink& out_;
  std::optional<decision> found_;  // what the last look-ahead found
};

void write_text(text_sink& out, std::string_view s) { out.write({&s, 1}); }

}  // namespace

void write_sum(text& a, text& b, text_sink& out) {
  const bool na = negative_at(a, 0);
  const bool nb = negative_at(b, 0);
  if (!na && !nb) {
    // Added as written: the result is as long as the longer text, one
    // longer with a carry out of the top, and keeps its leading zeros.
    span x{&a, 0, a.size()};
    span y{&b, 0, b.size()};
    if (y.length > x.length) {
      std::swap(x, y);
    }
    column_writer columns(operation::add, x, y, out);
    if (columns.carry_into(0) != 0) {
      write_text(out, "1");
    }
    columns.write_all(false);
    return;
  }
  // The exact signed sum, written canonically.
  span ma = magnitude(a);
  span mb = magnitude(b);
  if (na && nb) {
    if (ma.length == 0 && mb.length == 0) {
      write_text(out, "0");
      return;
    }
    if (mb.length > ma.length) {
      std::swap(ma, mb);
    }
    // Both negative: a sign, then the sum of the magnitudes.
    column_writer columns(operation::add, ma, mb, out);
    write_text(out, columns.carry_into(0) != 0 ? "-1" : "-");
    columns.write_all(false);
    return;
  }
  const std::strong_ordering magnitudes = compare_values(ma, mb);
  if (std::is_eq(magnitudes)) {
    write_text(out, "0");
    return;
  }
  // The larger magnitude less the smaller, with the sign of the larger.
  const bool a_larger = std::is_gt(magnitudes);
  if (a_larger ? na : nb) {
    write_text(out, "-");
  }
  column_writer columns(operation::subtract, a_larger ? ma : mb, a_larger ? mb : ma, out);
  columns.write_all(true);
}
