// Preloaded into the program by spill_test.py: a file system that refuses
// files with no name (O_TMPFILE fails with EOPNOTSUPP, as on some network
// and FUSE mounts, or with EINVAL), and writes to regular files that are cut short, a few
// bytes at a time, as a signal or a full disk may cut them.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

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

}  // namespace

extern "C" {

// The names of the parameters are the system's own to choose.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode =
        static_cast<mode_t>(va_arg(arguments, int));  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(arguments);
  }
  if (refused(flags)) {
    // As the file system answers: EOPNOTSUPP, or EINVAL where
    // NAGYSZAM_TMPFILE_EINVAL is set (as some kernels and FUSE mounts do).
    errno = std::getenv("NAGYSZAM_TMPFILE_EINVAL") != nullptr ? EINVAL : EOPNOTSUPP;
    return -1;
  }
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

// The same function under its large-file name, which 64-bit systems give it.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
ssize_t write(int fd, const void* from, size_t n) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  struct stat st {};
  if (n > 1 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    n = 1 + (n - 1) % 4093;  // short, and never a whole block
  }
  return real(fd, from, n);
}
}
