// Squared distances of planar pairs by rank, from counts over the spatial tiles, internal to the
// stats module: the limits of equal-frequency classes and the pairs within a maximum distance,
// without a table of the distances.
//
// A pass counts, for each of a few disjoint ranges (a, b] of squares, the pairs whose squares are
// at most a, and either the pairs in each of equal parts of the range or the squares themselves,
// gathered. A tile pair or a unit-tile pair whose bounds (pair_tiles.h) lie at or below a range
// adds all its pairs to that range's count at once; only the pairs whose bounds straddle a range
// have their squares formed and compared. A sample of pairs tells where the ranks lie, so that
// the first pass counts narrow ranges about them; then each rank is narrowed with exact counts,
// range by range, until its range holds few enough squares to gather, and the gathered squares
// give it exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "stats/pair_tiles.h"
#include "stats/stats.h"
#include "stats/vector_sets.h"

namespace sacorr::stats::detail {

// The pairs a pass samples to place its first ranges, the most squares it gathers for one range
// and the parts a range too full to gather is counted in: fixed for runs; tests make them small,
// so that every way of narrowing a rank is taken.
struct QuantileBudget {
  std::int64_t sampled = std::int64_t{1} << 18;
  std::int64_t gathered = std::int64_t{1} << 16;
  std::int64_t parts = 1024;
};

// The number of pairs whose squared distance, as squared_distance forms it, is at most
// `largest_square`; never one whose square is not a number.
std::int64_t pairs_within_square(const TiledUnits& units, double largest_square, int threads,
                                 VectorSet set);

// The limits of the scheme, as equal_frequency_limits gives them from a table of the distances:
// the roots of the squares of the ranks, limits that coincide kept once.
std::vector<double> equal_frequency_limits(const TiledUnits& units,
                                           const EqualFrequencyClasses& scheme, int threads,
                                           VectorSet set, QuantileBudget budget = {});

}  // namespace sacorr::stats::detail
