// The run layer: the rules of one run, which every entry (the dialogue, the command line, the
// Python package) follows through this one module. A run's options are typed values; compute()
// checks the data, settles the classes, asks the engine for the correlograms and df, tests every
// pair and each class, and returns the outcome with the notices of the run, or why it gave none.
// Refusals and notices carry their facts; words() gives their text, and the entry says only where
// (a file's line and column, a Python value's position) through a Naming of its own. It uses the
// engine only: it knows no file, no stream and no entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "stats/stats.h"

namespace sacorr::run {

// ---- The options of a run -------------------------------------------------------------------

// How the classes are formed. Limits given or the class of every pair given make the classes
// themselves; otherwise equal widths or equal frequencies form them, up to the maximum distance
// when there is one. The count is the one asked for (or that the limits or coefficients given
// imply, as the entry reads them); without one, Sturges' rule on the pairs in classes gives it.
struct ClassOptions {
  std::optional<std::int32_t> count;
  // The upper limits given, class 1 first (empty: none). Beside the classes of every pair, they
  // are only shown.
  std::span<const double> limits;
  const stats::PairClassTable* pair_classes = nullptr;
  bool equal_frequency = false;
  std::optional<double> max_distance;
};

// The Spearman coefficient of variables 0 and 1: none, one given, or computed from the data's
// ranks (for every pair of a run of more variables).
struct FromRanks {};
using Spearman = std::variant<std::monostate, double, FromRanks>;

struct Options {
  ClassOptions classes;
  // Moran's I of each class given for variables 0 and 1, instead of the correlograms computed
  // (two columns, or empty).
  std::span<const stats::Column> given_moran;
  Spearman spearman;
  // What else to compute: the test of each class's Moran's I (none when Moran's I is given),
  // and each class's mean pair distance.
  bool class_tests = false;
  bool mean_distances = false;
  // A run of one variable's correlogram (the entry passes it as variables 0 and 1): no
  // correlation is tested, and a refusal says so.
  bool correlogram_only = false;
  // Whether the data and the classes formed are checked: runs from options refuse what cannot
  // give a test and tell of pairs left out; the dialogue computes whatever it is given.
  bool checked = true;
  // Permutation tests of each class's Moran's I beside the class tests: this many permutations
  // of the units (0: none), drawn from this seed, the same whatever the threads and the route.
  std::int32_t permutations = 0;
  std::uint64_t seed = stats::default_permutation_seed;
  // The modified F test of the multiple correlation of variable 0 (the response) with the
  // others (its predictors) instead of the pairs' tests: the correlograms are those of the
  // response and of its fitted values.
  bool multiple = false;
  // The units' cells when the entry has laid them out on a grid (grid_layout): a run of planar
  // distances above the matrix products' limit then takes the grid route, unless the classes of
  // every pair are given.
  std::optional<stats::Grid> grid;
};

// ---- What a run says besides its outcome ------------------------------------------------------

// The options that a message may name, each entry in its own way ("--limits" or "limits").
enum class Option { limits, moran, pair_classes, max_distance, equal_frequency };
// An option's name, its words joined by underscores ("max_distance"): an entry writes it as its
// users type it ("--max-distance" on the command line, the same name as a call's argument).
std::string option_name(Option option);

// Why a run gives no outcome.
struct Untestable {
  stats::Untestable found;
  std::size_t units;  // how many, for too_many_units and too_few_units
  double value;       // the coordinate, for longitude_outside and latitude_outside
  bool correlogram_only = false;  // a constant variable of a correlogram alone
  bool multiple = false;          // a constant response or predictor of a multiple correlation
};
// Two options that both make the classes.
struct ConflictingSchemes {
  Option formed;  // equal_frequency or max_distance
  Option given;   // limits or pair_classes
};
// No pair is within the maximum distance.
struct NoPairWithin {
  double max_distance;
};
// Every pair is farther apart than the largest limit given.
struct NoPairWithinLimits {};
// Equal-frequency limits coincide and leave fewer classes than Moran's I is given for.
struct MergedWithGivenMoran {
  std::int32_t asked;
  std::int32_t formed;
};
// The memory for the run's tables could not be had.
struct OutOfMemory {
  std::size_t bytes;
  std::int32_t units;
};
// A multiple correlation without predictors.
struct NoPredictor {};
// A predictor that the fit cannot take: constant, or a linear combination of the intercept and
// the predictors before it (`variable` counted among the run's variables, the response 0).
struct UnusablePredictor {
  std::size_t variable;
  bool constant;
};
// An effective sample size that leaves the F test of a multiple correlation no df:
// n' - q - 1 <= 0.
struct TooFewEffective {
  double effective_n;
  std::int32_t predictors;
};
// The units do not lie on a regular grid (grid_layout): a unit's x or y (column 0 or 1) is not a
// whole number of steps from the smallest; two units share a cell (`other` the earlier); or the
// grid would have more than most_grid_cells_per_unit cells for each unit.
struct NotAGrid {
  enum class Reason { off_the_columns, off_the_rows, same_cell, mostly_empty };
  Reason reason;
  std::size_t unit = 0;
  std::size_t other = 0;
  double value = 0.0;
  double start = 0.0;
  double step = 0.0;
  std::int64_t cells = 0;
};
using Refusal = std::variant<Untestable, ConflictingSchemes, NoPairWithin, NoPairWithinLimits,
                             MergedWithGivenMoran, OutOfMemory, NoPredictor, UnusablePredictor,
                             TooFewEffective, NotAGrid>;

// Pairs that belong to no class, left out of the correlograms and df: beyond the largest limit
// given, or beyond the largest computed limit by its rounding.
struct PairsLeftOut {
  std::int64_t left_out;
  std::int64_t pairs;
  bool beyond_given_limits;
};
// Equal-frequency limits that coincide merge their classes.
struct ClassesMerged {
  std::int32_t asked;
  std::int32_t formed;
};
// The grid route took the lags' distances from the lags and the cell sizes: the grid's
// differences depend on more than the lag (stats::grid_lags_exact).
struct InexactGrid {};
using Notice = std::variant<PairsLeftOut, ClassesMerged, InexactGrid>;

// ---- The outcome ------------------------------------------------------------------------------

// Not-a-number: a value that the run has not computed, or that has none.
inline constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// One tested coefficient: its value, the corrected df, F and its probability interpolated
// between the enclosing whole df, and its exact probability at df.
struct Coefficient {
  double value;
  double df;
  double f;
  double prob;
  double p_value = no_value;
};

// The test of one pair of variables a < b: Pearson's r tested on the pair's corrected df, the
// effective sample size (df + 2), the exact probability after Holm's correction over the run's
// pairs; r tested on n - 2 df; and the Spearman coefficient's test on the same df, when the run
// has one, with Holm's correction over the pairs' Spearman tests.
struct PairTest {
  std::size_t a;
  std::size_t b;
  Coefficient pearson;
  double effective_n;
  double p_holm;
  stats::ExactTest uncorrected{no_value, no_value, no_value};
  std::optional<Coefficient> spearman{};
  double spearman_p_holm = no_value;
};

// All that any entry shows of a run: the class limits, cards, mean distances and every
// variable's correlogram (with the partners' products when computed), each variable's class
// tests (empty when not asked for or when Moran's I was given), and every pair's test in the
// order (0,1), (0,2), ..., (1,2), ... (none for a correlogram alone).
struct Outcome {
  std::int32_t units = 0;
  std::int64_t pairs = 0;
  std::int32_t classes_asked = 0;
  stats::Correlograms correlograms;
  std::vector<std::vector<stats::MoranTest>> class_tests;
  std::vector<PairTest> pair_tests;
  bool spearman_from_data = false;
  // A multiple correlation's run: its test, and the fitted values, whose correlogram is
  // variable 1's (the response's is variable 0's); no pair is tested.
  std::optional<stats::MultipleTest> multiple{};
  std::vector<double> fitted{};
};

// A run stopped at its progress sink's asking: nothing of it is kept.
struct Stopped {};

// What compute() returns: the outcome, or why there is none; the notices of the run so far.
struct Result {
  std::variant<Outcome, Refusal, Stopped> outcome;
  std::vector<Notice> notices;
};

// Told the share of the work done now and then, on the thread that called compute(); asked there
// whether to stop, between the blocks of every pass over the pairs (the counting passes and the
// searches for equal-frequency limits and for the pairs within the maximum distance, which tell
// no share done), and the run then stops within a block.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void report(double done) = 0;
  virtual bool stop_asked() = 0;
};

// ---- The grid ----------------------------------------------------------------------------

// The units laid out on the regular grid that their coordinates form: the columns are the
// distinct x, the rows the distinct y, each a whole number of steps (the smallest difference
// between two of them, within a millionth of it) from the smallest; cells without a unit are
// left out. It owns the cells' values, which grid() and `columns` view: it moves, but is not
// copied.
struct GridLayout {
  GridLayout() = default;
  GridLayout(GridLayout&&) = default;
  GridLayout& operator=(GridLayout&&) = default;
  GridLayout(const GridLayout&) = delete;
  GridLayout& operator=(const GridLayout&) = delete;
  std::vector<double> column_x;
  std::vector<double> row_y;
  double cell_width = 1.0;
  double cell_height = 1.0;
  std::vector<std::uint8_t> present;
  std::vector<std::vector<double>> values;
  std::vector<stats::Column> columns;
  stats::Grid grid() const;
};
// A grid has at most this many cells for each unit: the transforms' cost is the cells'.
inline constexpr std::int64_t most_grid_cells_per_unit = 16;

// The units' grid, or why they form none.
std::variant<GridLayout, NotAGrid> grid_layout(const stats::Units& units);

// ---- The rules --------------------------------------------------------------------------------

// Two options that both make the classes, if the options have them.
std::optional<ConflictingSchemes> conflicting_schemes(const ClassOptions& classes);

// Why the units cannot give a test, if they cannot.
std::optional<Untestable> untestable(const stats::Units& units, bool correlogram_only = false,
                                     bool multiple = false);

// The class count of the options: the one given, else Sturges' rule on the pairs within the
// maximum distance when there is one, else on every pair; a maximum distance within which no pair
// lies is refused. The progress sink (may be null) may stop the count of the pairs within.
std::variant<std::int32_t, NoPairWithin, Stopped> class_count(const stats::Units& units,
                                                              const ClassOptions& classes,
                                                              int threads,
                                                              Progress* progress = nullptr);
// The same, the pairs within the maximum distance counted on the units' grid when given.
std::variant<std::int32_t, NoPairWithin, Stopped> class_count(
    const stats::Units& units, const ClassOptions& classes, int threads,
    const std::optional<stats::Grid>& grid, Progress* progress = nullptr);

// The bytes that the pair passes ask for beyond the tables, for the refusal of a run they
// cannot have.
OutOfMemory memory_refusal(std::int32_t units, std::int32_t classes, std::int32_t variables);

// The run: the checks of the options and the data (when checked), the class count, the
// correlograms and df by the route of `tables` (reserved for the units, the classes of every pair
// read into them when given), every pair's tests and each class's, then the checks of the classes
// formed. With permutations asked for beside the class tests, the permuted columns of every
// tested variable join the units' variables in the engine's one pass. A multiple correlation's
// run fits the response first and takes the correlograms of the response and its fitted values.
// The progress sink (may be null) sees the pair passes' progress and may stop the run.
// Throws only std::logic_error, on a fault of the engine's own checks.
Result compute(const stats::Units& units, const Options& options, stats::RouteTables& tables,
               Progress* progress = nullptr);

// ---- The words ------------------------------------------------------------------------------

// How an entry names where a message's facts lie: the data ("examples/sites.csv", or nothing), a
// unit's coordinate ("line 14, column 'lat'", "position 3, column 'lat'"), a variable ("'ph'",
// "2"), an option ("--limits", "limits"), an option's value ("--max-distance 5",
// "max_distance=5") and an input given by an option (a file's name, "limits").
class Naming {
 public:
  virtual ~Naming() = default;
  virtual std::string data() const = 0;
  virtual std::string coordinate(std::size_t unit, int column) const = 0;
  virtual std::string variable(std::size_t variable) const = 0;
  virtual std::string option(Option option) const = 0;
  virtual std::string option_value(Option option, double value) const = 0;
  virtual std::string input(Option option) const = 0;
};

// The one text of each refusal and notice, with the places named by the entry.
std::string words(const Refusal& refusal, const Naming& naming);
// The refusal for want of memory, which names no place.
std::string words(const OutOfMemory& refusal);
std::string words(const Notice& notice, const Naming& naming);

// A number as the messages and the JSON show it: the shortest text that reads back as the same
// double, std::to_chars's, or where the C++ library has no to_chars for doubles (the WebAssembly
// build's) the same text by number_text_portably.
std::string number_text(double value);
// std::to_chars's text of a double found with printf and strtod: the fewest significant digits
// that read back as the value (the nearest such), in fixed or exponent form, whichever is shorter
// (fixed on a tie), a whole number of fixed form written exactly.
std::string number_text_portably(double value);

}  // namespace sacorr::run
