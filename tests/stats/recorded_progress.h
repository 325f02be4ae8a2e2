// What the tests of the pair passes' progress share: a sink that keeps every fraction reported.
#pragma once

#include <vector>

#include "stats/stats.h"

namespace sacorr::stats::checks {

// Records every fraction that the pair passes report.
struct Fractions {
  std::vector<double> seen;
  Progress sink() { return {&Fractions::record, this}; }
  static void record(void* fractions, double done) {
    static_cast<Fractions*>(fractions)->seen.push_back(done);
  }
};

}  // namespace sacorr::stats::checks
