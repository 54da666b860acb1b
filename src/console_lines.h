// The lines of a Windows console, as large as the console takes them: a
// policy apart from the console, which the platform layer reads behind a
// call, so that tests can play consoles of every kind.
//
// The console keeps the line being typed in a buffer as large as the read
// that waits for it, half as many characters as bytes (it keeps UTF-16), so
// the reads are large. Where the console refuses so large a read (before
// Windows 8 its reads share a heap of 64 KB), it is asked for half as much,
// and half again, down to a floor; past it the refusal is a read error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// What one read of the console did: the bytes that came, or the system's
// code for the failure.
struct console_read {
  std::optional<std::size_t> got;
  std::uint32_t error = 0;
};

class console_lines {
 public:
  static constexpr std::size_t first_size = std::size_t{16} << 20;
  static constexpr std::size_t least_size = std::size_t{4} << 10;
  // The code of a read refused for its size: ERROR_NOT_ENOUGH_MEMORY, which
  // a console before Windows 8 gives when its heap cannot hold the read.
  static constexpr std::uint32_t refused_for_size = 8;

  using reader = std::function<console_read(char* to, std::size_t n)>;

  // What one read gives, asked for as much as the console last took. None
  // where the read failed, for another reason than its size or at the
  // floor: the caller says why.
  std::optional<std::string_view> read(const reader& read_console);

  // How much the next read asks for.
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = first_size;
};
