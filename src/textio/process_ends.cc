// The ways the process ends: the real exit and abort, and the ends that throw instead, for tests
// and fuzzers.
#include <csignal>
#include <cstdlib>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

void exit_process(int status) { std::exit(status); }

void throw_exit(int status) { throw Ended{Ended::Kind::exit, status}; }
void throw_abort() { throw Ended{Ended::Kind::abort, 0}; }

}  // namespace

void abort_with_default_action() {
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

Ends process_ends() { return {exit_process, abort_with_default_action}; }

Ends throwing_ends() { return {throw_exit, throw_abort}; }

}  // namespace sacorr::textio
