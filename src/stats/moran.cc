// Moran's I correlogram of one variable over the distance classes.
#include "stats/stats.h"
#include "stats/tables.h"

namespace sacorr::stats {

namespace {

using detail::at;

// Mean cross-product (S / W) of the deviations over the pairs of class k, in pair order; 0/0
// for a class without pairs.
double class_cross_product(std::int32_t n, const double* work, double mean, std::int32_t k,
                           const std::int32_t* dclass) {
  double count = 0.0;
  double sum = 0.0;
  detail::for_each_pair(n, [&](std::int32_t i, std::int32_t j, std::int32_t p) {
    if (dclass[at(p)] != k) return;
    count = count + 1.0;
    const double di = work[at(i)] - mean;
    const double dj = work[at(j)] - mean;
    sum = di * dj + sum;
  });
  return sum / count;
}

}  // namespace

void imoran(std::int32_t n, std::int32_t, const double* work, std::int32_t ivar, std::int32_t,
            std::int32_t nclass, std::int32_t ncmax, const std::int32_t* dclass, double* moran) {
  double sum = 0.0;
  double sumsq = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double x = work[at(i)];
    sum = sum + x;
    sumsq = x * x + sumsq;
  }
  // The variance divides by n and comes from the raw sums, not from the deviations.
  const double count = static_cast<double>(n);
  const double mean = sum / count;
  const double variance = (sumsq - sum * sum / count) / count;
  for (std::int32_t k = 1; k <= nclass; ++k) {
    moran[at(k, ivar, ncmax)] = class_cross_product(n, work, mean, k, dclass) / variance;
  }
}

}  // namespace sacorr::stats
