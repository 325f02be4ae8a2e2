/*
 * Builds the function tables through which the text layer ends a run, for real or by throwing
 * Ended, and reaches the terminal.
 */
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

void exit_process(int status) { std::exit(status); }

void throw_exit(int status) { throw Ended{Ended::Kind::exit, status}; }
void throw_abort() { throw Ended{Ended::Kind::abort, 0}; }

std::FILE* open_terminal() { return std::fopen("/dev/tty", "r"); }

}  // namespace

bool is_terminal(std::FILE* stream) {
  const int descriptor = fileno(stream);
  // A stream with no descriptor, for which fileno gives -1, counts as no terminal.
  return descriptor >= 0 && isatty(descriptor) == 1;
}

void abort_with_default_action() {
  // Without this reset, a SIGABRT handler installed earlier would run before the process dies.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

Ends process_ends() { return {exit_process, abort_with_default_action}; }

Ends throwing_ends() { return {throw_exit, throw_abort}; }

Console process_console() { return {is_terminal, open_terminal}; }

}  // namespace sacorr::textio
