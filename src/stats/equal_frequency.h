// The limits of equal-frequency classes by their definition, internal to the stats module: the
// ranks of the limits among the pairs' distances, and the limits selected from a table of every
// pair's distance (the matrix products' route). The pair passes find the same ranks without the
// table (stats/pairs/square_quantiles.h, stats/pairs/sphere_quantiles.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats::detail {

// The ranks, from 1, of the equal-frequency limits among `pairs` pairs: ceil(k pairs / count) for
// k = 1 to count, the last the largest; empty without a pair. Equal ranks are kept.
std::vector<std::int64_t> equal_frequency_ranks(std::int64_t pairs, std::int32_t count);

// The limits of the scheme selected from the distance of every pair (not-a-number distances in
// no class), limits that coincide kept once.
std::vector<double> equal_frequency_limits_by_selection(std::span<const double> distances,
                                                        const EqualFrequencyClasses& scheme);

}  // namespace sacorr::stats::detail
