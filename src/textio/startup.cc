// Start-up: the floating-point environment, the signal handlers and their messages, and the
// closing of the channels at normal exit.
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

// The layer whose channels the end-of-run closing closes at normal exit.
TextLayer* layer_at_exit = nullptr;

void close_layer_at_exit() {
  if (layer_at_exit != nullptr) layer_at_exit->close_all();
}

// Signal handlers may only make async-signal-safe calls: the message goes out with one write,
// after one that blanks a status line on the terminal, so that the message stands alone.
void write_signal_line(const char* line) {
  char blanks[2 + 160];
  const std::size_t width = std::min<std::size_t>(status_on_standard_error, sizeof blanks - 2);
  if (width > 0) {
    blanks[0] = '\r';
    std::memset(blanks + 1, ' ', width);
    blanks[width + 1] = '\r';
    if (::write(STDERR_FILENO, blanks, width + 2) < 0) return;
  }
  if (::write(STDERR_FILENO, line, std::strlen(line)) < 0) return;
}

void on_floating_exception(int) {
  write_signal_line("Floating Exception\n");
  abort_with_default_action();
}

void on_abort(int) {
  write_signal_line("IOT Trap\n");
  abort_with_default_action();
}

void on_interrupt(int) {
  write_signal_line("Interrupt\n");
  _exit(1);
}

void on_termination(int) {
  write_signal_line("Killed\n");
  _exit(1);
}

void install(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

bool is_ignored(int signal_number) {
  struct sigaction current = {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;
}

}  // namespace

void forget_for_exit(const TextLayer* layer) {
  if (layer_at_exit == layer) layer_at_exit = nullptr;
}

void start_up(TextLayer& layer) {
  // The computations rely on masked exceptions: 0/0 gives a not-a-number and the run goes on.
  std::fesetenv(FE_DFL_ENV);
  install(SIGFPE, on_floating_exception);
  install(SIGABRT, on_abort);
  // A run started in the background with interrupts ignored keeps ignoring them.
  if (!is_ignored(SIGINT)) install(SIGINT, on_interrupt);
  install(SIGTERM, on_termination);
  static bool registered = false;
  if (!registered) registered = std::atexit(close_layer_at_exit) == 0;
  layer_at_exit = &layer;
}

}  // namespace sacorr::textio
