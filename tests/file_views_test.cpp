// A regular file on standard input, mapped where it lies: when the file
// shrinks under the view, the program must not die of SIGBUS; the lost bytes
// read as zeros and the loss is told. Run in a child process, whose standard
// input can be the file.
#include <gtest/gtest.h>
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
enum outcome : int { as_expected = 0, no_file, no_view, lost_too_soon, wrong_bytes, loss_untold };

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

}  // namespace

TEST(FileViews, AFileThatShrinksUnderAViewReadsAsZerosAndSaysSo) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::FILE* scratch = std::tmpfile();
  ASSERT_NE(scratch, nullptr);
  const int fd = ::fileno(scratch);
  const std::string sevens(3 * page, '7');
  ASSERT_EQ(::write(fd, sevens.data(), sevens.size()), static_cast<ssize_t>(sevens.size()));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    look_then_shrink(fd, page);
  }
  // A child still running after 30 s is killed: the test never hangs.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fclose(scratch);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), as_expected);
}
