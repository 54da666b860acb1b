// Any bytes on standard input: the dialogue writes exactly what the plain
// reference dialogue writes, and exits 0. Input arrives from a regular file
// or from a pipe, as the first byte chooses.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reference.h"

int dialogue(int in_fd, int out_fd, int err_fd);

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    check(written > 0);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A pipe holds 64 KiB before a writer would block.
  const bool through_pipe = size > 0 && size < (1 << 16) && data[0] % 2 == 1;
  int in = -1;
  if (through_pipe) {
    int ends[2];
    check(::pipe(ends) == 0);
    write_all(ends[1], data, size);
    ::close(ends[1]);
    in = ends[0];
  } else {
    in = ::memfd_create("input", 0);
    check(in >= 0);
    write_all(in, data, size);
    check(::lseek(in, 0, SEEK_SET) == 0);
  }
  const int out = ::memfd_create("output", 0);
  check(out >= 0);

  check(dialogue(in, out, out) == 0);

  const off_t length = ::lseek(out, 0, SEEK_END);
  std::string written(static_cast<std::size_t>(length), '\0');
  check(::pread(out, written.data(), written.size(), 0) == length);
  check(written == reference::dialogue(std::string(reinterpret_cast<const char*>(data), size)));
  ::close(in);
  ::close(out);
  return 0;
}
