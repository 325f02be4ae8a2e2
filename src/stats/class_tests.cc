// The test of each class's Moran's I against no autocorrelation, and Holm's correction.
//
// Method: Cliff and Ord (1981, ch. 1-2): the moments of I under normality and under
// randomisation (every permutation of the values over the units equally likely), for the weights
// of one class, w_ij = 1 when pair (i, j) is in the class: S0 = 2 card, S1 = 2 S0 and
// S2 = 4 sum_i m_i^2, m_i the partners of unit i in the class, which is M(k, k) of the
// correlograms. The kurtosis b2 = n sum z^4 / (sum z^2)^2 of the deviations z from the mean is
// summed unit by unit. z is taken under randomisation, its two-sided probability from erfc,
// which keeps its relative precision in the far tail. Holm (1979) for the adjustment.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats {

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

double positive_or_none(double variance) { return variance > 0.0 ? variance : no_value; }

// b2 of the values, from their deviations from the mean.
double kurtosis(Column values) {
  const auto n = static_cast<double>(values.size());
  double sum = 0.0;
  for (double v : values) sum += v;
  const double mean = sum / n;
  double squares = 0.0;
  double fourths = 0.0;
  for (double v : values) {
    const double z = v - mean;
    const double z2 = z * z;
    squares += z2;
    fourths += z2 * z2;
  }
  return n * fourths / (squares * squares);
}

struct Weights {
  double s0;
  double s1;
  double s2;
};

// Under normality: (n^2 S1 - n S2 + 3 S0^2) / (S0^2 (n^2 - 1)) - E^2.
double normal_variance(double n, const Weights& w, double expected) {
  const double s0_squared = w.s0 * w.s0;
  return (n * n * w.s1 - n * w.s2 + 3.0 * s0_squared) / (s0_squared * (n * n - 1.0)) -
         expected * expected;
}

// Under randomisation: [n ((n^2 - 3n + 3) S1 - n S2 + 3 S0^2) - b2 ((n^2 - n) S1 - 2n S2 + 6 S0^2)]
// / ((n - 1)(n - 2)(n - 3) S0^2) - E^2.
double randomised_variance(double n, const Weights& w, double b2, double expected) {
  const double s0_squared = w.s0 * w.s0;
  const double moments = n * ((n * n - 3.0 * n + 3.0) * w.s1 - n * w.s2 + 3.0 * s0_squared);
  const double kurtosis_part = b2 * ((n * n - n) * w.s1 - 2.0 * n * w.s2 + 6.0 * s0_squared);
  return (moments - kurtosis_part) / ((n - 1.0) * (n - 2.0) * (n - 3.0) * s0_squared) -
         expected * expected;
}

}  // namespace

std::vector<PartnerProduct> partner_squares(const Correlograms& correlograms) {
  const std::size_t count = correlograms.card.size();
  std::vector<PartnerProduct> squares(count);
  if (correlograms.partner_products.size() != count * count) return squares;
  for (std::size_t k = 0; k < count; ++k) squares[k] = correlograms.partner_products[k * count + k];
  return squares;
}

std::vector<MoranTest> moran_class_tests(Column values, std::span<const double> moran,
                                         std::span<const std::int64_t> card,
                                         std::span<const PartnerProduct> partner_squares) {
  const auto n = static_cast<double>(values.size());
  const double b2 = kurtosis(values);
  const double expected = -1.0 / (n - 1.0);
  const MoranTest none{no_value, no_value, no_value, no_value, no_value, no_value};
  std::vector<MoranTest> tests(card.size(), none);
  std::vector<double> p(card.size(), no_value);
  for (std::size_t k = 0; k < card.size(); ++k) {
    if (card[k] == 0 || values.size() < 2) continue;
    const double s0 = 2.0 * static_cast<double>(card[k]);
    const Weights w{s0, 2.0 * s0, 4.0 * static_cast<double>(partner_squares[k])};
    MoranTest& test = tests[k];
    test.expected = expected;
    test.variance_normal = positive_or_none(normal_variance(n, w, expected));
    if (values.size() < minimum_randomisation_units) continue;
    test.variance_randomised = positive_or_none(randomised_variance(n, w, b2, expected));
    test.z = (moran[k] - expected) / std::sqrt(test.variance_randomised);
    test.p = std::erfc(std::fabs(test.z) / std::numbers::sqrt2);
    p[k] = test.p;
  }
  const std::vector<double> adjusted = holm_adjusted(p);
  for (std::size_t k = 0; k < card.size(); ++k) tests[k].p_holm = adjusted[k];
  return tests;
}

std::vector<double> holm_adjusted(std::span<const double> p) {
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (!std::isnan(p[k])) order.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> adjusted(p.size(), no_value);
  const auto m = static_cast<double>(order.size());
  double running = 0.0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    running = std::max(running, (m - static_cast<double>(i)) * p[order[i]]);
    adjusted[order[i]] = std::min(1.0, running);
  }
  return adjusted;
}

}  // namespace sacorr::stats
