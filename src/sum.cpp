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
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "block_scan.h"
#include "columns.h"
#include "digit_words.h"
#include "thread_start.h"

using digit_words::column_value;

namespace {

// The columns of an operand: a stretch of a text.
struct operand {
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

// The first of n columns from p on whose value is not 0, or n (q is the same
// text, and not read). A byte that is not a digit is worth 0, as a '0' is;
// zeros are passed over a stretch at a time, then eight columns a step.
std::size_t first_valued(const char* p, const char* /*q*/, std::size_t n) {
  using digit_words::load;
  using digit_words::values;
  std::size_t first = run_of<'0'>(p, n);
  while (n - first >= 8 && values(load(p + first)) == 0) {
    first += 8;
  }
  while (first < n && column_value(p[first]) == 0) {
    ++first;
  }
  return first;
}

// The columns that count: after a leading '-', from the first column whose
// value is not 0 on. Mostly the first few decide; past them, a long run of
// zeros is scanned a block at a time, by several threads where it is long.
operand magnitude(text& s, std::size_t threads) {
  const std::uint64_t n = s.size();
  const std::uint64_t from = negative_at(s, 0) ? 1 : 0;
  const std::size_t few = at_most(64, n - from);
  const std::size_t first = first_valued(s.bytes(from, few).data(), nullptr, few);
  std::uint64_t at = from + first;
  if (first == few && at < n) {
    at += first_in_both(s, at, s, at, n - at, first_valued, threads);
  }
  return {&s, at, n - at};
}

// How two magnitudes order by their values (each begins with a non-zero
// digit), and for equal lengths the first column at which the values differ
// (the length where none does).
struct value_order {
  std::strong_ordering order;
  std::uint64_t first_difference;
};

// The first of n columns at which the values of p and q differ, or n.
std::size_t first_value_difference(const char* p, const char* q, std::size_t n) {
  // Bytes may differ where values do not: two non-digits are both worth 0.
  for (std::size_t j = first_difference(p, q, n); j < n;
       j += 1 + first_difference(p + j + 1, q + j + 1, n - j - 1)) {
    if (column_value(p[j]) != column_value(q[j])) {
      return j;
    }
  }
  return n;
}

value_order compare_values(const operand& x, const operand& y, std::size_t threads) {
  if (x.length != y.length) {
    return {x.length <=> y.length, 0};
  }
  const std::uint64_t d =
      first_in_both(*x.t, x.start, *y.t, y.start, x.length, first_value_difference, threads);
  if (d == x.length) {
    return {std::strong_ordering::equal, x.length};
  }
  const char vx = x.t->bytes(x.start + d, 1)[0];
  const char vy = y.t->bytes(y.start + d, 1)[0];
  return {column_value(vx) <=> column_value(vy), d};
}

enum class operation { add, subtract };

// What a block of columns comes to for a carry (borrow) in of 0.
struct worked_block {
  std::size_t length = 0;
  unsigned carry = 0;       // out of its top column
  bool propagates = false;  // every column passes a carry in through
};

// The columns of x combined with those of y, which lie under the lowest
// columns of x: where they are and how they combine.
struct columns {
  operation op;
  column_kernel kernel;
  operand x;
  operand y;
  std::uint64_t y_begin;  // the first column under which y lies
};

columns columns_of(operation op, operand x, operand y) {
  const kernel_set& set = active_kernel_set();
  return {op, op == operation::add ? set.add : set.subtract, x, y, x.length - y.length};
}

// Works out the `length` columns from `top` on into digits, reading x and y
// through these texts (the spans' own, or another thread's readers of them).
worked_block work_out(const columns& c, text& x, text& y, std::uint64_t top, std::size_t length,
                      char* digits) {
  const std::uint64_t end = top + length;
  unsigned carry = 0;
  const std::uint64_t low = std::clamp(c.y_begin, top, end);
  // A block of columns, held in memory: its offsets are sizes.
  const auto below = static_cast<std::size_t>(end - low);
  const auto above = static_cast<std::size_t>(low - top);
  if (below != 0) {
    const std::string_view px = x.bytes(c.x.start + low, below);
    const std::string_view py = y.bytes(c.y.start + low - c.y_begin, below);
    carry = c.kernel(digits + above, px.data(), py.data(), below, carry);
  }
  if (above != 0) {
    const std::string_view px = x.bytes(c.x.start + top, above);
    carry = c.kernel(digits, px.data(), nullptr, above, carry);
  }
  const std::size_t passing =
      c.op == operation::add ? run_of<'9'>(digits, length) : run_of<'0'>(digits, length);
  return {length, carry, passing == length};
}

// Takes the worked blocks from the most significant down and writes the
// result: a block is held until the first block below it that does not
// propagate, whose carry out settles it and the counted run between.
class settler {
 public:
  // With skip_zeros, none of the result's leading zeros is written; the
  // prefix (a sign) goes out just before the first byte that does.
  settler(operation op, text_sink& out, std::size_t block, std::string_view prefix, bool skip_zeros)
      : op_(op),
        out_(out),
        prefix_(prefix),
        skip_zeros_(skip_zeros),
        block_(block),
        held_(new char[block_]) {}

  // The next block down, in digits (of block columns' room): where it is
  // held, digits gets room that is free.
  void take(const worked_block& worked, std::unique_ptr<char[]>& digits) {
    if (worked.propagates) {
      // The carry into it comes out of it.
      propagating_run_ += worked.length;
      return;
    }
    // The carry out of this block is its own, whatever comes in.
    settle(worked.carry);
    std::swap(held_, digits);
    held_length_ = worked.length;
  }

  // Below the lowest column nothing comes in.
  void finish() { settle(0); }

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
    if (propagating_run_ != 0) {
      // The held block's bytes are out: its room writes the run.
      const bool flips = carry != 0;
      const char digit = op_ == operation::add ? (flips ? '0' : '9') : (flips ? '9' : '0');
      std::memset(held_.get(), digit, at_most(block_, propagating_run_));
      for (; propagating_run_ != 0; propagating_run_ -= at_most(block_, propagating_run_)) {
        emit({held_.get(), at_most(block_, propagating_run_)});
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
  text_sink& out_;
  std::string_view prefix_;
  bool skip_zeros_;
  std::size_t block_;
  std::unique_ptr<char[]> held_;
  std::size_t held_length_ = 0;
  std::uint64_t propagating_run_ = 0;  // columns below the held block that propagate
};

// The least share of a worker: a choice, small enough that tests in small
// blocks reach every count; what a thread repays is measured where the count
// is worked out (least_bytes_a_thread).
constexpr std::uint64_t least_blocks_a_worker = 4;

// The blocks worked out by worker threads, each with its own readers of the
// texts, a fixed number of blocks ahead of the writer, which takes them in
// order on the calling thread. While the block it needs is still being worked
// out, the writer works out the next that nobody has claimed, as a worker
// does. A block that nobody has claimed when the writer needs it, and one
// whose work failed, the writer works out in its turn: a failure is met where
// a single thread meets it, and with no worker at all the writer does it all.
class parallel_blocks {
 public:
  // Throws std::bad_alloc where the slots for the workers started cannot be
  // had, the workers stopped by then.
  parallel_blocks(const columns& c, std::size_t block, std::size_t workers)
      : c_(c), block_(block), blocks_((c.x.length + block - 1) / block) {
    // No worker claims a block before the slots are there.
    workers_ = start_with_readers(*c.x.t, c.y.t, workers, [this](text* x, text* y) { work(x, y); });
    try {
      // Three blocks a thread in flight: a choice, so that a worker finds a
      // free slot while the writer writes.
      std::vector<slot> slots(3 * (workers_.threads.size() + 1) + 1);
      for (slot& s : slots) {
        s.digits.reset(new char[block_]);
      }
      const std::lock_guard<std::mutex> hold(lock_);
      slots_ = std::move(slots);
    } catch (...) {
      stop_workers();
      throw;
    }
    claimable_or_stop_.notify_all();
  }
  parallel_blocks(const parallel_blocks&) = delete;
  parallel_blocks& operator=(const parallel_blocks&) = delete;

  ~parallel_blocks() { stop_workers(); }

  void write_all(settler& out) {
    for (std::uint64_t j = 0; j < blocks_; ++j) {
      slot& s = slot_of(j);
      std::unique_lock<std::mutex> hold(lock_);
      while (!s.ready) {
        if (first_unclaimed_ == j) {
          ++first_unclaimed_;  // no worker has it: the writer works it out
          hold.unlock();
          s.worked = work_out(c_, *c_.x.t, *c_.y.t, j * block_, length_of(j), s.digits.get());
          hold.lock();
          s.ready = true;
          break;
        }
        if (claimable()) {
          const std::uint64_t k = first_unclaimed_++;
          hold.unlock();
          work_out_into_slot(k, *c_.x.t, *c_.y.t);
          hold.lock();
          slot_of(k).ready = true;
          continue;
        }
        awaited_ = j;
        block_ready_.wait(hold);
      }
      awaited_ = none;
      s.ready = false;
      hold.unlock();
      if (s.failure) {
        s.failure = nullptr;
        s.worked = work_out(c_, *c_.x.t, *c_.y.t, j * block_, length_of(j), s.digits.get());
      }
      out.take(s.worked, s.digits);
      hold.lock();
      blocks_taken_ = j + 1;
      // One slot is free: one block for one worker.
      const bool wake = idle_workers_ != 0;
      hold.unlock();
      if (wake) {
        claimable_or_stop_.notify_one();
      }
    }
  }

 private:
  struct slot {
    std::unique_ptr<char[]> digits;
    worked_block worked;
    std::exception_ptr failure;
    bool ready = false;
  };
  void stop_workers() noexcept {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    claimable_or_stop_.notify_all();
    join_all(workers_.threads);
  }

  [[nodiscard]] std::size_t length_of(std::uint64_t j) const {
    return at_most(block_, c_.x.length - j * block_);
  }

  slot& slot_of(std::uint64_t j) { return slots_[held_size(j % slots_.size())]; }

  // Whether a block is left that nobody has claimed and whose slot is free.
  [[nodiscard]] bool claimable() const {
    return first_unclaimed_ < blocks_ && first_unclaimed_ < blocks_taken_ + slots_.size();
  }

  // Block j into its slot, a failure kept for the writer to meet in its turn.
  void work_out_into_slot(std::uint64_t j, text& x, text& y) noexcept {
    slot& s = slot_of(j);
    try {
      s.worked = work_out(c_, x, y, j * block_, length_of(j), s.digits.get());
    } catch (...) {
      s.failure = std::current_exception();
    }
  }

  void work(text* x, text* y) noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      ++idle_workers_;
      claimable_or_stop_.wait(
          hold, [this] { return stop_ || first_unclaimed_ == blocks_ || claimable(); });
      --idle_workers_;
      if (stop_ || first_unclaimed_ == blocks_) {
        return;
      }
      const std::uint64_t j = first_unclaimed_++;
      hold.unlock();
      work_out_into_slot(j, *x, *y);
      hold.lock();
      slot_of(j).ready = true;
      if (awaited_ == j) {
        block_ready_.notify_one();
      }
    }
  }

  columns c_;
  std::size_t block_;
  std::uint64_t blocks_;
  std::mutex lock_;          // over what follows but the slots' contents
  std::vector<slot> slots_;  // block j's in slots_[j % slots_.size()]
  reader_threads workers_;
  std::condition_variable claimable_or_stop_;  // a block may be claimed, or the work stops
  std::condition_variable block_ready_;        // a block is worked out
  std::uint64_t first_unclaimed_ = 0;          // the first block that nobody has claimed
  std::uint64_t blocks_taken_ = 0;             // the blocks the writer has taken
  static constexpr std::uint64_t none = ~std::uint64_t{0};
  std::uint64_t awaited_ = none;  // the block the writer waits for
  std::size_t idle_workers_ = 0;  // waiting for a block to claim
  bool stop_ = false;
};

// Every column, and for a sum the 1 of a carry out of the top, written out
// through `out` from the most significant down.
void write_columns(const columns& c, text_sink& sink, std::size_t block, std::size_t threads,
                   std::string_view prefix, bool skip_zeros) {
  block = at_most(block, c.x.length);
  settler out(c.op, sink, block, prefix, skip_zeros);
  const std::uint64_t blocks = block == 0 ? 0 : (c.x.length + block - 1) / block;
  // The threads that share the blocks; the writer is one of them.
  const std::uint64_t sharing = std::min<std::uint64_t>(threads, blocks / least_blocks_a_worker);
  if (sharing >= 2) {
    const std::uint64_t workers = sharing - 1;
    std::optional<parallel_blocks> parallel;
    try {
      parallel.emplace(c, block, static_cast<std::size_t>(workers));
    } catch (const std::bad_alloc&) {
      // No room for the blocks in flight: one thread.
    }
    if (parallel) {
      parallel->write_all(out);
      out.finish();
      return;
    }
  }
  std::unique_ptr<char[]> digits(new char[block]);
  for (std::uint64_t top = 0; top < c.x.length; top += block) {
    const std::size_t length = at_most(block, c.x.length - top);
    out.take(work_out(c, *c.x.t, *c.y.t, top, length, digits.get()), digits);
  }
  out.finish();
}

void write_text(text_sink& out, std::string_view s) { out.write({&s, 1}); }

}  // namespace

void write_sum(text& a, text& b, text_sink& out, std::size_t block, std::size_t threads) {
  block = std::clamp<std::size_t>(block, 1, block_size);
  const bool na = negative_at(a, 0);
  const bool nb = negative_at(b, 0);
  if (!na && !nb) {
    // Added as written: the result is as long as the longer text, one
    // longer with a carry out of the top, and keeps its leading zeros.
    operand x{&a, 0, a.size()};
    operand y{&b, 0, b.size()};
    if (y.length > x.length) {
      std::swap(x, y);
    }
    write_columns(columns_of(operation::add, x, y), out, block, threads, {}, false);
    return;
  }
  // The exact signed sum, written canonically.
  operand ma = magnitude(a, threads);
  operand mb = magnitude(b, threads);
  if (na && nb) {
    if (ma.length == 0 && mb.length == 0) {
      write_text(out, "0");
      return;
    }
    if (mb.length > ma.length) {
      std::swap(ma, mb);
    }
    // Both negative: a sign, then the sum of the magnitudes.
    write_columns(columns_of(operation::add, ma, mb), out, block, threads, "-", false);
    return;
  }
  const value_order magnitudes = compare_values(ma, mb, threads);
  if (std::is_eq(magnitudes.order)) {
    write_text(out, "0");
    return;
  }
  // The larger magnitude less the smaller, with the sign of the larger.
  // Of equal lengths, the columns above the first that differs give 0s that
  // are never written: the difference starts there.
  const bool a_larger = std::is_gt(magnitudes.order);
  operand larger = a_larger ? ma : mb;
  operand smaller = a_larger ? mb : ma;
  if (larger.length == smaller.length) {
    const std::uint64_t d = magnitudes.first_difference;
    larger = {larger.t, larger.start + d, larger.length - d};
    smaller = {smaller.t, smaller.start + d, smaller.length - d};
  }
  write_columns(columns_of(operation::subtract, larger, smaller), out, block, threads,
                (a_larger ? na : nb) ? "-" : "", true);
}
