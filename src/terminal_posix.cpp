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
#include "terminal_signals.h"

namespace {

using platform::error_text;
using platform::until_done;

using terminal_signals::give_back_terminal;
using terminal_signals::handlers_held;
using terminal_signals::in_foreground;
using terminal_signals::install_handlers;
using terminal_signals::program_mode;
using terminal_signals::restore_handlers;
using terminal_signals::shared;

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
  s.output_processed = (t.c_oflag & OPOST) != 0;
  s.newline_to_crlf = (t.c_oflag & ONLCR) != 0;
#if defined(ONLRET) && defined(OCRNL)
  s.newline_returns = (t.c_oflag & ONLRET) != 0;
  s.return_as_newline = (t.c_oflag & OCRNL) != 0;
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
      if (const std::optional<std::size_t> got = hand_out(to, n)) {
        return *got;
      }
      if (shared.flushed != 0) {
        // A key's signal threw the line away, as line mode does.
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
      if (ready_for_keys()) {
        take_key();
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
    restore_handlers();
  }

 private:
  static constexpr std::size_t screen_batch = std::size_t{64} << 10;

  // What the editor has ready for the reader, and 0 at the end of input;
  // nothing where it waits for keys.
  std::optional<std::size_t> hand_out(char* to, std::size_t n) {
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
    return std::nullopt;
  }

  // The terminal in the program's mode and the line on the screen, as at the
  // first read and back from a stop; false where the reader looks again
  // first (a line that line mode handed over was read, or the terminal is
  // the user's, read as it comes).
  bool ready_for_keys() {
    if (shared.wanted != 0 || !started_) {
      start();
      if (as_it_comes_) {
        return false;
      }
      if (!take_terminal()) {
        read_line();
        return false;
      }
    }
    if (as_it_comes_) {
      return false;
    }
    if (shared.continued != 0) {
      shared.continued = 0;
      editor_.follow(settings_of(shared.found));
      editor_.show_line_again(screen_);
      show();
    }
    return true;
  }

  // The next key, waited for where none is queued, and edited; nothing
  // where a signal came first or the key was flushed.
  void take_key() {
    if (queued_ == 0) {
      // Nothing more has come: the screen catches up before the wait.
      show();
      if (!wait_for_keys()) {
        return;  // a signal came first: what it left is looked at first
      }
      queued_ = count_queued();
    }
    unsigned char c = 0;
    const ssize_t got = ::read(key_fd_, &c, 1);
    if (got < 0) {
      // Fewer keys than counted (a signal key flushed the queue): the
      // reader waits for more.
      queued_ = 0;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        throw read_failure{error_text(errno)};
      }
      return;
    }
    if (got == 0) {
      editor_.end_input();
      return;
    }
    --queued_;
    edit_key(c);
    if (screen_.size() >= screen_batch) {
      show();
    }
  }

  // A key as line mode would have shown and taken it.
  void edit_key(unsigned char c) {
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
  }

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
    install_handlers();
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
