#include "terminal_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace terminal_signals {

shared_with_handlers shared;

namespace {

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

}  // namespace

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

void install_handlers() {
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
}

void restore_handlers() {
  for (int signal = 1; signal < signal_count; ++signal) {
    if (sigismember(&shared.handled, signal) == 1) {
      ::sigaction(signal, &shared.earlier.at(static_cast<std::size_t>(signal)), nullptr);
    }
  }
}

}  // namespace terminal_signals
