#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "textio/textio.h"

namespace sacorr::textio {

namespace {

void exit_process(int status) { std::exit(status); }

// The handler of the abort signal must not run again for the abort that ends the process.
void abort_process() {
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void throw_exit(int status) { throw Ended{Ended::Kind::exit, status}; }
void throw_abort() { throw Ended{Ended::Kind::abort, 0}; }

bool stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

std::FILE* open_terminal() { return std::fopen("/dev/tty", "r"); }

}  // namespace

Ends process_ends() { return {exit_process, abort_process}; }

Ends throwing_ends() { return {throw_exit, throw_abort}; }

Console process_console() { return {stream_is_terminal, open_terminal}; }

}  // namespace sacorr::textio
