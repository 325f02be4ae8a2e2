// Squared distances of planar pairs by rank, from counts over the spatial tiles, internal to the
// stats module: the limits of equal-frequency classes and the pairs within a maximum distance,
// without a table of the distances.
//
// A pass counts, for each of a few disjoint ranges (a, b] of squares, the pairs whose squares are
// at most a, and either the pairs in each of equal parts of the range or the squares themselves,
// gathered. A tile pair or a unit-tile pair whose bounds (pair_tiles.h) lie at or below a range
// adds all its pairs to that range's count at once; only the pairs whose bounds straddle a range
// have their squares formed and compared. A sample of pairs tells where the ranks lie, so that
// the first pass counts narrow ranges about them, gathering the squares of those that the sample
// expects to hold few pairs (a gathered range of unknown count keeps its squares only if they
// fit its room); then each rank is narrowed with exact counts, range by range, until its range
// holds few enough squares to gather, and the gathered squares give it exactly. The narrowing
// relies on the counts being exact: a pass whose counts disagree with an earlier pass's, or a
// range whose gathered squares are not as many as its counts say, would leave a rank's range as
// it was, pass after pass, so such a pass ends the search with std::logic_error instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "stats/machine/vector_sets.h"
#include "stats/pairs/pair_tiles.h"
#include "stats/pairs/stop_request.h"
#include "stats/stats.h"

namespace sacorr::stats::detail {

// The most pairs the search samples to place its first ranges, the most squares it gathers for
// one range, the parts a range too full to gather is counted in, and the room a first range is
// gathered with, in times the pairs the sample expects in it (the few ranges holding more are
// narrowed by a later pass): fixed for runs; tests make them small, so that every way of
// narrowing a rank is taken.
struct QuantileBudget {
  std::int64_t sampled = std::int64_t{1} << 24;
  std::int64_t gathered = std::int64_t{1} << 16;
  std::int64_t parts = 1024;
  double room_per_expected = 2.0;
};

// A range of squares (low, high] that a pass counts: the pairs at most `low`, and those within
// it part by part (`tops`: each part's top, increasing, the last `high`) or gathered (room for
// `gathered` squares), or neither.
struct SquareRange {
  double low;
  double high;
  std::vector<double> tops;
  std::int64_t gathered = 0;
  // Whether the pairs within a gathered range are yet to be counted: the pass counts them all,
  // and keeps their squares only if they fit its room.
  bool count_unknown = false;
  // With parts of equal width from `low`: the parts per unit of square, which give a square's
  // part (the tops are made to agree); else 0, and a square's part is looked for among the tops.
  double parts_per_unit = 0.0;

  std::ptrdiff_t part_of(double s) const {
    const auto last = static_cast<std::ptrdiff_t>(tops.size()) - 1;
    if (parts_per_unit > 0.0) {
      const double part = (s - low) * parts_per_unit;
      return part < static_cast<double>(last) ? static_cast<std::ptrdiff_t>(part) : last;
    }
    return std::lower_bound(tops.begin(), tops.end(), s) - tops.begin();
  }
};

// What a pass found for a range: the pairs at most its low, and those of each part or the
// squares.
struct RangeCounts {
  std::int64_t at_most_low = 0;
  std::vector<std::int64_t> parts;
  std::vector<double> squares;
  // The pairs within a gathered range, kept or not.
  std::int64_t inside = 0;
};

// One pass over the pairs, counting the given ranges (disjoint, increasing).
using RangeCounter = std::function<std::vector<RangeCounts>(const std::vector<SquareRange>&)>;

// The pass of the tiled units; std::logic_error when more squares come to a range than it has
// room for, Stopped when `stop` is asked before its last block.
std::vector<RangeCounts> count_ranges(const TiledUnits& units,
                                      const std::vector<SquareRange>& ranges, int threads,
                                      VectorSet set, const StopRequest& stop = StopRequest{});

// The number of pairs whose squared distance, as squared_distance forms it, is at most
// `largest_square`; never one whose square is not a number.
std::int64_t pairs_within_square(const TiledUnits& units, double largest_square, int threads,
                                 VectorSet set, const StopRequest& stop = StopRequest{});

// The limits of the scheme, as equal_frequency_limits_by_selection gives them from a table of the
// distances, found by tiled counts of the squares in ranges narrowed around each rank: the roots
// of the squares of the ranks, limits that coincide kept once.
std::vector<double> equal_frequency_limits_by_tiled_counts(const TiledUnits& units,
                                                          const EqualFrequencyClasses& scheme,
                                                          int threads, VectorSet set,
                                                          QuantileBudget budget = {},
                                                          const StopRequest& stop = StopRequest{});
// The same with the passes counted by `counter`, which tests make faulty; the sample drawn on
// `threads` threads.
std::vector<double> equal_frequency_limits_by_tiled_counts(const TiledUnits& units,
                                                          const EqualFrequencyClasses& scheme,
                                                          int threads, QuantileBudget budget,
                                                          const RangeCounter& counter);

}  // namespace sacorr::stats::detail
