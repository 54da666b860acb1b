// The floor for numbers through a pipe: reads all of standard input into
// memory held in huge pages (a range aligned to them and advised before it is
// touched, grown by mremap) and prints how many bytes came. Like nagyszam,
// it widens a pipe on standard input to 1 MiB. Linux only.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t huge = std::size_t{2} << 20;

char* aligned_range(std::size_t size) {
  void* mapped =
      mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  char* raw = static_cast<char*>(mapped);
  const std::size_t head = (huge - reinterpret_cast<std::uintptr_t>(raw) % huge) % huge;
  if (head != 0) {
    munmap(raw, head);
  }
  munmap(raw + head + size, huge - head);
  madvise(raw + head, size, MADV_HUGEPAGE);
  return raw + head;
}

}  // namespace

int main() {
  fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
  std::size_t capacity = 4 * huge;
  char* bytes = aligned_range(capacity);
  if (bytes == nullptr) {
    std::perror("huge_page_floor");
    return 1;
  }
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      void* grown = mremap(bytes, capacity, 2 * capacity, MREMAP_MAYMOVE);
      if (grown == MAP_FAILED) {
        std::perror("huge_page_floor");
        return 1;
      }
      bytes = static_cast<char*>(grown);
      capacity *= 2;
    }
    const ssize_t got = read(STDIN_FILENO, bytes + size, capacity - size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      std::perror("huge_page_floor");
      return 1;
    }
    if (got == 0) {
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  std::printf("%zu\n", size);
  return 0;
}
