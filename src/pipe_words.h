// Words from a pipe or a terminal, as formatted extraction of a string reads
// them: white space is skipped, line ends included; a word runs up to the
// next white space, which stays unread, or to the end of input. Once input
// has ended, it stays ended, and every later word is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "console.h"
#include "file_words.h"
#include "text.h"

// The bytes of a word from a pipe: they grow at the end, are never copied
// once large, and are never zero-filled by the program.
class word {
 public:
  // A word that grows to this size leaves the heap for a large range, held
  // in huge pages where the system has them.
  static constexpr std::size_t default_large_from = std::size_t{4} << 20;

  explicit word(std::size_t large_from = default_large_from) : large_from_(large_from) {}
  word(word&& other) noexcept;
  word& operator=(word&& other) = delete;
  word(const word&) = delete;
  word& operator=(const word&) = delete;
  ~word();

  [[nodiscard]] std::string_view view() const { return {bytes_, size_}; }

  // Room at the end for at least n more bytes, made by growing where there
  // is less, but to no more than `most` bytes in all (a large range rounds
  // up to whole large units): where n more would pass most, the room up to
  // most, perhaps none. Throws std::bad_alloc, and the word is as it was.
  std::span<char> room(std::size_t n, std::size_t most = std::numeric_limits<std::size_t>::max());

  // The first n bytes of the room are the word's now.
  void take(std::size_t n) { size_ += n; }

  // Whether the word lives in a large range.
  [[nodiscard]] bool large() const { return large_; }

  // The memory that the word holds.
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // Empty again, its memory given back.
  void clear();

  // The room past its end given back: on the heap all of it, in a large
  // range the whole units past the fewest that hold the word (its pages
  // stay where they are).
  void fit();

 private:
  bool grow_to(std::size_t capacity);
  void release();

  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t large_from_;
  bool large_ = false;
};

// A word from a pipe: held in memory, or, where holding it would pass the
// memory budget, kept in the temporary file.
struct piped_word {
  word held;
  std::optional<file_word> kept;
};

class pipe_words {
 public:
  // Without a spill space, words are held however long they grow.
  explicit pipe_words(byte_source& source, std::size_t block = block_size,
                      spill_space* spill = nullptr,
                      std::uint64_t memory_budget = std::numeric_limits<std::uint64_t>::max());

  // The next word, or an empty one when input ends before a word. What the
  // words hold in memory, together, stays within the budget: a word that
  // would pass it goes to the temporary file, what was held of it first.
  piped_word next_word();

  // A word as a text for the comparison and the sum, where it lies.
  std::unique_ptr<text> text_of(const piped_word& w);

 private:
  std::size_t read_some(char* to, std::size_t n);
  bool refill();
  void read_rest_of_word(piped_word& w);
  void keep(piped_word& w);
  void keep_bytes(piped_word& w, const char* from, std::size_t n);

  byte_source& source_;
  std::size_t block_;
  spill_space* spill_;
  std::size_t memory_left_;
  std::unique_ptr<spill_file> file_;
  std::uint64_t file_end_ = 0;
  // Read from the source but not yet taken as part of a word.
  std::unique_ptr<char[]> pending_;
  std::size_t pending_size_ = 0;
  std::size_t next_ = 0;
  bool ended_ = false;
};
