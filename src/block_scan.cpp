// The scan of two texts side by side, a block at a time, for the first place
// where they differ (the comparison) or where their values do (the signed
// sum): by several threads where the stretch is long.
#include "block_scan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "thread_start.h"

bool negative_at(text& t, std::uint64_t at) { return at < t.size() && t.bytes(at, 1)[0] == '-'; }

std::size_t first_difference(const char* p, const char* q, std::size_t n) {
  // memcmp runs at memory speed; it only has to say which block differs.
  constexpr std::size_t stretch = 512;
  std::size_t i = 0;
  while (n - i >= stretch && std::memcmp(p + i, q + i, stretch) == 0) {
    i += stretch;
  }
  while (i < n && p[i] == q[i]) {
    ++i;
  }
  return i;
}

namespace {

// The least share of a scanner: a choice, small enough that tests in small
// blocks reach every count; what a thread repays is measured where the count
// is worked out (least_bytes_a_thread).
constexpr std::uint64_t least_blocks_a_scanner = 4;

// The first position of `count` blocks from `from` on (relative to the
// stretch) at which scan finds what it looks for, or the stretch's end.
std::uint64_t scan_blocks(text& x, std::uint64_t x_at, text& y, std::uint64_t y_at, std::uint64_t n,
                          block_scan scan, std::uint64_t from, std::uint64_t count) {
  for (std::uint64_t j = from; j < from + count && j * block_size < n; ++j) {
    const std::uint64_t i = j * block_size;
    const std::size_t k = at_most(block_size, n - i);
    const char* p = x.bytes(x_at + i, k).data();
    // One stretch of one text, read once.
    const char* q = &x == &y && x_at == y_at ? p : y.bytes(y_at + i, k).data();
    const std::size_t d = scan(p, q, k);
    if (d < k) {
      return i + d;
    }
  }
  return n;
}

// Scans the blocks by several threads, each with readers of its own, taking
// the next block in order: a block with a find, or a failure, stops the
// taking of blocks past it. The first such block in order decides; from one
// that failed on, this thread scans again, meeting the failure, if it lasts,
// where a single thread does.
class parallel_scan {
 public:
  parallel_scan(text& x, std::uint64_t x_at, text& y, std::uint64_t y_at, std::uint64_t n,
                block_scan scan)
      : x_(x),
        x_at_(x_at),
        y_(y),
        y_at_(y_at),
        n_(n),
        scan_(scan),
        blocks_((n + block_size - 1) / block_size),
        first_stop_(blocks_) {}

  std::uint64_t run(std::size_t threads) {
    // One stretch of one text is read by one reader a thread.
    const bool one_stretch = &x_ == &y_ && x_at_ == y_at_;
    reader_threads scanners =
        start_with_readers(x_, one_stretch ? nullptr : &y_, threads - 1,
                           [this](text* x, text* y) { work(x, y != nullptr ? y : x); });
    work(&x_, &y_);
    join_all(scanners.threads);
    if (first_stop_ == blocks_) {
      return n_;
    }
    if (stop_failed_) {
      // A find past the failed block stands only once that block is read:
      // this thread reads on from there in order, as a single thread does.
      return scan_blocks(x_, x_at_, y_, y_at_, n_, scan_, first_stop_, blocks_ - first_stop_);
    }
    return stop_at_;
  }

 private:
  void work(text* x, text* y) noexcept {
    for (;;) {
      const std::uint64_t j = next_.fetch_add(1);
      if (j >= blocks_ || j > first_stop_) {
        return;
      }
      std::optional<std::uint64_t> at;  // none where the block failed
      try {
        at = scan_blocks(*x, x_at_, *y, y_at_, n_, scan_, j, 1);
      } catch (...) {
      }
      if (!at || *at != n_) {
        const std::lock_guard<std::mutex> hold(lock_);
        if (j < first_stop_) {
          first_stop_ = j;
          stop_at_ = at.value_or(0);
          stop_failed_ = !at;
        }
      }
    }
  }

  text& x_;
  std::uint64_t x_at_;
  text& y_;
  std::uint64_t y_at_;
  std::uint64_t n_;
  block_scan scan_;
  std::uint64_t blocks_;
  std::atomic<std::uint64_t> next_{0};
  std::mutex lock_;                        // over the first stop's three fields
  std::atomic<std::uint64_t> first_stop_;  // the first block with a find or a failure
  std::uint64_t stop_at_ = 0;
  bool stop_failed_ = false;
};

}  // namespace

std::uint64_t first_in_both(text& x, std::uint64_t x_at, text& y, std::uint64_t y_at,
                            std::uint64_t n, block_scan scan, std::size_t threads) {
  const std::uint64_t blocks = (n + block_size - 1) / block_size;
  const std::uint64_t scanners = std::min<std::uint64_t>(threads, blocks / least_blocks_a_scanner);
  if (scanners < 2) {
    return scan_blocks(x, x_at, y, y_at, n, scan, 0, blocks);
  }
  return parallel_scan(x, x_at, y, y_at, n, scan).run(static_cast<std::size_t>(scanners));
}
