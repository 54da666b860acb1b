// Preloaded into the program by threads_test.py: reads at an offset (pread)
// that fail on cue in the thread that the test names, and a count of what
// each kind of thread read. Reads are counted once armed: from the start, or
// from the first write to standard output that holds NAGYSZAM_FAULT_ARM.
// - NAGYSZAM_FAULT: "once" (the read fails with EIO), "for-good" (it and
//   every later read of any thread fail), "short" (it and every later read
//   of that kind of thread get half of what they ask), "zero" (it reads 0,
//   as at the end) or "none";
// - NAGYSZAM_FAULT_THREAD: "main" (the thread that runs main) or "other";
// - NAGYSZAM_FAULT_AT: which read of that kind of thread, from 1;
// - NAGYSZAM_FAULT_PACE: each read of 64 KiB or more by the main thread,
//   once armed, waits until the other threads have made as many reads, or
//   the fault has come, so that other threads take blocks whatever the
//   scheduler does (a wait past 5 s ends the pacing);
// - NAGYSZAM_FAULT_FILE with NAGYSZAM_FAULT_CUT: the file is cut to that
//   size at the moment of the fault (the read itself then goes as it would);
// - NAGYSZAM_FAULT_FILE with NAGYSZAM_FAULT_APPEND: the text is appended to
//   the file just after the first read that met its end (read 0), by
//   whichever thread;
// - NAGYSZAM_FAULT_LOG: a file that gets a line "fault THREAD OFFSET" when
//   the fault comes, "write M O R TEXT" before each write to standard output
//   (its first 20 bytes, white space as '_'),
//   and "exit M O R" at the end: the bytes read so far by the main thread
//   and by the others, and the reads made by the others once armed.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

template <class function>
function next(const char* name) {
  return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct plan {
  std::string arm = setting("NAGYSZAM_FAULT_ARM");
  std::string kind = setting("NAGYSZAM_FAULT");
  bool in_main = std::string_view(setting("NAGYSZAM_FAULT_THREAD")) == "main";
  long at = std::atol(setting("NAGYSZAM_FAULT_AT"));
  bool pace = *setting("NAGYSZAM_FAULT_PACE") != '\0';
  std::string file = setting("NAGYSZAM_FAULT_FILE");
  std::string cut = setting("NAGYSZAM_FAULT_CUT");
  std::string append = setting("NAGYSZAM_FAULT_APPEND");
  std::string log = setting("NAGYSZAM_FAULT_LOG");
};

const plan& the_plan() {
  static const plan p;
  return p;
}

std::atomic<bool> armed{false};
std::atomic<bool> fault_came{false};
std::atomic<bool> failing_for_good{false};
std::atomic<bool> appended{false};
std::atomic<bool> pacing{true};
std::atomic<long> main_paced_reads{0};
std::atomic<long> main_reads{0};
std::atomic<long> other_reads{0};
std::atomic<long long> main_bytes{0};
std::atomic<long long> other_bytes{0};

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void log_line(const std::string& line) {
  const plan& p = the_plan();
  if (p.log.empty()) {
    return;
  }
  static const auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
  const int error = errno;
  const int fd = ::open(p.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    const std::string text = line + "\n";
    (void)real_write(fd, text.data(), text.size());
    ::close(fd);
  }
  errno = error;
}

std::string counts() {
  return std::to_string(main_bytes.load()) + " " + std::to_string(other_bytes.load()) + " " +
         std::to_string(other_reads.load());
}

void arm_on(std::string_view written) {
  const plan& p = the_plan();
  std::string tag(written.substr(0, 20));
  for (char& ch : tag) {
    ch = ch > ' ' && ch < 127 ? ch : '_';
  }
  log_line("write " + counts() + " " + tag);
  if (!armed && !p.arm.empty() && written.find(p.arm) != std::string_view::npos) {
    armed = true;
  }
}

void pause_ms(long ms) {
  const timespec pause{ms / 1000, (ms % 1000) * 1000000};
  ::nanosleep(&pause, nullptr);
}

void cut_or_append(const std::string& size_or_text, bool cut) {
  const plan& p = the_plan();
  const int fd = ::open(p.file.c_str(), O_WRONLY | (cut ? 0 : O_APPEND));
  if (fd >= 0) {
    if (cut) {
      (void)::ftruncate(fd, std::atoll(size_or_text.c_str()));
    } else {
      static const auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
      (void)real_write(fd, size_or_text.data(), size_or_text.size());
    }
    ::close(fd);
  }
}

}  // namespace

extern "C" {

__attribute__((constructor)) static void start() {
  if (the_plan().arm.empty()) {
    armed = true;
  }
}

__attribute__((destructor)) static void finish() { log_line("exit " + counts()); }

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t pread64(int fd, void* to, size_t n, off64_t at) {
  static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  const plan& p = the_plan();
  const bool main = on_main_thread();
  if (!armed || n == 0) {
    const ssize_t got = real(fd, to, n, at);
    (main ? main_bytes : other_bytes) += got > 0 ? got : 0;
    return got;
  }
  if (main && p.pace && pacing && n >= (size_t{64} << 10)) {
    const long paced = ++main_paced_reads;
    int waited = 0;
    for (; waited < 5000 && other_reads < paced && !fault_came; ++waited) {
      pause_ms(1);
    }
    pacing = waited < 5000;
  }
  const long k = 1 + (main ? main_reads++ : other_reads++);
  bool fails = failing_for_good;
  bool zero = false;
  if (main == p.in_main && (k == p.at || (p.kind == "short" && k > p.at))) {
    if (k == p.at) {
      fault_came = true;
      log_line(std::string("fault ") + (main ? "main " : "other ") + std::to_string(at));
      if (!p.cut.empty()) {
        cut_or_append(p.cut, true);
      }
    }
    if (p.kind == "once" || p.kind == "for-good") {
      fails = true;
      failing_for_good = failing_for_good || p.kind == "for-good";
    } else if (p.kind == "short") {
      n = (n + 1) / 2;
    } else if (p.kind == "zero") {
      zero = true;
    }
  }
  if (fails) {
    errno = EIO;
    return -1;
  }
  if (zero) {
    return 0;
  }
  const ssize_t got = real(fd, to, n, at);
  (main ? main_bytes : other_bytes) += got > 0 ? got : 0;
  if (got == 0 && !p.append.empty() && !appended.exchange(true)) {
    cut_or_append(p.append, false);
  }
  return got;
}

// The same function under its other name, which some systems' headers call.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t pread(int fd, void* to, size_t n, off_t at) __attribute__((alias("pread64")));

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t write(int fd, const void* from, size_t n) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd == 1) {
    arm_on({static_cast<const char*>(from), n});
  }
  return real(fd, from, n);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t writev(int fd, const struct iovec* pieces, int count) {
  static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (fd == 1) {
    std::string written;
    for (int i = 0; i < count; ++i) {
      written.append(static_cast<const char*>(pieces[i].iov_base),
                     std::min<size_t>(pieces[i].iov_len, 256));
    }
    arm_on(written);
  }
  return real(fd, pieces, count);
}
}
