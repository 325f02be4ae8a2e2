// The limits of equal-frequency classes from a table of every pair's distance.
#include "stats/equal_frequency.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace sacorr::stats::detail {

namespace {

// The values of the given ranks (increasing, counted from `first` at `begin`) moved to where a
// sort would put them, by selecting the middle rank and the ranks on either side of it in turn.
template <class Values, class Ranks>
void place_ranks(Values begin, Values end, Ranks rank_begin, Ranks rank_end, std::int64_t first) {
  if (rank_begin == rank_end || begin == end) return;
  const Ranks middle = rank_begin + (rank_end - rank_begin) / 2;
  const Values nth = begin + (*middle - first);
  std::nth_element(begin, nth, end);
  place_ranks(begin, nth, rank_begin, std::lower_bound(rank_begin, middle, *middle), first);
  place_ranks(nth + 1, end, std::upper_bound(middle, rank_end, *middle), rank_end, *middle + 1);
}

}  // namespace

std::vector<std::int64_t> equal_frequency_ranks(std::int64_t pairs, std::int32_t count) {
  std::vector<std::int64_t> ranks;
  if (pairs < 1) return ranks;
  for (std::int64_t k = 1; k <= count; ++k) ranks.push_back((k * pairs + count - 1) / count);
  return ranks;
}

std::vector<double> equal_frequency_limits_by_selection(std::span<const double> distances,
                                                        const EqualFrequencyClasses& scheme) {
  const double max_distance =
      scheme.max_distance.value_or(std::numeric_limits<double>::infinity());
  std::vector<double> within;
  within.reserve(distances.size());
  std::copy_if(distances.begin(), distances.end(), std::back_inserter(within),
               [&](double d) { return d <= max_distance; });
  const std::vector<std::int64_t> ranks =
      equal_frequency_ranks(static_cast<std::int64_t>(within.size()), scheme.count);
  place_ranks(within.begin(), within.end(), ranks.begin(), ranks.end(), 1);
  std::vector<double> limits;
  for (const std::int64_t rank : ranks) limits.push_back(within[static_cast<std::size_t>(rank - 1)]);
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

}  // namespace sacorr::stats::detail
