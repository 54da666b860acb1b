// Linux and other POSIX systems: read(2), writev(2), fstat(2), madvise(2),
// and mmap(2) to look at a regular file in place.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform.h"

namespace {

// A file that shrinks under a mapping raises SIGBUS where its pages went.
// The handler puts zero pages over the rest of the view and notes the loss,
// so the program goes on to report the change instead of dying of it. A
// SIGBUS anywhere else goes to the handler that was there before.
namespace lost_pages {

std::atomic<std::uintptr_t> view_begin{0};
std::atomic<std::uintptr_t> view_end{0};
volatile std::sig_atomic_t lost = 0;
struct sigaction previous {};

// Zero pages over [from, end); false when none could be had.
bool zero_pages(std::uintptr_t from, std::uintptr_t end) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
}

void on_sigbus(int signal, siginfo_t* info, void* /*context*/) {
  // Only a fault of the program's own access can be a view's; a SIGBUS that
  // someone sent is not.
  const bool fault = info->si_code > 0;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t begin = view_begin.load();
  const std::uintptr_t end = view_end.load();
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  bool replaced = false;
  if (fault && at >= begin && at < end) {
    replaced = zero_pages(at / page * page, end);
  } else if (fault && begin != end && lost == 0) {
    // Not every system tells the address (s390x under qemu does not): then
    // the whole view goes. Were the fault not the view's, it comes again,
    // and goes on below.
    replaced = zero_pages(begin, end);
  }
  if (replaced) {
    lost = 1;
    return;
  }
  // Not ours, or no zero pages to be had: a fault comes back, when the
  // access is made again, to whoever handled it before; a sent signal is
  // sent again, to be delivered to them when this handler returns.
  ::sigaction(SIGBUS, &previous, nullptr);
  if (!fault) {
    ::raise(signal);
  }
}

bool install() {
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, &previous) == 0;
}

}  // namespace lost_pages

// Standard input as a file. It lives as long as the program, and its last
// view with it: the system unmaps that at exit.
class descriptor_file final : public file_input {
 public:
  explicit descriptor_file(int fd) : fd_(fd) {}

  std::uint64_t offset() override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }

  std::size_t read_at(std::uint64_t at, char* to, std::size_t n) override {
    ssize_t got = 0;
    do {
      got = ::pread(fd_, to, n, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }

  void set_offset(std::uint64_t at) override { ::lseek(fd_, static_cast<off_t>(at), SEEK_SET); }

  std::optional<std::string_view> view_at(std::uint64_t at, std::size_t n) override {
    unmap();
    static const bool can_map = lost_pages::install();
    struct stat st {};
    if (!can_map || ::fstat(fd_, &st) != 0) {
      return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (at >= size) {
      return std::string_view{};
    }
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t from = at / page * page;
    const std::uint64_t length = std::min<std::uint64_t>(at - from + n, size - from);
    // Populated at once: one call sets up the whole view, not a fault a page.
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_,
                     static_cast<off_t>(from));
    if (p == MAP_FAILED) {
      return std::nullopt;  // out of address space, say: read the bytes instead
    }
    mapped_ = static_cast<char*>(p);
    mapped_length_ = length;
    lost_pages::view_begin = reinterpret_cast<std::uintptr_t>(mapped_);
    lost_pages::view_end = reinterpret_cast<std::uintptr_t>(mapped_) + length;
    return std::string_view{mapped_ + (at - from), length - (at - from)};
  }

  bool views_intact() override { return lost_pages::lost == 0; }

 private:
  void unmap() {
    if (mapped_ != nullptr) {
      lost_pages::view_begin = 0;
      lost_pages::view_end = 0;
      ::munmap(mapped_, mapped_length_);
      mapped_ = nullptr;
    }
  }

  int fd_;
  char* mapped_ = nullptr;
  std::size_t mapped_length_ = 0;
};

class descriptor_source final : public byte_source {
 public:
  explicit descriptor_source(int fd) : fd_(fd), file_(fd) {
    struct stat st {};
    const bool known = ::fstat(fd_, &st) == 0;
    regular_ = known && S_ISREG(st.st_mode) && ::lseek(fd_, 0, SEEK_CUR) >= 0;
#ifdef F_SETPIPE_SZ
    // A larger pipe takes long words in fewer reads; where the system
    // refuses, the pipe stays as it is.
    if (known && S_ISFIFO(st.st_mode)) {
      ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    }
#endif
  }

  std::size_t read(char* to, std::size_t n) override {
    ssize_t got = 0;
    do {
      got = ::read(fd_, to, n);
    } while (got < 0 && errno == EINTR);
    // A failed read counts as the end of input, as a failed stream would.
    return got < 0 ? 0 : static_cast<std::size_t>(got);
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

  // One writev for the whole list: the texts go out together.
  void write(std::span<const std::string_view> texts) override {
    std::array<iovec, 8> parts{};
    std::size_t count = 0;
    for (const std::string_view text : texts) {
      if (!text.empty()) {
        parts.at(count++) = {const_cast<char*>(text.data()), text.size()};
      }
    }
    std::size_t first = 0;
    while (first < count) {
      std::size_t done = write_some(parts.data() + first, count - first);
      while (first < count && done >= parts.at(first).iov_len) {
        done -= parts.at(first).iov_len;
        ++first;
      }
      if (first < count) {
        iovec& part = parts.at(first);
        part.iov_base = static_cast<char*>(part.iov_base) + done;
        part.iov_len -= done;
      }
    }
  }

 private:
  std::size_t write_some(const iovec* parts, std::size_t count) const {
    ssize_t written = 0;
    do {
      written = ::writev(fd_, parts, static_cast<int>(count));
    } while (written < 0 && errno == EINTR);
    if (written <= 0) {
      // Nothing written of a non-empty text: the device takes no more.
      throw write_failure{std::strerror(written == 0 ? ENOSPC : errno)};
    }
    return static_cast<std::size_t>(written);
  }

  int fd_;
};

}  // namespace

namespace platform {

console standard_console() {
  static descriptor_source input{STDIN_FILENO};
  static descriptor_sink output{STDOUT_FILENO};
  static descriptor_sink errors{STDERR_FILENO};
  return {input, output, errors, "\n"};
}

void advise_huge_pages(const void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t huge = std::size_t{2} << 20;
  if (n < 4 * huge) {
    return;
  }
  // The whole mapping, to its page edges: advising only part of it would
  // split it, and a split mapping cannot be grown in place by realloc.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n + page - 1) / page * page;
  ::madvise(reinterpret_cast<void*>(start), end - start,  // NOLINT(performance-no-int-to-ptr)
            MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace platform
