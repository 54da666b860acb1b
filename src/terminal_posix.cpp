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
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "line_editing.h"
#include "posix_calls.h"

namespace {

using platform::error_text;
using platform::until_done;

// Signals whose default action ends the process (with a core or without)
// or stops it: the terminal is given back before that action. Those that
// the system ignores or that continue the process by default are left
// alone, and SIGKILL and SIGSTOP cannot be caught.
bool ends_or_stops(int signal) {
  switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
#ifdef SIGINFO
    case SIGINFO:
#endif
      return false;
    default:
      return true;
  }
}

constexpr int signal_count = NSIG;

// What the main line shares with the signal handlers, and who writes each
// field when. A handler runs with every handled signal blocked, so no
// handler interrupts another; the main line changes what a handler reads
// with those signals blocked too (handlers_held), or writes a flag that a
// handler only reads whole.
struct shared_with_handlers {
  // The main line, once, before any handler is installed.
  int terminal_fd = -1;
  int screen_fd = -1;
  // The handled signals and SIGCONT: filled by the main line at the first
  // read, before the first handler is installed; each handler's mask.
  sigset_t handled{};
  // Each signal's action before the program's own: the main line, at the
  // first read; put back when the program is done with the terminal.
  std::array<struct sigaction, signal_count> earlier{};
  // The settings to give back, and the program's mode for them: the main
  // line with the handlers held, and the handler of SIGCONT.
  termios found{};
  termios editing{};
  // The terminal is in the program's mode (or may be, while it is being
  // set): the main line and the handler of SIGCONT set it, the handlers
  // that give the terminal back clear it.
  volatile std::sig_atomic_t changed = 0;
  // The program reads the terminal and wants its own mode for it: the main
  // line.
  volatile std::sig_atomic_t wanted = 0;
  // The program was stopped and goes on, so the screen may not show the
  // line: set by the handler of SIGCONT, cleared by the main line.
  volatile std::sig_atomic_t continued = 0;
  // A key sent a signal that is ignored, so line mode would have thrown
  // away what was typed and not yet read: set by its handler, cleared by
  // the main line.
  volatile std::sig_atomic_t flushed = 0;
};
shared_with_handlers shared;

// The handled signals blocked in this thread while it lives: what the main
// line changes of the shared state, no handler sees half changed.
class handlers_held {
 public:
  handlers_held() { ::pthread_sigmask(SIG_BLOCK, &shared.handled, &before_); }
  handlers_held(const handlers_held&) = delete;
  handlers_held& operator=(const handlers_held&) = delete;
  ~handlers_held() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  [[nodiscard]] const sigset_t& before() const { return before_; }

 private:
  sigset_t before_{};
};

// Only the foreground job sets its controlling terminal: a job in the
// background would change the shell's settings (where SIGTTOU is ignored,
// nothing stops it). A terminal that is not the controlling one has no
// foreground.
bool in_foreground() {
  const pid_t foreground = ::tcgetpgrp(shared.terminal_fd);
  return foreground < 0 || foreground == ::getpgrp();
}

void give_back_terminal() {
  if (shared.changed != 0 && in_foreground()) {
    ::tcsetattr(shared.terminal_fd, TCSANOW, &shared.found);
  }
  shared.changed = 0;
}

// A read is interrupted (no SA_RESTART), so that the line is shown again;
// every handled signal waits while a handler runs.
void set_handler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = shared.handled;
  ::sigaction(signal, &action, nullptr);
}

void set_handler(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_mask = shared.handled;
  action.sa_flags = SA_SIGINFO;
  ::sigaction(signal, &action, nullptr);
}

// The key that made the terminal send the signal, shown as line mode shows
// it, since the terminal's own echo is off.
void show_signal_key(int signal, const siginfo_t* info) {
#ifdef SI_KERNEL
  if (info == nullptr || info->si_code != SI_KERNEL || shared.changed == 0 ||
      (shared.found.c_lflag & ECHO) == 0) {
    return;  // sent by a process, not by a key
  }
  cc_t key = 0;
  if (signal == SIGINT) {
    key = shared.found.c_cc[VINTR];
  } else if (signal == SIGQUIT) {
    key = shared.found.c_cc[VQUIT];
  } else if (signal == SIGTSTP) {
    key = shared.found.c_cc[VSUSP];
  }
  if (key == 0) {
    return;
  }
  std::array<char, 2> shown{static_cast<char>(key), 0};
  std::size_t n = 1;
#ifdef ECHOCTL
  if ((shared.found.c_lflag & ECHOCTL) != 0 && (key < 0x20 || key == 0x7f)) {
    shown = {'^', static_cast<char>(key ^ 0x40)};
    n = 2;
  }
#endif
  [[maybe_unused]] const ssize_t written = ::write(shared.screen_fd, shown.data(), n);
#else
  (void)signal;
  (void)info;
#endif
}

// The terminal as it was found, then the signal's own action, once more:
// the process ends by that signal, with a core where the system dumps one.
// A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) comes again as the handler
// returns to the instruction, with the default action by then.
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
  if (info != nullptr && info->si_code == SI_KERNEL && shared.changed != 0) {
    show_signal_key(signal, info);
    if ((shared.found.c_lflag & NOFLSH) == 0) {
      shared.flushed = 1;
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

// Back from a stop, before the program takes the terminal again: its
// settings as they are now, which the user may have changed while the
// program was stopped, are the ones to give back. (tcgetattr is safe in a
// signal handler.)
void take_settings_as_they_are() {
  termios now{};
  if (::tcgetattr(shared.terminal_fd, &now) == 0 && (now.c_lflag & ICANON) != 0) {
    shared.found = now;
    shared.editing = program_mode(now);
  }
}

// Back from a stop: the program's mode again, and the handlers that the
// stop took away.
void on_continue(int /*signal*/) {
  const int error = errno;
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    if (sigismember(&shared.handled, signal) == 1 &&
        shared.earlier.at(static_cast<std::size_t>(signal)).sa_handler == SIG_DFL) {
      set_handler(signal, on_ending_signal);
    }
  }
  if (shared.wanted != 0 && shared.changed == 0 && in_foreground()) {
    take_settings_as_they_are();
    shared.changed = 1;
    if (::tcsetattr(shared.terminal_fd, TCSANOW, &shared.editing) != 0) {
      shared.changed = 0;  // stopped again in the background: the next continue tries
    }
  }
  shared.continued = 1;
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
    shared.terminal_fd = fd;
    shared.found = settings;
    shared.editing = program_mode(settings);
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
    shared.screen_fd = screen_fd_;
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
      if (shared.flushed != 0) {
        shared.flushed = 0;
        editor_.discard();
        queued_ = 0;
        taken_before_ = 0;
        shown_as_they_came_ = 0;
        continue;
      }
      if (as_it_comes_) {
        return read_as_it_comes(to, n);
      }
      if (shared.wanted != 0 || !started_) {
        start();
        if (as_it_comes_) {
          continue;
        }
        if (!take_terminal()) {
          read_line();
          continue;
        }
      }
      if (as_it_comes_) {
        continue;
      }
      if (shared.continued != 0) {
        shared.continued = 0;
        editor_.follow(settings_of(shared.found));
        editor_.show_line_again(screen_);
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
          throw read_failure{error_text(errno)};
        }
        continue;
      }
      if (got == 0) {
        editor_.end_input();
        continue;
      }
      --queued_;
      if (shown_as_they_came_ != 0) {
        --shown_as_they_came_;
        editor_.key_shown_raw(c, screen_);
      } else if (taken_before_ != 0 && editor_.left_by_line_mode(c)) {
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

  // Output went to this terminal by another way (a prompt).
  void wrote(std::string_view bytes) { editor_.wrote(bytes); }

  // The terminal as it was found, the handlers as they were.
  void done() override {
    if (shared.wanted == 0) {
      return;
    }
    show();
    shared.wanted = 0;
    give_back_terminal();
    for (int signal = 1; signal < signal_count; ++signal) {
      if (sigismember(&shared.handled, signal) == 1) {
        ::sigaction(signal, &shared.earlier.at(static_cast<std::size_t>(signal)), nullptr);
      }
    }
  }

 private:
  static constexpr std::size_t screen_batch = std::size_t{64} << 10;

  // Out of line mode at the first read: the bytes as they come.
  std::size_t read_as_it_comes(char* to, std::size_t n) const {
    const ssize_t got = until_done(key_fd_, POLLIN, [&] { return ::read(key_fd_, to, n); });
    if (got < 0) {
      throw read_failure{error_text(errno)};
    }
    return static_cast<std::size_t>(got);
  }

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
    // An interruption is taken up by the caller's loop: a stop may have come
    // between. A terminal left non-blocking is waited on.
    const ssize_t got = until_done(
        fd_, POLLIN, [&] { return ::read(fd_, line.data(), line.size()); }, {.interrupted = false});
    if (got < 0) {
      if (errno != EINTR) {
        throw read_failure{error_text(errno)};
      }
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
    termios now{};
    if (::tcgetattr(fd_, &now) == 0 && (now.c_lflag & ICANON) == 0) {
      // Until the first read the terminal was the user's, who took it out
      // of line mode: nothing is changed, and nothing needs giving back.
      as_it_comes_ = true;
      return;
    }
    // Which signals are handled, all of them known before the first handler
    // is installed: each handler's mask.
    sigemptyset(&shared.handled);
    for (int signal = 1; signal < signal_count; ++signal) {
      struct sigaction& earlier = shared.earlier.at(static_cast<std::size_t>(signal));
      // A number the system keeps for itself (glibc's own, for its threads)
      // cannot be asked of.
      if (::sigaction(signal, nullptr, &earlier) != 0 || (earlier.sa_flags & SA_SIGINFO) != 0) {
        continue;
      }
      const bool ignored_key = earlier.sa_handler == SIG_IGN &&
                               (signal == SIGINT || signal == SIGQUIT || signal == SIGTSTP);
      if (signal == SIGCONT || ignored_key ||
          (ends_or_stops(signal) && earlier.sa_handler == SIG_DFL)) {
        sigaddset(&shared.handled, signal);
      }
    }
    for (int signal = 1; signal < signal_count; ++signal) {
      if (sigismember(&shared.handled, signal) != 1) {
        continue;
      }
      if (signal == SIGCONT) {
        set_handler(signal, on_continue);
      } else if (shared.earlier.at(static_cast<std::size_t>(signal)).sa_handler == SIG_IGN) {
        set_handler(signal, on_ignored_key);
      } else {
        set_handler(signal, on_ending_signal);
      }
    }
    shared.wanted = 1;
  }

  // The program's mode, set at the first read and again after a stop (where
  // the handler of the continue did not set it already).
  // False where line mode hands over a line first: lines that it ended
  // before the program took the terminal are read as it hands them (looked
  // for at the last moment, so that a line end or an end of file typed
  // meanwhile is not taken as a key), and a job in the background reads in
  // line mode too, which stops it until it is brought back.
  bool take_terminal() {
    if (shared.changed != 0) {
      // The handler of a continue set the mode as the program started: keys
      // that wait were typed in line mode, as far as the program can tell.
      if (std::exchange(first_, false)) {
        taken_before_ = count_queued(0);
      }
      return true;
    }
    termios now{};
    while (::tcgetattr(fd_, &now) != 0) {
      if (errno != EINTR) {
        throw read_failure{error_text(errno)};
      }
    }
    if ((now.c_lflag & ICANON) == 0) {
      if (first_) {
        // Until the first read the terminal is the user's: out of line mode,
        // its keys are read as they come, and nothing is changed.
        as_it_comes_ = true;
        return true;
      }
      now = shared.found;  // still in the program's mode, back from a stop
    }
    {
      const handlers_held held;
      shared.found = now;
      shared.editing = program_mode(now);
    }
    editor_.follow(settings_of(now));
    if (line_waits() || !in_foreground()) {
      return false;
    }
    shared.changed = 1;
    const bool first = std::exchange(first_, false);
    if (first && switch_showing_every_key()) {
      return true;
    }
    if (set_mode(shared.editing) && first) {
      // Keys of a line that line mode had not ended: edited and shown
      // already. A key that line mode would have acted on, and every key
      // after it, is edited from there on (see left_by_line_mode).
      taken_before_ = count_queued(0);
    }
    return true;
  }

  // The terminal set to t; false where a stop gave the terminal back
  // meanwhile (the handler of the continue has set the mode again).
  [[nodiscard]] bool set_mode(const termios& t) const {
    while (::tcsetattr(fd_, TCSANOW, &t) != 0) {
      if (errno != EINTR) {
        shared.changed = 0;
        throw read_failure{error_text(errno)};
      }
      if (shared.changed == 0 || shared.continued != 0) {
        return false;
      }
    }
    return shared.changed != 0 && shared.continued == 0;
  }

  // The first switch, where the terminal echoes, in two steps, so that a key
  // typed as the program takes the terminal is shown: out of line mode with
  // the echo still on, the terminal shows each key as it comes; every key it
  // holds then was shown, by line mode or as it came, and is counted; then
  // the echo goes off, and the keys after the count are the program's to
  // show. (A key in the moment between the count and the echo going off is
  // shown twice.) False where the switch is made in one step.
  bool switch_showing_every_key() {
    if ((shared.found.c_lflag & ECHO) == 0) {
      return false;
    }
    termios shown = shared.editing;
    shown.c_lflag |= ECHO;
    if (!set_mode(shown)) {
      return false;
    }
    const std::size_t counted = count_queued(0);
    if (!set_mode(shared.editing)) {
      return false;
    }
    shown_as_they_came_ = counted;
    return true;
  }

  // Waits for keys. The signals whose handlers leave work for the loop (a
  // continue, a flushed line) are blocked from the loop's look at that work
  // to the wait, and let in only inside it: one that comes in between
  // interrupts the wait instead of slipping in before it. False where a
  // signal came first.
  [[nodiscard]] bool wait_for_keys() const {
    int got = -1;
    int error = EINTR;
    {
      const handlers_held held;
      if (shared.continued == 0 && shared.flushed == 0) {
        pollfd keys{fd_, POLLIN, 0};
        got = ::ppoll(&keys, 1, nullptr, &held.before());
        error = errno;
      }
    }
    if (got < 0 && error != EINTR) {
      throw read_failure{error_text(error)};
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

  // The echo, as far as the terminal takes it: line mode does not stop for
  // an echo that fails either.
  void show() {
    std::size_t at = 0;
    while (at < screen_.size()) {
      const ssize_t written = until_done(screen_fd_, POLLOUT, [&] {
        return ::write(screen_fd_, screen_.data() + at, screen_.size() - at);
      });
      if (written <= 0) {
        break;
      }
      at += static_cast<std::size_t>(written);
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
  // Keys that the terminal showed, at the first switch: by line mode, or as
  // they came out of it.
  std::size_t shown_as_they_came_ = 0;
  bool first_ = true;
  // The terminal was out of line mode at the first read: read as it is.
  bool as_it_comes_ = false;
  bool started_ = false;
};

std::optional<terminal_source> terminal;

// Output that goes to the terminal being read: its columns are counted, so
// that a line begins where the prompt left off, as line mode knows it.
class output_to_the_terminal final : public text_sink {
 public:
  explicit output_to_the_terminal(text_sink& sink) : sink_(sink) {}
  void write(std::span<const std::string_view> texts) override {
    sink_.write(texts);
    for (const std::string_view text : texts) {
      terminal->wrote(text);
    }
  }

 private:
  text_sink& sink_;
};

bool same_device(int fd, int other) {
  struct stat a {};
  struct stat b {};
  return ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 && S_ISCHR(a.st_mode) &&
         S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

}  // namespace

namespace platform {

byte_source* terminal_input(int fd) {
  termios settings{};
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &settings) != 0 || (settings.c_lflag & ICANON) == 0) {
    return nullptr;
  }
  terminal.emplace(fd, settings);
  return &*terminal;
}

text_sink& terminal_output(text_sink& sink, int fd) {
  if (!terminal || !same_device(fd, shared.terminal_fd)) {
    return sink;
  }
  static output_to_the_terminal output{sink};
  return output;
}

}  // namespace platform
