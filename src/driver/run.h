// What the dialogue and the command-line entry share inside the driver: the answers of a run,
// its tables, and the computation from the answers to the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "driver/driver.h"
#include "report/report.h"

namespace sacorr::driver::detail {

// The answers and results of one run. A null answer leaves a variable as it was, so every one
// starts from a defined value: integers at 0, doubles that input fills at NaN, the name blank.
struct Run {
  std::int32_t n = 0;
  std::int64_t npair = 0;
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

// Reserves the tables of a run of n units, every entry at its starting value, and returns
// nothing; or, when the memory cannot be had, releases them and returns the bytes asked for.
std::optional<std::size_t> reserve_tables(std::int32_t n);
// The same for the classes of the pairs when they are read from a file (the tables of runs of
// at most 400 units hold them already).
std::optional<std::size_t> reserve_read_classes(std::int32_t n);
// The one line that ends a run for want of memory.
std::string memory_refusal(std::size_t asked, std::int32_t n);

// The places the readers fill: value `column` (1 to 4) of a unit, a class's upper limit, a
// class's Moran's I of variable ivar (1 or 2), and the classes of the pairs in pair order.
double& data_at(std::int32_t unit, int column);
double& upper_at(std::int32_t k);
double& moran_at(std::int32_t k, std::int32_t ivar);
PairClasses& pair_classes();

// The classes, unless read; the correlograms, unless read; r; df and the cards; the corrected
// test of r and, when asked for, of rs. nclass must be set and every pair class within it.
// Above 400 units the progress of the pair passes goes to `progress`. Throws std::bad_alloc
// when the pair passes cannot have the memory of their partial sums.
report::Results compute_results(Run& run, stats::Progress progress = {});
// compute_results with the progress of a long run shown on the error stream of `io` while that
// stream is a terminal, and cleared at the end.
report::Results compute_results_with_progress(textio::TextLayer& io, Run& run);

}  // namespace sacorr::driver::detail
