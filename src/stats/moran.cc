// Moran's I correlogram of one variable over the distance classes.
#include <algorithm>
#include <array>

#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {

namespace {

// Classes accumulated together in one pass over the pairs: every class count the program can be
// built for fits in one pass, so the pairs are walked once instead of once per class.
constexpr std::int32_t classes_per_pass = 64;

// moran[k] = (S_k / W_k) / variance for classes first to first + count - 1 (k from 0), where
// W_k counts the pairs of class k + 1 and S_k sums their deviation products in pair order; a
// class without pairs gives 0/0.
void cross_products(Column values, detail::Moments m, std::int32_t first, std::int32_t count,
                    std::span<const std::int32_t> classes, std::span<double> moran) {
  std::array<double, classes_per_pass> pairs{};
  std::array<double, classes_per_pass> sums{};
  const auto n = static_cast<std::int32_t>(values.size());
  std::size_t p = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = i + 1; j < n; ++j, ++p) {
      const std::int32_t slot = classes[p] - first;
      if (slot < 0 || slot >= count) continue;
      const auto s = static_cast<std::size_t>(slot);
      pairs[s] = pairs[s] + 1.0;
      const double di = values[static_cast<std::size_t>(i)] - m.mean;
      const double dj = values[static_cast<std::size_t>(j)] - m.mean;
      sums[s] = di * dj + sums[s];
    }
  }
  for (std::int32_t slot = 0; slot < count; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    moran[static_cast<std::size_t>(first - 1 + slot)] = sums[s] / pairs[s] / m.variance;
  }
}

}  // namespace

detail::Moments detail::moments(Column values) {
  double sum = 0.0;
  double sumsq = 0.0;
  for (const double x : values) {
    sum = sum + x;
    sumsq = x * x + sumsq;
  }
  const double count = static_cast<double>(values.size());
  return {sum / count, (sumsq - sum * sum / count) / count};
}

void moran_correlogram(Column values, std::span<const std::int32_t> classes,
                       std::span<double> moran) {
  const detail::Moments m = detail::moments(values);
  const auto nclass = static_cast<std::int32_t>(moran.size());
  for (std::int32_t first = 1; first <= nclass; first += classes_per_pass) {
    const std::int32_t count = std::min(classes_per_pass, nclass - first + 1);
    cross_products(values, m, first, count, classes, moran);
  }
}

}  // namespace sacorr::stats
