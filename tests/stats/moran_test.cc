#include <cmath>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

constexpr std::int32_t ncmax = 6;
constexpr double spare = -7.0;

// One call of moran_correlogram into column ivar of a fresh table of two columns whose other
// entries are sentinels.
struct Correlogram {
  std::vector<double> moran = std::vector<double>(ncmax * 2, spare);

  void compute(const std::vector<double>& values, std::int32_t ivar, std::int32_t nclass,
               const std::vector<std::int32_t>& dclass) {
    const auto column = static_cast<std::size_t>((ivar - 1) * ncmax);
    moran_correlogram(values, dclass,
                      std::span(moran).subspan(column, static_cast<std::size_t>(nclass)));
  }
  double at(std::int32_t k, std::int32_t ivar) const {
    return moran[static_cast<std::size_t>((k - 1) + (ivar - 1) * ncmax)];
  }
};

// Five units on a line at x = 0 to 4 with four classes of width 1.
const std::vector<std::int32_t> line_classes{1, 2, 3, 4, 1, 2, 3, 1, 2, 1};

struct LineCase {
  std::vector<double> values;
  std::vector<double> expected;
};

TEST(MoranCorrelogram, FiveUnitsOnALine) {
  const std::vector<LineCase> cases{
      {{1, 2, 3, 4, 5}, {0.5, -0.1666666667, -1, -2}},
      {{2, 4, 1, 5, 3}, {-0.875, 0.6666666667, -0.5, 0}},
      {{1, -1, 1, -1, 1}, {-1, 0.9444444444, -1, 0.6666666667}},
  };
  for (const LineCase& c : cases) {
    Correlogram g;
    g.compute(c.values, 1, 4, line_classes);
    for (std::int32_t k = 1; k <= 4; ++k) {
      EXPECT_NEAR(g.at(k, 1), c.expected[static_cast<std::size_t>(k - 1)], 5e-11)
          << "values from " << c.values[0] << ", class " << k;
    }
  }
}

TEST(MoranCorrelogram, ClassesWithoutPairsAreNotANumber) {
  Correlogram g;
  g.compute({1, 2, 3, 4}, 1, 4, {3, 3, 4, 4, 3, 3});
  EXPECT_TRUE(std::isnan(g.at(1, 1)));
  EXPECT_TRUE(std::isnan(g.at(2, 1)));
  EXPECT_EQ(g.at(3, 1), 0.0);
  EXPECT_EQ(g.at(4, 1), -1.0);
}

TEST(MoranCorrelogram, ConstantVariableGivesNotANumberEverywhere) {
  Correlogram g;
  g.compute({5, 5, 5, 5, 5}, 1, 4, line_classes);
  for (std::int32_t k = 1; k <= 4; ++k) EXPECT_TRUE(std::isnan(g.at(k, 1))) << k;
}

TEST(MoranCorrelogram, WritesOnlyItsColumnAndClasses) {
  Correlogram g;
  g.compute({1, 2, 3, 4, 5}, 2, 3, line_classes);
  for (std::int32_t k = 1; k <= ncmax; ++k) EXPECT_EQ(g.at(k, 1), spare) << k;
  EXPECT_EQ(g.at(1, 2), 0.5);
  EXPECT_EQ(g.at(3, 2), -1.0);
  for (std::int32_t k = 4; k <= ncmax; ++k) EXPECT_EQ(g.at(k, 2), spare) << k;
  g.compute({2, 4, 1, 5, 3}, 1, 0, line_classes);
  for (std::int32_t k = 1; k <= ncmax; ++k) EXPECT_EQ(g.at(k, 1), spare) << k;
}

TEST(MoranCorrelogram, PairsOfClassZeroOrAboveTheCountTakePartInNoClass) {
  // The line's classes 3 and 4 folded away: only classes 1 and 2 remain as they were.
  Correlogram g;
  g.compute({1, 2, 3, 4, 5}, 1, 2, {1, 2, 0, 7, 1, 2, 0, 1, 2, 1});
  EXPECT_EQ(g.at(1, 1), 0.5);
  EXPECT_NEAR(g.at(2, 1), -0.1666666667, 5e-11);
}

TEST(MoranCorrelogram, ClassSumsFollowThePairOrder) {
  // Mean 0; class 1 holds the pairs (1,2), (1,3) and (5,6), with products 1e18, -1e18 and -1.
  // In pair order the two large ones cancel first and the -1 stays: S = -1, W = 3. The sum of
  // squares loses the 2 of the small units: 4e18. Any order that adds -1 to one of the large
  // products first loses it and gives 0.
  std::vector<std::int32_t> dclass(15, 0);
  dclass[0] = dclass[1] = dclass[14] = 1;
  Correlogram g;
  g.compute({1e9, 1e9, -1e9, -1e9, 1, -1}, 1, 1, dclass);
  EXPECT_EQ(g.at(1, 1), (-1.0 / 3.0) / (4e18 / 6.0));
  EXPECT_LT(g.at(1, 1), 0.0);
}

// Moran's I straight from its definition, in long double: the mean cross-product of the
// deviations over the class, divided by the mean squared deviation.
struct Reference {
  long double coefficient;
  long double scale;  // the same with absolute cross-products: the size of rounding errors
};

Reference moran_from_deviations(const std::vector<double>& x,
                                const std::vector<std::int32_t>& dclass, std::int32_t k) {
  const std::size_t n = x.size();
  long double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<long double>(n);
  long double squares = 0;
  for (double v : x) squares += (v - mean) * (v - mean);
  const long double variance = squares / static_cast<long double>(n);
  long double cross = 0;
  long double absolute = 0;
  long double pairs = 0;
  std::size_t p = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j, ++p) {
      if (dclass[p] != k) continue;
      const long double product = (x[i] - mean) * (x[j] - mean);
      cross += product;
      absolute += std::fabs(product);
      pairs += 1;
    }
  }
  return {cross / pairs / variance, absolute / pairs / variance};
}

TEST(MoranCorrelogram, AgreesWithTheDefinitionOnRandomData) {
  for (const unsigned seed : {11U, 29U, 47U}) {
    std::mt19937 generator(seed);
    const auto n = static_cast<std::int32_t>(20 + seed);
    std::uniform_real_distribution<double> value(-3.0, 12.0);
    std::uniform_int_distribution<std::int32_t> pair_class(0, 5);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) v = value(generator);
    std::vector<std::int32_t> dclass(static_cast<std::size_t>(n * (n - 1) / 2));
    for (std::int32_t& k : dclass) k = pair_class(generator);
    Correlogram g;
    g.compute(x, 1, 5, dclass);
    for (std::int32_t k = 1; k <= 5; ++k) {
      const Reference ref = moran_from_deviations(x, dclass, k);
      EXPECT_NEAR(g.at(k, 1), static_cast<double>(ref.coefficient),
                  1e-12 * static_cast<double>(ref.scale))
          << "seed " << seed << ", class " << k;
    }
  }
}

// More classes than one walk over the pairs takes: each coefficient must be, to the bit, what
// the class gives when it is the only one (its pairs class 1, all others 0), and agree with the
// definition.
TEST(MoranCorrelogram, EachOfManyClassesIsThatClassAlone) {
  constexpr std::int32_t nclass = 150;
  std::mt19937 generator(5);
  std::uniform_real_distribution<double> value(-3.0, 12.0);
  std::uniform_int_distribution<std::int32_t> pair_class(-2, nclass + 2);
  std::vector<double> x(60);
  for (double& v : x) v = value(generator);
  std::vector<std::int32_t> dclass(x.size() * (x.size() - 1) / 2);
  for (std::int32_t& k : dclass) k = pair_class(generator);
  std::vector<double> moran(nclass * 2, spare);
  moran_correlogram(x, dclass, std::span(moran).subspan(nclass, nclass));
  for (std::int32_t k = 1; k <= nclass; ++k) {
    std::vector<std::int32_t> alone(dclass.size());
    for (std::size_t p = 0; p < dclass.size(); ++p) alone[p] = dclass[p] == k ? 1 : 0;
    Correlogram single;
    single.compute(x, 1, 1, alone);
    const double got = moran[static_cast<std::size_t>(k - 1 + nclass)];
    const double expected = single.at(1, 1);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
        << "class " << k << ": " << got << " against " << expected;
    const Reference ref = moran_from_deviations(x, dclass, k);
    EXPECT_NEAR(got, static_cast<double>(ref.coefficient), 1e-12 * static_cast<double>(ref.scale))
        << "class " << k;
    EXPECT_EQ(moran[static_cast<std::size_t>(k - 1)], spare);
  }
}

}  // namespace
}  // namespace sacorr::stats
