// Pearson's correlation of two variables.
#include <cmath>

#include "stats/stats.h"

namespace sacorr::stats {

double pearson_correlation(Column a, Column b) {
  double sx = 0.0;
  double sxx = 0.0;
  double sy = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i];
    const double y = b[i];
    sx = sx + x;
    sxx = x * x + sxx;
    sy = sy + y;
    syy = y * y + syy;
    sxy = x * y + sxy;
  }
  // The one-pass raw-sum form: the deviations from the means are never formed.
  const double count = static_cast<double>(a.size());
  const double cxx = sxx - sx * sx / count;
  const double cyy = syy - sy * sy / count;
  const double cxy = sxy - sx * sy / count;
  return cxy / std::sqrt(cxx * cyy);
}

}  // namespace sacorr::stats
