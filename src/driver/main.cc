// The program's entry: the text layer started, then the dialogue or a run from options.
#include <cstdio>

#include "driver/driver.h"
#include "textio/textio.h"

// Without arguments the program is the dialogue; with them, one run from the options.
int main(int argc, char** argv) {
  static sacorr::textio::TextLayer io(stdin, stdout, stderr);
  sacorr::textio::start_up(io);
  if (argc > 1) return sacorr::driver::run_from_options(argc, argv, stdout, stderr);
  sacorr::driver::run(io);
}
