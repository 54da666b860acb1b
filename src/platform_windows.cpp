// Windows: the Win32 file and console API, bytes as they are (binary mode).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform.h"

namespace {

// One ReadFile or WriteFile moves at most a 32-bit count.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

// Ctrl+Z typed at a console.
constexpr char console_end_of_input = '\x1A';

// The same words for the same failures as on other systems, where there are
// such words; the system's own text otherwise.
std::string describe(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return std::strerror(EPIPE);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::strerror(ENOSPC);
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_FUNCTION:  // a handle that offers no reading at all, as a closed one
      return std::strerror(EBADF);
    default:
      break;
  }
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length != 0 ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

// One ReadFile of up to n bytes, at an offset when where is given: how many
// came, 0 at the end. The end of a pipe is its writer having gone, and the
// end of a file a read at or past it.
std::size_t read_some(HANDLE handle, char* to, std::size_t n, OVERLAPPED* where) {
  DWORD got = 0;
  if (ReadFile(handle, to, static_cast<DWORD>(std::min(n, largest_transfer)), &got, where) == 0) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      return 0;
    }
    throw read_failure{describe(error)};
  }
  return got;
}

class handle_file final : public file_input {
 public:
  explicit handle_file(HANDLE handle) : handle_(handle) {}

  std::uint64_t offset() override {
    LARGE_INTEGER at{};
    if (SetFilePointerEx(handle_, LARGE_INTEGER{}, &at, FILE_CURRENT) == 0 || at.QuadPart < 0) {
      return 0;
    }
    return static_cast<std::uint64_t>(at.QuadPart);
  }

  std::size_t read_at(std::uint64_t at, char* to, std::size_t n) override {
    // A read at an offset moves the file pointer of a synchronous handle:
    // put it back, so that reading here changes nothing for the next reader.
    const std::uint64_t was = offset();
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    try {
      const std::size_t got = read_some(handle_, to, n, &where);
      set_offset(was);
      return got;
    } catch (const read_failure&) {
      set_offset(was);
      throw;
    }
  }

  void set_offset(std::uint64_t at) override {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN);
  }

 private:
  HANDLE handle_;
};

class handle_source final : public byte_source {
 public:
  explicit handle_source(DWORD which) : handle_(GetStdHandle(which)), file_(handle_) {
    DWORD mode = 0;
    console_ = GetConsoleMode(handle_, &mode) != 0;
    regular_ = !console_ && GetFileType(handle_) == FILE_TYPE_DISK;
  }

  std::size_t read(char* to, std::size_t n) override {
    if (ended_) {
      return 0;
    }
    const std::size_t got = read_some(handle_, to, n, nullptr);
    if (console_) {
      // At a console Ctrl+Z ends input; what was typed before it still counts.
      const char* end = std::find(to, to + got, console_end_of_input);
      if (end != to + got) {
        ended_ = true;
        return static_cast<std::size_t>(end - to);
      }
    }
    return got;
  }

  file_input* as_file() override { return regular_ ? &file_ : nullptr; }

 private:
  HANDLE handle_;
  handle_file file_;
  bool console_ = false;
  bool regular_ = false;
  bool ended_ = false;
};

class handle_sink final : public text_sink {
 public:
  explicit handle_sink(DWORD which) : handle_(GetStdHandle(which)) {}

  void write(std::span<const std::string_view> texts) override {
    for (std::string_view text : texts) {
      while (!text.empty()) {
        DWORD written = 0;
        if (WriteFile(handle_, text.data(),
                      static_cast<DWORD>(std::min(text.size(), largest_transfer)), &written,
                      nullptr) == 0) {
          throw write_failure{describe(GetLastError())};
        }
        if (written == 0) {
          throw write_failure{std::strerror(ENOSPC)};
        }
        text.remove_prefix(written);
      }
    }
  }

 private:
  HANDLE handle_;
};

}  // namespace

namespace platform {

console standard_console() {
  static handle_source input{STD_INPUT_HANDLE};
  static handle_sink output{STD_OUTPUT_HANDLE};
  static handle_sink errors{STD_ERROR_HANDLE};
  return {input, output, errors, "\r\n"};
}

// Large pages on Windows need a privilege that users do not have: words stay
// on the heap.
char* large_range(std::size_t /*size*/) { return nullptr; }

char* grow_large_range(char* /*range*/, std::size_t /*size*/, std::size_t /*new_size*/) {
  return nullptr;
}

void free_large_range(char* /*range*/, std::size_t /*size*/) {}

}  // namespace platform
