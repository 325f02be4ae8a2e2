// Spearman's coefficient: ranks with ties, against the formula for untied ranks, R's figure with
// ties, and its invariance under increasing transformations.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

// Sorted, the two zeros take places 1 and 2 and so rank 1.5 each; the two ones take 3 and 4 (3.5),
// and the three fives 9, 10 and 11 (10). Ranks come back in the order of the input, not sorted.
// -0.0 and 0.0 compare equal, so they must tie although their bits differ.
TEST(AverageRanks, TiesShareTheMeanOfTheirPlaces) {
  const std::vector<double> values{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, -0.0, 0.0};
  const std::vector<double> expected{6.5, 3.5, 8, 3.5, 10, 13, 5, 12, 10, 6.5, 10, 1.5, 1.5};
  EXPECT_EQ(average_ranks(values), expected);
  EXPECT_TRUE(average_ranks(std::vector<double>{}).empty());
}

TEST(SpearmanCorrelation, WithoutTiesEqualsTheSquaredRankDifferences) {
  // 1 - 6 sum d^2 / (n (n^2 - 1)) holds for untied ranks only.
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  for (const std::size_t n : {3U, 10U, 401U, 5000U}) {
    std::vector<double> a(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = normal(random);
      // Part of a goes into b, so the coefficient is clearly above 0 for the larger sizes instead
      // of hovering around it.
      b[i] = 0.4 * a[i] + normal(random);
    }
    const std::vector<double> ra = average_ranks(a);
    const std::vector<double> rb = average_ranks(b);
    // Summed in long double, so that rounding in the reference adds as little as possible to the
    // difference checked below.
    long double d2 = 0;
    for (std::size_t i = 0; i < n; ++i) d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    const long double size = static_cast<long double>(n);
    const auto expected = static_cast<double>(1 - 6 * d2 / (size * (size * size - 1)));
    // The tolerance is absolute: doubles just below 1 lie about 1.1e-16 apart, so only a few last
    // places are allowed.
    EXPECT_NEAR(spearman_correlation(a, b), expected, 4e-16) << n << " units";
  }
}

TEST(SpearmanCorrelation, TiesAsRGivesThem) {
  // R: cor(a, b, method = "spearman").
  const std::vector<double> a{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5};
  const std::vector<double> b{2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4};
  // Both variables have ties (three fives in a, four eights in b), so the shortcut formula of the
  // test above cannot serve as the reference here.
  EXPECT_NEAR(spearman_correlation(a, b), 0.13845676514676947, 2e-16);
}

TEST(SpearmanCorrelation, IncreasingTransformationsLeaveIt) {
  const std::vector<double> a{0.3, 2.5, -1.0, 7.0, 2.5, 4.4, 0.0};
  const std::vector<double> b{1.0, 0.2, 0.2, 3.0, 5.0, -2.0, 9.0};
  std::vector<double> a_cubed, b_exp, b_reversed;
  for (double v : a) a_cubed.push_back(v * v * v);
  // Negating turns rank r among 7 values into 8 - r, for tied means too, so only the sign of the
  // coefficient changes.
  for (double v : b) b_exp.push_back(std::exp(v)), b_reversed.push_back(-v);
  const double rs = spearman_correlation(a, b);
  EXPECT_DOUBLE_EQ(spearman_correlation(a_cubed, b_exp), rs);
  EXPECT_DOUBLE_EQ(spearman_correlation(a, b_reversed), -rs);
  // Cubing keeps the order of negative values and the tie of the two 2.5s, so both rank lists are
  // the same.
  EXPECT_DOUBLE_EQ(spearman_correlation(a, a_cubed), 1.0);
}

TEST(SpearmanCorrelation, NoValueForNotANumberOrAConstantVariable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(spearman_correlation(std::vector<double>{1, nan, 3},
                                              std::vector<double>{1, 2, 3})));
  // Three equal values all get rank 2, which leaves no spread to divide by.
  EXPECT_TRUE(std::isnan(spearman_correlation(std::vector<double>{1, 2, 3},
                                              std::vector<double>{4, 4, 4})));
}

}  // namespace
}  // namespace sacorr::stats
