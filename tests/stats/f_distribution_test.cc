#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Case {
  double f;
  std::int32_t df1;
  std::int32_t df2;
  double expected;
};

TEST(FUpperTail, PublishedValuesToSevenDecimals) {
  const std::vector<Case> cases{
      {4.0, 1, 10, 0.0733880}, {4.0, 1, 2, 0.1835034}, {4.0, 1, 3, 0.1393260},
      {4.0, 1, 1, 0.2951673},  {2.5, 4, 6, 0.1516113}, {3.0, 2, 5, 0.1392975},
      {2.5, 3, 7, 0.1435095},  {10.0, 7, 4, 0.0209991}, {1.0e-6, 1, 10, 0.9992218},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(f_upper_tail(c.f, c.df1, c.df2), c.expected, 5e-8)
        << "f_upper_tail(" << c.f << ", " << c.df1 << ", " << c.df2 << ")";
  }
}

TEST(FUpperTail, SinglePrecisionPiShowsWhenBothDegreesOfFreedomAreOdd) {
  EXPECT_NEAR(f_upper_tail(4.0, 1, 1), 0.29516726, 5e-9);
  EXPECT_NEAR(f_upper_tail(1.0, 1, 1), 0.50000002, 5e-9);
  EXPECT_EQ(f_upper_tail(1.0, 2, 2), 0.5);
  EXPECT_NEAR(f_upper_tail(4.0, 1, 2), 1.0 - std::sqrt(2.0 / 3.0), 4 * eps);
}

TEST(FUpperTail, EarlyReturnsGiveOne) {
  const double below_threshold = std::nextafter(static_cast<double>(1.0e-6f), 0.0);
  const std::vector<Case> cases{
      {0.0, 1, 10, 1.0},  {-2.0, 3, 4, 1.0},  {-inf, 1, 1, 1.0},  {9.9e-7, 1, 10, 1.0},
      {below_threshold, 2, 2, 1.0},           {4.0, 1, 0, 1.0},   {4.0, 0, 5, 1.0},
      {4.0, -3, 5, 1.0},  {4.0, 2, -1, 1.0},  {std::nan(""), 1, 0, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f_upper_tail(c.f, c.df1, c.df2), c.expected)
        << "f_upper_tail(" << c.f << ", " << c.df1 << ", " << c.df2 << ")";
  }
}

TEST(FUpperTail, ThresholdIsOneMillionthInSinglePrecision) {
  // Between the single- and the double-precision 1e-6: computed, not an early return.
  EXPECT_LT(f_upper_tail(static_cast<double>(1.0e-6f), 1, 10), 1.0);
  EXPECT_LT(f_upper_tail(9.99999999e-7, 2, 2), 1.0);
}

TEST(FUpperTail, UpperTailAtInfinityIsZero) {
  for (const auto& [df1, df2] :
       {std::pair{1, 1}, {1, 10}, {2, 2}, {4, 7}, {7, 4}, {1, 0}, {-1, 3}}) {
    EXPECT_EQ(f_upper_tail(inf, df1, df2), 0.0) << df1 << ", " << df2;
  }
}

TEST(FUpperTail, NotANumberRunsTheSeries) {
  EXPECT_TRUE(std::isnan(f_upper_tail(std::nan(""), 1, 5)));
  EXPECT_TRUE(std::isnan(f_upper_tail(std::nan(""), 4, 6)));
}

// P(|T| > t) for Student's t on nu degrees of freedom, 1 minus twice the integral of the density
// from 0 to t by Simpson's rule in long double: a route independent of the finite series.
long double student_two_sided(std::int32_t nu, long double t) {
  const long double v = nu;
  const long double log_norm = std::lgamma((v + 1) / 2) - std::lgamma(v / 2) -
                               0.5L * std::log(v * std::numbers::pi_v<long double>);
  const auto density = [&](long double x) {
    return std::exp(log_norm - (v + 1) / 2 * std::log1p(x * x / v));
  };
  constexpr int intervals = 20000;
  const long double h = t / intervals;
  long double sum = density(0) + density(t);
  for (int i = 1; i < intervals; ++i) sum += (i % 2 == 1 ? 4 : 2) * density(i * h);
  return 1 - 2 * sum * h / 3;
}

TEST(FUpperTail, OneNumeratorDegreeIsTheTwoSidedStudentTail) {
  // With both degrees of freedom odd the lower tail comes out scaled by c * pi, c being 1/pi in
  // single precision; otherwise the series is exact.
  const long double c_pi = static_cast<long double>(static_cast<float>(1.0 / std::numbers::pi)) *
                           std::numbers::pi_v<long double>;
  for (const std::int32_t nu : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 25, 40}) {
    for (const double t : {0.25, 1.0, 2.0, 3.5}) {
      long double expected = student_two_sided(nu, t);
      if (nu % 2 == 1) expected = 1 - (1 - expected) * c_pi;
      EXPECT_NEAR(f_upper_tail(t * t, 1, nu), static_cast<double>(expected), 16 * eps)
          << "nu = " << nu << ", t = " << t;
    }
  }
}

TEST(FUpperTail, TailsOfReciprocalsComplementEachOther) {
  // P(F(a, b) > f) + P(F(b, a) > 1/f) = 1; one even degree of freedom keeps the series exact.
  const std::vector<std::pair<std::int32_t, std::int32_t>> degrees{
      {4, 6}, {2, 5}, {3, 8}, {6, 3}, {10, 4}, {7, 2}, {12, 9}};
  for (const auto& [a, b] : degrees) {
    for (const double f : {0.3, 1.0, 2.5, 6.0}) {
      EXPECT_NEAR(f_upper_tail(f, a, b) + f_upper_tail(1.0 / f, b, a), 1.0, 16 * eps)
          << "a = " << a << ", b = " << b << ", f = " << f;
    }
  }
}

}  // namespace
}  // namespace sacorr::stats
