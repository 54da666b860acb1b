// A regular file on standard input, mapped where it lies: when the file
// shrinks under the view, the program must not die of SIGBUS; the lost bytes
// read as zeros and the loss is told. Run in a child process, whose standard
// input can be the file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform.h"

namespace {

// What the child finds, as its exit status.
enum outcome : int {
  as_expected = 0,
  no_file,
  no_view,
  lost_too_soon,
  wrong_bytes,
  loss_untold,
  went_on
};

[[noreturn]] void look_then_shrink(int fd, std::size_t page) {
  ::dup2(fd, STDIN_FILENO);
  file_input* file = platform::standard_console().input.as_file();
  if (file == nullptr) {
    std::_Exit(no_file);
  }
  const auto view = file->view_at(1, 3 * page);
  if (!view || view->size() != 3 * page - 1) {
    std::_Exit(no_view);
  }
  if (!file->views_intact()) {
    std::_Exit(lost_too_soon);
  }
  if (::ftruncate(fd, static_cast<off_t>(page)) != 0) {
    std::_Exit(no_file);
  }
  // The first page stays; the two after it are gone from the file.
  std::size_t sevens = 0;
  std::size_t zeros = 0;
  for (const char byte : *view) {
    sevens += byte == '7' ? 1 : 0;
    zeros += byte == '\0' ? 1 : 0;
  }
  if (sevens != page - 1 || zeros != 2 * page) {
    std::_Exit(wrong_bytes);
  }
  std::_Exit(file->views_intact() ? loss_untold : as_expected);
}

// A SIGBUS sent by someone else is not a view's: it is not swallowed.
[[noreturn]] void look_then_take_a_sigbus(int fd, std::size_t page) {
  ::dup2(fd, STDIN_FILENO);
  file_input* file = platform::standard_console().input.as_file();
  if (file == nullptr || !file->view_at(0, page)) {
    std::_Exit(no_view);
  }
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::kill(::getpid(), SIGBUS);
  std::_Exit(went_on);
}

// Runs one of the above in a child whose standard input is a scratch file of
// three pages of '7'; returns its wait status. A child still running after
// 30 s is killed: the test never hangs.
int in_a_child(void (*look)(int, std::size_t)) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::FILE* scratch = std::tmpfile();
  if (scratch == nullptr) {
    return -1;
  }
  const int fd = ::fileno(scratch);
  const std::string sevens(3 * page, '7');
  if (::write(fd, sevens.data(), sevens.size()) != static_cast<ssize_t>(sevens.size())) {
    std::fclose(scratch);
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    look(fd, page);
    std::_Exit(as_expected);
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (child > 0 && ::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fclose(scratch);
  return status;
}

}  // namespace

TEST(FileViews, AFileThatShrinksUnderAViewReadsAsZerosAndSaysSo) {
  const int status = in_a_child(look_then_shrink);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), as_expected);
}

TEST(FileViews, ASigbusSentBySomeoneIsNotSwallowed) {
  const int status = in_a_child(look_then_take_a_sigbus);
  // Killed by it, or (under a sanitizer, whose handler was there before)
  // reported by the handler it went back to: never carried on as if unsent.
  ASSERT_NE(status, -1);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == went_on);
}
