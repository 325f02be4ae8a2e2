// The thresholds of squared distances that sort the pairs into their classes.
#include "stats/pairs/square_ranks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sacorr::stats::detail {

namespace {
constexpr double infinity = std::numeric_limits<double>::infinity();
}  // namespace

double largest_square_within(double limit) {
  // Written negated so that not-a-number is caught too.
  if (!(limit >= 0.0)) return -infinity;
  if (limit == infinity) return infinity;
  // Rounding can put the product off either way, and 1e200 overflows to infinity, which the first
  // loop lowers to the largest finite double.
  double s = limit * limit;
  while (s > 0.0 && std::sqrt(s) > limit) s = std::nextafter(s, 0.0);
  while (s < infinity && std::sqrt(std::nextafter(s, infinity)) <= limit) {
    s = std::nextafter(s, infinity);
  }
  return s;
}

SquareRanks::SquareRanks(std::span<const double> upper) {
  double largest = -infinity;
  for (std::size_t k = 0; k < upper.size(); ++k) {
    const double square = largest_square_within(upper[k]);
    // Limits 5, 3, 7 keep classes 1 and 3.
    if (!(square > largest)) continue;
    largest = square;
    thresholds_.push_back(square);
    classes_.push_back(static_cast<std::int32_t>(k + 1));
  }
  // Class 0 for rank R, above every threshold.
  classes_.push_back(0);
}

}  // namespace sacorr::stats::detail
