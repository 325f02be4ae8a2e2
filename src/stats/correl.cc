// Pearson's correlation of the two variables.
#include <cmath>

#include "stats/stats.h"
#include "stats/tables.h"

namespace sacorr::stats {

void correl(std::int32_t n, std::int32_t nmax, const double* data, double& r) {
  using detail::at;
  double sx = 0.0;
  double sxx = 0.0;
  double sy = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const double x = data[at(i, 3, nmax)];
    const double y = data[at(i, 4, nmax)];
    sx = sx + x;
    sxx = x * x + sxx;
    sy = sy + y;
    syy = y * y + syy;
    sxy = x * y + sxy;
  }
  // The one-pass raw-sum form: the deviations from the means are never formed.
  const double count = static_cast<double>(n);
  const double cxx = sxx - sx * sx / count;
  const double cyy = syy - sy * sy / count;
  const double cxy = sxy - sx * sy / count;
  r = cxy / std::sqrt(cxx * cyy);
}

}  // namespace sacorr::stats
