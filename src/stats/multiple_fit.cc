// The modified F test of a multiple correlation (Dutilleul, Pelletier and Alpargu 2008): the
// least-squares fit of a response on an intercept and its predictors, by Eigen's rank-revealing
// QR decomposition with column pivoting, and the F test of R^2 on the effective sample size.
#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats {

namespace {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// The design matrix of the intercept and the first `count` predictors, each predictor centred on
// its mean and scaled by its largest deviation, so that the rank decision sees columns of one
// scale whatever their units.
Matrix design(std::span<const Column> predictors, std::size_t count, Eigen::Index units) {
  Matrix x(units, static_cast<Eigen::Index>(count) + 1);
  x.col(0).setOnes();
  for (std::size_t c = 0; c < count; ++c) {
    const Column p = predictors[c];
    double sum = 0.0;
    for (const double v : p) sum = sum + v;
    const double mean = sum / static_cast<double>(units);
    double largest = 0.0;
    for (const double v : p) largest = std::max(largest, std::fabs(v - mean));
    const double scale = largest > 0.0 ? largest : 1.0;
    for (Eigen::Index i = 0; i < units; ++i) {
      x(i, static_cast<Eigen::Index>(c) + 1) = (p[static_cast<std::size_t>(i)] - mean) / scale;
    }
  }
  return x;
}

bool constant(Column values) {
  for (const double v : values) {
    if (v != values.front()) return false;
  }
  return true;
}

}  // namespace

std::variant<LeastSquaresFit, DependentPredictor> least_squares_fit(
    Column response, std::span<const Column> predictors) {
  const auto units = static_cast<Eigen::Index>(response.size());
  for (std::size_t c = 0; c < predictors.size(); ++c) {
    if (constant(predictors[c])) return DependentPredictor{c, true};
  }
  // The first predictor that the intercept and those before it already span: the rank of the
  // design stops growing there.
  for (std::size_t c = 2; c <= predictors.size(); ++c) {
    const Eigen::ColPivHouseholderQR<Matrix> qr(design(predictors, c, units));
    if (qr.rank() < static_cast<Eigen::Index>(c) + 1) return DependentPredictor{c - 1, false};
  }
  const Matrix x = design(predictors, predictors.size(), units);
  const Eigen::ColPivHouseholderQR<Matrix> qr(x);
  Vector y(units);
  for (Eigen::Index i = 0; i < units; ++i) y(i) = response[static_cast<std::size_t>(i)];
  const Vector coefficients = qr.solve(y);
  const auto q = static_cast<Eigen::Index>(predictors.size());
  const Vector deviations = x.rightCols(q) * coefficients.tail(q);
  LeastSquaresFit fit;
  fit.deviations.assign(deviations.data(), deviations.data() + units);
  for (const double d : fit.deviations) fit.fitted.push_back(coefficients(0) + d);
  return fit;
}

MultipleTest multiple_test(double r, std::int32_t predictors, double effective_n) {
  const double q = predictors;
  const double df2 = effective_n - q - 1.0;
  const double r_squared = r * r;
  const double f = df2 / q * r_squared / (1.0 - r_squared);
  return {r, r_squared, predictors, effective_n, f, q, df2, exact_f_upper_tail(f, q, df2)};
}

}  // namespace sacorr::stats
