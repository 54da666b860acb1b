// A regular file on standard input, mapped where it lies: when the file
// shrinks under the view, the program must not die of SIGBUS; the lost bytes
// read as zeros and the loss is told. Run in a child process, whose standard
// input can be the file; it ends with exit(), so that what it ran is counted
// by coverage builds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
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
  went_on,
  passed_on
};

[[noreturn]] void look_then_shrink(int fd, std::size_t page) {
  ::dup2(fd, STDIN_FILENO);
  file_input* file = platform::standard_console().input.as_file();
  if (file == nullptr) {
    std::exit(no_file);
  }
  const auto past_the_end = file->view_at(3 * page, 1);
  if (!past_the_end || !past_the_end->empty()) {
    std::exit(no_view);
  }
  const auto view = file->view_at(1, 3 * page);
  if (!view || view->size() != 3 * page - 1) {
    std::exit(no_view);
  }
  if (!file->views_intact()) {
    std::exit(lost_too_soon);
  }
  if (::ftruncate(fd, static_cast<off_t>(page)) != 0) {
    std::exit(no_file);
  }
  // The first page stays; the two after it are gone from the file.
  std::size_t sevens = 0;
  std::size_t zeros = 0;
  for (const char byte : *view) {
    sevens += byte == '7' ? 1 : 0;
    zeros += byte == '\0' ? 1 : 0;
  }
  if (sevens != page - 1 || zeros != 2 * page) {
    std::exit(wrong_bytes);
  }
  std::exit(file->views_intact() ? loss_untold : as_expected);
}

// A SIGBUS handler of the test's own that exits with passed_on, then a view
// (whose handler is installed over it) of the first page.
void with_a_handler_before_and_a_view(int fd, std::size_t page) {
  struct sigaction before {};
  before.sa_handler = [](int) { std::exit(passed_on); };
  sigemptyset(&before.sa_mask);
  ::sigaction(SIGBUS, &before, nullptr);
  ::dup2(fd, STDIN_FILENO);
  file_input* file = platform::standard_console().input.as_file();
  if (file == nullptr || !file->view_at(0, page)) {
    std::exit(no_view);
  }
}

// A SIGBUS sent by someone else is not a view's: it goes on to the handler
// that was there before.
[[noreturn]] void look_then_take_a_sigbus(int fd, std::size_t page) {
  with_a_handler_before_and_a_view(fd, page);
  ::kill(::getpid(), SIGBUS);
  std::exit(went_on);
}

// A fault that is not the view's (a page of another mapping that the file
// under it lost) is not swallowed either, though a view is alive.
[[noreturn]] void look_then_fault_elsewhere(int fd, std::size_t page) {
  with_a_handler_before_and_a_view(fd, page);
  std::FILE* other = std::tmpfile();
  if (other == nullptr || ::ftruncate(::fileno(other), static_cast<off_t>(page)) != 0) {
    std::exit(no_file);
  }
  void* p = ::mmap(nullptr, page, PROT_READ, MAP_SHARED, ::fileno(other), 0);
  if (p == MAP_FAILED || ::ftruncate(::fileno(other), 0) != 0) {
    std::exit(no_file);
  }
  const volatile char* lost = static_cast<const char*>(p);
  std::exit(*lost == 0 ? went_on : wrong_bytes);
}

// Where no view can be had, the caller is told so, and reads instead: a
// descriptor open for writing only (no mapping for reading), then none.
[[noreturn]] void look_where_no_view_can_be_had(int fd, std::size_t page) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int write_only = ::open(path.c_str(), O_WRONLY);
  if (write_only < 0 || ::dup2(write_only, STDIN_FILENO) < 0) {
    std::exit(no_file);
  }
  file_input* file = platform::standard_console().input.as_file();
  if (file == nullptr) {
    std::exit(no_file);
  }
  if (file->view_at(0, page)) {
    std::exit(wrong_bytes);
  }
  ::close(STDIN_FILENO);
  std::exit(file->view_at(0, page) ? wrong_bytes : as_expected);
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
    std::exit(as_expected);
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

// Each case runs in a child of its own and must exit with its status.
TEST(FileViews, EachCaseEndsAsItShould) {
  struct case_row {
    const char* what;
    void (*look)(int, std::size_t);
    outcome expected;
  };
  for (const case_row& c : {
           case_row{"a file that shrinks under a view reads as zeros and says so", look_then_shrink,
                    as_expected},
           case_row{"a fault outside the view goes to the handler before",
                    look_then_fault_elsewhere, passed_on},
           case_row{"a SIGBUS sent by someone goes to the handler before", look_then_take_a_sigbus,
                    passed_on},
           case_row{"where no view can be had the caller is told", look_where_no_view_can_be_had,
                    as_expected},
       }) {
    const int status = in_a_child(c.look);
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.expected) << c.what;
  }
}
