// Texts as the comparison and the sum read and write them: operands read in
// pieces, in memory or at an offset of a file that is never held whole, and
// sinks that take the result a piece at a time.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The block in which input is read and texts are handed out and written:
// small enough to stay in cache between the read and the work on it.
inline constexpr std::size_t block_size = std::size_t{256} << 10;

// Lengths and positions in a text are 64 bits on every system: a word in a
// file may be longer than a 32-bit system's std::size_t can count. That holds
// only what is in memory at once, and a figure of the text becomes one only
// where its bytes are in memory, which this checks.
inline std::size_t held_size(std::uint64_t n) {
  assert(n <= std::numeric_limits<std::size_t>::max());
  return static_cast<std::size_t>(n);
}

// The lesser of a size held in memory and a figure of a text, as a size.
inline std::size_t at_most(std::size_t most, std::uint64_t n) {
  return n < most ? static_cast<std::size_t>(n) : most;
}

class text {
 public:
  text() = default;
  text(const text&) = delete;
  text& operator=(const text&) = delete;
  virtual ~text() = default;

  [[nodiscard]] virtual std::uint64_t size() const = 0;

  // The n bytes from position at (at + n <= size(), n <= block_size). The
  // view stays valid until the next call on this text.
  virtual std::string_view bytes(std::uint64_t at, std::size_t n) = 0;

  // A reader of the same bytes that another thread may use while this one
  // is read, with a view of its own; null where only one thread may read
  // them. Throws std::bad_alloc.
  virtual std::unique_ptr<text> another_reader() { return nullptr; }
};

// A reader of each of two texts, for one more thread.
struct reader_pair {
  std::unique_ptr<text> x;
  std::unique_ptr<text> y;
};

// Pairs of readers of x and y for up to `count` more threads: fewer where the
// texts give no more or memory runs short, none where only one thread may
// read them. Without y, each pair holds a reader of x alone.
inline std::vector<reader_pair> readers_for_threads(text& x, text* y, std::size_t count) {
  std::vector<reader_pair> pairs;
  try {
    pairs.reserve(count);
    while (pairs.size() < count) {
      reader_pair pair{x.another_reader(), y != nullptr ? y->another_reader() : nullptr};
      if (!pair.x || (y != nullptr && !pair.y)) {
        break;
      }
      pairs.push_back(std::move(pair));
    }
  } catch (const std::bad_alloc&) {
    // As many as there was room for.
  }
  return pairs;
}

class memory_text final : public text {
 public:
  explicit memory_text(std::string_view s) : s_(s) {}

  [[nodiscard]] std::uint64_t size() const override { return s_.size(); }

  // A block at most, as from a file, so that a piece that outgrows one shows.
  std::string_view bytes(std::uint64_t at, std::size_t n) override {
    assert(n <= block_size);
    return s_.substr(held_size(at), n);
  }

  std::unique_ptr<text> another_reader() override { return std::make_unique<memory_text>(s_); }

 private:
  std::string_view s_;
};

// A sink could not be written; reason says why, for the user.
struct write_failure {
  std::string reason;
};

class text_sink {
 public:
  text_sink() = default;
  text_sink(const text_sink&) = delete;
  text_sink& operator=(const text_sink&) = delete;
  virtual ~text_sink() = default;

  // Writes the texts in order, all of them and any number, before it
  // returns: nothing waits in a buffer while the program waits for input.
  // Throws write_failure.
  virtual void write(std::span<const std::string_view> texts) = 0;
};
