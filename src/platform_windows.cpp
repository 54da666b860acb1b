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
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console_lines.h"
#include "platform.h"

static_assert(console_lines::refused_for_size == ERROR_NOT_ENOUGH_MEMORY);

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

// After a ReadFile that failed: 0 where that is the end, else a read error.
std::size_t end_of(DWORD error) {
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
    return 0;
  }
  throw read_failure{describe(error)};
}

// One ReadFile of up to n bytes, at an offset when where is given: how many
// came, 0 at the end. The end of a pipe is its writer having gone, and the
// end of a file a read at or past it.
std::size_t read_some(HANDLE handle, char* to, std::size_t n, OVERLAPPED* where) {
  DWORD got = 0;
  if (ReadFile(handle, to, static_cast<DWORD>(std::min(n, largest_transfer)), &got, where) == 0) {
    return end_of(GetLastError());
  }
  return got;
}

OVERLAPPED at_offset(std::uint64_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  return where;
}

// A file object of its own, for another thread: a synchronous handle
// serializes the reads made through it, and each moves its file pointer.
class reopened_file final : public readable_at {
 public:
  explicit reopened_file(HANDLE handle) : handle_(handle) {}
  reopened_file(const reopened_file&) = delete;
  reopened_file& operator=(const reopened_file&) = delete;
  ~reopened_file() override { CloseHandle(handle_); }

  std::size_t read_at(std::uint64_t at, char* to, std::size_t n) override {
    OVERLAPPED where = at_offset(at);
    return read_some(handle_, to, n, &where);
  }

 private:
  HANDLE handle_;
};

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
    OVERLAPPED where = at_offset(at);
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

  std::uint64_t size_hint() override {
    LARGE_INTEGER size{};
    return GetFileSizeEx(handle_, &size) != 0 && size.QuadPart > 0
               ? static_cast<std::uint64_t>(size.QuadPart)
               : 0;
  }

  // The file opened again: a handle that cannot be (another kind of file, a
  // sharing mode that refuses, or one that Wine got from the Linux shell)
  // gives none, and this one reads alone.
  std::unique_ptr<readable_at> reader_for_a_thread() override {
    const HANDLE own = ReOpenFile(handle_, GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (own == INVALID_HANDLE_VALUE) {
      return nullptr;
    }
    try {
      return std::make_unique<reopened_file>(own);
    } catch (...) {
      CloseHandle(own);
      throw;
    }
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
    if (!console_) {
      return read_some(handle_, to, n, nullptr);
    }
    if (line_.empty()) {
      if (ended_) {
        return 0;
      }
      line_ = read_line();
      // At a console Ctrl+Z ends input; what was typed before it still counts.
      const std::size_t end = std::min(line_.find(console_end_of_input), line_.size());
      if (end != line_.size() || line_.empty()) {
        ended_ = true;
        line_ = line_.substr(0, end);
      }
    }
    const std::size_t got = std::min(n, line_.size());
    std::copy_n(line_.data(), got, to);
    line_.remove_prefix(got);
    return got;
  }

  file_input* as_file() override { return regular_ ? &file_ : nullptr; }

 private:
  // One read at the console, as large as it takes; empty at the end.
  std::string_view read_line() {
    DWORD error = 0;
    const std::optional<std::string_view> line =
        lines_.read([&](char* to, std::size_t n) -> console_read {
          DWORD got = 0;
          if (ReadFile(handle_, to, static_cast<DWORD>(n), &got, nullptr) != 0) {
            return {got, 0};
          }
          error = GetLastError();
          return {std::nullopt, static_cast<std::uint32_t>(error)};
        });
    if (!line) {
      end_of(error);  // throws, but where the console says input has ended
      return {};
    }
    return *line;
  }

  HANDLE handle_;
  handle_file file_;
  bool console_ = false;
  bool regular_ = false;
  console_lines lines_;
  // What the console gave and the reader has yet to take.
  std::string_view line_;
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

// A text of the system's in UTF-16 as UTF-8.
std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  return bytes;
}

// The temporary file: read and written at offsets, so that reading moves
// nothing that the next write would start from.
class handle_spill final : public spill_file {
 public:
  handle_spill(HANDLE handle, std::string directory)
      : handle_(handle), directory_(std::move(directory)) {}
  handle_spill(const handle_spill&) = delete;
  handle_spill& operator=(const handle_spill&) = delete;
  ~handle_spill() override { CloseHandle(handle_); }

  void append(const char* from, std::size_t n) override {
    while (n > 0) {
      OVERLAPPED where = at_offset(end_);
      DWORD written = 0;
      if (WriteFile(handle_, from, static_cast<DWORD>(std::min(n, largest_transfer)), &written,
                    &where) == 0) {
        fail(describe(GetLastError()));
      }
      if (written == 0) {
        fail(std::strerror(ENOSPC));
      }
      from += written;
      n -= written;
      end_ += written;
    }
  }

  std::size_t read_at(std::uint64_t offset, char* to, std::size_t n) override {
    try {
      OVERLAPPED where = at_offset(offset);
      return read_some(handle_, to, n, &where);
    } catch (const read_failure& failure) {
      fail(failure.reason);
    }
  }

 private:
  [[noreturn]] void fail(std::string reason) const {
    throw spill_failure{directory_, std::move(reason)};
  }

  HANDLE handle_;
  std::string directory_;
  std::uint64_t end_ = 0;
};

// The system's temporary directory, with a backslash at its end: from
// GetTempPath2W where the system has it, else GetTempPathW.
std::wstring temporary_directory() {
  using get_temp_path = DWORD(WINAPI*)(DWORD, LPWSTR);
  get_temp_path get = GetTempPathW;
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (FARPROC found = GetProcAddress(kernel, "GetTempPath2W")) {
      get = reinterpret_cast<get_temp_path>(reinterpret_cast<void (*)()>(found));
    }
  }
  std::wstring directory(MAX_PATH + 1, L'\0');
  const DWORD n = get(static_cast<DWORD>(directory.size()), directory.data());
  if (n == 0 || n > directory.size()) {
    throw spill_failure{"the temporary directory", describe(GetLastError())};
  }
  directory.resize(n);
  return directory;
}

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

char* resize_large_range(char* /*range*/, std::size_t /*size*/, std::size_t /*new_size*/) {
  return nullptr;
}

void free_large_range(char* /*range*/, std::size_t /*size*/) {}

memory_limits system_memory() {
  memory_limits limits;
  limits.addressable = pointer_reach;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) != 0) {
    limits.physical = status.ullTotalPhys;
    limits.available = status.ullAvailPhys;
    limits.address_space = status.ullTotalVirtual;
  }
  // A job object's limit, where the process runs in one that sets it.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                nullptr) != 0) {
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
      limits.group = std::min<std::uint64_t>(limits.group, job.ProcessMemoryLimit);
    }
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
      limits.group = std::min<std::uint64_t>(limits.group, job.JobMemoryLimit);
    }
  }
  return limits;
}

core_limits system_cores() {
  core_limits cores;
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0) {
    for (; process != 0; process &= process - 1) {
      ++cores.affinity;
    }
  }
  return cores;
}

int current_processor() noexcept { return static_cast<int>(GetCurrentProcessorNumber()); }

// Windows chooses a processor for each new thread itself (its ideal one).
void move_off_processor(int /*processor*/) noexcept {}

std::unique_ptr<spill_file> temporary_file() {
  const std::wstring directory = temporary_directory();
  // What the user sees: the directory without the backslash at its end.
  const std::string shown = utf8(directory.substr(0, directory.size() - 1));
  const std::wstring unique = L"nagyszam-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-";
  for (unsigned attempt = 0;; ++attempt) {
    // Shared with no one, and deleted when its handle closes, however the
    // program ends.
    const std::wstring path = directory + unique + std::to_wstring(attempt) + L".tmp";
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      try {
        return std::make_unique<handle_spill>(handle, shown);
      } catch (...) {
        CloseHandle(handle);
        throw;
      }
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS || attempt == 100) {
      throw spill_failure{shown, describe(error)};
    }
  }
}

}  // namespace platform
