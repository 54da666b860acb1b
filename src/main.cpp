// The console dialogue: asks for A and B, says which is the smaller and which
// the larger, and prints their sum.
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "arith.h"

namespace {

#ifndef NAGYSZAM_READ_BLOCK
#define NAGYSZAM_READ_BLOCK (std::size_t{256} << 10)
#endif

// Small enough to stay in cache between the read and the scan for white space.
constexpr std::size_t read_block = NAGYSZAM_READ_BLOCK;

// Standard output could not be written; error is errno at the failure.
struct write_failure {
  int error;
};

std::size_t write_some(int fd, std::array<iovec, 4>& parts, std::size_t first, std::size_t count) {
  for (;;) {
    const ssize_t written = ::writev(fd, parts.data() + first, static_cast<int>(count - first));
    if (written > 0) {
      return static_cast<std::size_t>(written);
    }
    if (written == 0) {
      throw write_failure{ENOSPC};
    }
    if (errno != EINTR) {
      throw write_failure{errno};
    }
  }
}

// Writes the texts in order, straight to the descriptor: nothing is left
// waiting in a buffer while the program waits for input.
void write_all(int fd, std::initializer_list<std::string_view> texts) {
  std::array<iovec, 4> parts{};
  std::size_t count = 0;
  for (const std::string_view text : texts) {
    if (!text.empty()) {
      parts.at(count++) = {const_cast<char*>(text.data()), text.size()};
    }
  }
  std::size_t first = 0;
  while (first < count) {
    std::size_t done = write_some(fd, parts, first, count);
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

// Best effort: there is nowhere left to report a failure to write this.
void report(int fd, std::string_view what, std::string_view why = {}) {
  try {
    write_all(fd, {"nagyszam: ", what, why, "\n"});
  } catch (const write_failure&) {
  }
}

bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Every white-space byte is at most ' ', and digits are far above it: a
// block whose smallest byte is above ' ' holds no white space. The minimum
// over a block is a reduction that compilers turn into SIMD.
bool may_hold_space(const char* p, std::size_t n) {
  unsigned char lowest = 0xFF;
  for (std::size_t i = 0; i < n; ++i) {
    lowest = std::min(lowest, static_cast<unsigned char>(p[i]));
  }
  return lowest <= ' ';
}

std::size_t find_space(const char* p, std::size_t n) {
  constexpr std::size_t block = 64;
  std::size_t i = 0;
  for (; n - i >= block; i += block) {
    if (may_hold_space(p + i, block)) {
      const char* hit = std::find_if(p + i, p + i + block, is_space);
      if (hit != p + i + block) {
        return static_cast<std::size_t>(hit - p);
      }
    }
  }
  return static_cast<std::size_t>(std::find_if(p + i, p + n, is_space) - p);
}

// Fresh memory costs a page fault per page on first touch; huge pages make
// that cost small for long words.
void advise_huge_pages(std::string& s) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t huge = std::size_t{2} << 20;
  if (s.capacity() < 4 * huge) {
    return;
  }
  // Whole huge pages only.
  const std::size_t skip = (huge - reinterpret_cast<std::uintptr_t>(s.data()) % huge) % huge;
  ::madvise(s.data() + skip, (s.capacity() - skip) / huge * huge, MADV_HUGEPAGE);
#else
  (void)s;
#endif
}

// Read from standard input but not yet taken as part of a word.
struct input {
  int fd;
  std::string pending;
  std::size_t next = 0;
  bool ended = false;
};

std::size_t read_some(input& in, char* to, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(in.fd, to, n);
    if (got > 0) {
      return static_cast<std::size_t>(got);
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // As with a stream: once input has ended or failed, every later read fails too.
    in.ended = true;
    return 0;
  }
}

bool refill(input& in) {
  in.next = 0;
  in.pending.resize(read_block);
  in.pending.resize(in.ended ? 0 : read_some(in, in.pending.data(), read_block));
  return !in.pending.empty();
}

// Moves the word into storage of the given capacity, advised toward huge
// pages before anything touches it.
void regrow(std::string& word, std::size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  advise_huge_pages(bigger);
  bigger = word;
  word.swap(bigger);
}

// What is left of a regular file bounds the word, so its storage is set
// aside once; elsewhere it grows by doubling.
void make_room(const input& in, std::string& word) {
  const std::size_t room = word.capacity() - word.size();
  if (room >= read_block) {
    return;
  }
  struct stat st {};
  if (::fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(in.fd, 0, SEEK_CUR);
    if (at >= 0 && st.st_size >= at) {
      // Two spare bytes let the sum grow by a carry or a sign in place.
      const std::size_t rest = static_cast<std::size_t>(st.st_size - at) + 2;
      if (rest <= room) {
        return;
      }
      try {
        regrow(word, word.size() + rest);
        return;
      } catch (const std::bad_alloc&) {
        // Only a bound: a shorter word may still fit.
      }
    }
  }
  regrow(word, std::max(2 * word.capacity(), word.size() + read_block));
}

// The rest of a word that runs past what was pending: read straight into it.
// The string is lengthened (and so zero-filled) a block at a time, and reads
// fill that block before it is lengthened again.
void read_rest_of_word(input& in, std::string& word) {
  std::size_t length = word.size();
  while (!in.ended) {
    if (length == word.size()) {
      make_room(in, word);
      word.resize(std::min(word.capacity(), length + read_block));
    }
    const std::size_t got = read_some(in, word.data() + length, word.size() - length);
    const std::size_t end = find_space(word.data() + length, got);
    if (end < got) {
      in.pending.assign(word.data() + length + end, got - end);
      in.next = 0;
      length += end;
      break;
    }
    length += got;
  }
  word.resize(length);
}

// Reads one word as formatted extraction of a string does: white space is
// skipped, line ends included; the word runs up to the next white space,
// which stays unread, or to the end of input. Without a word it stays empty.
void read_word(input& in, std::string& word) {
  for (;;) {
    while (in.next < in.pending.size() && is_space(in.pending[in.next])) {
      ++in.next;
    }
    if (in.next < in.pending.size()) {
      break;
    }
    if (!refill(in)) {
      return;
    }
  }
  const std::size_t left = in.pending.size() - in.next;
  const std::size_t length = find_space(in.pending.data() + in.next, left);
  word.assign(in.pending, in.next, length);
  in.next += length;
  if (length == left) {
    in.pending.clear();
    in.next = 0;
    read_rest_of_word(in, word);
  }
}

}  // namespace

// The whole run on the given descriptors; returns the exit status.
int dialogue(int in_fd, int out_fd, int err_fd) {
  try {
    input in{in_fd, {}};
    std::string a;
    std::string b;
    write_all(out_fd, {"Add meg az A erteket"});
    read_word(in, a);
    write_all(out_fd, {"Add meg a B erteket"});
    read_word(in, b);
    const std::string_view smaller = kisebbe(a, b) ? "Az A a kisebb\n" : "A B a kisebb\n";
    const std::string_view larger = nagyobbe(a, b) ? "Az A a nagyobb\n" : "A B a nagyobb\n";
    write_all(out_fd, {smaller, larger});
    const std::string sum = osszead(std::move(a), std::move(b));
    write_all(out_fd, {"a ket szam osszege", sum, "\n"});
    return 0;
  } catch (const write_failure& failure) {
    report(err_fd, "write error: ", std::strerror(failure.error));
  } catch (const std::bad_alloc&) {
    report(err_fd, "out of memory");
  } catch (const std::length_error&) {
    report(err_fd, "out of memory");
  }
  return 1;
}

#ifndef NAGYSZAM_NO_MAIN
int main() { return dialogue(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO); }
#endif
