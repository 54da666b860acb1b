// The floor for two numbers in a file, by T threads (the first argument):
// reads standard input, a regular file, twice, each thread its own part in
// blocks of 256 KiB with pread, into buffers of its own, and while the
// second pass runs, one more thread writes as many bytes as the sum of two
// words of half the file each has. Prints nothing else. POSIX only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t block = std::size_t{256} << 10;

void read_part(std::uint64_t from, std::uint64_t to) {
  const std::unique_ptr<char[]> buffer(new char[block]);
  for (std::uint64_t at = from; at < to;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block, to - at));
    const ssize_t got = pread(STDIN_FILENO, buffer.get(), n, static_cast<off_t>(at));
    if (got <= 0) {
      std::perror("file_floor: read");
      std::exit(1);
    }
    at += static_cast<std::uint64_t>(got);
  }
}

void read_in_parts(std::uint64_t size, std::size_t threads) {
  std::vector<std::thread> readers;
  for (std::size_t k = 0; k < threads; ++k) {
    readers.emplace_back(read_part, size * k / threads, size * (k + 1) / threads);
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
}

void write_bytes(std::uint64_t n) {
  const std::unique_ptr<char[]> digits(new char[block]);
  std::memset(digits.get(), '7', block);
  for (std::uint64_t done = 0; done < n;) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(block, n - done));
    const ssize_t written = write(STDOUT_FILENO, digits.get(), k);
    if (written <= 0) {
      std::perror("file_floor: write");
      std::exit(1);
    }
    done += static_cast<std::uint64_t>(written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
  struct stat st {};
  if (threads == 0 || fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fputs("usage: file_floor THREADS < FILE\n", stderr);
    return 2;
  }
#ifdef F_SETPIPE_SZ
  fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
  const auto size = static_cast<std::uint64_t>(st.st_size);
  read_in_parts(size, threads);
  std::thread writer(write_bytes, size / 2 + 1);
  read_in_parts(size, threads);
  writer.join();
  return 0;
}
