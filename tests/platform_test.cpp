// The platform layer's own sink, in a child process whose standard output is
// a pipe: any number of texts, written in order, in as many system writes as
// it takes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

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

}  // namespace
