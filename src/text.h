// A text that the rules read in pieces: an operand in memory, or a word at an
// offset of a file that is never held whole.
#pragma once

#include <cstddef>
#include <string_view>

class text {
 public:
  // The most that one call of bytes() hands out.
  static constexpr std::size_t most = std::size_t{256} << 10;

  text() = default;
  text(const text&) = delete;
  text& operator=(const text&) = delete;
  virtual ~text() = default;

  [[nodiscard]] virtual std::size_t size() const = 0;

  // The n bytes from position at (at + n <= size(), n <= most). The view
  // stays valid until the next call on this text.
  virtual std::string_view bytes(std::size_t at, std::size_t n) = 0;
};

class memory_text final : public text {
 public:
  explicit memory_text(std::string_view s) : s_(s) {}

  [[nodiscard]] std::size_t size() const override { return s_.size(); }

  std::string_view bytes(std::size_t at, std::size_t n) override { return s_.substr(at, n); }

 private:
  std::string_view s_;
};
