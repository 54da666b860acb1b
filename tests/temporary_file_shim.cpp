// Preloaded into the program by spill_test.py: a file system that refuses
// files with no name (O_TMPFILE fails with EOPNOTSUPP, as on some network
// and FUSE mounts), and writes to regular files that are cut short, a few
// bytes at a time, as a signal or a full disk may cut them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

template <class function>
function next(const char* name) {
  return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

bool refused(int flags) {
#ifdef O_TMPFILE
  return (flags & O_TMPFILE) == O_TMPFILE;
#else
  return false;
#endif
}

mode_t mode_of(int flags, va_list arguments) {
  return refused(flags) || (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  if (refused(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  if (refused(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

ssize_t write(int fd, const void* from, size_t n) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  struct stat st {};
  if (n > 1 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    n = 1 + (n - 1) % 4093;  // short, and never a whole block
  }
  return real(fd, from, n);
}
}
