// Preloaded into the program by terminal_test.py, to put it, every time, in
// moments that keys and signals hit only now and then:
// - NAGYSZAM_HOLD_DIR: the wait for a key at the terminal (a read of one
//   byte, or a poll, of standard input) is held until the test lets it go,
//   once each time the test arms it: "arm" holds it before the wait,
//   "arm_interrupted" after a wait that a signal interrupted, once the
//   signals blocked around the wait are let in again (a stop among them
//   lands there, and the continue's handler runs before the hold),
//   "arm_count" before the count of keys waiting at the terminal (FIONREAD),
//   "arm_counted" after it, "arm_write" before a write to the terminal
//   (the echo), and "arm_switch" after a change of the terminal's settings,
//   the one whose number (1 for the next) the file holds; "arm_after_key"
//   arms "arm" once the key that it holds has been read. The hold makes
//   "held"; the test takes it away to let it go.
// - NAGYSZAM_SHORT_ECHO: a write to the terminal of more than a byte takes
//   half of it, as a full terminal does where writes do not block.
// - NAGYSZAM_KEYS_KEEP_COMING: keys come faster than they are taken: where
//   any wait, the count of keys waiting is far higher than it is, and a read
//   of a key waits for one instead of finding none.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

template <class function>
function next(const char* name) {
  return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

void hold(const char* armed_by) {
  const char* folder = std::getenv("NAGYSZAM_HOLD_DIR");
  if (folder == nullptr) {
    return;
  }
  const int error = errno;
  const std::string arm = std::string(folder) + "/" + armed_by;
  if (::unlink(arm.c_str()) == 0) {
    const std::string held = std::string(folder) + "/held";
    ::close(::open(held.c_str(), O_WRONLY | O_CREAT, 0600));
    // Bounded: a test that never lets go fails on its own bound, not here.
    for (int i = 0; i < 60000 && ::access(held.c_str(), F_OK) == 0; ++i) {
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  errno = error;
}

// Holds after the change of settings that "arm_switch" counts down to.
void hold_at_switch() {
  const char* folder = std::getenv("NAGYSZAM_HOLD_DIR");
  if (folder == nullptr) {
    return;
  }
  const int error = errno;
  const std::string arm = std::string(folder) + "/arm_switch";
  if (std::FILE* f = std::fopen(arm.c_str(), "r+")) {
    int left = 1;
    if (std::fscanf(f, "%d", &left) != 1) {
      left = 1;
    }
    std::fclose(f);
    if (left > 1) {
      if (std::FILE* again = std::fopen(arm.c_str(), "w")) {
        std::fprintf(again, "%d\n", left - 1);
        std::fclose(again);
      }
    } else {
      ::rename(arm.c_str(), (std::string(folder) + "/arm_switch_now").c_str());
      hold("arm_switch_now");
    }
  }
  errno = error;
}

// Once the key that "arm_after_key" holds has been read, the next wait for
// keys is held: armed from inside the program, after that key is taken,
// whatever the test saw of the screen meanwhile.
void arm_after(char key) {
  const char* folder = std::getenv("NAGYSZAM_HOLD_DIR");
  if (folder == nullptr) {
    return;
  }
  const int error = errno;
  const std::string arm = std::string(folder) + "/arm_after_key";
  if (std::FILE* f = std::fopen(arm.c_str(), "r")) {
    const int armed_by = std::fgetc(f);
    std::fclose(f);
    if (armed_by == static_cast<unsigned char>(key)) {
      ::rename(arm.c_str(), (std::string(folder) + "/arm").c_str());
    }
  }
  errno = error;
}

// A wait for keys was interrupted, and the mask has not been put back yet.
bool interrupted = false;

bool keys_keep_coming() {
  static const bool set = std::getenv("NAGYSZAM_KEYS_KEEP_COMING") != nullptr;
  return set;
}

}  // namespace

extern "C" {

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t read(int fd, void* to, size_t n) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (n != 1 || ::isatty(fd) == 0) {
    return real(fd, to, n);
  }
  if (fd == 0) {
    hold("arm");
  }
  ssize_t got = real(fd, to, n);
  while (keys_keep_coming() && got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    pollfd keys{fd, POLLIN, 0};
    ::poll(&keys, 1, -1);
    got = real(fd, to, n);
  }
  if (got == 1) {
    arm_after(*static_cast<const char*>(to));
  }
  return got;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t write(int fd, const void* from, size_t n) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (n != 0 && ::isatty(fd) != 0) {
    hold("arm_write");
    static const bool short_echo = std::getenv("NAGYSZAM_SHORT_ECHO") != nullptr;
    if (short_echo && n > 1) {
      n = (n + 1) / 2;  // as a full terminal takes part of a write
    }
  }
  return real(fd, from, n);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
  static const auto real =
      next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  const bool for_keys = n == 1 && fds[0].fd == 0 && timeout == nullptr;
  if (for_keys) {
    hold("arm");
  }
  const int got = real(fds, n, timeout, mask);
  interrupted = for_keys && got < 0 && errno == EINTR;
  return got;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int pthread_sigmask(int how, const sigset_t* mask, sigset_t* before) noexcept {
  static const auto real = next<int (*)(int, const sigset_t*, sigset_t*)>("pthread_sigmask");
  const int got = real(how, mask, before);
  if (interrupted && how == SIG_SETMASK) {
    interrupted = false;
    hold("arm_interrupted");
  }
  return got;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int tcsetattr(int fd, int when, const termios* settings) noexcept {
  static const auto real = next<int (*)(int, int, const termios*)>("tcsetattr");
  const int got = real(fd, when, settings);
  hold_at_switch();
  return got;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name,cert-dcl50-cpp)
int ioctl(int fd, unsigned long request, ...) noexcept {
  static const auto real = next<int (*)(int, unsigned long, void*)>("ioctl");
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  const bool count = request == FIONREAD && ::isatty(fd) != 0;
  if (count) {
    hold("arm_count");
  }
  const int got = real(fd, request, argument);
  if (count) {
    hold("arm_counted");
  }
  if (keys_keep_coming() && got == 0 && request == FIONREAD && ::isatty(fd) != 0) {
    int* count = static_cast<int*>(argument);
    if (*count > 0) {
      *count = 1 << 30;
    }
  }
  return got;
}

}  // extern "C"
