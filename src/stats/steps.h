// Steps that the product route and the pair passes share, internal to the stats module, so that
// both routes give the same limits and the same moments to the last bit.
#pragma once

#include <cstdint>

namespace sacorr::stats::detail {

// The class limits that euclidd leaves in upper(1..nclass): unless given (read from a file),
// equal widths of largest / nclass by repeated addition; then the offset on every limit.
void class_limits(double largest, std::int32_t nclass, bool given, double* upper);

// The squared distance of two units as euclidd forms it before the root: the x term added to 0
// first, then the y term.
inline double squared_distance(double xi, double yi, double xj, double yj) {
  const double dx = xi - xj;
  const double dy = yi - yj;
  const double s = 0.0 + dx * dx;
  return s + dy * dy;
}

// The mean and the variance (divisor n, from the raw sums) of values(1..n), as imoran forms them.
struct Moments {
  double mean;
  double variance;
};
Moments moments(std::int32_t n, const double* values);

}  // namespace sacorr::stats::detail
