// The engine: the distances between the units and their distance classes, the Moran's I
// correlograms, Pearson's r, Dutilleul's corrected degrees of freedom and the F test of a
// coefficient. It works on values of the run's size that the caller owns and passes in (the
// units, the class scheme, the tables of the run's route) and returns what it computes as values.
// It holds one team of threads for the whole process (internal to the module).
//
// Pairs (i, j) of units, i < j, are numbered row by row of the upper triangle, from 0:
// (0,1), (0,2), ..., (0,n-1), (1,2), ..., (n-2,n-1); classes are numbered from 1, 0 meaning that
// a pair belongs to no class. Every sum and product is formed in the order its comment gives, each
// operation rounded to double in turn (the build forbids contraction into fused multiply-adds);
// single precision enters only where a comment says so. The computations check nothing: a
// division by zero or the root of a negative number gives the IEEE default result, which the
// report prints. `check_testable` says beforehand whether the data can give a test at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace sacorr::stats {

// ---- Counts -------------------------------------------------------------------------------

// The n(n - 1)/2 pairs of n units.
constexpr std::int64_t pair_count(std::int32_t units) {
  return std::int64_t{units} * (units - 1) / 2;
}

// The position of pair (i, j), units counted from 0 and i < j, in pair order: the pairs of rows 0
// to i - 1 of the upper triangle, then j - i - 1 into row i.
constexpr std::int64_t pair_position(std::int64_t i, std::int64_t j, std::int64_t units) {
  return i * units - i * (i + 1) / 2 + (j - i - 1);
}

// Sturges' rule on the number of pairs: trunc(float(log10(float(pairs))) * 3.3f + 1.5), the
// count, the logarithm and the factor 3.3 held in single precision and the product and the sum
// formed in double, so that the count steps up at exactly the numbers of pairs where the
// single-precision rule does. Fewer than one pair gives 0 (no classes), since the logarithm has no
// value there.
std::int32_t sturges_class_count(std::int64_t pairs);

namespace detail {
// Natural logarithm of x > 0 for compile-time use: x = m * 2^e with m in [1, 2) exactly, then
// ln m = 2 atanh((m - 1) / (m + 1)) by its series; within a few units in the last place, which
// leaves the single-precision rounding of a logarithm as it would be from the library's.
constexpr double constant_log(double x) {
  int e = 0;
  for (; x >= 2.0; ++e) x /= 2.0;
  for (; x < 1.0; --e) x *= 2.0;
  const double s = (x - 1.0) / (x + 1.0);
  double power = s;
  double sum = 0.0;
  for (int k = 1; k < 64; k += 2, power *= s * s) sum += power / k;
  return 2.0 * sum + e * 0.6931471805599453;
}
}  // namespace detail

// sturges_class_count(pairs) at compile time, to size class tables for that many pairs.
constexpr std::int32_t class_capacity(std::int64_t pairs) {
  if (pairs < 1) return 0;
  const double lg =
      static_cast<float>(detail::constant_log(static_cast<float>(pairs)) / 2.302585092994046);
  return static_cast<std::int32_t>(lg * static_cast<double>(3.3f) + 1.5);
}

// ---- The route ----------------------------------------------------------------------------

// Two routes give the same correlograms and the corrected df. The matrix products follow
// Dutilleul's traces literally: O(n^3) time and n x n tables, the fastest way for small runs,
// whose every bit the program has always given. The pair passes take O(n^2) time and no table
// per pair, from the class counts of every unit; they are the only way for large runs.
enum class Route { matrix_products, pair_passes };

// The largest run the matrix products take: at 400 units their tables take some 3.5 MB and the
// products a few milliseconds; beyond, their n^3 cost grows past the pair passes' n^2.
inline constexpr std::int32_t matrix_product_route_limit = 400;

constexpr Route route_for(std::int32_t units) {
  return units > matrix_product_route_limit ? Route::pair_passes : Route::matrix_products;
}

// The largest class count of the pair passes, which count in byte-sized class numbers.
inline constexpr std::int32_t pair_pass_class_limit = 64;
// The partners' products M_kl = sum_i m_ik m_il, m_ik the partners of unit i in class k, are
// kept exactly in integers of this type. An entry reaches n (n - 1)^2: M_kk when every pair is in
// class k. 64 bits would hold it only up to 2^21 units; 128 bits up to far more than any count of
// units the engine takes.
using PartnerProduct = __int128;

// The most units the engine counts exactly: every unit's partners in a class are counted in 32
// bits, and the units themselves (Units::count). Every partners' product stays well within a
// PartnerProduct there. Both entries refuse more units before any work (check_testable says
// so), and the pair passes throw std::length_error; short of it, the memory of a run's tables is
// its limit (std::bad_alloc, which the entries tell).
inline constexpr std::int32_t unit_limit = std::numeric_limits<std::int32_t>::max();
// The figure the documentation and the messages give.
static_assert(unit_limit == 2'147'483'647);

// Every processor that this process may use (its affinity mask); never fewer than 1.
int usable_processors();

// ---- The run's data -----------------------------------------------------------------------

// The values of one column, unit by unit.
using Column = std::span<const double>;

// How the distance between two units is measured: on the plane, in the unit of the coordinates;
// or along the earth's surface, x being the longitude and y the latitude in degrees, in km.
enum class DistanceKind { planar, great_circle };

// The radius of the sphere of great-circle distances: the earth's mean radius (IUGG), in km.
inline constexpr double earth_radius_km = 6371.0088;

// The great-circle distance in km between two points given by longitude and latitude in
// degrees, by the haversine formula: the differences taken in degrees before they are turned
// into radians, so that close points keep every digit; the haversine clamped to [0, 1]; the
// angle by atan2 of its root and of the root of its complement, which stays accurate up to the
// antipodes. Within some 1e-15 of the exact distance; the same for (1, 2) and (2, 1).
double great_circle_distance(double x1, double y1, double x2, double y2);

// The units of a run: their coordinates and their variables, every column of the same length,
// and how the coordinates give distances.
struct Units {
  Column x;
  Column y;
  std::span<const Column> variables;
  DistanceKind distance = DistanceKind::planar;
  std::int32_t count() const { return static_cast<std::int32_t>(x.size()); }
};

// The class of every pair, in pair order, as a file gives it: 32-bit numbers on the matrix
// products' route (in the route's own tables), one byte each on the pair passes'. A byte keeps 0
// to 254; any other value read is kept as 255, and the first of them whole, for the message that
// refuses it (no class count reaches 255).
class PairClassTable {
 public:
  std::int64_t size() const { return pairs_; }
  void store(std::int64_t pair, std::int32_t value);
  // The class of the pair as read; for a value not kept in a byte, the value itself only for the
  // first such pair.
  std::int32_t at(std::int64_t pair) const;
  std::span<const std::int32_t> wide() const { return wide_; }
  std::span<const std::uint8_t> narrow() const { return narrow_; }

 private:
  friend class RouteTables;
  void view(std::span<std::int32_t> wide);
  void reserve_narrow(std::int64_t pairs);

  std::int64_t pairs_ = 0;
  std::span<std::int32_t> wide_;
  std::vector<std::uint8_t> narrow_;
  std::int64_t first_unkept_ = -1;
  std::int32_t unkept_value_ = 0;
};

// How the pairs are sorted into distance classes.
//  - Equal widths: `count` classes of width largest distance / count; or, with a maximum
//    distance D, of width D / count, the last limit D itself, pairs farther apart than D in no
//    class.
//  - Limits: the class upper limits given, class 1 first; they need not increase.
//  - Every pair's class given (`count` classes); `shown_limits`, when the run has them, are only
//    reported, as given.
//  - Equal frequencies: `count` classes of about equal numbers of pairs (of those within the
//    maximum distance, when there is one): with N such pairs, limit k is the pair distance of rank
//    ceil(k N / count) in increasing order (k = 1 to count - 1), the last one the largest. Pairs
//    at the distance of a limit all stay in its class; limits that coincide are one, and their
//    classes one class, so that a run may have fewer classes than asked for.
// Computed equal widths and given limits get an offset of 1e-10 (in single precision) before the
// pairs are sorted, which lets a distance that the rounding of the limits missed by a hair into
// its class; a maximum distance and the equal-frequency limits, which are distances themselves,
// do not. A pair belongs to the first class whose limit its distance does not exceed.
struct EqualWidthClasses {
  std::int32_t count;
  std::optional<double> max_distance = std::nullopt;
};
struct ClassLimits {
  std::span<const double> upper;
};
struct GivenPairClasses {
  const PairClassTable* classes;
  std::int32_t count;
  std::span<const double> shown_limits;
};
struct EqualFrequencyClasses {
  std::int32_t count;
  std::optional<double> max_distance = std::nullopt;
};
using ClassScheme =
    std::variant<EqualWidthClasses, ClassLimits, GivenPairClasses, EqualFrequencyClasses>;

// The number of classes asked for; equal frequencies may give fewer.
std::int32_t class_count(const ClassScheme& scheme);

// Told the share of the computations done so far, now and then, on the thread that called them
// (the pair passes only: the matrix products take milliseconds). After each report `stop`, when
// set, is asked whether the caller wants the run stopped: the pair passes then skip the blocks
// that no thread has begun, and throw Stopped on the calling thread once every thread is done
// with its block, leaving nothing of the run behind.
struct Progress {
  void (*report)(void* context, double done) = nullptr;
  void* context = nullptr;
  bool (*stop)(void* context) = nullptr;
};

// A run stopped at its progress sink's asking.
struct Stopped {};

// What a run asks of the engine. Moran's I coefficients given (one column of one value per class
// for each variable) are used instead of computing the correlograms. partner_products: M of the
// results on the matrix products' route too (the pair passes always give it). mean_distances:
// the mean distance of each class's pairs, which costs the pair passes every pair's distance as
// they count (and nothing when the classes of the pairs are given: there is none then).
struct Request {
  ClassScheme classes;
  std::span<const Column> given_moran;
  Progress progress;
  bool partner_products = false;
  bool mean_distances = false;
  // The most bytes the grid route may take at its peak (grid_route_bytes), which bounds how
  // many of its classes' transforms run at once (grid_class_transforms); 0 for no bound but the
  // threads. No result depends on it.
  std::size_t memory_budget = 0;
};

// The correlograms of a run and its corrected df. One entry per class, class 1 first (equal
// frequencies whose limits coincide have fewer than asked for); moran[v] is variable v's
// correlogram (v from 0). partner_products (empty on the matrix products' route
// unless the request asks for it) is M, count x count, row by row: M(k, l) = sum over units i of
// m_ik m_il, with m_ik the number of partners of unit i in class k, as exact integers.
// mean_distance (when asked, and the classes come from the distances) is each class's mean pair
// distance, not-a-number for an empty class: summed in pair order on the matrix products' route,
// by tiles on the pair passes' (on the sphere each pair's distance from its points in
// double-double, pairs/sphere_distance.h; by blocks of rows where the limits decrease), which
// agree to some 1e-15 of it.
struct Correlograms {
  std::vector<double> upper;
  std::vector<std::int64_t> card;
  std::vector<std::vector<double>> moran;
  std::vector<PartnerProduct> partner_products;
  std::vector<double> mean_distance;
  double df = 0.0;
};

#ifdef SACORR_REFERENCE_PRODUCT
inline constexpr int product_matrix_count = 5;
#else
inline constexpr int product_matrix_count = 2;
#endif

// The tables that the route of a run of n units needs, reserved for that many units and owned
// by the caller for the whole run (tests and comparisons may ask for a route other than the one
// for the number of units): on the matrix products' route the pair distances and classes
// and the products' matrices, in one block of 2 MiB pages; on the pair passes', only the classes
// of the pairs when a file gives them. `threads` is the most threads the run's computations take,
// the calling one included, 0 for every usable processor; no result depends on it. Reserving
// also starts, in the background, the threads that the route's products will use. Throws
// std::bad_alloc when the memory cannot be had.
class RouteTables {
 public:
  RouteTables(std::int32_t units, int threads, Route route);
  RouteTables(std::int32_t units, int threads) : RouteTables(units, threads, route_for(units)) {}
  RouteTables(const RouteTables&) = delete;
  RouteTables& operator=(const RouteTables&) = delete;
  ~RouteTables();

  // The bytes that the constructor asks for.
  static std::size_t bytes(std::int32_t units, Route route);
  static std::size_t bytes(std::int32_t units) { return bytes(units, route_for(units)); }
  // The bytes that room for the classes read for every pair asks for beyond them.
  static std::size_t read_classes_bytes(std::int32_t units, Route route);
  static std::size_t read_classes_bytes(std::int32_t units) {
    return read_classes_bytes(units, route_for(units));
  }

  std::int32_t units() const { return units_; }
  int threads() const { return threads_; }
  Route route() const { return route_; }
  // Room for the classes of every pair read from a file, all 0. Throws std::bad_alloc.
  PairClassTable& reserve_read_classes();
  PairClassTable& read_classes() { return read_classes_; }
  const PairClassTable& read_classes() const { return read_classes_; }

  // The matrix products' tables (empty or null on the pair passes' route): the distance of every
  // pair, its class, the products' n x n matrices (two; five in the triple-loop build, for
  // timing) and two columns of n, each column by column.
  static constexpr int matrix_count = product_matrix_count;
  std::span<double> distances() const { return distances_; }
  std::span<std::int32_t> classes() const { return classes_; }
  double* matrix(int index) const { return matrices_[static_cast<std::size_t>(index)]; }
  double* columns() const { return columns_; }

 private:
  struct Block;
  std::int32_t units_;
  int threads_;
  Route route_;
  Block* block_ = nullptr;
  std::span<double> distances_;
  std::span<std::int32_t> classes_;
  std::array<double*, matrix_count> matrices_{};
  double* columns_ = nullptr;
  PairClassTable read_classes_;
};

// The correlograms of every variable of the units (at least two) and the corrected df of
// variables 0 and 1, by the route of `tables` (chosen by route_for for the number of units when
// they were reserved). The counting (distances, classes, card and M) is done once, whatever the
// number of variables; only the Moran's I sums grow with it. The classes of a
// GivenPairClasses scheme must lie in 0 to its count; on the pair passes, the count must not
// exceed pair_pass_class_limit. Both routes give every pair the class its distance gives, great-
// circle distances included, and the same limits, equal-frequency ones too. Throws std::bad_alloc when the pair passes cannot have the
// memory of their partial sums (pair_pass_bytes).
Correlograms correlograms_and_df(const Units& units, const Request& request, RouteTables& tables);

// Each route on its own, for tests and comparisons: the same results, the pair passes' Moran's I
// sums and df added in another order, more accurately. Each variable's correlogram has the same
// bits whatever the other variables are, on either route. product_route takes at most
// matrix_product_route_limit units' tables; pair_passes at most unit_limit units (it throws
// std::length_error above), on `threads` threads.
Correlograms product_route(const Units& units, const Request& request, RouteTables& tables);
Correlograms pair_passes(const Units& units, const Request& request, int threads);

// The most bytes the pair passes take beyond the caller's tables, on `threads` threads (0: every
// usable processor), for that many variables: the units sorted into tiles, every unit's counts of
// partners in each class for each thread, and the sums of each band of tiles.
std::size_t pair_pass_bytes(std::int32_t units, std::int32_t classes, int threads = 0,
                            std::int32_t variables = 2);

// ---- The grid route -----------------------------------------------------------------------

// A regular grid of cells: the x of each column's centres, column 0 first, and the y of each
// row's, row 0 first; the cell sizes (the steps between columns and between rows); which cells
// are units (`present`, rows x columns, row by row, 1 a unit and 0 a cell left out; empty when
// every cell is one); and each variable's values, rows x columns, row by row (the values of
// cells left out are never read). The units are the present cells, row by row: unit order is
// the order in which the pair passes would take the same cells as Units.
struct Grid {
  std::span<const double> column_x;
  std::span<const double> row_y;
  double cell_width = 1.0;
  double cell_height = 1.0;
  std::span<const std::uint8_t> present;
  std::span<const Column> variables;
  std::int64_t rows() const { return static_cast<std::int64_t>(row_y.size()); }
  std::int64_t columns() const { return static_cast<std::int64_t>(column_x.size()); }
  std::int64_t cells() const { return rows() * columns(); }
  bool is_present(std::int64_t cell) const {
    return present.empty() || present[static_cast<std::size_t>(cell)] != 0;
  }
};

// Whether every difference of two columns' x (and of two rows' y) is the difference of columns
// (rows) one lag apart at the grid's start, so that the class of every pair depends only on its
// lag and the grid route gives each pair the class the pair passes give it: so on grids of
// dyadic cell sizes and origins. Otherwise the route takes each lag's distance from the lag
// times the cell size, and a pair whose distance lies within rounding of a limit may fall on the
// other side of it than on the pair passes.
bool grid_lags_exact(const Grid& grid);

// The correlograms and the corrected df of the present cells of a grid, on the plane, by fast
// Fourier transforms (O(N log N) for N cells, not O(N^2)): the same results as pair_passes on
// the same units for every class scheme but a file of pair classes (which it refuses with
// std::invalid_argument), cards, limits and partner products exactly, when grid_lags_exact; the
// Moran's I sums and df added in another order. Needs at least two variables. On `threads`
// threads (0: every usable processor); no result depends on it.
Correlograms grid_route(const Grid& grid, const Request& request, int threads);

// The number of pairs of present cells at most max_distance apart, as pairs_within counts them.
std::int64_t grid_pairs_within(const Grid& grid, double max_distance, int threads);

// The most bytes the grid route takes, on `threads` threads (0: every usable processor), for
// that many classes and variables: the larger of its two steps, the variables' transforms
// together and the classes' transforms, as many at once as the threads and the classes allow.
std::size_t grid_route_bytes(std::int64_t rows, std::int64_t columns, std::int32_t classes,
                             int threads = 0, std::int32_t variables = 2);

// How many of the classes' transforms the grid route runs at once on `threads` threads (0:
// every usable processor): as many as the threads and the classes allow, fewer when that many
// would take the route past `budget` bytes (0: no bound), and at least one.
int grid_class_transforms(std::int64_t rows, std::int64_t columns, std::int32_t classes,
                          int threads, std::int32_t variables, std::size_t budget);

// The bytes of memory that the machine has available now (what it could give without
// swapping), 0 when it does not say.
std::size_t available_memory();

// ---- The steps ----------------------------------------------------------------------------

// The distance of every pair into `distances` (pair_count(units) entries), each the root of the
// x term added to 0 and then the y term; returns the largest (not-a-number distances passed over).
double pair_distances(Column x, Column y, std::span<double> distances);
// The same for the units' kind of distance: great-circle distances by great_circle_distance.
double pair_distances(const Units& units, std::span<double> distances);

// The number of pairs at most `max_distance` apart, by passes over the pairs on `threads`
// threads (0: every usable processor): what Sturges' rule counts for classes up to a maximum
// distance. A pair whose distance is not a number is never within it. The progress sink's
// asking to stop is heard between blocks of pairs (it is told no share done): Stopped then.
std::int64_t pairs_within(const Units& units, double max_distance, int threads,
                          Progress progress = {});

// Limits of `count` equal widths from 0 to `largest`, by repeated addition of the width
// (largest / count), not k * width, so that each keeps its addition's rounding; then the offset.
std::vector<double> equal_width_limits(double largest, std::int32_t count);
// The given limits with the offset added to each.
std::vector<double> offset_limits(std::span<const double> upper);

// The class of every pair from its distance: the first class whose limit the distance does not
// exceed, 0 for none; the limits need not increase.
void classify_pairs(std::span<const double> distances, std::span<const double> upper,
                    std::span<std::int32_t> classes);

// Moran's I of `values` in classes 1 to moran.size() into moran: for each class the sum over its
// pairs, in pair order, of the products of the deviations from the mean, divided by the number of
// pairs and then by the variance (from the raw sums, divisor n). A class without pairs gives
// not-a-number.
void moran_correlogram(Column values, std::span<const std::int32_t> classes,
                       std::span<double> moran);

// Pearson's r of two variables by the one-pass raw-sum formula, unit by unit; no bound is
// imposed, so rounding may put it slightly outside [-1, 1].
double pearson_correlation(Column a, Column b);

// The rank of every value from 1, in the order of the values; tied values share the average of
// the ranks they span. Values must not be not-a-number.
std::vector<double> average_ranks(Column values);

// Spearman's rank correlation of two variables: Pearson's r of their average ranks, from exact
// sums of the ranks' deviations. Not-a-number when a value is not-a-number or a variable has one
// value at every unit.
double spearman_correlation(Column a, Column b);

// The corrected df of variables a and b of a run from its counts and their correlograms (card,
// the partners' products M, which the correlograms must hold, and moran[a], moran[b]) by the pair
// passes' formulas in double-double, O(nclass^2): each pair of many variables tested without
// another pass. On the pair passes' route, correlograms.df is this of variables 0 and 1 to the
// bit; on the matrix products' route, whose df comes from the traces of the products, the two
// agree to within pair_df_agreement of it.
double pair_degrees_of_freedom(std::int32_t units, const Correlograms& correlograms,
                               std::size_t a, std::size_t b);
// The relative difference within which the matrix products' df and the counts' df agree: both
// are Dutilleul's df, the products' traces summed in plain doubles, element by element.
inline constexpr double pair_df_agreement = 1e-9;

// Dutilleul's corrected degrees of freedom df = tr(A C1) tr(A C2) / tr(A C1 A C2) - 1, with A
// the centering matrix I - J/n and C1, C2 the autocorrelation matrices (1 on the diagonal, the
// coefficient of the pair's class elsewhere, 0 for class 0) of the two correlograms, by matrix
// products in `tables`; and the number of pairs of every class into card. Every class in
// `classes` must lie in 0 to card.size().
double corrected_degrees_of_freedom(std::span<const std::int32_t> classes, Column moran1,
                                    Column moran2, std::span<std::int64_t> card,
                                    RouteTables& tables);

// Upper-tail probability P(F(df1, df2) > f) from the finite series for integer degrees of
// freedom. Returns 1 for f below 1e-6 in single precision (9.999999974752427e-7), 0 for f at
// plus infinity whatever the degrees of freedom, and 1 for a degree of freedom of 0 or less. A
// not-a-number f runs the series and gives not-a-number.
double f_upper_tail(double f, std::int32_t df1, std::int32_t df2);

// The t-test of a coefficient x as F = x*x*df / (1 - x*x) with 1 and df degrees of freedom, its
// probability interpolated linearly between p1 at ndf = truncate_df(df) and p2 at ndf + 1 in
// 32-bit arithmetic that wraps (the largest ndf is followed by the most negative one, whose
// probability is 1).
struct CorrectedTest {
  double f;
  std::int32_t ndf;
  double p1;
  double p2;
  double prob;
};
CorrectedTest corrected_test(double x, double df);

// df truncated toward zero, or -2147483648 when it has no 32-bit integer part (not-a-number,
// infinite, or out of range); never traps.
std::int32_t truncate_df(double df);

// The exact upper-tail probability P(F(df1, df2) > f) at any positive degrees of freedom, whole
// or fractional, to full double precision down to the smallest normal double and 0 below the
// range of doubles. Not-a-number when it has no value: a degree of freedom at or below 0 or not
// finite, a negative or not-a-number f. An infinite f gives 0, f = 0 gives 1.
double exact_f_upper_tail(double f, double df1, double df2);

// The t-test of a coefficient x as F = x*x*df / (1 - x*x) on 1 and df degrees of freedom, with
// its exact probability (not-a-number where exact_f_upper_tail has none: |x| > 1 or df <= 0).
struct ExactTest {
  double df;
  double f;
  double p_value;
};
ExactTest exact_test(double x, double df);
// The same test uncorrected for autocorrelation: on units - 2 degrees of freedom, as if the units
// were independent.
ExactTest uncorrected_test(double x, std::int32_t units);
// The effective sample size of the corrected test: the number of independent units that would
// give its df, df + 2.
constexpr double effective_sample_size(double df) { return df + 2.0; }

// ---- The test of each class's Moran's I ---------------------------------------------------

// The test of one class's Moran's I against no spatial autocorrelation: its expected value
// -1/(n - 1), its variance under normality and under randomisation (Cliff and Ord), z under
// randomisation, its two-sided probability and the probability after Holm's correction over the
// variable's classes that have one. Not-a-number where the test has no value: every field for a
// class without pairs; the randomisation variance, z and the probabilities for fewer than
// minimum_randomisation_units units; a variance at or below 0, and what depends on it.
// p_sim and p_sim_holm: the permutation test's pseudo p-value and its Holm's correction over
// the classes, when the run permutes the units (permutation_p).
struct MoranTest {
  double expected;
  double variance_normal;
  double variance_randomised;
  double z;
  double p;
  double p_holm;
  double p_sim = std::numeric_limits<double>::quiet_NaN();
  double p_sim_holm = std::numeric_limits<double>::quiet_NaN();
};
inline constexpr std::size_t minimum_randomisation_units = 4;

// M(k, k) for every class k: the sum over the units of the square of their partners in the class
// (zeros when the correlograms have no partner products).
std::vector<PartnerProduct> partner_squares(const Correlograms& correlograms);

// The tests of one variable's classes from its values, its correlogram (moran, computed from
// those values), the classes' cards and their partner squares.
std::vector<MoranTest> moran_class_tests(Column values, std::span<const double> moran,
                                         std::span<const std::int64_t> card,
                                         std::span<const PartnerProduct> partner_squares);

// Holm's step-down adjustment of the probabilities that are not not-a-number (the others stay
// not-a-number): sorted p_(1) <= ... <= p_(m), adjusted p_(i) = min(1, max over j <= i of
// (m - j + 1) p_(j)).
std::vector<double> holm_adjusted(std::span<const double> p);

// ---- Permutation tests of each class's Moran's I --------------------------------------------

// SplitMix64 (Steele, Lea and Flood 2014), the generator of the permutations: a 64-bit state
// advanced by a fixed odd constant and mixed by two multiply-xorshift rounds; every platform
// gives the same numbers for a seed. below(range) maps them to [0, range) by Lemire's
// multiply-shift with rejection, each index equally likely.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  std::uint32_t below(std::uint32_t range);

 private:
  std::uint64_t state_;
};

// The seed of the permutations when the caller gives none.
inline constexpr std::uint64_t default_permutation_seed = 12345;

// `count` permutations of the units 0 to units - 1, one after the other (count x units values):
// each the Fisher-Yates shuffle of the identity, i from units - 1 down to 1 swapped with
// below(i + 1), all drawn in turn from one SplitMix64 seeded with `seed`.
std::vector<std::int32_t> unit_permutations(std::uint64_t seed, std::int32_t count,
                                            std::int32_t units);

// The two-sided pseudo p-value of an observed coefficient among its permuted values:
// min(1, 2 (k + 1) / (N + 1)), k the smaller of the numbers of permuted values at or above and
// at or below the observed one; not-a-number for an observed not-a-number or no permutation.
double permutation_p(double observed, std::span<const double> permuted);

// ---- The modified F test of a multiple correlation --------------------------------------------

// A predictor that the fit cannot take: constant, or a linear combination of the intercept and
// the predictors before it (`predictor` counted from 0).
struct DependentPredictor {
  std::size_t predictor;
  bool constant;
};

// The ordinary least-squares fit of the response on an intercept and the predictors (at least
// one), by a QR decomposition with column pivoting (Eigen's, its rank decided by Eigen's default
// threshold, each predictor centred on its mean and scaled to its largest deviation first): the
// fitted values, and their deviations from the intercept's part (the predictors' centred terms
// alone), which keep every digit of a fit that varies little around a large mean; or the first
// predictor it cannot take.
struct LeastSquaresFit {
  std::vector<double> fitted;
  std::vector<double> deviations;
};
std::variant<LeastSquaresFit, DependentPredictor> least_squares_fit(
    Column response, std::span<const Column> predictors);

// The modified F test of a multiple correlation R of a response with q predictors on the
// effective sample size n' of the response and its fitted values (the corrected df of the two
// + 2): F = (n' - q - 1) / q * R^2 / (1 - R^2) on q and n' - q - 1 degrees of freedom, with its
// exact upper tail (not-a-number where it has none, n' - q - 1 <= 0 among them).
struct MultipleTest {
  double r;
  double r_squared;
  std::int32_t predictors;
  double effective_n;
  double f;
  double df1;
  double df2;
  double p_value;
};
MultipleTest multiple_test(double r, std::int32_t predictors, double effective_n);

// ---- Whether the data can give a test -------------------------------------------------------

// Why a run's data cannot give a test: more than unit_limit units (told from their count alone,
// before any value is read), fewer than minimum_units units, a coordinate that is no
// longitude or latitude when they give great-circle distances (a longitude outside [-360, 360],
// a latitude outside [-90, 90]), a variable with one value at every unit (its Moran's I and r
// have no value), or every unit at one place (no distance), found in that order.
inline constexpr std::int32_t minimum_units = 3;
inline constexpr double largest_longitude = 360.0;
inline constexpr double largest_latitude = 90.0;
struct Untestable {
  enum class Reason { too_many_units, too_few_units, longitude_outside, latitude_outside,
                      constant_variable, one_place };
  Reason reason;
  std::size_t variable = 0;  // constant_variable: which, from 0
  std::size_t unit = 0;      // longitude_outside, latitude_outside: the first, from 0
};
std::optional<Untestable> check_testable(const Units& units);

}  // namespace sacorr::stats
