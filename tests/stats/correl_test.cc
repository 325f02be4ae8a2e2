#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

// Pearson's r of x and y placed in columns 3 and 4 of a table with spare rows; the coordinates
// and the spare rows are not-a-number, so reading them shows.
double pearson(const std::vector<double>& x, const std::vector<double>& y) {
  const auto n = static_cast<std::int32_t>(x.size());
  const std::int32_t nmax = n + 2;
  std::vector<double> data(static_cast<std::size_t>(nmax) * 4,
                           std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < x.size(); ++i) {
    data[i + 2 * static_cast<std::size_t>(nmax)] = x[i];
    data[i + 3 * static_cast<std::size_t>(nmax)] = y[i];
  }
  double r = 0.0;
  correl(n, nmax, data.data(), r);
  return r;
}

struct ExactCase {
  std::vector<double> x;
  std::vector<double> y;
  double r;
};

TEST(Correl, ExactCoefficients) {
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

TEST(Correl, DegenerateDataGiveNotANumber) {
  EXPECT_TRUE(std::isnan(pearson({5, 5, 5}, {1, 2, 3})));
  // Here Sxx rounds to a tiny negative number and the root is of a negative product.
  EXPECT_TRUE(std::isnan(pearson({0.1, 0.1, 0.1}, {1, 2, 3})));
  EXPECT_TRUE(std::isnan(pearson({2}, {3})));
}

}  // namespace
}  // namespace sacorr::stats
