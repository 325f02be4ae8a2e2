// The console that the pause takes its answer from, and the terminal check that the pause and
// the status line share.
#include <unistd.h>

#include <cstdio>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

std::FILE* open_terminal() { return std::fopen("/dev/tty", "r"); }

}  // namespace

bool is_terminal(std::FILE* stream) {
  const int descriptor = fileno(stream);
  return descriptor >= 0 && isatty(descriptor) == 1;
}

Console process_console() { return {is_terminal, open_terminal}; }

}  // namespace sacorr::textio
