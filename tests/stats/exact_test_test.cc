// The exact F probability against a regularised incomplete beta function of the test's own: a
// continued fraction in long double, with the log-beta of large arguments from Stirling's series
// so that its own error stays far below the tolerance.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

using Long = long double;

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ln Gamma(a) - ln Gamma(a + b) for a > 100 and small b, from Stirling's series of both terms
// written as differences, so that nothing of the size of ln Gamma(a) is formed.
Long log_gamma_ratio_large(Long a, Long b) {
  const Long c = a + b;
  auto series = [](Long z) {
    const Long z2 = z * z;
    return 1 / (12 * z) - 1 / (360 * z * z2) + 1 / (1260 * z * z2 * z2) -
           1 / (1680 * z * z2 * z2 * z2) + 1 / (1188 * z * z2 * z2 * z2 * z2);
  };
  return -b * std::log(a) - (c - 0.5L) * std::log1p(b / a) + b + series(a) - series(c);
}

Long log_beta(Long a, Long b) {
  if (a > 100 && b <= 10) return std::lgamma(b) + log_gamma_ratio_large(a, b);
  if (b > 100 && a <= 10) return std::lgamma(a) + log_gamma_ratio_large(b, a);
  return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
}

// The continued fraction of I_x(a, b) by the modified Lentz method, converging fast for
// x < (a + 1) / (a + b + 2).
Long beta_fraction(Long a, Long b, Long x) {
  constexpr Long tiny = 1e-4000L;
  constexpr Long tolerance = 1e-21L;
  Long c = 1;
  Long d = 1 - (a + b) * x / (a + 1);
  if (std::fabs(d) < tiny) d = tiny;
  d = 1 / d;
  Long h = d;
  for (int m = 1; m < 10'000'000; ++m) {
    for (const Long numerator : {m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
                                 -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))}) {
      d = 1 + numerator * d;
      if (std::fabs(d) < tiny) d = tiny;
      c = 1 + numerator / c;
      if (std::fabs(c) < tiny) c = tiny;
      d = 1 / d;
      h *= d * c;
    }
    if (std::fabs(d * c - 1) < tolerance) return h;
  }
  ADD_FAILURE() << "the continued fraction did not converge for a = " << static_cast<double>(a)
                << ", b = " << static_cast<double>(b) << ", x = " << static_cast<double>(x);
  return h;
}

// P(F(df1, df2) > f) = I_x(df2/2, df1/2) at x = 1 / (1 + w), w = df1 f / df2, with 1 - x = w / (1 + w)
// formed without cancellation.
Long oracle_upper_tail(Long f, Long df1, Long df2) {
  const Long a = df2 / 2;
  const Long b = df1 / 2;
  const Long w = df1 * f / df2;
  const Long x = 1 / (1 + w);
  const Long one_minus_x = w / (1 + w);
  const Long log_x = -std::log1p(w);
  const Long log_one_minus_x = std::log(w) - std::log1p(w);
  const Long front = std::exp(a * log_x + b * log_one_minus_x - log_beta(a, b));
  if (x < (a + 1) / (a + b + 2)) return front * beta_fraction(a, b, x) / a;
  return 1 - front * beta_fraction(b, a, one_minus_x) / b;
}

TEST(ExactFUpperTail, MatchesTheIncompleteBetaAcrossDegreesOfFreedomAndF) {
  const std::vector<double> dfs{0.01, 0.05, 0.3,   1.0,    2.5,    3.72197,  10.0,
                                57.3, 1e3,  19988, 99997., 3.33e5, 1e6};
  const std::vector<double> fs{1e-8, 1e-5, 1e-3,     0.1,  1.0,  4.0,   15.85696,
                               100,  201.9, 1e3, 1391.0, 2e3, 5e3, 1e4};
  constexpr Long smallest_normal = std::numeric_limits<double>::min();
  int compared = 0;
  bool reached_below_1e300 = false;
  for (const double df1 : {1.0, 2.0, 7.5}) {
    for (const double df2 : dfs) {
      for (const double f : fs) {
        const Long expected = oracle_upper_tail(f, df1, df2);
        const double got = exact_f_upper_tail(f, df1, df2);
        if (expected < smallest_normal) {
          if (expected < std::numeric_limits<double>::denorm_min() / 2.0L) {
            EXPECT_EQ(got, 0.0) << "F(" << df1 << ", " << df2 << ") > " << f;
          }
          continue;
        }
        ++compared;
        reached_below_1e300 = reached_below_1e300 || expected < 1e-300L;
        EXPECT_LE(std::fabs((got - expected) / expected), 1e-12L)
            << "F(" << df1 << ", " << df2 << ") > " << f << ": " << got << " against "
            << static_cast<double>(expected);
      }
    }
  }
  EXPECT_TRUE(reached_below_1e300) << "no case between the smallest normal double and 1e-300";
  EXPECT_GT(compared, 300);
}

TEST(ExactFUpperTail, PublishedAndClosedFormValues) {
  // F(1, 1) is the square of a Cauchy variable: P(F > f) = 1 - (2/pi) atan(sqrt f).
  EXPECT_NEAR(exact_f_upper_tail(3.0, 1, 1), 1.0 - 2.0 / 3.0, 4e-16);
  // F(2, d) has the upper tail (1 + 2f/d)^(-d/2).
  EXPECT_NEAR(exact_f_upper_tail(3.0, 2, 5), std::pow(1.0 + 6.0 / 5.0, -2.5), 1e-16);
  // sites.txt's corrected test and a coefficient of 0.1 typed for 20,000 units, as R's pf gives
  // them.
  EXPECT_NEAR(exact_f_upper_tail(15.85696, 1, 3.72197), 0.01883706896, 5e-12);
  EXPECT_NEAR(exact_f_upper_tail(201.9, 1, 19988) / 1.340731e-45, 1.0, 1e-6);
}

TEST(ExactFUpperTail, ArgumentsWithoutAProbability) {
  struct Case {
    double f;
    double df1;
    double df2;
    double expected;
  };
  const std::vector<Case> cases{
      {2.0, 1, 0.0, no_value},   {2.0, 1, -3.5, no_value},     {2.0, 1, inf, no_value},
      {2.0, 1, no_value, no_value}, {2.0, 0.0, 5, no_value},   {2.0, -inf, 5, no_value},
      {-1e-300, 1, 5, no_value}, {-inf, 1, 5, no_value},       {no_value, 1, 5, no_value},
      {inf, 1, 5, 0.0},          {inf, 1, 0.01, 0.0},          {0.0, 1, 5, 1.0},
      {0.0, 1, 1e6, 1.0},        {1e308, 1, 1e6, 0.0},
  };
  for (const Case& c : cases) {
    const double got = exact_f_upper_tail(c.f, c.df1, c.df2);
    const std::string call = "exact_f_upper_tail(" + std::to_string(c.f) + ", " +
                             std::to_string(c.df1) + ", " + std::to_string(c.df2) + ")";
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << call << " = " << got;
    } else {
      EXPECT_EQ(got, c.expected) << call;
    }
  }
}

TEST(ExactTest, CoefficientsAtAndBeyondOne) {
  for (const double r : {1.0, -1.0}) {
    const ExactTest test = exact_test(r, 3.7);
    EXPECT_EQ(test.f, inf);
    EXPECT_EQ(test.p_value, 0.0);
  }
  EXPECT_TRUE(std::isnan(exact_test(1.0000001, 3.7).p_value));
  EXPECT_TRUE(std::isnan(exact_test(0.5, 0.0).p_value));
  EXPECT_TRUE(std::isnan(exact_test(0.5, -2.0).p_value));
  const ExactTest zero = exact_test(0.0, 12.5);
  EXPECT_EQ(zero.f, 0.0);
  EXPECT_EQ(zero.p_value, 1.0);
}

TEST(ExactTest, UncorrectedTestTakesUnitsLessTwo) {
  // r = 0.6 at 12 units: F = 0.36 * 10 / 0.64 on 1 and 10 df; t = sqrt(F) = 2.3717 has the
  // two-sided Student probability 0.03916288 (R: 2 * pt(-sqrt(5.625), 10)).
  const ExactTest test = uncorrected_test(0.6, 12);
  EXPECT_EQ(test.df, 10.0);
  EXPECT_DOUBLE_EQ(test.f, 5.625);
  EXPECT_NEAR(test.p_value, 0.03916288, 5e-9);
  EXPECT_EQ(effective_sample_size(3.72197), 5.72197);
}

}  // namespace
}  // namespace sacorr::stats
