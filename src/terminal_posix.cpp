// A terminal in line mode: line mode and the kernel's echo are off while the
// program reads, and the program edits each line as the terminal would have,
// by the terminal's own settings, one key at a time, so that no key of the
// lines after the last one wanted is taken. tcgetattr(3), tcsetattr(3),
// sigaction(2), ppoll(2), ioctl(2) FIONREAD.
#include "terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "line_editing.h"

namespace {

// What a signal handler needs, set before any handler is installed.
int terminal_fd = -1;
int screen_fd = -1;
termios found{};
termios editing{};
// The terminal is in the program's mode (or may be, while it is being set).
volatile std::sig_atomic_t changed = 0;
// The program reads the terminal and wants its own mode for it.
volatile std::sig_atomic_t wanted = 0;
// The program was stopped and goes on: the screen may not show the line.
volatile std::sig_atomic_t continued = 0;
// A key sent a signal that is ignored: line mode would have thrown away
// what was typed and not yet read.
volatile std::sig_atomic_t flushed = 0;

// Signals that end or stop the process by default: the terminal is given
// back before their default action.
constexpr std::array<int, 8> giving_back = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,
                                            SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
std::array<struct sigaction, giving_back.size()> earlier{};
struct sigaction earlier_continue {};

// Only the foreground job sets its controlling terminal: a job in the
// background would change the shell's settings (where SIGTTOU is ignored,
// nothing stops it). A terminal that is not the controlling one has no
// foreground.
bool in_foreground() {
  const pid_t foreground = ::tcgetpgrp(terminal_fd);
  return foreground < 0 || foreground == ::getpgrp();
}

void give_back_terminal() {
  if (changed != 0 && in_foreground()) {
    ::tcsetattr(terminal_fd, TCSANOW, &found);
  }
  changed = 0;
}

// A read is interrupted (no SA_RESTART), so that the line is shown again.
void set_handler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

void set_handler(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  ::sigaction(signal, &action, nullptr);
}

// The key that made the terminal send the signal, shown as line mode shows
// it, since the terminal's own echo is off.
void show_signal_key(int signal, const siginfo_t* info) {
#ifdef SI_KERNEL
  if (info == nullptr || info->si_code != SI_KERNEL || changed == 0 ||
      (found.c_lflag & ECHO) == 0) {
    return;  // sent by a process, not by a key
  }
  cc_t key = 0;
  if (signal == SIGINT) {
    key = found.c_cc[VINTR];
  } else if (signal == SIGQUIT) {
    key = found.c_cc[VQUIT];
  } else if (signal == SIGTSTP) {
    key = found.c_cc[VSUSP];
  }
  if (key == 0) {
    return;
  }
  std::array<char, 2> shown{static_cast<char>(key), 0};
  std::size_t n = 1;
#ifdef ECHOCTL
  if ((found.c_lflag & ECHOCTL) != 0 && (key < 0x20 || key == 0x7f)) {
    shown = {'^', static_cast<char>(key ^ 0x40)};
    n = 2;
  }
#endif
  [[maybe_unused]] const ssize_t written = ::write(screen_fd, shown.data(), n);
#else
  (void)signal;
  (void)info;
#endif
}

// The terminal as it was found, then the signal's own action, once more.
void on_ending_signal(int signal, siginfo_t* info, void* /*context*/) {
  const int error = errno;
  show_signal_key(signal, info);
  give_back_terminal();
  set_handler(signal, SIG_DFL);
  ::raise(signal);  // delivered when this returns
  errno = error;
}

// A signal that was ignored when the program started stays ignored; but
// where a key sent it, line mode shows the key and throws away what it
// holds, unless NOFLSH says otherwise, and so does the program.
void on_ignored_key(int signal, siginfo_t* info, void* /*context*/) {
#ifdef SI_KERNEL
  const int error = errno;
  if (info != nullptr && info->si_code == SI_KERNEL && changed != 0) {
    show_signal_key(signal, info);
    if ((found.c_lflag & NOFLSH) == 0) {
      flushed = 1;
    }
  }
  errno = error;
#else
  (void)signal;
  (void)info;
#endif
}

// The program's mode for a terminal with these settings: line mode and
// the echo off, the keys one by one, carriage returns mapped by the
// terminal as before, so that keys typed ahead for the next program end
// their lines as that program expects.
termios program_mode(termios t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// Before the program takes the terminal: its settings as they are now,
// which the user may have changed while the program was stopped, are the
// ones to give back. (tcgetattr is safe in a signal handler.)
void take_settings_as_they_are() {
  termios now{};
  if (::tcgetattr(terminal_fd, &now) == 0 && (now.c_lflag & ICANON) != 0) {
    found = now;
    editing = program_mode(now);
  }
}

// Back from a stop: the program's mode again, and the handlers that the
// stop took away.
void on_continue(int /*signal*/) {
  const int error = errno;
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    set_handler(signal, on_ending_signal);
  }
  if (wanted != 0 && changed == 0 && in_foreground()) {
    take_settings_as_they_are();
    changed = 1;
    if (::tcsetattr(terminal_fd, TCSANOW, &editing) != 0) {
      changed = 0;  // stopped again in the background: the next continue tries
    }
  }
  continued = 1;
  errno = error;
}

line_settings settings_of(const termios& t) {
  line_settings s;
#ifdef IUTF8
  s.utf8 = (t.c_iflag & IUTF8) != 0;
#endif
  s.extended = (t.c_lflag & IEXTEN) != 0;
  s.echo = (t.c_lflag & ECHO) != 0;
  s.echo_erase = (t.c_lflag & ECHOE) != 0;
  s.echo_kill = (t.c_lflag & ECHOK) != 0;
  s.echo_newline = (t.c_lflag & ECHONL) != 0;
#if defined(ECHOKE) && defined(ECHOCTL) && defined(ECHOPRT)
  s.echo_kill_erase = (t.c_lflag & ECHOKE) != 0;
  s.echo_control = (t.c_lflag & ECHOCTL) != 0;
  s.echo_print = (t.c_lflag & ECHOPRT) != 0;
#else
  s.echo_kill_erase = false;
  s.echo_control = false;
#endif
  s.erase = t.c_cc[VERASE];
  s.kill = t.c_cc[VKILL];
  s.end_of_file = t.c_cc[VEOF];
  s.end_of_line = t.c_cc[VEOL];
#if defined(VWERASE) && defined(VLNEXT) && defined(VREPRINT) && defined(VEOL2)
  s.word_erase = t.c_cc[VWERASE];
  s.literal_next = t.c_cc[VLNEXT];
  s.reprint = t.c_cc[VREPRINT];
  s.end_of_line2 = t.c_cc[VEOL2];
#else
  s.word_erase = s.literal_next = s.reprint = s.end_of_line2 = 0;
#endif
  // A key set to the value that disables it is none.
#ifdef _POSIX_VDISABLE
  for (unsigned char* key : {&s.erase, &s.kill, &s.word_erase, &s.literal_next, &s.reprint,
                             &s.end_of_file, &s.end_of_line, &s.end_of_line2}) {
    if (*key == static_cast<unsigned char>(_POSIX_VDISABLE)) {
      *key = 0;
    }
  }
#endif
  return s;
}

class terminal_source final : public byte_source {
 public:
  terminal_source(int fd, const termios& settings)
      : fd_(fd), editor_(settings_of(settings)), screen_fd_(fd) {
    terminal_fd = fd;
    found = settings;
    editing = program_mode(settings);
    std::array<char, 256> name{};
    const bool named = ::ttyname_r(fd, name.data(), name.size()) == 0;
    // The echo goes to the terminal, even where it was opened to be read only.
    const int flags = ::fcntl(fd, F_GETFL);
    if (named && flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      const int screen = ::open(name.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (screen >= 0) {
        screen_fd_ = screen;
        own_screen_ = true;
      }
    }
    screen_fd = screen_fd_;
    // Keys are read from a description of the terminal of the program's own,
    // that never blocks (standard input's is shared with the shell, and
    // stays as it is): every wait is one that signals interrupt, so a key
    // that flushes the terminal's queue after the wait cannot leave a read
    // blocked past a stop. Where there is none, standard input is read.
    if (named) {
      const int keys = ::open(name.data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (keys >= 0) {
        key_fd_ = keys;
      }
    }
  }
  terminal_source(const terminal_source&) = delete;
  terminal_source& operator=(const terminal_source&) = delete;
  ~terminal_source() override {
    done();
    if (own_screen_) {
      ::close(screen_fd_);
    }
    if (key_fd_ != fd_) {
      ::close(key_fd_);
    }
  }

  std::size_t read(char* to, std::size_t n) override {
    for (;;) {
      const std::string_view ready = editor_.ready();
      if (!ready.empty()) {
        show();
        const std::size_t got = std::min(n, ready.size());
        std::memcpy(to, ready.data(), got);
        editor_.take(got);
        return got;
      }
      if (editor_.ended()) {
        show();
        return 0;
      }
      if (flushed != 0) {
        flushed = 0;
        editor_.discard();
        queued_ = 0;
        taken_before_ = 0;
        continue;
      }
      if (wanted != 0 || !started_) {
        start();
        // Lines that line mode ended before the program took the terminal
        // are read as line mode hands them; a job in the background reads
        // in line mode too, and that read stops it until it is brought back.
        if (changed == 0 && (line_waits() || !in_foreground())) {
          read_line();
          continue;
        }
        take_terminal();
      }
      if (continued != 0) {
        continued = 0;
        editor_.follow(settings_of(found));
        editor_.show_line(screen_);
        show();
      }
      if (queued_ == 0) {
        // Nothing more has come: the screen catches up before the wait.
        show();
        if (!wait_for_keys()) {
          continue;  // a signal came first: what it left is looked at above
        }
        queued_ = count_queued();
      }
      unsigned char c = 0;
      const ssize_t got = ::read(key_fd_, &c, 1);
      if (got < 0) {
        // Fewer keys than counted (a signal key flushed the queue): the
        // loop waits for more.
        queued_ = 0;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          throw read_failure{std::strerror(errno)};
        }
        continue;
      }
      if (got == 0) {
        editor_.end_input();
        continue;
      }
      --queued_;
      if (taken_before_ != 0 && editor_.left_by_line_mode(c)) {
        --taken_before_;
        editor_.key_taken_before(c);
      } else {
        // A key that line mode would have acted on came after the switch,
        // and so did every key after it.
        taken_before_ = 0;
        editor_.key(c, screen_);
      }
      if (screen_.size() >= screen_batch) {
        show();
      }
    }
  }

  // The terminal as it was found, the handlers as they were.
  void done() override {
    if (wanted == 0) {
      return;
    }
    show();
    wanted = 0;
    give_back_terminal();
    for (std::size_t i = 0; i < giving_back.size(); ++i) {
      ::sigaction(giving_back.at(i), &earlier.at(i), nullptr);
    }
    ::sigaction(SIGCONT, &earlier_continue, nullptr);
  }

 private:
  static constexpr std::size_t screen_batch = std::size_t{64} << 10;

  // Whether line mode has a line ready to read: one that a line end or end
  // of file ended, or the end of input.
  [[nodiscard]] bool line_waits() const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && ready.revents != 0;
  }

  // A line as the terminal's own line mode hands it, edited, shown and
  // ended; end of file typed on an empty line, or a hang-up, ends input.
  void read_line() {
    std::array<char, 4096> line{};
    const ssize_t got = ::read(fd_, line.data(), line.size());
    if (got < 0) {
      wait_to_read();
    } else if (got == 0) {
      editor_.end_input();
    } else {
      editor_.line_taken_before({line.data(), static_cast<std::size_t>(got)});
    }
  }

  // At the first read: the handlers, before the terminal is ever changed, so
  // that it is never left changed; only where the signal has its default
  // action (one that is ignored stays so). Back from a stop, the program
  // takes the terminal again.
  void start() {
    if (started_) {
      return;
    }
    started_ = true;
    for (std::size_t i = 0; i < giving_back.size(); ++i) {
      const int signal = giving_back.at(i);
      ::sigaction(signal, nullptr, &earlier.at(i));
      if (earlier.at(i).sa_handler == SIG_DFL) {
        set_handler(signal, on_ending_signal);
      } else if (earlier.at(i).sa_handler == SIG_IGN &&
                 (signal == SIGINT || signal == SIGQUIT || signal == SIGTSTP)) {
        set_handler(signal, on_ignored_key);
      }
    }
    ::sigaction(SIGCONT, nullptr, &earlier_continue);
    set_handler(SIGCONT, on_continue);
    wanted = 1;
  }

  // The program's mode, set at the first read and again after a stop (where
  // the handler of the continue did not set it already).
  void take_terminal() {
    while (changed == 0) {
      take_settings_as_they_are();
      changed = 1;
      if (::tcsetattr(fd_, TCSANOW, &editing) == 0) {
        editor_.follow(settings_of(found));
        break;
      }
      changed = 0;
      if (errno != EINTR) {
        throw read_failure{std::strerror(errno)};
      }
    }
    if (first_) {
      // Keys of a line that line mode had not ended: edited and shown
      // already. Keys typed between the switch and this count are among
      // them, but any that line mode would have acted on is edited from
      // there on (see left_by_line_mode), and so is every key after it.
      first_ = false;
      taken_before_ = count_queued(0);
    }
  }

  // Waits for keys. The signals whose handlers leave work for the loop (a
  // continue, a flushed line) are blocked from the loop's look at that work
  // to the wait, and let in only inside it: one that comes in between
  // interrupts the wait instead of slipping in before it. False where a
  // signal came first.
  [[nodiscard]] bool wait_for_keys() const {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : giving_back) {
      sigaddset(&blocked, signal);
    }
    sigaddset(&blocked, SIGCONT);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    int got = -1;
    if (continued == 0 && flushed == 0) {
      pollfd keys{fd_, POLLIN, 0};
      got = ::ppoll(&keys, 1, nullptr, &before);
    } else {
      errno = EINTR;
    }
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (got < 0 && error != EINTR) {
      throw read_failure{std::strerror(error)};
    }
    return got > 0;
  }

  // How many bytes wait to be read; at least `least`.
  [[nodiscard]] std::size_t count_queued(std::size_t least = 1) const {
    int queued = 0;
#ifdef FIONREAD
    if (::ioctl(fd_, FIONREAD, &queued) != 0) {
      queued = 0;
    }
#endif
    return std::max(static_cast<std::size_t>(std::max(queued, 0)), least);
  }

  // After a read in line mode that failed: an interruption is taken up by
  // the caller's loop (a stop may have come between), a terminal left
  // non-blocking is waited on, and any other failure is a read error.
  void wait_to_read() const {
    if (errno == EINTR) {
      return;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw read_failure{std::strerror(errno)};
    }
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
      throw read_failure{std::strerror(errno)};
    }
  }

  // The echo, as far as the terminal takes it: line mode does not stop for
  // an echo that fails either.
  void show() {
    std::size_t at = 0;
    while (at < screen_.size()) {
      const ssize_t written = ::write(screen_fd_, screen_.data() + at, screen_.size() - at);
      if (written > 0) {
        at += static_cast<std::size_t>(written);
      } else if (written == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        break;
      } else if (errno != EINTR) {
        pollfd ready{screen_fd_, POLLOUT, 0};
        ::poll(&ready, 1, -1);
      }
    }
    screen_.clear();
  }

  int fd_;
  line_editor editor_;
  int screen_fd_;
  int key_fd_ = fd_;
  bool own_screen_ = false;
  std::string screen_;
  std::size_t queued_ = 0;
  std::size_t taken_before_ = 0;
  bool first_ = true;
  bool started_ = false;
};

}  // namespace

namespace platform {

byte_source* terminal_input(int fd) {
  termios settings{};
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &settings) != 0 || (settings.c_lflag & ICANON) == 0) {
    return nullptr;
  }
  static std::optional<terminal_source> terminal;
  terminal.emplace(fd, settings);
  return &*terminal;
}

}  // namespace platform
