// What the POSIX parts of the platform layer (platform_posix.cpp,
// terminal_posix.cpp) share: the one retry of a read or a write, and the
// text of an error number that any thread may ask for.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

// What until_done does when a call moves nothing yet.
struct retry {
  // Interrupted by a signal: call again, or return, so that the caller
  // looks at what the handler left first.
  bool interrupted = true;
  // The descriptor would block: wait until it is ready, or return.
  bool blocked = true;
};

// Runs a read or a write until it has moved something, reached the end, or
// failed: again after an interruption, and, on a descriptor that would
// block, after waiting until it is ready for events (each as `how` says).
// Returns what the last call returned, with errno set when that is -1.
template <class transfer>
ssize_t until_done(int fd, short events, transfer call, retry how = {}) {
  for (;;) {
    const ssize_t done = call();
    if (done >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return done;
    }
    if (errno == EINTR ? !how.interrupted : !how.blocked) {
      return -1;
    }
    if (errno != EINTR) {
      pollfd ready{fd, events, 0};
      while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR || !how.interrupted) {
          return -1;
        }
      }
    }
  }
}

namespace detail {
// strerror_r is the GNU one (a text it returns) or the XSI one (a status,
// the text in the buffer), by the C library and its settings.
inline std::string error_text_of(const char* text, const char* /*buffer*/) { return text; }
inline std::string error_text_of(int status, const char* buffer) {
  return status == 0 ? buffer : "unknown error";
}
}  // namespace detail

// What error number `error` means, for the user. strerror may share its
// buffer between threads; this does not.
inline std::string error_text(int error) {
  std::array<char, 256> buffer{};
  return detail::error_text_of(::strerror_r(error, buffer.data(), buffer.size()), buffer.data());
}

}  // namespace platform
