// The sums over texts read in pieces. The sum is written from the most
// significant column down, a block at a time, so that operands in a file need
// never be held, and each column is read once: the carry into a block is
// decided in the same pass, by carry-select. Each block is worked out for a
// carry (borrow) in of 0 and held until the carry into it is known; a block
// below it whose every column propagates (sums of 9, differences of 0) is
// only counted, since it comes out all 9s or all 0s (for a difference all 0s
// or all 9s) once that carry is known; the first block below with a column
// that generates or kills a carry knows its own carry out, which settles the
// held block and the counted run.
#include "sum.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "columns.h"
#include "digit_words.h"
#include "order.h"

using digit_words::column_value;

namespace {

// A stretch of a text: the columns of an operand.
struct span {
  text* t;
  std::uint64_t start;
  std::uint64_t length;
};

// A stretch of one byte, for memcmp, which runs at memory speed.
template <char ch>
constexpr std::array<char, 4096> stretch_of = [] {
  std::array<char, 4096> bytes{};
  bytes.fill(ch);
  return bytes;
}();

// How many of the n bytes from p on are ch, counted to the first that is
// not, a stretch at a time.
template <char ch>
std::size_t run_of(const char* p, std::size_t n) {
  constexpr std::size_t stretch = stretch_of<ch>.size();
  std::size_t i = 0;
  while (n - i >= stretch && std::memcmp(p + i, stretch_of<ch>.data(), stretch) == 0) {
    i += stretch;
  }
  while (i < n && p[i] == ch) {
    ++i;
  }
  return i;
}

// The columns that count: after a leading '-', from the first non-zero
// digit on. A byte that is not a digit is worth 0, as a '0' is; leading
// zeros are passed over a stretch at a time, then eight columns a step, in
// pieces that grow from a few columns, since mostly the first decides.
span magnitude(text& s) {
  using digit_words::load;
  using digit_words::values;
  const std::uint64_t n = s.size();
  std::size_t piece = 64;
  for (std::uint64_t i = negative_at(s, 0) ? 1 : 0; i < n;
       piece = std::min(2 * piece, block_size)) {
    const std::size_t k = at_most(piece, n - i);
    const char* p = s.bytes(i, k).data();
    std::size_t first = run_of<'0'>(p, k);
    while (k - first >= 8 && values(load(p + first)) == 0) {
      first += 8;
    }
    while (first < k && column_value(p[first]) == 0) {
      ++first;
    }
    if (first < k) {
      const std::uint64_t at = i + first;
      return {&s, at, n - at};
    }
    i += k;
  }
  return {&s, n, 0};
}

// How two magnitudes order by their values (each begins with a non-zero
// digit), and for equal lengths the first column at which the values differ
// (the length where none does).
struct value_order {
  std::strong_ordering order;
  std::uint64_t first_difference;
};

value_order compare_values(const span& x, const span& y) {
  if (x.length != y.length) {
    return {x.length <=> y.length, 0};
  }
  for (std::uint64_t i = 0; i < x.length;) {
    const std::size_t k = at_most(block_size, x.length - i);
    const std::string_view px = x.t->bytes(x.start + i, k);
    const std::string_view py = y.t->bytes(y.start + i, k);
    // Bytes may differ where values do not: two non-digits are both worth 0.
    for (std::size_t j = first_difference(px.data(), py.data(), k); j < k;
         j += 1 + first_difference(px.data() + j + 1, py.data() + j + 1, k - j - 1)) {
      const unsigned vx = column_value(px[j]);
      const unsigned vy = column_value(py[j]);
      if (vx != vy) {
        return {vx <=> vy, i + j};
      }
    }
    i += k;
  }
  return {std::strong_ordering::equal, x.length};
}

enum class operation { add, subtract };

// Writes the columns of x combined with those of y, which lie under the
// lowest columns of x, from the most significant down.
class column_writer {
 public:
  // With skip_zeros, none of the result's leading zeros is written; the
  // prefix (a sign) goes out just before the first byte that does.
  column_writer(operation op, span x, span y, text_sink& out, std::size_t block,
                std::string_view prefix, bool skip_zeros)
      : op_(op),
        x_(x),
        y_(y),
        y_begin_(x.length - y.length),
        out_(out),
        prefix_(prefix),
        skip_zeros_(skip_zeros),
        block_(at_most(block, x.length)),
        current_(new char[block_]),
        held_(new char[block_]) {}

  // Every column, and for a sum the 1 of a carry out of the top.
  void write_all() {
    const std::uint64_t n = x_.length;
    const column_kernel kernel =
        op_ == operation::add ? active_kernel_set().add : active_kernel_set().subtract;
    for (std::uint64_t top = 0; top < n;) {
      // A block of columns, held in memory: its offsets are sizes.
      const std::size_t length = at_most(block_, n - top);
      const std::uint64_t end = top + length;
      unsigned carry = 0;
      const std::uint64_t low = std::clamp(y_begin_, top, end);
      const auto below = static_cast<std::size_t>(end - low);
      const auto above = static_cast<std::size_t>(low - top);
      if (below != 0) {
        const std::string_view px = x_.t->bytes(x_.start + low, below);
        const std::string_view py = y_.t->bytes(y_.start + low - y_begin_, below);
        carry = kernel(current_.get() + above, px.data(), py.data(), below, carry);
      }
      if (above != 0) {
        const std::string_view px = x_.t->bytes(x_.start + top, above);
        carry = kernel(current_.get(), px.data(), nullptr, above, carry);
      }
      if ((op_ == operation::add ? run_of<'9'>(current_.get(), length)
                                 : run_of<'0'>(current_.get(), length)) == length) {
        // Every column propagates: the carry into it comes out of it.
        run_ += length;
      } else {
        // The carry out of this block is its own, whatever comes in.
        settle(carry);
        std::swap(held_, current_);
        held_length_ = length;
      }
      top = end;
    }
    settle(0);  // nothing comes into the lowest column
  }

 private:
  // The carry into the held block and the counted run below it is known:
  // they go out, and nothing is held.
  void settle(unsigned carry) {
    if (held_length_ != 0) {
      if (carry != 0) {
        carry_in(held_.get(), held_length_);
      }
      emit({held_.get(), held_length_});
      held_length_ = 0;
    } else if (carry != 0 && op_ == operation::add) {
      emit("1");  // out of the top
    }
    if (run_ != 0) {
      // The held block's bytes are out: its room writes the run.
      const bool flips = carry != 0;
      const char digit = op_ == operation::add ? (flips ? '0' : '9') : (flips ? '9' : '0');
      std::memset(held_.get(), digit, at_most(block_, run_));
      for (; run_ != 0; run_ -= at_most(block_, run_)) {
        emit({held_.get(), at_most(block_, run_)});
      }
    }
  }

  // A carry (borrow) into the lowest column of a block that was worked out
  // without one. The block has a column that does not propagate, so the
  // change stops there and never leaves the block.
  void carry_in(char* digits, std::size_t n) const {
    const char wraps = op_ == operation::add ? '9' : '0';
    while (digits[n - 1] == wraps) {
      digits[--n] = op_ == operation::add ? '0' : '9';
    }
    digits[n - 1] = static_cast<char>(digits[n - 1] + (op_ == operation::add ? 1 : -1));
  }

  void emit(std::string_view digits) {
    if (skip_zeros_) {
      digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
      if (digits.empty()) {
        return;
      }
      skip_zeros_ = false;
    }
    if (!prefix_.empty()) {
      const std::string_view both[] = {prefix_, digits};
      out_.write(both);
      prefix_ = {};
      return;
    }
    out_.write({&digits, 1});
  }

  operation op_;
  span x_;
  span y_;
  std::uint64_t y_begin_;  // the first column under which y lies
  text_sink& out_;
  std::string_view prefix_;
  bool skip_zeros_;
  std::size_t block_;
  std::unique_ptr<char[]> current_;
  std::unique_ptr<char[]> held_;
  std::size_t held_length_ = 0;
  std::uint64_t run_ = 0;  // columns below the held block that propagate
};

void write_text(text_sink& out, std::string_view s) { out.write({&s, 1}); }

}  // namespace

void write_sum(text& a, text& b, text_sink& out, std::size_t block) {
  block = std::clamp<std::size_t>(block, 1, block_size);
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
    column_writer(operation::add, x, y, out, block, {}, false).write_all();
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
    column_writer(operation::add, ma, mb, out, block, "-", false).write_all();
    return;
  }
  const value_order magnitudes = compare_values(ma, mb);
  if (std::is_eq(magnitudes.order)) {
    write_text(out, "0");
    return;
  }
  // The larger magnitude less the smaller, with the sign of the larger.
  // Of equal lengths, the columns above the first that differs give 0s that
  // are never written: the difference starts there.
  const bool a_larger = std::is_gt(magnitudes.order);
  span larger = a_larger ? ma : mb;
  span smaller = a_larger ? mb : ma;
  if (larger.length == smaller.length) {
    const std::uint64_t d = magnitudes.first_difference;
    larger = {larger.t, larger.start + d, larger.length - d};
    smaller = {smaller.t, smaller.start + d, smaller.length - d};
  }
  column_writer(operation::subtract, larger, smaller, out, block, (a_larger ? na : nb) ? "-" : "",
                true)
      .write_all();
}
