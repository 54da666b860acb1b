// Linux and other POSIX systems: read(2), pread(2), writev(2), poll(2),
// fstat(2), madvise(2), getrlimit(2), open(2) with O_TMPFILE,
// sched_getaffinity(2), sched_setaffinity(2), sched_getcpu(3).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "control_groups.h"
#include "memory_limits.h"
#include "platform.h"
#include "posix_calls.h"
#include "terminal_posix.h"

namespace {

using platform::until_done;

// A larger pipe takes long words in fewer reads and writes; where the system
// refuses, the pipe stays as it is.
void widen_pipe([[maybe_unused]] int fd) {
#ifdef F_SETPIPE_SZ
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
}

class descriptor_file final : public file_input {
 public:
  explicit descriptor_file(int fd) : fd_(fd) {}

  std::uint64_t offset() override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }

  std::size_t read_at(std::uint64_t at, char* to, std::size_t n) override {
    const ssize_t got =
        until_done(fd_, POLLIN, [&] { return ::pread(fd_, to, n, static_cast<off_t>(at)); });
    if (got < 0) {
      throw read_failure{platform::error_text(errno)};
    }
    return static_cast<std::size_t>(got);
  }

  void set_offset(std::uint64_t at) override { ::lseek(fd_, static_cast<off_t>(at), SEEK_SET); }

  // pread moves no offset that two threads would share.
  [[nodiscard]] bool reads_at_once() const override { return true; }

  std::uint64_t size_hint() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

 private:
  int fd_;
};

class descriptor_source final : public byte_source {
 public:
  explicit descriptor_source(int fd) : fd_(fd), file_(fd) {
    struct stat st {};
    const bool known = ::fstat(fd_, &st) == 0;
    // A regular file whose offset is known and that reads at an offset (an
    // empty pread says so without moving anything); any other is a stream,
    // its size never trusted.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    char none = 0;
    regular_ = known && S_ISREG(st.st_mode) && at >= 0 && ::pread(fd_, &none, 0, at) == 0;
    if (known && S_ISFIFO(st.st_mode)) {
      widen_pipe(fd_);
    }
  }

  std::size_t read(char* to, std::size_t n) override {
    const ssize_t got = until_done(fd_, POLLIN, [&] { return ::read(fd_, to, n); });
    if (got < 0) {
      throw read_failure{platform::error_text(errno)};
    }
    return static_cast<std::size_t>(got);
  }

  file_input* as_file() override { return regular_ ? &file_ : nullptr; }

 private:
  int fd_;
  descriptor_file file_;
  bool regular_ = false;
};

class descriptor_sink final : public text_sink {
 public:
  explicit descriptor_sink(int fd) : fd_(fd) {}

  // The texts go out together, as many in one writev as it takes.
  void write(std::span<const std::string_view> texts) override {
    std::array<iovec, 16> parts{};
    while (!texts.empty()) {
      std::size_t count = 0;
      for (; !texts.empty() && count < parts.size(); texts = texts.subspan(1)) {
        if (!texts.front().empty()) {
          parts[count++] = {const_cast<char*>(texts.front().data()), texts.front().size()};
        }
      }
      write_all(std::span(parts).first(count));
    }
  }

 private:
  void write_all(std::span<iovec> parts) const {
    while (!parts.empty()) {
      const auto count = static_cast<int>(std::min<std::size_t>(parts.size(), IOV_MAX));
      const ssize_t written =
          until_done(fd_, POLLOUT, [&] { return ::writev(fd_, parts.data(), count); });
      if (written <= 0) {
        // Nothing written of a non-empty text: the device takes no more.
        throw write_failure{platform::error_text(written == 0 ? ENOSPC : errno)};
      }
      auto done = static_cast<std::size_t>(written);
      while (!parts.empty() && done >= parts.front().iov_len) {
        done -= parts.front().iov_len;
        parts = parts.subspan(1);
      }
      if (!parts.empty()) {
        parts.front().iov_base = static_cast<char*>(parts.front().iov_base) + done;
        parts.front().iov_len -= done;
      }
    }
  }

  int fd_;
};

// The temporary file: written at its end with write(2), read with pread(2).
class descriptor_spill final : public spill_file {
 public:
  descriptor_spill(int fd, std::string directory) : fd_(fd), directory_(std::move(directory)) {}
  descriptor_spill(const descriptor_spill&) = delete;
  descriptor_spill& operator=(const descriptor_spill&) = delete;
  ~descriptor_spill() override { ::close(fd_); }

  void append(const char* from, std::size_t n) override {
    while (n > 0) {
      const ssize_t written = until_done(fd_, POLLOUT, [&] { return ::write(fd_, from, n); });
      if (written <= 0) {
        fail(written == 0 ? ENOSPC : errno);
      }
      from += written;
      n -= static_cast<std::size_t>(written);
    }
  }

  std::size_t read_at(std::uint64_t at, char* to, std::size_t n) override {
    const ssize_t got =
        until_done(fd_, POLLIN, [&] { return ::pread(fd_, to, n, static_cast<off_t>(at)); });
    if (got < 0) {
      fail(errno);
    }
    return static_cast<std::size_t>(got);
  }

  [[nodiscard]] bool reads_at_once() const override { return true; }

 private:
  [[noreturn]] void fail(int error) const {
    throw spill_failure{directory_, platform::error_text(error)};
  }

  int fd_;
  std::string directory_;
};

std::uint64_t resource_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) {
    return memory_limits::none;
  }
  return soft_limit(static_cast<std::uint64_t>(limit.rlim_cur),
                    static_cast<std::uint64_t>(RLIM_INFINITY));
}

}  // namespace

namespace platform {

console standard_console() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
    widen_pipe(STDOUT_FILENO);
  }
  static descriptor_sink output{STDOUT_FILENO};
  static descriptor_sink errors{STDERR_FILENO};
  if (byte_source* terminal = terminal_input(STDIN_FILENO)) {
    return {*terminal, terminal_output(output, STDOUT_FILENO), errors, "\n"};
  }
  static descriptor_source input{STDIN_FILENO};
  return {input, output, errors, "\n"};
}

// Linux: an anonymous mapping trimmed to the alignment, advised before it is
// touched, and grown by mremap, which moves the page tables, huge pages
// whole, and needs no more address space than the grown range.
#if defined(MADV_HUGEPAGE) && defined(MREMAP_MAYMOVE)

char* large_range(std::size_t size) {
  void* mapped = ::mmap(nullptr, size + large_unit, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  char* const raw = static_cast<char*>(mapped);
  const auto misaligned = reinterpret_cast<std::uintptr_t>(raw) % large_unit;
  const std::size_t head = misaligned == 0 ? 0 : large_unit - misaligned;
  char* const range = raw + head;
  if (head != 0) {
    ::munmap(raw, head);
  }
  ::munmap(range + size, large_unit - head);
  // Where huge pages are off, the advice is refused: small pages then.
  ::madvise(range, size, MADV_HUGEPAGE);
  return range;
}

char* resize_large_range(char* range, std::size_t size, std::size_t new_size) {
  // A new place for a size that is a multiple of a huge page is aligned to
  // one, so the huge pages move whole; a range that shrinks stays.
  void* grown = ::mremap(range, size, new_size, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) {
    return nullptr;
  }
  ::madvise(grown, new_size, MADV_HUGEPAGE);
  return static_cast<char*>(grown);
}

void free_large_range(char* range, std::size_t size) { ::munmap(range, size); }

#else

char* large_range(std::size_t /*size*/) { return nullptr; }

char* resize_large_range(char* /*range*/, std::size_t /*size*/, std::size_t /*new_size*/) {
  return nullptr;
}

void free_large_range(char* /*range*/, std::size_t /*size*/) {}

#endif

void system_file_lines(const std::string& path, const std::function<void(std::string_view)>& line) {
  constexpr std::size_t longest = std::size_t{64} << 10;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  std::array<char, 4096> piece{};
  std::string head;  // of a line that goes on past the piece
  bool too_long = false;
  for (;;) {
    const ssize_t got =
        until_done(fd, POLLIN, [&] { return ::read(fd, piece.data(), piece.size()); });
    if (got <= 0) {
      break;
    }
    std::string_view rest(piece.data(), static_cast<std::size_t>(got));
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      if (head.empty() && !too_long) {
        line(rest.substr(0, end));
      } else if (!too_long && head.size() + end <= longest) {
        head.append(rest.substr(0, end));
        line(head);
      }
      head.clear();
      too_long = false;
      rest.remove_prefix(end + 1);
    }
    if (head.size() + rest.size() > longest) {
      too_long = true;
      head.clear();
    } else if (!too_long) {
      head.append(rest);
    }
  }
  if (!head.empty()) {
    line(head);  // the last, with no line end
  }
  ::close(fd);
}

memory_limits system_memory() {
  memory_limits limits;
  limits.addressable = pointer_reach;
  limits.address_space = resource_limit(RLIMIT_AS);
  limits.data_segment = resource_limit(RLIMIT_DATA);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) {
    limits.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  }
#ifdef __linux__
  system_file_lines("/proc/meminfo", [&](std::string_view line) {
    limits.available = std::max(limits.available, meminfo_field(line, "MemAvailable:"));
  });
  limits.group = control_group_limit(system_file_lines);
#endif
  return limits;
}

core_limits system_cores() {
  core_limits cores;
#ifdef __linux__
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
    cores.affinity = static_cast<std::uint64_t>(CPU_COUNT(&mask));
  }
  cores.quota = control_group_cores(system_file_lines);
#else
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  cores.affinity = online > 0 ? static_cast<std::uint64_t>(online) : 0;
#endif
  return cores;
}

int current_processor() noexcept {
#ifdef __linux__
  return ::sched_getcpu();
#else
  return -1;
#endif
}

void move_off_processor(int processor) noexcept {
#ifdef __linux__
  if (processor < 0 || processor >= CPU_SETSIZE || ::sched_getcpu() != processor) {
    return;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return;
  }
  cpu_set_t elsewhere = allowed;
  CPU_CLR(static_cast<std::size_t>(processor), &elsewhere);
  if (CPU_COUNT(&elsewhere) != 0 && ::sched_setaffinity(0, sizeof elsewhere, &elsewhere) == 0) {
    // Where this fails, the thread keeps to the others, which is no fault.
    ::sched_setaffinity(0, sizeof allowed, &allowed);
  }
#else
  static_cast<void>(processor);
#endif
}

std::unique_ptr<spill_file> temporary_file() {
  const char* const tmpdir = std::getenv("TMPDIR");
  const std::string directory = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  // A file with no name: nothing is left behind, whatever ends the program.
  fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    throw spill_failure{directory, platform::error_text(errno)};
  }
#endif
  if (fd < 0) {
    // Where the file system has no such files: a unique name, gone at once.
    std::string path = directory + "/nagyszam-XXXXXX";
    fd = ::mkstemp(path.data());
    if (fd < 0) {
      throw spill_failure{directory, platform::error_text(errno)};
    }
    ::unlink(path.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  try {
    return std::make_unique<descriptor_spill>(fd, directory);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace platform
