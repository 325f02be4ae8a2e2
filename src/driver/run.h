// What the dialogue and the command-line entry share inside the driver: the answers of a run,
// its tables, and the computation from the answers to the results.
#pragma once

#include <cstdint>
#include <limits>

#include "driver/driver.h"
#include "report/report.h"

namespace sacorr::driver::detail {

// The answers and results of one run. A null answer leaves a variable as it was, so every one
// starts from a defined value: integers at 0, doubles that input fills at NaN, the name blank.
struct Run {
  std::int32_t n = 0;
  std::int32_t npair = 0;
  std::int32_t nclass = 0;
  std::int32_t haslimits = 0;
  std::int32_t hasmoran = 0;
  std::int32_t hasclasses = 0;
  std::int32_t hasspearman = 0;
  double rs = std::numeric_limits<double>::quiet_NaN();
  double r = 0.0;
  double df = 0.0;
  char fname[name_length];
};

// The name blank and every table at its starting value.
void reset(Run& run);

// The places the readers fill: value `column` (1 to 4) of a unit, a class's upper limit, a
// class's Moran's I of variable ivar (1 or 2), and the classes of the pairs in pair order.
double& data_at(std::int32_t unit, int column);
double& upper_at(std::int32_t k);
double& moran_at(std::int32_t k, std::int32_t ivar);
std::int32_t* pair_classes();

// The classes, unless read; the correlograms, unless read; r; df and the cards; the corrected
// test of r and, when asked for, of rs. nclass must be set and every pair class within it.
report::Results compute_results(Run& run);

}  // namespace sacorr::driver::detail
