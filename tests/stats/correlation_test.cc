#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

double pearson(const std::vector<double>& x, const std::vector<double>& y) {
  return pearson_correlation(x, y);
}

struct ExactCase {
  std::vector<double> x;
  std::vector<double> y;
  double r;
};

TEST(PearsonCorrelation, ExactCoefficients) {
  const std::vector<ExactCase> cases{
      {{1, 2, 3}, {2, 4, 6}, 1.0},
      {{1, 2, 3}, {6, 4, 2}, -1.0},
      {{1, 2, 3, 4}, {2, 1, 4, 3}, 0.6},
      {{1, 2, 3, 4}, {1, 3, 2, 4}, 0.8},
      // The raw sums round Sxx, Syy and Sxy to 0.019999999999999976, 0.020000000000000018 and
      // -0.020000000000000004: below -1, and kept there. Deviations from the means, or a bound,
      // would give -1.
      {{0.1, 0.2, 0.3}, {0.3, 0.2, 0.1}, -1.0000000000000004},
  };
  for (const ExactCase& c : cases) EXPECT_EQ(pearson(c.x, c.y), c.r) << "r = " << c.r;
}

TEST(PearsonCorrelation, DegenerateDataGiveNotANumber) {
  EXPECT_TRUE(std::isnan(pearson({5, 5, 5}, {1, 2, 3})));
  // Here Sxx rounds to a tiny negative number and the root is of a negative product.
  EXPECT_TRUE(std::isnan(pearson({0.1, 0.1, 0.1}, {1, 2, 3})));
  EXPECT_TRUE(std::isnan(pearson({2}, {3})));
}

}  // namespace
}  // namespace sacorr::stats
