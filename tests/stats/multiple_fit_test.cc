// The least-squares fit of the multiple correlation against the normal equations solved in long
// double, the predictors it refuses, and the modified F test against R's pf (the figures below
// were printed by R 4.2: options(digits = 17); d2 <- n - q - 1; f <- d2 / q * r^2 / (1 - r^2);
// pf(f, q, d2, lower.tail = FALSE)).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

using LongColumn = std::vector<long double>;

// The fitted values of y on an intercept and the predictors from the normal equations
// (X'X) b = X'y, solved by Gaussian elimination with partial pivoting in long double.
std::vector<long double> normal_equations_fit(const std::vector<double>& y,
                                              const std::vector<std::vector<double>>& x) {
  const std::size_t n = y.size();
  const std::size_t p = x.size() + 1;
  auto design = [&](std::size_t i, std::size_t c) -> long double {
    return c == 0 ? 1.0L : x[c - 1][i];
  };
  std::vector<std::vector<long double>> a(p, LongColumn(p + 1, 0.0L));
  for (std::size_t r = 0; r < p; ++r) {
    for (std::size_t c = 0; c < p; ++c) {
      for (std::size_t i = 0; i < n; ++i) a[r][c] += design(i, r) * design(i, c);
    }
    for (std::size_t i = 0; i < n; ++i) a[r][p] += design(i, r) * y[i];
  }
  for (std::size_t k = 0; k < p; ++k) {
    std::size_t pivot = k;
    for (std::size_t r = k + 1; r < p; ++r) {
      if (std::fabs(a[r][k]) > std::fabs(a[pivot][k])) pivot = r;
    }
    std::swap(a[k], a[pivot]);
    for (std::size_t r = 0; r < p; ++r) {
      if (r == k) continue;
      const long double factor = a[r][k] / a[k][k];
      for (std::size_t c = k; c <= p; ++c) a[r][c] -= factor * a[k][c];
    }
  }
  std::vector<long double> fitted(n, 0.0L);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < p; ++c) fitted[i] += design(i, c) * (a[c][p] / a[c][c]);
  }
  return fitted;
}

struct Survey {
  std::vector<double> y;
  std::vector<std::vector<double>> x;
  std::vector<Column> columns() const { return {x.begin(), x.end()}; }
};

// A response of three predictors of different scales and noise.
Survey seeded_survey(std::size_t units) {
  std::mt19937_64 rng(2008);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Survey s;
  s.x.resize(3);
  for (std::size_t i = 0; i < units; ++i) {
    const double a = 1000.0 * u(rng), b = 0.01 * u(rng), c = u(rng) - 0.5;
    s.x[0].push_back(a);
    s.x[1].push_back(b);
    s.x[2].push_back(c);
    s.y.push_back(0.002 * a + 40.0 * b - c + u(rng));
  }
  return s;
}

TEST(MultipleFit, TheFittedValuesAreThoseOfTheNormalEquations) {
  const Survey s = seeded_survey(200);
  const auto fit = least_squares_fit(s.y, s.columns());
  ASSERT_TRUE(std::holds_alternative<LeastSquaresFit>(fit));
  const std::vector<double>& fitted = std::get<LeastSquaresFit>(fit).fitted;
  const std::vector<long double> expected = normal_equations_fit(s.y, s.x);
  ASSERT_EQ(fitted.size(), expected.size());
  for (std::size_t i = 0; i < fitted.size(); ++i) {
    const auto value = static_cast<double>(expected[i]);
    EXPECT_NEAR(fitted[i], value, 1e-12 * std::fabs(value))
        << "unit " << i;
  }
}

TEST(MultipleFit, APredictorTheFitCannotTakeIsNamed) {
  const Survey s = seeded_survey(50);
  std::vector<double> constant(50, 3.5);
  std::vector<double> combination;
  for (std::size_t i = 0; i < 50; ++i) combination.push_back(2.0 * s.x[0][i] - s.x[2][i] + 7.0);
  struct Case {
    std::vector<Column> predictors;
    DependentPredictor expected;
  };
  const Case cases[] = {
      {{s.x[0], constant, s.x[1]}, {1, true}},
      {{s.x[0], s.x[2], combination}, {2, false}},
      {{s.x[0], combination, s.x[2]}, {2, false}},  // the first the others before it span
      {{s.x[1], s.x[1]}, {1, false}},
  };
  for (const Case& c : cases) {
    const auto fit = least_squares_fit(s.y, c.predictors);
    ASSERT_TRUE(std::holds_alternative<DependentPredictor>(fit));
    const DependentPredictor found = std::get<DependentPredictor>(fit);
    EXPECT_EQ(found.predictor, c.expected.predictor);
    EXPECT_EQ(found.constant, c.expected.constant);
  }
}

// With one predictor the fitted values are a line of it: R is |r| of the two.
TEST(MultipleFit, OnePredictorGivesTheAbsoluteCorrelation) {
  const Survey s = seeded_survey(80);
  std::vector<double> falling;
  for (const double v : s.x[0]) falling.push_back(-v);
  const std::vector<Column> predictors{falling};
  const LeastSquaresFit fit = std::get<LeastSquaresFit>(least_squares_fit(s.y, predictors));
  EXPECT_NEAR(pearson_correlation(s.y, fit.fitted), std::fabs(pearson_correlation(s.y, falling)),
              1e-12);
  EXPECT_NEAR(pearson_correlation(s.y, fit.deviations),
              std::fabs(pearson_correlation(s.y, falling)), 1e-12);
  double mean = 0.0;
  for (std::size_t i = 0; i < fit.fitted.size(); ++i) {
    EXPECT_NEAR(fit.fitted[i] - fit.deviations[i], fit.fitted[0] - fit.deviations[0], 1e-12);
    mean += fit.deviations[i];
  }
  EXPECT_NEAR(mean / static_cast<double>(fit.deviations.size()), 0.0, 1e-12);
}

TEST(MultipleFit, TheModifiedFTestAgreesWithRsPf) {
  struct Case {
    double r;
    std::int32_t q;
    double effective_n;
    double f;
    double df2;
    double p;
  };
  const Case cases[] = {
      {0.61490648431302420, 3, 14.856011420042275, 2.2001566228687031, 10.856011420042275,
       0.14624747376036254},
      {0.3, 1, 40.5, 3.8076923076923075, 38.5, 0.058321444284672529},
      {0.9, 5, 8.25, 1.9184210526315797, 2.25, 0.35806534974844301},
      {0.05, 2, 100.0, 0.12155388471177947, 97.0, 0.88567800886267423},
  };
  for (const Case& c : cases) {
    const MultipleTest t = multiple_test(c.r, c.q, c.effective_n);
    EXPECT_EQ(t.r, c.r);
    EXPECT_EQ(t.r_squared, c.r * c.r);
    EXPECT_EQ(t.predictors, c.q);
    EXPECT_EQ(t.effective_n, c.effective_n);
    EXPECT_EQ(t.df1, c.q);
    EXPECT_NEAR(t.df2, c.df2, 1e-13 * c.df2);
    EXPECT_NEAR(t.f, c.f, 1e-13 * c.f);
    EXPECT_NEAR(t.p_value, c.p, 1e-12 * c.p) << "r " << c.r;
  }
  EXPECT_TRUE(std::isnan(multiple_test(0.5, 3, 4.0).p_value));  // n' - q - 1 = 0: no df
}

}  // namespace
}  // namespace sacorr::stats
