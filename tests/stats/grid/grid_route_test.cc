// The grid route against the pair passes on the same cells, its exact counts against counts
// taken pair by pair, and its rules: exact lags, the schemes it refuses, threads, progress.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "stats/grid/grid_counts.h"
#include "stats/recorded_progress.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

// A seeded grid of rows x columns cells from (x0, y0), cells of width x height, a share of them
// left out at random, two variables: smooth surfaces with noise, so that the correlograms run
// from strongly positive to negative.
struct GridData {
  // Fills the same data in two forms: by cell, for the grid route, and by unit, for the pair
  // passes. Both noise values and the uniform number are drawn for every cell, kept or not, so
  // with one seed and size the surfaces are the same whatever left_out is.
  GridData(std::int64_t rows, std::int64_t columns, double width, double height, double x0,
           double y0, double left_out, unsigned seed)
      : column_x(static_cast<std::size_t>(columns)), row_y(static_cast<std::size_t>(rows)) {
    for (std::size_t c = 0; c < column_x.size(); ++c) column_x[c] = x0 + static_cast<double>(c) * width;
    for (std::size_t r = 0; r < row_y.size(); ++r) row_y[r] = y0 + static_cast<double>(r) * height;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    const auto cells = static_cast<std::size_t>(rows * columns);
    // With nothing left out the mask stays empty, which stands for a grid with every cell present;
    // the tests thus cover both the masked and the unmasked form.
    if (left_out > 0.0) present.resize(cells);
    for (std::size_t v = 0; v < 2; ++v) values[v].resize(cells);
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t c = 0; c < columns; ++c) {
        // Cells run row by row: on a grid of 40 columns, row 2, column 5 is cell 2 * 40 + 5 = 85.
        // The mask and both variables share this index.
        const auto cell = static_cast<std::size_t>(r * columns + c);
        // The surfaces follow the row and column numbers, not the coordinates, so a case's cell
        // size and origin change its distances but not its values.
        const double trend = std::sin(static_cast<double>(c) / 7.0) +
                             std::cos(static_cast<double>(r) / 11.0);
        values[0][cell] = 10.0 + 3.0 * trend + noise(rng);
        values[1][cell] = -4.0 + trend + 2.0 * std::sin(static_cast<double>(r + c) / 5.0) +
                          0.5 * noise(rng);
        // uniform draws from [0, 1), so a left_out of 0.0 keeps every cell.
        const bool in = !(uniform(rng) < left_out);
        if (!present.empty()) present[cell] = in ? 1 : 0;
        // Units are appended in cell order with the gaps closed, which keeps x, y and both
        // unit_values in step: element i of each belongs to the same cell.
        if (in) {
          x.push_back(column_x[static_cast<std::size_t>(c)]);
          y.push_back(row_y[static_cast<std::size_t>(r)]);
          for (std::size_t v = 0; v < 2; ++v) unit_values[v].push_back(values[v][cell]);
        }
      }
    }
    // Must follow the loops: unit_values grow by push_back, and a Column made earlier would not
    // stand for the finished data.
    columns_of_cells = {Column(values[0]), Column(values[1])};
    columns_of_units = {Column(unit_values[0]), Column(unit_values[1])};
  }
  // The cell size is not stored, so callers must pass the width and height given to the
  // constructor; any others would contradict the spacing of column_x and row_y.
  Grid grid(double width, double height) const {
    return {column_x, row_y, width, height, present, columns_of_cells};
  }
  Units units() const { return {x, y, columns_of_units}; }

  std::vector<double> column_x;
  std::vector<double> row_y;
  // One byte per cell, 1 for present and 0 for left out, or empty when every cell is present.
  std::vector<std::uint8_t> present;
  // Holds a value for each cell, also those left out. The cells' form hands these on together with
  // the mask, so a route that ignored the mask would give results differing from the pair passes.
  std::vector<double> values[2];
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> unit_values[2];
  std::vector<Column> columns_of_cells;
  std::vector<Column> columns_of_units;
};

struct Case {
  std::string name;
  std::int64_t rows;
  std::int64_t columns;
  double width;
  double height;
  double x0;
  double y0;
  double left_out;
  ClassScheme scheme;
};

// A failure names the case, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// At namespace scope, so that it lives as long as the cases that use it. The greatest limit, 20,
// is below the longest distance of its 40 x 17 grid (about 39.2), so some pairs fall beyond the
// last class.
const std::vector<double> unsorted_limits{3.0, 1.5, 12.0, 7.25, 20.0};

// Every origin and cell size here is a sum of a few powers of two, so the centres and their
// differences are exact doubles. A new case needs the same, since the test asserts exact lags
// before it compares anything: a width of 0.1 would fail there.
std::vector<Case> cases() {
  return {
      {"square_cells_every_cell_equal_widths", 30, 40, 1.0, 1.0, 0.5, 0.5, 0.0,
       EqualWidthClasses{12}},
      {"square_cells_left_out_equal_widths", 33, 29, 2.0, 2.0, 1024.0, -64.0, 0.3,
       EqualWidthClasses{15}},
      {"rectangular_cells_within_a_distance", 25, 31, 0.5, 0.25, 0.125, 3.0, 0.2,
       EqualWidthClasses{8, 6.0}},
      {"rectangular_cells_unsorted_limits", 40, 17, 0.25, 1.0, -8.0, 0.0, 0.4,
       ClassLimits{unsorted_limits}},
      {"equal_frequencies_every_cell", 21, 26, 1.0, 1.0, 0.0, 0.0, 0.0,
       EqualFrequencyClasses{10}},
      {"equal_frequencies_left_out_within", 27, 23, 0.5, 1.5, 2.0, 2.0, 0.35,
       EqualFrequencyClasses{9, 7.5}},
      {"the_most_classes_of_the_pair_passes", 20, 24, 1.0, 0.5, 0.0, 0.0, 0.1,
       EqualWidthClasses{pair_pass_class_limit}},
      {"one_row", 1, 450, 1.0, 1.0, 0.0, 0.0, 0.1, EqualWidthClasses{10}},
      {"large_grid_left_out", 300, 300, 1.0, 1.0, 0.5, 0.5, 0.5, EqualWidthClasses{20}},
      {"large_rectangular_cells", 120, 300, 2.0, 0.5, 0.0, 0.0, 0.0,
       EqualFrequencyClasses{15, 40.0}},
  };
}

// The bound scales with the expected value: 200 within 1e-9 allows a difference of 2e-7. An
// expected 0 demands exactly 0, and a NaN on either side fails, because the comparison is then
// false.
void expect_relatively_near(double expected, double actual, double within,
                            const std::string& what) {
  EXPECT_LE(std::fabs(actual - expected), within * std::fabs(expected))
      << what << ": " << actual << " against " << expected;
}

class GridAgainstPairs : public testing::TestWithParam<Case> {};

TEST_P(GridAgainstPairs, SameCountsAndLimitsMoransIAndDfWithinRounding) {
  const Case& c = GetParam();
  const GridData data(c.rows, c.columns, c.width, c.height, c.x0, c.y0, c.left_out, 40);
  const Grid grid = data.grid(c.width, c.height);
  // The exact comparisons of limits and counts below rest on this: where lags are inexact, a pair
  // near a class limit could fall on either side of it.
  ASSERT_TRUE(grid_lags_exact(grid));
  // The two empty members are the given coefficients and the progress sink, so both routes compute
  // the correlograms themselves and report to nobody.
  const Request request{c.scheme, {}, {}, true, true};
  const Correlograms pairs = pair_passes(data.units(), request, 4);
  const Correlograms cells = grid_route(grid, request, 4);
  // Limits, pair counts and partner products must be equal outright; only the quantities summed
  // from the variables' values or from distances get a tolerance below.
  EXPECT_EQ(cells.upper, pairs.upper);
  EXPECT_EQ(cells.card, pairs.card);
  EXPECT_EQ(cells.partner_products, pairs.partner_products);
  ASSERT_EQ(cells.moran.size(), 2u);
  for (std::size_t v = 0; v < 2; ++v) {
    ASSERT_EQ(cells.moran[v].size(), pairs.moran[v].size());
    for (std::size_t k = 0; k < pairs.moran[v].size(); ++k) {
      // A class without pairs has no coefficient. The grid route must say so with NaN, which no
      // nearness check would accept, so the class is left before those checks.
      if (pairs.card[k] == 0) {
        EXPECT_TRUE(std::isnan(cells.moran[v][k])) << "class " << k + 1;
        continue;
      }
      EXPECT_NEAR(cells.moran[v][k], pairs.moran[v][k], 1e-9)
          << "variable " << v << ", class " << k + 1;
      expect_relatively_near(pairs.mean_distance[k], cells.mean_distance[k], 1e-12,
                             "mean distance of class " + std::to_string(k + 1));
    }
  }
  expect_relatively_near(pairs.df, cells.df, 1e-9, "df");
  // The two df may differ by rounding, yet the ndf derived from them must be equal. The first
  // variable's coefficients are enough for this, and empty classes are passed over because theirs
  // are NaN.
  for (std::size_t k = 0; k < pairs.moran[0].size(); ++k) {
    if (pairs.card[k] == 0) continue;
    const CorrectedTest by_pairs = corrected_test(pairs.moran[0][k], pairs.df);
    const CorrectedTest by_cells = corrected_test(cells.moran[0][k], cells.df);
    EXPECT_EQ(by_cells.ndf, by_pairs.ndf);
  }
}

// The case names become parts of test names, so each must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Schemes, GridAgainstPairs, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& named) { return named.param.name; });

// The transforms' counts against the same counts taken pair by pair, on a grid whose cells are
// left out at random: the pairs of each lag and every unit's partners in each class. The
// transforms' bound lets them round (they are not counted pair by pair behind the scenes).
TEST(GridCounts, TransformsGiveThePairByPairCounts) {
  const GridData data(37, 52, 1.0, 1.0, 0.0, 0.0, 0.45, 7);
  const Grid grid = data.grid(1.0, 1.0);
  // One transform serves the present plane and both counts that follow, so it must be made first
  // and for this grid's own rows and columns.
  const detail::PlaneTransform transform(grid.rows(), grid.columns());
  const detail::PresentPlane present(grid, transform);
  const detail::Counts<std::int64_t> by_transforms =
      detail::lag_pair_counts(grid, transform, present, detail::Counting::by_transforms, 3);
  EXPECT_EQ(by_transforms.taken, detail::Counting::by_transforms) << "counted pair by pair";
  EXPECT_EQ(by_transforms.values,
            detail::lag_pair_counts(grid, transform, present, detail::Counting::direct, 3).values);
  const detail::LagTable lags{grid.rows(), grid.columns()};
  std::vector<std::int32_t> lag_classes(lags.size());
  // Classes by rows and columns apart, some lags in none: odd shapes of lags.
  for (std::ptrdiff_t a = 0; a < lags.rows; ++a) {
    for (std::ptrdiff_t b = 0; b < lags.columns; ++b) {
      // The formula yields 0 to 5, where 0 means no class and 1 to 5 are the classes asked for
      // below: lag (1, 4) gives 7 % 6 = 1, lag (2, 0) gives 0. Lag (0, 0), a unit with itself,
      // keeps the 0 it was made with.
      if (a + b > 0) lag_classes[lags.at(a, b)] = static_cast<std::int32_t>((a * 3 + b) % 6);
    }
  }
  const detail::Counts<std::int32_t> partners = detail::unit_partners(
      grid, transform, present, lag_classes, 5, detail::Counting::by_transforms, 3, {});
  EXPECT_EQ(partners.taken, detail::Counting::by_transforms) << "counted pair by pair";
  EXPECT_EQ(partners.values, detail::unit_partners(grid, transform, present, lag_classes, 5,
                                                   detail::Counting::direct, 3, {})
                                 .values);
}

// A grid's 64-bit counts become indices only where every value of the table they size has a
// byte offset: beyond, the table cannot be had (std::bad_alloc), never a wrapped size. A 32-bit
// build meets the limit at grids its memory could hold; a 64-bit one at these.
TEST(GridSizes, TablesBeyondTheAddressSpaceAreOutOfMemory) {
  // With a 64-bit ptrdiff_t, most / 8 is 2^60 - 1 and its table of 8-byte values takes 2^63 - 8
  // bytes, which still fits. One value more makes 2^63, one past the greatest offset. The 16-byte
  // pair meets the same edge at 2^59.
  constexpr std::int64_t most = std::numeric_limits<std::ptrdiff_t>::max();
  struct Count {
    std::int64_t count;
    std::size_t bytes_each;
    bool held;
  };
  for (const Count& c : {Count{most / 8, 8, true}, Count{most / 8 + 1, 8, false},
                         Count{most / 16, 16, true}, Count{most / 16 + 1, 16, false}}) {
    if (c.held) {
      EXPECT_EQ(detail::addressable(c.count, c.bytes_each), c.count);
    } else {
      EXPECT_THROW(detail::addressable(c.count, c.bytes_each), std::bad_alloc) << c.count;
    }
  }
  struct Plane {
    std::int64_t rows;
    std::int64_t columns;
    bool held;
  };
  // 2^31 x 2^31 cells: a plane of 2^32 x 2^32 values, whose count wraps to 0 in 64 bits.
  for (const Plane& p : {Plane{std::int64_t{1} << 40, 1, true},
                         Plane{std::int64_t{1} << 31, std::int64_t{1} << 31, false},
                         Plane{std::int64_t{1} << 40, std::int64_t{1} << 40, false}}) {
    if (p.held) {
      const detail::PlaneTransform transform(p.rows, p.columns);
      // Lags run from -(rows - 1) to rows - 1, which is 2 * rows - 1 of them. A plane with fewer
      // rows would wrap around and add the pairs of one lag to those of another.
      EXPECT_GE(transform.plane_rows(), 2 * p.rows - 1);
    } else {
      EXPECT_THROW(detail::PlaneTransform(p.rows, p.columns), std::bad_alloc)
          << p.rows << " x " << p.columns;
    }
  }
}

// Counts are whole numbers, so both ways of counting hand the same integers to the arithmetic that
// follows. That is why even df is compared with no tolerance.
TEST(GridCounts, DirectCountsGiveTheSameResultsAsTheTransforms) {
  const GridData data(19, 23, 0.5, 0.5, 0.0, 0.0, 0.25, 3);
  const Grid grid = data.grid(0.5, 0.5);
  const Request request{EqualWidthClasses{9}, {}, {}, true, false};
  const Correlograms transformed =
      detail::grid_route(grid, request, 2, detail::Counting::by_transforms);
  const Correlograms direct = detail::grid_route(grid, request, 2, detail::Counting::direct);
  EXPECT_EQ(transformed.card, direct.card);
  EXPECT_EQ(transformed.partner_products, direct.partner_products);
  EXPECT_EQ(transformed.df, direct.df);
}

TEST(GridLags, ExactWhereEveryDifferenceIsTheLagsOwn) {
  struct Centres {
    const char* name;
    double start;
    double step;
    bool exact;
  };
  // Quarters and whole numbers of this size are exact doubles, so every difference is too. 0.1 has
  // no exact double; and even with a step of 0.5, adding it to a start of 0.1 rounds differently
  // as the sum grows, so equal lags need not give equal differences.
  for (const Centres& c : {Centres{"dyadic", 0.5, 0.25, true},
                           Centres{"whole from far away", 1.0e6, 3.0, true},
                           Centres{"tenths", 0.05, 0.1, false},
                           Centres{"dyadic step from a tenth", 0.1, 0.5, false}}) {
    std::vector<double> x(60);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = c.start + static_cast<double>(i) * c.step;
    // Whole numbers, so the other axis is exact in each case and c.exact depends on x alone.
    const std::vector<double> y{0.0, 1.0, 2.0};
    const Grid grid{x, y, c.step, 1.0, {}, {}};
    EXPECT_EQ(grid_lags_exact(grid), c.exact) << c.name;
    // The same centres laid along the rows, so that a check looking only at columns would be
    // caught.
    const Grid transposed{y, x, 1.0, c.step, {}, {}};
    EXPECT_EQ(grid_lags_exact(transposed), c.exact) << c.name << ", as rows";
  }
}

// Off a dyadic grid the lags' distances come from the lag times the cell size: with limits
// between the lags' distances no pair lies within rounding of one, and the classes are the pair
// passes' still.
TEST(GridLags, InexactGridTakesTheDistancesOfItsLags) {
  const GridData data(24, 30, 0.1, 0.1, 0.05, 0.05, 0.2, 11);
  const Grid grid = data.grid(0.1, 0.1);
  // Makes sure that the comparison below runs on inexact lags; on an exact grid it would only
  // repeat the earlier tests.
  ASSERT_FALSE(grid_lags_exact(grid));
  const std::vector<double> limits{0.15, 0.33, 0.71, 1.05, 2.5};
  const Request request{ClassLimits{limits}, {}, {}, true, false};
  const Correlograms pairs = pair_passes(data.units(), request, 2);
  const Correlograms cells = grid_route(grid, request, 2);
  EXPECT_EQ(cells.card, pairs.card);
  EXPECT_EQ(cells.partner_products, pairs.partner_products);
  expect_relatively_near(pairs.df, cells.df, 1e-9, "df");
}

TEST(GridRoute, SameBitsOnAnyNumberOfThreads) {
  const GridData data(45, 38, 1.0, 1.0, 0.0, 0.0, 0.3, 5);
  const Grid grid = data.grid(1.0, 1.0);
  const Request request{EqualFrequencyClasses{12}, {}, {}, true, true};
  const Correlograms one = grid_route(grid, request, 1);
  for (const int threads : {2, 3, 7}) {
    const Correlograms more = grid_route(grid, request, threads);
    // Vectors of doubles are compared by value, under which a NaN differs from itself: this needs
    // every class to hold pairs, as equal frequencies on this many units give.
    EXPECT_EQ(more.moran, one.moran) << threads << " threads";
    EXPECT_EQ(more.partner_products, one.partner_products) << threads << " threads";
    // Compared as bits, which is stricter than ==: a zero of the other sign would fail.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(more.df), std::bit_cast<std::uint64_t>(one.df))
        << threads << " threads";
  }
}

TEST(GridRoute, SameBitsWhateverTheMemoryBudget) {
  // A budget below one class transform's still runs one at a time, with the same results.
  const GridData data(41, 36, 1.0, 1.0, 0.0, 0.0, 0.2, 6);
  const Grid grid = data.grid(1.0, 1.0);
  Request request{EqualWidthClasses{9}, {}, {}, true, true};
  const Correlograms unbounded = grid_route(grid, request, 7);
  // The second budget is exactly what three class transforms at once need, fewer than the seven
  // threads asked for, so the budget and not the thread count sets the limit.
  for (const std::size_t budget : {std::size_t{1}, grid_route_bytes(41, 36, 9, 3)}) {
    request.memory_budget = budget;
    const Correlograms bounded = grid_route(grid, request, 7);
    EXPECT_EQ(bounded.moran, unbounded.moran) << budget << " bytes";
    EXPECT_EQ(bounded.partner_products, unbounded.partner_products) << budget << " bytes";
    EXPECT_EQ(std::bit_cast<std::uint64_t>(bounded.df), std::bit_cast<std::uint64_t>(unbounded.df))
        << budget << " bytes";
  }
}

TEST(GridRoute, TheMemoryBudgetBoundsTheClassTransformsAtOnce) {
  // 5,000 x 5,000 cells, 49 classes, 15 threads: each transform at once costs a plane and a
  // spectrum more, and the most that fit the budget run, never fewer than one nor more than the
  // threads or the classes.
  const std::size_t one = grid_route_bytes(5000, 5000, 49, 1);
  const std::size_t two = grid_route_bytes(5000, 5000, 49, 2);
  // The cost of one more transform at a time, taken as a difference so that the test need not know
  // the size of a plane or a spectrum. The check with five then shows that the cost grows in equal
  // steps.
  const std::size_t each = two - one;
  EXPECT_GT(each, std::size_t{0});
  EXPECT_EQ(grid_route_bytes(5000, 5000, 49, 5), one + 4 * each);
  struct Budgeted {
    std::size_t budget;
    int threads;
    std::int32_t classes;
    int at_once;
  };
  // A budget of 0 means no limit, so the 15 threads decide. one + 3 * each pays for 1 + 3 = 4
  // transforms, and a byte less for only 3. one + 20 * each would pay for 21, but 15 threads or 6
  // classes cap it; in the last row 2 threads cap the 4 that are paid for.
  const Budgeted cases[] = {
      {0, 15, 49, 15},        {one + 3 * each, 15, 49, 4}, {one + 3 * each - 1, 15, 49, 3},
      {1, 15, 49, 1},         {one + 20 * each, 15, 49, 15}, {one + 20 * each, 15, 6, 6},
      {one + 3 * each, 2, 49, 2},
  };
  for (const Budgeted& c : cases) {
    EXPECT_EQ(grid_class_transforms(5000, 5000, c.classes, c.threads, 2, c.budget), c.at_once)
        << c.budget << " bytes, " << c.threads << " threads, " << c.classes << " classes";
  }
}

TEST(GridRoute, GivenCoefficientsReplaceTheCorrelograms) {
  const GridData data(22, 25, 1.0, 1.0, 0.0, 0.0, 0.2, 9);
  const std::vector<double> first{0.6, 0.3, 0.1, -0.05, -0.2, 0.0};
  const std::vector<double> second{0.5, 0.2, 0.0, -0.1, -0.1, 0.05};
  const std::vector<Column> given{Column(first), Column(second)};
  // Each given column holds six coefficients, one for each of the six classes, and there is one
  // column per variable.
  const Request request{EqualWidthClasses{6}, given, {}, true, false};
  const Correlograms pairs = pair_passes(data.units(), request, 2);
  const Correlograms cells = grid_route(data.grid(1.0, 1.0), request, 2);
  // Equal outright, as both routes hand back the given coefficients. With the same coefficients on
  // both sides, df also gets a tighter bound than where each route computes its own.
  EXPECT_EQ(cells.moran, pairs.moran);
  expect_relatively_near(pairs.df, cells.df, 1e-12, "df");
}

// The grid route gives one class to all pairs of a lag, which a table with a class for each pair
// need not respect. The table is left as constructed: the scheme alone must bring the refusal.
TEST(GridRoute, RefusesClassesReadForEveryPair) {
  const GridData data(5, 5, 1.0, 1.0, 0.0, 0.0, 0.0, 1);
  PairClassTable table;
  const Request request{GivenPairClasses{&table, 3, {}}, {}, {}, true, false};
  EXPECT_THROW(grid_route(data.grid(1.0, 1.0), request, 1), std::invalid_argument);
}

TEST(GridRoute, PairsWithinADistanceAsThePairPassesCountThem) {
  const GridData data(31, 28, 0.5, 2.0, 0.0, 0.0, 0.3, 13);
  // The distances sit on the edges: 0.0 is below every lag, 0.5 is one column, 2.0 is both one row
  // and four columns, and 2.0615528128088303 is the diagonal lag, the root of 0.5^2 + 2^2. 1e9
  // takes in every pair.
  for (const double within : {0.0, 0.5, 2.0, 2.0615528128088303, 7.3, 1e9}) {
    EXPECT_EQ(grid_pairs_within(data.grid(0.5, 2.0), within, 3),
              pairs_within(data.units(), within, 3))
        << "within " << within;
  }
}

struct StopAtOnce {
  checks::Fractions fractions;
  // Answers yes the first time it is asked and ignores its argument; being static, it can be set
  // as the stop function without an object.
  static bool stop(void*) { return true; }
};

TEST(GridRoute, ProgressReportsTheClassesAndStopsWhenAsked) {
  const GridData data(40, 40, 1.0, 1.0, 0.0, 0.0, 0.0, 2);
  checks::Fractions fractions;
  const Request request{EqualWidthClasses{10}, {}, fractions.sink(), true, false};
  grid_route(data.grid(1.0, 1.0), request, 1);
  // One report for each of the ten classes. Asserted before back() is called, which needs a vector
  // that is not empty.
  ASSERT_EQ(fractions.seen.size(), 10u);
  EXPECT_EQ(fractions.seen.back(), 1.0);
  for (std::size_t i = 1; i < fractions.seen.size(); ++i) {
    EXPECT_GT(fractions.seen[i], fractions.seen[i - 1]);
  }
  checks::Fractions stopped;
  // Takes the recording sink and changes only its stop function, so fractions are still recorded
  // up to the stop.
  Progress asking = stopped.sink();
  asking.stop = &StopAtOnce::stop;
  const Request stopping{EqualWidthClasses{10}, {}, asking, true, false};
  EXPECT_THROW(grid_route(data.grid(1.0, 1.0), stopping, 1), Stopped);
  // The first class is reported before the stop takes effect, and nothing is reported after it.
  EXPECT_EQ(stopped.seen.size(), 1u);
}

}  // namespace
}  // namespace sacorr::stats
