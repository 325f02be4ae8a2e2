// Moran's I correlogram of one variable over the distance classes.
#include <algorithm>
#include <array>

#include "stats/stats.h"
#include "stats/steps.h"
#include "stats/tables.h"

namespace sacorr::stats {

namespace {

using detail::at;

// Classes accumulated together in one pass over the pairs: every class count the program can be
// built for fits in one pass, so the pairs are walked once instead of once per class.
constexpr std::int32_t classes_per_pass = 64;

// moran(k, ivar) = (S_k / W_k) / variance for classes first to first + count - 1, where W_k
// counts the pairs of class k and S_k sums their deviation products in pair order; a class
// without pairs gives 0/0.
void cross_products(std::int32_t n, const double* work, double mean, double variance,
                    std::int32_t first, std::int32_t count, const std::int32_t* dclass,
                    double* column) {
  std::array<double, classes_per_pass> pairs{};
  std::array<double, classes_per_pass> sums{};
  detail::for_each_pair(n, [&](std::int32_t i, std::int32_t j, std::int32_t p) {
    const std::int32_t slot = dclass[at(p)] - first;
    if (slot < 0 || slot >= count) return;
    const auto s = static_cast<std::size_t>(slot);
    pairs[s] = pairs[s] + 1.0;
    const double di = work[at(i)] - mean;
    const double dj = work[at(j)] - mean;
    sums[s] = di * dj + sums[s];
  });
  for (std::int32_t slot = 0; slot < count; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    column[at(first + slot)] = sums[s] / pairs[s] / variance;
  }
}

}  // namespace

detail::Moments detail::moments(std::int32_t n, const double* values) {
  double sum = 0.0;
  double sumsq = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double x = values[at(i)];
    sum = sum + x;
    sumsq = x * x + sumsq;
  }
  // The variance divides by n and comes from the raw sums, not from the deviations.
  const double count = static_cast<double>(n);
  return {sum / count, (sumsq - sum * sum / count) / count};
}

void imoran(std::int32_t n, std::int32_t, const double* work, std::int32_t ivar, std::int32_t,
            std::int32_t nclass, std::int32_t ncmax, const std::int32_t* dclass, double* moran) {
  const detail::Moments m = detail::moments(n, work);
  double* column = moran + at(1, ivar, ncmax);
  for (std::int32_t first = 1; first <= nclass; first += classes_per_pass) {
    const std::int32_t classes = std::min(classes_per_pass, nclass - first + 1);
    cross_products(n, work, m.mean, m.variance, first, classes, dclass, column);
  }
}

}  // namespace sacorr::stats
