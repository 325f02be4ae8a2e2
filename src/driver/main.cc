#include <cstdio>

#include "driver/driver.h"
#include "textio/textio.h"

int main() {
  static sacorr::textio::TextLayer io(stdin, stdout, stderr);
  sacorr::textio::start_up(io);
  sacorr::driver::run(io);
}
