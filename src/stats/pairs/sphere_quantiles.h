// Great-circle pair distances by rank, internal to the stats module: the limits of
// equal-frequency classes and the pairs within a distance by passes over the pairs that keep no
// table of the distances (planar ones come from the tiles, square_quantiles.h; the ranks are
// those of stats/equal_frequency.h).
#pragma once

#include <cstdint>
#include <vector>

#include "stats/pairs/row_blocks.h"
#include "stats/pairs/stop_request.h"
#include "stats/stats.h"

namespace sacorr::stats::detail {

// How many values the passes keep at most for one limit, and how many they aim at when they
// guess where a rank lies within values they count: fixed for runs; tests make them small, so
// that every way of narrowing a rank is taken.
struct RankBudget {
  std::int64_t kept = 16384;
  std::int64_t aimed = 2048;
};

// The passes that finding great-circle limits takes as a rule, which tell `done` of each of their
// blocks of rows; the rare further passes tell nothing.
inline constexpr int sphere_ranking_passes = 3;

// The limits that equal_frequency_limits_by_selection gives from a table of the distances, for
// great-circle units, found by narrowing a range of values around each rank with passes over the
// pairs on `threads` threads. A caller's asking to stop is heard between the blocks of each pass,
// which then ends the search with Stopped.
std::vector<double> equal_frequency_limits_by_sphere_passes(const Units& units,
                                                           const EqualFrequencyClasses& scheme,
                                                           int threads, const BlockDone& done,
                                                           RankBudget budget = {},
                                                           const StopRequest& stop = StopRequest{});

// The number of great-circle pairs whose distance is at most `max_distance`, by a pass over the
// pairs on `threads` threads; Stopped likewise.
std::int64_t great_circle_pairs_within(const Units& units, double max_distance, int threads,
                                       const StopRequest& stop = StopRequest{});

}  // namespace sacorr::stats::detail
