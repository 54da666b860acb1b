// Linux and other POSIX systems: read(2), writev(2), fstat(2), madvise(2).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform.h"

namespace {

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

 private:
  int fd_;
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
