/*
 * Checks the significance test of a correlation whose degrees of freedom need not be whole. The
 * coefficient and df give F, df is cut to the integer ndf, the upper tails of F at ndf and ndf + 1
 * become p1 and p2, and prob lies between them by df's fractional part. Later cases take the edges
 * of that path: F at or below zero or infinite, df below one, and df that no int32 can hold.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int32_t no_integer_part = std::numeric_limits<std::int32_t>::min();

// Casting an out-of-range double to int32 is undefined in C++, so such input has a fixed result.
// That value is also an honest truncation of -2147483648.9, so it alone does not tell the two
// apart.
TEST(TruncateDf, TowardZeroOrTheMostNegativeInteger) {
  const std::vector<std::pair<double, std::int32_t>> cases{
      {10.4, 10},
      {-0.5, 0},
      {-3.7, -3},
      {2147483647.9, 2147483647},
      {-2147483648.9, no_integer_part},
      {2147483648.0, no_integer_part},
      {-2147483649.0, no_integer_part},
      {3e9, no_integer_part},
      {-3e9, no_integer_part},
      {inf, no_integer_part},
      {-inf, no_integer_part},
      {std::nan(""), no_integer_part},
  };
  for (const auto& [df, ndf] : cases) EXPECT_EQ(truncate_df(df), ndf) << df;
}

TEST(CorrectedTest, InterpolatesBetweenTheEnclosingDegreesOfFreedom) {
  const CorrectedTest test = corrected_test(0.5, 10.4);
  // F is df * x^2 / (1 - x^2), here 10.4 * 0.25 / 0.75. The fraction 0.4 then gives prob =
  // 0.0922271 + 0.4 * (0.0895276 - 0.0922271) = 0.0911473.
  EXPECT_NEAR(test.f, 3.4666667, 5e-8);
  EXPECT_EQ(test.ndf, 10);
  EXPECT_NEAR(test.p1, 0.0922271, 5e-8);
  EXPECT_NEAR(test.p2, 0.0895276, 5e-8);
  EXPECT_NEAR(test.prob, 0.0911473, 5e-8);
  EXPECT_EQ(test.p1, f_upper_tail(test.f, 1, 10));
  EXPECT_EQ(test.p2, f_upper_tail(test.f, 1, 11));
  const CorrectedTest negative = corrected_test(-0.5, 10.4);
  EXPECT_EQ(negative.f, test.f);
  EXPECT_EQ(negative.prob, test.prob);
}

TEST(CorrectedTest, IntegerDfGivesTheFirstProbability) {
  const CorrectedTest test = corrected_test(0.8, 2.0);
  EXPECT_NEAR(test.f, 3.5555556, 5e-8);
  EXPECT_EQ(test.prob, test.p1);
  EXPECT_NEAR(test.prob, 0.2, 5e-8);
}

TEST(CorrectedTest, DfBelowOneStartsFromProbabilityOne) {
  const CorrectedTest test = corrected_test(0.3, 0.6);
  EXPECT_EQ(test.ndf, 0);
  // With ndf 0 the lower end is fixed at 1, and prob moves 0.6 of the way from there to p2.
  EXPECT_EQ(test.p1, 1.0);
  EXPECT_NEAR(test.f, 0.0593407, 5e-8);
  EXPECT_NEAR(test.p2, 0.8478826, 5e-8);
  EXPECT_NEAR(test.prob, 0.9087295, 5e-8);
}

TEST(CorrectedTest, ZeroOrNegativeFGivesProbabilityOne) {
  struct Case {
    double x;
    double df;
    std::int32_t ndf;
  };
  const std::vector<Case> cases{{0.0, 10.4, 10}, {0.0, 0.6, 0}, {0.4, -0.5, 0}, {-0.4, -3.7, -3}};
  for (const Case& c : cases) {
    const CorrectedTest test = corrected_test(c.x, c.df);
    EXPECT_LE(test.f, 0.0) << c.x << ", " << c.df;
    EXPECT_EQ(test.ndf, c.ndf) << c.df;
    EXPECT_EQ(test.p1, 1.0) << c.df;
    EXPECT_EQ(test.p2, 1.0) << c.df;
    EXPECT_EQ(test.prob, 1.0) << c.df;
  }
}

TEST(CorrectedTest, PerfectCorrelationHasAnInfiniteF) {
  for (const double x : {1.0, -1.0}) {
    const CorrectedTest test = corrected_test(x, 10.4);
    EXPECT_EQ(test.f, inf);
    EXPECT_EQ(test.prob, 0.0);
  }
  // Below one degree of freedom too: both ends of the interpolation are 0.
  const CorrectedTest few = corrected_test(1.0, 0.25);
  EXPECT_EQ(few.p1, 0.0);
  EXPECT_EQ(few.p2, 0.0);
  EXPECT_EQ(few.prob, 0.0);
}

TEST(CorrectedTest, DfWithoutAnIntegerPart) {
  // The weight df - ndf is far above 1 here, but it multiplies p2 - p1 = 0, so prob stays 1. An
  // infinite df makes the weight infinite, and infinity times 0 is not a number.
  const CorrectedTest huge = corrected_test(0.5, 3e9);
  EXPECT_EQ(huge.ndf, no_integer_part);
  EXPECT_EQ(huge.p1, 1.0);
  EXPECT_EQ(huge.p2, 1.0);
  EXPECT_EQ(huge.prob, 1.0);
  for (const double df : {inf, -inf, std::nan("")}) {
    const CorrectedTest test = corrected_test(0.5, df);
    EXPECT_EQ(test.ndf, no_integer_part) << df;
    EXPECT_TRUE(std::isnan(test.prob)) << df;
  }
}

TEST(CorrectedTest, LargestIntegerDfWrapsInsteadOfOverflowing) {
  // ndf + 1 would overflow here; the sanitized build traps on that. A zero coefficient makes
  // both probabilities early returns, so no long series runs.
  const CorrectedTest test = corrected_test(0.0, 2147483647.5);
  EXPECT_EQ(test.ndf, 2147483647);
  EXPECT_EQ(test.prob, 1.0);
}

}  // namespace
}  // namespace sacorr::stats
