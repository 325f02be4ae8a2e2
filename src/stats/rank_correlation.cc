// Spearman's rank correlation: Pearson's r of the ranks, tied values sharing their average rank.
//
// Ranks are whole or half numbers, and so are their deviations from their mean (n + 1)/2; up to
// the largest run their products and sums are whole numbers of quarters below 2^53, formed
// exactly in double. The coefficient takes one division and one root of exact sums.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats {

std::vector<double> average_ranks(Column values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first + 1;
    while (last < order.size() && values[order[last]] == values[order[first]]) ++last;
    // Positions first + 1 to last share their mean.
    const double rank = (static_cast<double>(first + 1) + static_cast<double>(last)) / 2.0;
    for (std::size_t at = first; at < last; ++at) ranks[order[at]] = rank;
    first = last;
  }
  return ranks;
}

double spearman_correlation(Column a, Column b) {
  const auto has_nan = [](Column values) {
    return std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
  };
  if (has_nan(a) || has_nan(b)) return std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> ra = average_ranks(a);
  const std::vector<double> rb = average_ranks(b);
  const double mean = (static_cast<double>(ra.size()) + 1.0) / 2.0;
  double products = 0.0;
  double squares_a = 0.0;
  double squares_b = 0.0;
  for (std::size_t i = 0; i < ra.size(); ++i) {
    const double da = ra[i] - mean;
    const double db = rb[i] - mean;
    products += da * db;
    squares_a += da * da;
    squares_b += db * db;
  }
  return products / std::sqrt(squares_a * squares_b);
}

}  // namespace sacorr::stats
