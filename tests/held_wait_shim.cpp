// Preloaded into the program by terminal_test.py: the wait for a key at
// the terminal (a read of one byte, or a poll, of standard input) is held,
// once for each time the test arms it, until the test lets it go, so that a
// signal lands between the program's look at what signals left and its
// wait, every time. NAGYSZAM_HOLD_DIR names the folder of the handshake:
// "arm" (made by the test, taken by the hold), "held" (made by the hold,
// taken by the test to let it go).
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

template <class function>
function next(const char* name) {
  return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

void hold() {
  const char* folder = std::getenv("NAGYSZAM_HOLD_DIR");
  if (folder == nullptr) {
    return;
  }
  const std::string arm = std::string(folder) + "/arm";
  if (::unlink(arm.c_str()) != 0) {
    return;
  }
  const std::string held = std::string(folder) + "/held";
  ::close(::open(held.c_str(), O_WRONLY | O_CREAT, 0600));
  // Bounded: a test that never lets go fails on its own bound, not here.
  for (int i = 0; i < 60000 && ::access(held.c_str(), F_OK) == 0; ++i) {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

extern "C" {

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t read(int fd, void* to, size_t n) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (fd == 0 && n == 1) {
    hold();
  }
  return real(fd, to, n);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
  static const auto real =
      next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  if (n == 1 && fds[0].fd == 0 && timeout == nullptr) {
    hold();
  }
  return real(fds, n, timeout, mask);
}

}  // extern "C"
