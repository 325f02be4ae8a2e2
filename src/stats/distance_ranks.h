// Pair distances by rank, internal to the stats module: the limits of equal-frequency classes,
// from a table of the distances or, for great-circle distances, by passes over the pairs that
// keep no such table (planar ones come from the tiles, square_quantiles.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stats/stats.h"
#include "stats/steps.h"

namespace sacorr::stats::detail {

// The ranks, from 1, of the equal-frequency limits among `pairs` pairs: ceil(k pairs / count) for
// k = 1 to count, the last the largest; empty without a pair. Equal ranks are kept.
std::vector<std::int64_t> equal_frequency_ranks(std::int64_t pairs, std::int32_t count);

// The limits of the scheme from the distance of every pair (not-a-number distances in no class),
// limits that coincide kept once.
std::vector<double> equal_frequency_limits(std::span<const double> distances,
                                           const EqualFrequencyClasses& scheme);

// How many values the passes keep at most for one limit, and how many they aim at when they
// guess where a rank lies within values they count: fixed for runs; tests make them small, so
// that every way of narrowing a rank is taken.
struct RankBudget {
  std::int64_t kept = 16384;
  std::int64_t aimed = 2048;
};

// The passes that finding great-circle limits takes as a rule, which tell `done` of each of their
// blocks of 64 rows; the rare further passes tell nothing.
inline constexpr int sphere_ranking_passes = 3;

// The same limits as from the table for great-circle units, found by passes over the pairs on
// `threads` threads.
std::vector<double> equal_frequency_limits(const Units& units, const EqualFrequencyClasses& scheme,
                                           int threads, const BlockDone& done,
                                           RankBudget budget = {});

}  // namespace sacorr::stats::detail
