// The storage of a word from a pipe: bytes that grow at the end, from the heap
// into a large range, and a growth that the system refuses.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <random>
#include <string>

#include "pipe_words.h"
#include "platform.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Appends n random bytes, in pieces of random sizes, to the word and to the
// string that it must equal.
void grow_both(word& w, std::string& same, std::size_t n, std::mt19937_64& rng) {
  while (n > 0) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 + rng() % (300 << 10)));
    const std::span<char> room = w.room(piece);
    ASSERT_GE(room.size(), piece);
    for (std::size_t i = 0; i < piece; ++i) {
      room[i] = static_cast<char>(rng());
    }
    same.append(room.data(), piece);
    w.take(piece);
    n -= piece;
  }
}

// Several growths, across the point where the word leaves the heap: every
// byte stays, and a large word lies where huge pages would.
TEST(Word, KeepsEveryByteAsItGrows) {
  struct growth_case {
    const char* what;
    std::size_t large_from;
  };
  for (const growth_case& c : {
           growth_case{"leaving the heap at its usual size", word::default_large_from},
           growth_case{"leaving the heap at once", 1},
           growth_case{"on the heap always, as where huge pages are not offered",
                       std::numeric_limits<std::size_t>::max()},
       }) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 rng(11);
    word w(c.large_from);
    std::string same;
    bool was_large = false;
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{5} << 20, std::size_t{7} << 20, std::size_t{3} << 20}) {
      grow_both(w, same, n, rng);
      ASSERT_TRUE(w.view() == same) << "after " << same.size() << " bytes";
      if (w.large() && !was_large) {
        // Where it went when it left the heap; later moves are the system's.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w.view().data()) % platform::large_unit, 0U);
      }
      was_large = w.large();
    }
    const word moved = std::move(w);
    EXPECT_TRUE(moved.view() == same);
  }
}

// A word read in small pieces grows a few dozen times, not once a piece:
// growth by a fixed step would make reading it take time quadratic in its
// length wherever growing copies.
TEST(Word, GrowsByDoubling) {
  for (const std::size_t large_from :
       {word::default_large_from, std::numeric_limits<std::size_t>::max()}) {
    word w(large_from);
    constexpr std::size_t piece = 4096;
    std::size_t growths = 0;
    std::size_t room_left = 0;
    for (std::size_t n = 0; n < (std::size_t{64} << 20); n += piece) {
      const std::span<char> room = w.room(piece);
      growths += room.size() > room_left ? 1U : 0U;
      room[0] = 'x';
      w.take(piece);
      room_left = room.size() - piece;
    }
    EXPECT_LE(growths, 40U) << "large from " << large_from;
  }
}

#if defined(__linux__)
// The first line of a file, or nothing.
std::string first_line(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// How many bytes of the mapping that holds address lie in huge pages.
std::size_t huge_bytes_at(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &from, &to) == 2 &&
        line.find(':') > line.find(' ')) {
      inside = from <= at && at < to;
    } else if (inside && line.starts_with("AnonHugePages:")) {
      return std::stoul(line.substr(line.find(':') + 1)) << 10;
    }
  }
  return 0;
}

// Where the system gives huge pages on request, a large word asks for them
// before it touches a byte, and lies mostly in them.
TEST(Word, ALargeWordLiesInHugePages) {
  const std::string mode = first_line("/sys/kernel/mm/transparent_hugepage/enabled");
  if (mode.find("[madvise]") == std::string::npos && mode.find("[always]") == std::string::npos) {
    GTEST_SKIP() << "huge pages are not given here: " << mode;
  }
  if (std::getenv("NAGYSZAM_UNDER_EMULATOR") != nullptr) {
    GTEST_SKIP() << "an emulator maps memory its own way";
  }
  constexpr std::size_t size = std::size_t{64} << 20;
  // Grown a block at a time, and taken in one piece: a range made that
  // large at once is touched only after it was advised too.
  for (const std::size_t piece : {block_size, size}) {
    word w;
    while (w.view().size() < size) {
      const std::span<char> room = w.room(piece);
      std::memset(room.data(), '7', piece);
      w.take(piece);
    }
    ASSERT_TRUE(w.large());
    EXPECT_GE(huge_bytes_at(w.view().data()), size / 2) << "pieces of " << piece << ", " << mode;
  }
}
#endif

TEST(Word, AGrowthPastWhatMemoryHoldsIsOutOfMemory) {
  word w;
  std::mt19937_64 rng(5);
  std::string same;
  grow_both(w, same, 100, rng);
  EXPECT_THROW(w.room(std::numeric_limits<std::size_t>::max() - 50), std::bad_alloc);
  EXPECT_EQ(w.view(), same);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// The address space that this process holds, where /proc tells (Linux);
// else 0.
std::size_t held_by_this_process() {
  std::size_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &pages) != 1) {
      pages = 0;
    }
    std::fclose(statm);
  }
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// In a child process under a cap of its address space, a word grows to what
// the cap allows and no further: the growth that is refused throws
// bad_alloc and leaves every byte. The child ends by exit(), so that a
// coverage build counts what it ran. Exit statuses: 0 as it should be, 1 bytes
// lost, 2 no bad_alloc, 3 the word could not even grow to 32 MiB. Linux:
// the cap is set above the address space in use, which /proc tells.
int grow_under_a_cap(std::size_t large_from) {
  const pid_t child = fork();
  if (child == 0) {
    // 128 MiB above what the process holds already: threads of earlier
    // tests leave arenas of address space behind.
    const std::size_t held = held_by_this_process();
    rlimit cap{held + (std::size_t{128} << 20), held + (std::size_t{128} << 20)};
    setrlimit(RLIMIT_AS, &cap);
    std::mt19937_64 rng(3);
    word w(large_from);
    std::string same;
    same.reserve(std::size_t{48} << 20);
    try {
      grow_both(w, same, std::size_t{32} << 20, rng);
    } catch (const std::bad_alloc&) {
      std::exit(3);
    }
    try {
      w.room(std::size_t{256} << 20);
    } catch (const std::bad_alloc&) {
      std::exit(w.view() == same ? 0 : 1);
    }
    std::exit(2);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Where the system has no large range to give (here, no room for one beside
// the heap block), the word stays on the heap, and grows there.
int leave_the_heap_under_a_cap() {
  const pid_t child = fork();
  if (child == 0) {
    // A word that would leave the heap at 3 MiB, on it at 2 MiB.
    word w(std::size_t{3} << 20);
    const std::span<char> first = w.room(std::size_t{2} << 20);
    for (std::size_t i = 0; i < first.size(); ++i) {
      first[i] = static_cast<char>(i * 7);
    }
    w.take(first.size());
    const std::size_t held = held_by_this_process();
    // Room for the heap block to double (2 MiB more), none for a large
    // range of 4 MiB with its 2 MiB of slack.
    rlimit cap{held + (std::size_t{5} << 20), held + (std::size_t{5} << 20)};
    setrlimit(RLIMIT_AS, &cap);
    try {
      w.room((std::size_t{1} << 20) + 1);
    } catch (const std::bad_alloc&) {
      std::exit(3);
    }
    for (std::size_t i = 0; i < w.view().size(); ++i) {
      if (w.view()[i] != static_cast<char>(i * 7)) {
        std::exit(1);
      }
    }
    std::exit(w.large() ? 2 : 0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Word, StaysOnTheHeapWhereNoLargeRangeCanBeHad) {
  if (std::getenv("NAGYSZAM_UNDER_EMULATOR") != nullptr) {
    GTEST_SKIP() << "an emulator's own address space fills any cap";
  }
  EXPECT_EQ(leave_the_heap_under_a_cap(), 0);
}

TEST(Word, AGrowthThatTheSystemRefusesLeavesTheWordAsItWas) {
  if (std::getenv("NAGYSZAM_UNDER_EMULATOR") != nullptr) {
    GTEST_SKIP() << "an emulator's own address space fills any cap";
  }
  EXPECT_EQ(grow_under_a_cap(word::default_large_from), 0) << "in a large range";
  EXPECT_EQ(grow_under_a_cap(std::numeric_limits<std::size_t>::max()), 0) << "on the heap";
}
#endif

}  // namespace
