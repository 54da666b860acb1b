// The signal handlers of a terminal that the program edits, and what they
// share with the main line (POSIX): each signal whose default action ends or
// stops the process gives the terminal back first, a continue takes it
// again, and a key that sends an ignored signal throws the line away as line
// mode would. Part of the platform layer, with terminal_posix.cpp.
#pragma once

#include <pthread.h>
#include <termios.h>

#include <array>
#include <csignal>

namespace terminal_signals {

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
extern shared_with_handlers shared;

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

// Whether the process is in the foreground of the terminal (or the terminal
// has none): only then does it set the terminal.
bool in_foreground();

// The settings found, where the program changed them.
void give_back_terminal();

// The program's mode for a terminal with these settings: line mode and
// the echo off, the keys one by one.
termios program_mode(termios t);

// At the first read, before the terminal is ever changed, so that it is
// never left changed: a handler for each signal that ends or stops the
// process where it has its default action (one that is ignored stays so),
// for the keys' signals that are ignored, and for SIGCONT.
void install_handlers();

// Each handled signal's action as it was before install_handlers.
void restore_handlers();

}  // namespace terminal_signals
