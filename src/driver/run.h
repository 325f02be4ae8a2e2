// What the dialogue and the command-line entry share inside the driver: a run's answers, the
// tables that hold its data, the run layer's run of them and the report's view of its outcome
// (defined in run.cc).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "report/report.h"
#include "run/run.h"

namespace sacorr::driver::detail {

// The tables of one run, reserved once the number of units is known, for that many units: the
// units' columns (x, y and each variable's, two in the dialogue), the class limits and Moran's I coefficients read from files (room for
// `classes` classes each: the dialogue's class capacity, or a run from options' class count), and
// the tables of the run's route. Values that input fills start as not-a-number, so that a null
// answer leaves a defined value.
class RunTables {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  RunTables(std::int32_t units, std::int32_t classes, int threads, std::int32_t variables = 2);
  // The bytes that the constructor asks for.
  static std::size_t bytes(std::int32_t units, std::int32_t variables = 2);

  std::int32_t units() const { return route_.units(); }
  // Unit i's x, y and variable v, from 0.
  double& x(std::int32_t i) { return values_[at(0, i)]; }
  double& y(std::int32_t i) { return values_[at(1, i)]; }
  double& variable(int v, std::int32_t i) { return values_[at(2 + v, i)]; }
  // Room for the class upper limits and for a variable's Moran's I (v from 0), class 1 first.
  std::span<double> limits() { return limits_; }
  std::span<double> moran(int v) { return moran_[static_cast<std::size_t>(v)]; }
  stats::RouteTables& route() { return route_; }
  // The units as the engine takes them.
  stats::Units units_view() const;

 private:
  std::size_t at(int column, std::int32_t i) const {
    return static_cast<std::size_t>(column) * static_cast<std::size_t>(units()) +
           static_cast<std::size_t>(i);
  }

  std::vector<double> values_;
  std::vector<double> limits_;
  std::array<std::vector<double>, 2> moran_;
  std::vector<stats::Column> variables_;
  stats::RouteTables route_;
};

// The answers and the data of one run: the optional files that it reads, how its classes are
// formed without a file of limits (runs from options may ask for equal frequencies, a maximum
// distance and great-circle distances), the Spearman coefficient to test, the name buffer that
// receives every file name, and its tables once reserved.
struct Run {
  std::int32_t n = 0;
  std::int32_t nclass = 0;
  bool limits_file = false;
  bool moran_file = false;
  bool pair_class_file = false;
  // The first pair class read as -2147483648, as the file writes it; empty for none.
  std::string lowest_pair_class_written;
  bool equal_frequency = false;
  std::optional<double> max_distance;
  stats::DistanceKind distance = stats::DistanceKind::planar;
  // The unit of the distances when the data say it (a GIS file's coordinate system), else empty.
  std::string distance_unit;
  std::optional<double> spearman;
  // Spearman's coefficient from the data instead of a typed one (option runs).
  // The variables' names as the results show them: the data file's header names, when it has
  // them.
  std::vector<std::string> variable_names{"Variable 1", "Variable 2"};
  // The variables as messages name them (option runs): quoted header names, or numbers.
  std::vector<std::string> variable_labels;
  bool rank = false;
  // The tests of each class's Moran's I (option runs' JSON, plot and --tests) and each class's
  // mean pair distance (JSON and the plot), which costs the pair passes one more pass; the
  // dialogue shows neither.
  bool class_tests = false;
  bool mean_distances = false;
  // Permutation tests of each class's Moran's I (option runs): how many, and their seed.
  std::int32_t permutations = 0;
  std::uint64_t seed = stats::default_permutation_seed;
  // The multiple correlation of variable 1 with the others (option runs), and the names of its
  // two correlograms: the response's and the fitted values'.
  bool multiple = false;
  std::array<std::string, 2> correlogram_names;
  char file_name[name_length];
  std::optional<RunTables> tables;
  // The units' grid, when the options say they form one, and whether the pair passes are asked
  // for all the same.
  std::optional<run::GridLayout> grid;
  bool pair_passes = false;
  // What the run computed, and the columns of the Moran's I read that its options view.
  run::Outcome outcome;
  std::array<stats::Column, 2> given_moran;

  Run();
  std::int64_t npair() const { return stats::pair_count(n); }
  std::int32_t variables() const { return static_cast<std::int32_t>(variable_names.size()); }
};

// Reserves the run's tables for run.n units and `classes` classes; or, when the memory cannot be
// had, returns the bytes asked for.
std::optional<std::size_t> reserve_tables(Run& run, std::int32_t classes);
// The same for the classes of the pairs when they are read from a file (the tables of runs on
// the matrix products' route hold them already).
std::optional<std::size_t> reserve_read_classes(Run& run);
// The one line that ends a run for want of memory.
std::string memory_refusal(std::size_t asked, std::int32_t n);

// The run layer's options of the run's answers: checked (runs from options) or computed
// whatever they are (the dialogue). nclass must be set and every pair class within it.
run::Options options_of(Run& run, bool checked);
// The run by the run layer, its outcome kept in run.outcome; the pair passes' progress, above the
// matrix products' limit, goes to `progress`.
run::Result compute(Run& run, bool checked, run::Progress* progress = nullptr);
// compute with the progress of a long run shown on the error stream of `io` while that stream is
// a terminal, and cleared at the end.
run::Result compute_with_progress(textio::TextLayer& io, Run& run, bool checked);
// The report's view of run.outcome (of two variables, or of more).
report::Results results_of(const Run& run);

}  // namespace sacorr::driver::detail
