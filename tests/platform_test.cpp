// The platform layer on POSIX systems: its own sink, in a child process
// whose standard output is a pipe (any number of texts, written in order, in
// as many system writes as it takes), and what it says of memory against
// the figures that the system gives the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "processor_sets.h"

namespace {

TEST(StandardOutput, TakesAnyNumberOfTextsInOrder) {
  // More texts than one writev takes (IOV_MAX is 1024 on Linux), some
  // empty, of many lengths.
  std::vector<std::string> texts;
  std::string all;
  for (std::size_t i = 0; i < 3000; ++i) {
    texts.emplace_back(i % 7 == 0 ? 0 : 1 + (i * 37) % 301, static_cast<char>('a' + i % 26));
    all += texts.back();
  }
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    try {
      platform::standard_console().output.write(views);
    } catch (...) {
      std::_Exit(1);
    }
    std::_Exit(0);
  }
  close(ends[1]);
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd ready{ends[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 30'000), 1) << "no output within 30 s";
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(ends[0]);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(got == all) << got.size() << " bytes of " << all.size();
}

std::uint64_t soft(int resource) {
  rlimit limit{};
  EXPECT_EQ(getrlimit(resource, &limit), 0);
  return limit.rlim_cur == RLIM_INFINITY ? memory_limits::none
                                         : static_cast<std::uint64_t>(limit.rlim_cur);
}

TEST(SystemMemory, AsTheSystemSaysIt) {
  const memory_limits limits = platform::system_memory();
  EXPECT_EQ(limits.address_space, soft(RLIMIT_AS));
  EXPECT_EQ(limits.data_segment, soft(RLIMIT_DATA));
  EXPECT_EQ(limits.physical, static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                 static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
#ifdef __linux__
  // What is available changes from one moment to the next: within a half.
  std::ifstream meminfo("/proc/meminfo");
  std::string field;
  std::uint64_t kib = 0;
  while (meminfo >> field && field != "MemAvailable:") {
  }
  ASSERT_TRUE(meminfo >> kib);
  EXPECT_GT(limits.available, kib * 1024 / 2);
  EXPECT_LT(limits.available, kib * 1024 * 2);
#endif
}

#if !defined(__SANITIZE_ADDRESS__)
// A soft limit under a hard one that is none: the soft one holds.
TEST(SystemMemory, SoftLimitsUnderHardOnesThatAreNone) {
  if (std::getenv("NAGYSZAM_UNDER_EMULATOR") != nullptr) {
    GTEST_SKIP() << "qemu-user keeps memory limits to itself";
  }
  const pid_t child = fork();
  if (child == 0) {
    const rlimit address{std::uint64_t{8} << 30, RLIM_INFINITY};
    const rlimit data{std::uint64_t{6} << 30, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &address) != 0 || setrlimit(RLIMIT_DATA, &data) != 0) {
      std::_Exit(2);
    }
    const memory_limits limits = platform::system_memory();
    std::_Exit(
        limits.address_space == address.rlim_cur && limits.data_segment == data.rlim_cur ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

TEST(SystemFile, EveryLinePastAnyLength) {
  // A mountinfo of many mounts, the control group's last, as on a host with
  // thousands of them: past 1 MiB, and lines that cross every piece read.
  std::string text;
  for (int i = 0; text.size() < (std::size_t{3} << 19); ++i) {
    text += std::to_string(100 + i) + " 25 0:" + std::to_string(i) + " / /mnt/layer" +
            std::to_string(i) + " rw,relatime - overlay overlay rw\n";
  }
  const std::string group = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw";
  const std::string line = group + "\n";
  const std::string too_long = std::string(std::size_t{100} << 10, 'x') + "\n";
  // 64 KiB, a whole number of pieces: its line end is the first byte of the
  // next read.
  const std::string longest_line = std::string(std::size_t{64} << 10, 'y') + "\n";
  const std::string one_byte_more = std::string((std::size_t{64} << 10) + 1, 'z') + "\n";
  struct file_case {
    const char* what;
    std::string text;
    std::string lines;  // as given, each ended by a line feed
  };
  for (const file_case& c : {
           file_case{"many lines", text + line, text + line},
           file_case{"the last with no line end", text + group, text + line},
           file_case{"a line past 64 KiB passed over", too_long + line, line},
           file_case{"a line of 64 KiB kept", longest_line + line, longest_line + line},
           file_case{"a line of 64 KiB and a byte passed over", one_byte_more + line, line},
           file_case{"empty lines kept", "\n\n" + group, "\n\n" + line},
       }) {
    char path[] = "/tmp/nagyszam-mountinfo-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    close(fd);
    std::string lines;
    platform::system_file_lines(path, [&](std::string_view line) {
      lines.append(line);
      lines += '\n';
    });
    EXPECT_TRUE(lines == c.lines) << c.what;
    unlink(path);
  }
}

#ifdef __linux__
// The cores counted are those the affinity mask allows, however few.
TEST(SystemCores, TheAffinityMaskAsItIsSet) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(platform::system_cores().affinity, static_cast<std::uint64_t>(CPU_COUNT(&before)));
  on_the_first_processors([](const cpu_set_t& /*set*/, int count) {
    EXPECT_EQ(platform::system_cores().affinity, static_cast<std::uint64_t>(count));
  });
}

// A thread moved off a processor has the processors it had: on one alone it
// stays; a processor it is not on, or none, moves nothing.
TEST(SystemCores, AThreadMovedOffAProcessorKeepsItsProcessors) {
  const auto processors = [] {
    cpu_set_t now;
    CPU_ZERO(&now);
    EXPECT_EQ(::sched_getaffinity(0, sizeof now, &now), 0);
    return now;
  };
  on_the_first_processors([&](const cpu_set_t& set, int count) {
    const int first = platform::current_processor();
    for (const int processor : {first, -1, CPU_SETSIZE, 1 << 30}) {
      platform::move_off_processor(processor);
      const cpu_set_t after = processors();
      EXPECT_TRUE(CPU_EQUAL(&after, &set)) << count << " processors, moved off " << processor;
    }
    if (count == 1) {
      EXPECT_EQ(platform::current_processor(), first);
    }
  });
  const cpu_set_t before = processors();
  platform::move_off_processor(platform::current_processor());
  const cpu_set_t after = processors();
  EXPECT_TRUE(CPU_EQUAL(&after, &before));
}
#endif

}  // namespace
