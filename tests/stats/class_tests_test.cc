// The test of each class's Moran's I: its moments against every permutation of a small data
// set, its figures against spdep's moran.test on three data sets (tests/stats/fixtures, with the
// R commands that made them), the values it has none for, and Holm's adjustment.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();
// The root comes from a macro set at build time and is joined to a literal, so the fixtures are
// found whatever directory the test runs in.
const std::string fixtures = std::string(SACORR_SOURCE_DIR) + "/tests/stats/fixtures/";

// The units of a data file: records of x, y, variable 1, variable 2.
struct DataSet {
  std::vector<double> x, y, v1, v2;
  std::array<Column, 2> variables{};
  explicit DataSet(const std::string& path) {
    // A file that can't be opened records a failure and leaves a data set of no units, because
    // EXPECT_TRUE lets the constructor go on.
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    // Reading stops at the first record without four numbers, and nothing of that record is
    // stored, so the four vectors keep the same length.
    for (double a, b, c, d; in >> a >> b >> c >> d;) {
      x.push_back(a), y.push_back(b), v1.push_back(c), v2.push_back(d);
    }
    // The columns are taken after the loop, when the vectors have stopped growing, so that they
    // cover every record read.
    variables = {Column(v1), Column(v2)};
  }
  Units units() const { return {x, y, variables}; }
};

// Keeps the limits in file order and stops at the first word that isn't a number. A file that
// can't be opened gives an empty vector.
std::vector<double> read_limits(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> limits;
  for (double limit; in >> limit;) limits.push_back(limit);
  return limits;
}

// Both variables' tests by the given route.
struct ClassTests {
  Correlograms correlograms;
  std::array<std::vector<MoranTest>, 2> tests;
};

ClassTests class_tests(const DataSet& data, const ClassScheme& scheme, Route route) {
  const Units units = data.units();
  Request request{scheme, {}, {}};
  // This has to be set before the route runs, because partner_squares works from the correlograms
  // that the route returns.
  request.partner_products = true;
  RouteTables tables(units.count(), 2, route);
  ClassTests out{route == Route::matrix_products ? product_route(units, request, tables)
                                                 : pair_passes(units, request, 2),
                 {}};
  // These figures depend on which pairs a class holds and not on the values, so one vector serves
  // both variables.
  const std::vector<PartnerProduct> squares = partner_squares(out.correlograms);
  for (std::size_t v = 0; v < 2; ++v) {
    out.tests[v] = moran_class_tests(units.variables[v], out.correlograms.moran[v],
                                     out.correlograms.card, squares);
  }
  return out;
}

// One row of spdep's figures.
struct SpdepRow {
  std::string data;
  // Both count from 1 in the file; the comparison subtracts 1 to index the vectors.
  std::size_t variable, klass;
  std::int64_t card;
  // The figures ending in _normal use the variance under normality; z, p and p_holm go with the
  // randomisation variance.
  double moran, expected, variance_normal, z_normal, p_normal, variance_randomised, z, p, p_holm;
};

std::vector<SpdepRow> spdep_rows() {
  std::ifstream in(fixtures + "spdep_moran.csv");
  EXPECT_TRUE(in) << "cannot read spdep_moran.csv";
  std::string line;
  // The first line holds the column names and is dropped.
  std::getline(in, line);
  std::vector<SpdepRow> rows;
  while (std::getline(in, line)) {
    // With blanks for commas, the stream operators can split the line. An empty field would vanish
    // and shift the later ones left, so the last extraction would fail and the check below would
    // report the row.
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    SpdepRow r;
    fields >> r.data >> r.variable >> r.klass >> r.card >> r.moran >> r.expected >>
        r.variance_normal >> r.z_normal >> r.p_normal >> r.variance_randomised >> r.z >> r.p >>
        r.p_holm;
    EXPECT_TRUE(fields) << line;
    rows.push_back(r);
  }
  return rows;
}

::testing::AssertionResult close(double got, double expected, double relative) {
  // The tolerance scales with the expected figure, so an expected 0 demands exact equality.
  // Not-a-number on either side makes the comparison false and counts as a mismatch.
  if (std::fabs(got - expected) <= relative * std::fabs(expected)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << got << " against " << expected;
}

TEST(MoranClassTests, MatchSpdepOnThreeDataSetsByBothRoutes) {
  const DataSet sites(std::string(SACORR_SOURCE_DIR) + "/examples/sites.txt");
  const DataSet clustered(fixtures + "clustered.txt");
  const DataSet skewed(fixtures + "skewed.txt");
  const std::vector<double> skewed_limits = read_limits(fixtures + "skewed_limits.txt");
  // Gives a data set the class count that follows from its number of pairs, as the two equal-width
  // runs need. The skewed set takes its limits from a file instead.
  auto sturges = [](const DataSet& d) {
    return EqualWidthClasses{sturges_class_count(pair_count(static_cast<std::int32_t>(d.x.size())))};
  };
  // The keys must equal the first field of the fixture rows, since rows are picked by that name.
  // The entries hold pointers, so the three data sets above must outlive the map.
  const std::map<std::string, std::pair<const DataSet*, ClassScheme>> runs{
      {"sites", {&sites, sturges(sites)}},
      {"clustered", {&clustered, sturges(clustered)}},
      {"skewed", {&skewed, ClassLimits{skewed_limits}}}};
  const std::vector<SpdepRow> rows = spdep_rows();
  std::map<std::string, int> compared;
  for (const Route route : {Route::matrix_products, Route::pair_passes}) {
    for (const auto& [name, run] : runs) {
      const ClassTests got = class_tests(*run.first, run.second, route);
      for (const SpdepRow& r : rows) {
        if (r.data != name) continue;
        ++compared[name];
        const std::size_t k = r.klass - 1;
        const MoranTest& t = got.tests[r.variable - 1][k];
        SCOPED_TRACE(name + " variable " + std::to_string(r.variable) + " class " +
                     std::to_string(r.klass) +
                     (route == Route::pair_passes ? " (pair passes)" : " (matrix products)"));
        // A different pair count means a different class, and then no other figure is comparable,
        // so the test stops here.
        ASSERT_EQ(got.correlograms.card[k], r.card);
        EXPECT_TRUE(close(got.correlograms.moran[r.variable - 1][k], r.moran, 1e-12));
        EXPECT_TRUE(close(t.expected, r.expected, 1e-15));
        EXPECT_TRUE(close(t.variance_normal, r.variance_normal, 1e-12));
        EXPECT_TRUE(close(t.variance_randomised, r.variance_randomised, 1e-12));
        EXPECT_TRUE(close(t.z, r.z, 1e-10));
        EXPECT_TRUE(close(t.p, r.p, 1e-10));
        EXPECT_TRUE(close(t.p_holm, r.p_holm, 1e-10));
        // The z of MoranTest rests on the randomisation variance, so the one under normality is
        // formed here from the tested moments.
        const double z_normal = (got.correlograms.moran[r.variable - 1][k] - t.expected) /
                                std::sqrt(t.variance_normal);
        EXPECT_TRUE(close(z_normal, r.z_normal, 1e-10));
        // erfc(|z| / sqrt 2) is the two-sided tail of the standard normal; z = 1.96 gives about
        // 0.05.
        EXPECT_TRUE(close(std::erfc(std::fabs(z_normal) / std::sqrt(2.0)), r.p_normal, 1e-10));
      }
    }
  }
  // Every class of each data set has pairs, so each has twice its class count of rows.
  EXPECT_EQ(compared["sites"], 2 * 2 * 12);
  // Two routes times two variables times 13 classes make 52 comparisons. The count also catches a
  // name missing from the fixture rows, for which the loop above would compare nothing and pass.
  EXPECT_EQ(compared["clustered"], 2 * 2 * 13);
  EXPECT_EQ(compared["skewed"], 2 * 2 * 6);
}

// Moran's I of values over the pairs marked in `in_class` (pair order), from its definition.
long double moran_of(const std::vector<double>& values, const std::vector<bool>& in_class) {
  // in_class needs n(n - 1)/2 entries with at least one set; with none set the result is 0/0,
  // not-a-number.
  const std::size_t n = values.size();
  long double mean = 0;
  for (double v : values) mean += v;
  mean /= static_cast<long double>(n);
  long double products = 0, squares = 0, pairs = 0;
  std::size_t p = 0;
  for (std::size_t i = 0; i < n; ++i) {
    squares += (values[i] - mean) * (values[i] - mean);
    for (std::size_t j = i + 1; j < n; ++j, ++p) {
      // The loop header advances p even on a skipped pair, which keeps p in step with (i, j).
      if (!in_class[p]) continue;
      products += (values[i] - mean) * (values[j] - mean);
      pairs += 1;
    }
  }
  // The mean product over the class's pairs, each counted once, divided by the variance with
  // divisor n.
  return products / pairs / (squares / static_cast<long double>(n));
}

TEST(MoranClassTests, RandomisationMomentsAreThoseOfEveryPermutation) {
  // Seven units, a class of 8 of their 21 pairs; the values have ties and a long tail.
  const std::vector<double> values{3.0, -1.5, 2.0, 2.0, 11.0, 0.25, -4.0};
  // Seven units give 6 + 5 + 4 + 3 + 2 + 1 = 21 flags. The first six are the pairs of the first
  // unit, of which it shares the class with the second and the fifth.
  const std::vector<bool> in_class{1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0,
                                   1, 0, 1, 0, 0, 1, 0, 0, 1};
  std::int64_t card = 0;
  std::vector<std::int64_t> partners(values.size());
  std::size_t p = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = i + 1; j < values.size(); ++j, ++p) {
      if (in_class[p]) ++card, ++partners[i], ++partners[j];
    }
  }
  std::int64_t squares = 0;
  // The partner counts are 2, 3, 3, 2, 2, 1 and 3. They add up to 16, twice the 8 pairs, and their
  // squares add up to 40.
  for (std::int64_t m : partners) squares += m * m;
  std::vector<double> permuted = values;
  // next_permutation ends at the last arrangement in sorted order, so starting from anything but
  // the first would miss some. The tied 2.0s leave 7!/2 = 2520 distinct arrangements, each
  // standing for two permutations, so the averages equal those over all 5040.
  std::sort(permuted.begin(), permuted.end());
  long double sum = 0, sum_of_squares = 0, count = 0;
  do {
    const long double i = moran_of(permuted, in_class);
    sum += i, sum_of_squares += i * i, count += 1;
  } while (std::next_permutation(permuted.begin(), permuted.end()));
  const long double mean = sum / count;
  // The divisor is the full count, not one less, because this is the whole distribution and not a
  // sample of it.
  const long double variance = sum_of_squares / count - mean * mean;
  const double moran = static_cast<double>(moran_of(values, in_class));
  const std::vector<MoranTest> tests = moran_class_tests(
      values, std::vector<double>{moran}, std::vector<std::int64_t>{card},
      std::vector<PartnerProduct>{squares});
  EXPECT_TRUE(close(tests[0].expected, static_cast<double>(mean), 1e-13));
  EXPECT_TRUE(close(tests[0].variance_randomised, static_cast<double>(variance), 1e-12));
  EXPECT_TRUE(close(tests[0].z, (moran - tests[0].expected) / std::sqrt(static_cast<double>(variance)),
                    1e-12));
}

bool none(double value) { return std::isnan(value); }

TEST(MoranClassTests, NoValueWhereTheTestHasNone) {
  // The partner figures passed below follow from the pairs: in class 1 each of five units has 4
  // partners, so 5 * 16 = 80. In class 3 two pairs without a common unit give four units one
  // partner each, so 4.
  const std::vector<double> five{1.0, 4.0, 2.0, 8.0, 5.0};
  // Class 1: every pair of five units, whose I is -1/4 under every permutation: no variance.
  // Class 2: empty. Class 3: two pairs, a test with values.
  const std::vector<MoranTest> tests =
      moran_class_tests(five, std::vector<double>{-0.25, no_value, 0.3},
                        std::vector<std::int64_t>{10, 0, 2}, std::vector<PartnerProduct>{80, 0, 4});
  // The expectation -1/(n - 1) needs no variance, so it stays where the variances have no value.
  // In the empty class even the expectation has none.
  EXPECT_EQ(tests[0].expected, -0.25);
  EXPECT_TRUE(none(tests[0].variance_normal));
  EXPECT_TRUE(none(tests[0].variance_randomised));
  EXPECT_TRUE(none(tests[0].z) && none(tests[0].p) && none(tests[0].p_holm));
  for (double value : {tests[1].expected, tests[1].variance_normal, tests[1].variance_randomised,
                       tests[1].z, tests[1].p, tests[1].p_holm}) {
    EXPECT_TRUE(none(value));
  }
  EXPECT_GT(tests[2].variance_randomised, 0.0);
  // Holm over the one class with a probability leaves it as it is.
  EXPECT_EQ(tests[2].p_holm, tests[2].p);

  // Three units: the randomisation variance needs four.
  const std::vector<MoranTest> three = moran_class_tests(
      std::vector<double>{1.0, 2.0, 4.0}, std::vector<double>{-0.5}, std::vector<std::int64_t>{1},
      std::vector<PartnerProduct>{2});
  // The divisor of the randomisation variance contains (n - 1)(n - 2)(n - 3), which is 0 for three
  // units. The variance under normality lacks that factor and keeps its value, while z and p go
  // with the randomisation one.
  EXPECT_EQ(three[0].expected, -0.5);
  EXPECT_GT(three[0].variance_normal, 0.0);
  EXPECT_TRUE(none(three[0].variance_randomised) && none(three[0].z) && none(three[0].p));
}

TEST(HolmAdjusted, StepsDownOverTheProbabilitiesThatExist) {
  struct Case {
    std::vector<double> p;
    std::vector<double> adjusted;
  };
  // In the first case four probabilities exist. In rising order 0.005 * 4 = 0.02, 0.01 * 3 = 0.03,
  // 0.03 * 2 = 0.06 and 0.04 * 1 = 0.04, which is raised to the 0.06 before it. In the second, 0.6
  // * 2 = 1.2 is cut to 1 and 0.7 is raised to that.
  const std::vector<Case> cases{
      {{0.01, 0.04, 0.03, no_value, 0.005}, {0.03, 0.06, 0.06, no_value, 0.02}},
      {{0.6, 0.7}, {1.0, 1.0}},
      {{0.02, 0.02, 0.5}, {0.06, 0.06, 0.5}},
      {{no_value, no_value}, {no_value, no_value}},
      {{0.2}, {0.2}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = holm_adjusted(c.p);
    // The sizes must agree before the loop indexes both vectors.
    ASSERT_EQ(got.size(), c.adjusted.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      // Not-a-number equals nothing, itself included, so it needs its own check.
      if (std::isnan(c.adjusted[k])) {
        EXPECT_TRUE(std::isnan(got[k])) << "p " << k;
      } else {
        EXPECT_DOUBLE_EQ(got[k], c.adjusted[k]) << "p " << k;
      }
    }
  }
}

}  // namespace
}  // namespace sacorr::stats
