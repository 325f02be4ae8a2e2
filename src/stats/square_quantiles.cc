// Squared distances of planar pairs by rank, from counts over the spatial tiles.
#include "stats/square_quantiles.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "stats/distance_ranks.h"
#include "stats/parallel.h"
#include "stats/square_ranks.h"
#include "stats/steps.h"
#include "stats/thread_counts.h"

namespace sacorr::stats::detail {

namespace {

using Index = std::ptrdiff_t;
using Bits = std::uint64_t;

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double largest_finite = std::numeric_limits<double>::max();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
// No square is at most this: the bottom of the lowest range.
constexpr double below_every_square = -1.0;
// The squares a block gathers for one range before they join the pass's.
constexpr Index gather_chunk = 64;
// How far, in standard errors of the sample's fractions, the first ranges reach on either side of
// the rank that the sample places.
constexpr double sample_reach = 4.5;
// The sample's pairs are drawn by this generator from this seed, so that runs repeat.
constexpr std::uint64_t sample_seed = 0x5ac0'77e1'a7e5'0001;
// The sample is drawn in blocks of this many pairs, each block from a seed of its own, so that
// it does not depend on the threads that draw it.
constexpr std::int64_t sample_block = std::int64_t{1} << 16;

std::size_t at(Index i) { return static_cast<std::size_t>(i); }
Bits pattern(double value) { return std::bit_cast<Bits>(value); }
double value_of(Bits bits) { return std::bit_cast<double>(bits); }

// The least square above `low`: squares are never below 0.
double next_square(double low) { return low < 0.0 ? 0.0 : std::nextafter(low, infinity); }

std::uint64_t split_mix(std::uint64_t& state) {
  std::uint64_t z = state += 0x9e37'79b9'7f4a'7c15;
  z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9;
  z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11eb;
  return z ^ (z >> 31);
}

// ---- The squares of a unit with a run of units, built for each vector set ------------------

[[gnu::always_inline]] inline void squares_of(double xi, double yi, const double* x,
                                              const double* y, Index count, double* out) {
  for (Index k = 0; k < count; ++k) out[k] = squared_distance(xi, yi, x[k], y[k]);
}

// The registers of an instruction set: doubles and the masks of their comparisons, as wide as
// one register of the set.
typedef double Doubles16 __attribute__((vector_size(16)));
typedef std::int64_t Masks16 __attribute__((vector_size(16)));
typedef double Doubles32 __attribute__((vector_size(32)));
typedef std::int64_t Masks32 __attribute__((vector_size(32)));
typedef double Doubles64 __attribute__((vector_size(64)));
typedef std::int64_t Masks64 __attribute__((vector_size(64)));

// The squares at most `low`, counted, of `vectors` vectors of `lanes` squares, and in `inside`
// -1 for each square in (low, high], else 0. Not-a-number squares are neither. Only comparisons
// at most a bound are made: the compiler takes other forms of these lane by lane.
template <class Doubles, class Masks>
[[gnu::always_inline]] inline Index place_of(const double* squares, Index vectors, double low,
                                             double high, std::int64_t* inside) {
  constexpr auto width = static_cast<Index>(sizeof(Doubles) / sizeof(double));
  Masks at_most_low{};
  for (Index v = 0; v < vectors * lanes; v += width) {
    Doubles s;
    std::memcpy(&s, squares + v, sizeof s);
    const Masks low_or_less = s <= low;
    const Masks high_or_less = s <= high;
    at_most_low -= low_or_less;
    const Masks within = high_or_less - low_or_less;
    std::memcpy(inside + v, &within, sizeof within);
  }
  Index count = 0;
  for (Index l = 0; l < width; ++l) count += at_most_low[l];
  return count;
}

struct SquareKernels {
  void (*squares)(double, double, const double*, const double*, Index, double*);
  Index (*place)(const double*, Index, double, double, std::int64_t*);
};

void baseline_squares(double xi, double yi, const double* x, const double* y, Index count,
                      double* out) {
  squares_of(xi, yi, x, y, count, out);
}
Index baseline_place(const double* squares, Index vectors, double low, double high, std::int64_t* inside) {
  return place_of<Doubles16, Masks16>(squares, vectors, low, high, inside);
}
SACORR_AVX2_KERNEL void avx2_squares(double xi, double yi, const double* x, const double* y,
                                     Index count, double* out) {
  squares_of(xi, yi, x, y, count, out);
}
SACORR_AVX2_KERNEL Index avx2_place(const double* squares, Index vectors, double low,
                                    double high, std::int64_t* inside) {
  return place_of<Doubles32, Masks32>(squares, vectors, low, high, inside);
}
SACORR_AVX512_KERNEL void avx512_squares(double xi, double yi, const double* x, const double* y,
                                         Index count, double* out) {
  squares_of(xi, yi, x, y, count, out);
}
SACORR_AVX512_KERNEL Index avx512_place(const double* squares, Index vectors, double low,
                                        double high, std::int64_t* inside) {
  return place_of<Doubles64, Masks64>(squares, vectors, low, high, inside);
}

constexpr Kernels<SquareKernels> square_kernels{{baseline_squares, baseline_place},
                                                {avx2_squares, avx2_place},
                                                {avx512_squares, avx512_place}};

// ---- One pass over the tiles -----------------------------------------------------------------

// Where each range's counts lie in a set's memory, 64-bit words from the start: the differences
// of the counts at most each low from the range before (one more for the end), each range's
// parts, and for each gathered range a count and a chunk of squares.
struct Layout {
  explicit Layout(const std::vector<SquareRange>& ranges) {
    Index next = static_cast<Index>(ranges.size()) + 1;
    for (const SquareRange& r : ranges) {
      parts.push_back(next);
      next += static_cast<Index>(r.tops.size());
    }
    for (const SquareRange& r : ranges) {
      chunk.push_back(r.gathered > 0 ? next : -1);
      if (r.gathered > 0) next += 1 + gather_chunk;
    }
    words = next;
  }
  std::vector<Index> parts;
  std::vector<Index> chunk;
  Index words;
};

class Pass {
 public:
  Pass(const TiledUnits& units, const std::vector<SquareRange>& ranges, VectorSet set)
      : units_(units), ranges_(ranges), layout_(ranges), kernels_(square_kernels[set]),
        cursors_(ranges.size()) {
    for (const SquareRange& r : ranges) {
      lows_.push_back(r.low);
      highs_.push_back(r.high);
      gathered_at_.push_back(static_cast<Index>(gathered_.size()));
      gathered_.resize(gathered_.size() + at(r.gathered));
    }
  }

  Index items() const {
    return static_cast<Index>(units_.tiles().size()) + units_.irregular().count();
  }
  std::size_t scratch_bytes() const { return at(layout_.words) * sizeof(std::int64_t); }

  void count_item(Index item, void* scratch) {
    auto* words = static_cast<std::int64_t*>(scratch);
    const auto tiles = static_cast<Index>(units_.tiles().size());
    if (item < tiles) {
      count_tile_row(item, words);
    } else {
      count_irregular(item - tiles, words);
    }
  }

  // Every set's counts added up, its last squares gathered.
  std::vector<RangeCounts> totals(const std::vector<ThreadCounts::Set>& sets) {
    std::vector<RangeCounts> out(ranges_.size());
    std::vector<std::int64_t> differences(ranges_.size() + 1, 0);
    for (const ThreadCounts::Set& set : sets) {
      auto* words = static_cast<std::int64_t*>(set.scratch);
      for (std::size_t r = 0; r <= ranges_.size(); ++r) differences[r] += words[r];
      for (std::size_t r = 0; r < ranges_.size(); ++r) {
        std::vector<std::int64_t>& parts = out[r].parts;
        parts.resize(ranges_[r].tops.size(), 0);
        for (std::size_t k = 0; k < parts.size(); ++k) parts[k] += words[at(layout_.parts[r]) + k];
        if (layout_.chunk[r] >= 0) flush(static_cast<Index>(r), words);
      }
    }
    std::int64_t at_most = 0;
    for (std::size_t r = 0; r < ranges_.size(); ++r) {
      at_most += differences[r];
      out[r].at_most_low = at_most;
      const auto first = gathered_.begin() + gathered_at_[r];
      const std::int64_t filled = cursors_[r].load();
      if (filled > ranges_[r].gathered) {
        throw std::logic_error(
            "equal-frequency limits: more squares came to a range than it has room for");
      }
      out[r].squares.assign(first, first + filled);
    }
    return out;
  }

 private:
  // The first range from `from` to `to` whose low is at least s, or whose high is.
  Index first_low_at_least(double s, Index from, Index to) const {
    return std::lower_bound(lows_.begin() + from, lows_.begin() + to, s) - lows_.begin();
  }
  Index first_high_at_least(double s, Index from, Index to) const {
    return std::lower_bound(highs_.begin() + from, highs_.begin() + to, s) - highs_.begin();
  }

  static void at_most_from(std::int64_t* words, Index from, Index to, std::int64_t count) {
    words[from] += count;
    words[to] -= count;
  }

  void take(Index r, double s, std::int64_t* words) {
    const SquareRange& range = ranges_[at(r)];
    if (!range.tops.empty()) {
      ++words[layout_.parts[at(r)] + range.part_of(s)];
      return;
    }
    if (range.gathered == 0) return;
    std::int64_t* chunk = words + layout_.chunk[at(r)];
    std::memcpy(chunk + 1 + chunk[0], &s, sizeof s);
    if (++chunk[0] == gather_chunk) flush(r, words);
  }

  void flush(Index r, std::int64_t* words) {
    std::int64_t* chunk = words + layout_.chunk[at(r)];
    const std::int64_t count = chunk[0];
    const std::int64_t first = cursors_[at(r)].fetch_add(count);
    const std::int64_t room = ranges_[at(r)].gathered;
    for (std::int64_t k = 0; k < count && first + k < room; ++k) {
      std::memcpy(&gathered_[at(gathered_at_[at(r)] + first + k)], chunk + 1 + k, sizeof(double));
    }
    chunk[0] = 0;
  }

  // The squares of one unit with a run of units, whole vectors of them (the last one's lanes
  // beyond the run not a number), against the ranges from `first` to `end`.
  void count_squares(const double* squares, Index count, Index first, Index end,
                     std::int64_t* words) {
    const Index vectors = (count + lanes - 1) / lanes;
    std::int64_t inside[tile_capacity];
    for (Index r = first; r < end; ++r) {
      const SquareRange& range = ranges_[at(r)];
      at_most_from(words, r, r + 1, kernels_.place(squares, vectors, range.low, range.high, inside));
      if (range.tops.empty() && range.gathered == 0) continue;
      for (Index v = 0; v < vectors * lanes; v += lanes) {
        std::int64_t any = 0;
        for (Index l = 0; l < lanes; ++l) any |= inside[v + l];
        if (any == 0) continue;
        for (Index l = 0; l < lanes; ++l) {
          if (inside[v + l] != 0) take(r, squares[v + l], words);
        }
      }
    }
  }

  // The pairs of tile a's units with theirs and with every later tile's.
  void count_tile_row(Index a, std::int64_t* words) {
    const std::span<const Tile> tiles = units_.tiles();
    const Tile& row = tiles[at(a)];
    const auto ranges = static_cast<Index>(ranges_.size());
    const double* x = units_.x();
    const double* y = units_.y();
    alignas(64) double squares[tile_capacity + lanes];
    for (Index b = a; b < static_cast<Index>(tiles.size()); ++b) {
      const Tile& column = tiles[at(b)];
      const bool same = a == b;
      const SquareBounds both = square_bounds(row.box, column.box);
      // Each range from over_end on has every pair at or below its low.
      const Index over_end = first_low_at_least(both.high, 0, ranges);
      const Index over_first = first_high_at_least(both.low, 0, over_end);
      const Index pairs = same ? row.units * (row.units - 1) / 2 : row.units * column.units;
      at_most_from(words, over_end, ranges, pairs);
      if (over_first == over_end) continue;
      for (Index u = 0; u < row.units; ++u) {
        const Index i = row.first + u;
        const Index j0 = same ? i + 1 : column.first;
        const Index count = column.first + column.units - j0;
        if (count <= 0) continue;
        const SquareBounds bounds = square_bounds(x[i], y[i], column.box);
        const Index end = first_low_at_least(bounds.high, over_first, over_end);
        const Index first = first_high_at_least(bounds.low, over_first, end);
        at_most_from(words, end, over_end, count);
        if (first == end) continue;
        kernels_.squares(x[i], y[i], x + j0, y + j0, count, squares);
        std::fill(squares + count, squares + (count + lanes - 1) / lanes * lanes, not_a_number);
        count_squares(squares, count, first, end, words);
      }
    }
  }

  // A unit without a box with every tiled unit and every later unit without one, pair by pair.
  void count_irregular(Index q, std::int64_t* words) {
    const TiledUnits::Irregular& odd = units_.irregular();
    const auto ranges = static_cast<Index>(ranges_.size());
    const auto meet = [&](double s) {
      if (std::isnan(s)) return;
      const Index above = first_low_at_least(s, 0, ranges);
      at_most_from(words, above, ranges, 1);
      if (above > 0 && s <= highs_[at(above - 1)]) take(above - 1, s, words);
    };
    const double xq = odd.x[at(q)];
    const double yq = odd.y[at(q)];
    for (const Tile& tile : units_.tiles()) {
      for (Index slot = tile.first; slot < tile.first + tile.units; ++slot) {
        meet(squared_distance(xq, yq, units_.x()[slot], units_.y()[slot]));
      }
    }
    for (Index later = q + 1; later < odd.count(); ++later) {
      meet(squared_distance(xq, yq, odd.x[at(later)], odd.y[at(later)]));
    }
  }

  const TiledUnits& units_;
  const std::vector<SquareRange>& ranges_;
  Layout layout_;
  SquareKernels kernels_;
  std::vector<double> lows_;
  std::vector<double> highs_;
  std::vector<Index> gathered_at_;
  std::vector<double> gathered_;
  std::vector<std::atomic<std::int64_t>> cursors_;
};

// ---- Narrowing the ranks ---------------------------------------------------------------------

// The pairs within whose squares are at most a value.
struct Cut {
  double value;
  std::int64_t at_most;
};

// The tops of `parts` parts of (low, high]: of equal widths, or, where the widths would not part
// the range, of equal numbers of doubles.
SquareRange parted(double low, double high, std::int64_t parts) {
  SquareRange range{low, high, {}};
  const double top = std::min(high, largest_finite);
  const double width = (top - low) / static_cast<double>(parts);
  double edge = low;
  for (std::int64_t k = 1; k < parts; ++k) {
    edge = std::clamp(low + width * static_cast<double>(k), edge, high);
    range.tops.push_back(edge);
  }
  range.tops.push_back(high);
  if (range.tops.front() > low && range.tops.front() < high) {
    range.parts_per_unit = static_cast<double>(parts) / (top - low);
    return range;
  }
  range.tops.clear();
  const Bits first = pattern(next_square(low));
  const Bits span = pattern(high) - first;
  for (std::int64_t k = 0; k < parts; ++k) {
    const Bits edge_bits = first + static_cast<Bits>(static_cast<long double>(span) *
                                                     static_cast<long double>(k) /
                                                     static_cast<long double>(parts));
    if (range.tops.empty() || value_of(edge_bits) > range.tops.back()) {
      range.tops.push_back(value_of(edge_bits));
    }
  }
  if (range.tops.back() < high) range.tops.push_back(high);
  return range;
}

// Squares sorted in blocks, and the square of a place (from 0) among all of them, as a sort of
// every block's together would put it.
class SortedBlocks {
 public:
  explicit SortedBlocks(std::vector<std::vector<double>> blocks) : blocks_(std::move(blocks)) {
    for (const std::vector<double>& block : blocks_) size_ += static_cast<std::int64_t>(block.size());
  }
  std::int64_t size() const { return size_; }

  // The least square that more than `place` squares are at most, by halving the squares' bit
  // patterns (squares are never negative: their patterns rise with them).
  double square_at(std::int64_t place) const {
    Bits low = 0;
    Bits high = pattern(infinity);
    while (low < high) {
      const Bits middle = low + (high - low) / 2;
      if (at_most(value_of(middle)) > place) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return value_of(low);
  }

 private:
  std::int64_t at_most(double value) const {
    std::int64_t count = 0;
    for (const std::vector<double>& block : blocks_) {
      count += std::upper_bound(block.begin(), block.end(), value) - block.begin();
    }
    return count;
  }

  std::vector<std::vector<double>> blocks_;
  std::int64_t size_ = 0;
};

class RankSearch {
 public:
  RankSearch(const TiledUnits& units, double largest_square, int threads, QuantileBudget budget,
             const RangeCounter& counter)
      : units_(units), largest_square_(largest_square), threads_(threads), budget_(budget),
        counter_(counter) {}

  // The pairs within, counted with the first ranges; then the squares of the ranks of `count`
  // equal frequencies.
  std::vector<double> squares_of_ranks(std::int32_t count) {
    std::vector<SquareRange> ranges = sampled_ranges(count);
    ranges.push_back({largest_square_, largest_square_, {}});
    take_counts(ranges, counter_(ranges));
    const std::int64_t within = cuts_.back().at_most;
    for (const std::int64_t rank : equal_frequency_ranks(within, count)) {
      ranks_.push_back(rank);
      found_.push_back(std::nullopt);
    }
    while (narrow()) {
    }
    std::vector<double> squares;
    for (const std::optional<double>& square : found_) squares.push_back(*square);
    return squares;
  }

 private:
  // Squares of pairs drawn at random among the tiled units, those within, block by block on the
  // threads.
  SortedBlocks sample() const {
    std::vector<Index> slots;
    for (const Tile& tile : units_.tiles()) {
      for (Index s = tile.first; s < tile.first + tile.units; ++s) slots.push_back(s);
    }
    const Index blocks = slots.size() < 2 ? 0 : (budget_.sampled + sample_block - 1) / sample_block;
    std::vector<std::vector<double>> squares(at(blocks));
    const auto n = static_cast<std::uint64_t>(slots.size());
    parallel_blocks(blocks, threads_, [&](Index block) {
      std::uint64_t seed = sample_seed + static_cast<std::uint64_t>(block);
      std::uint64_t state = split_mix(seed);
      std::vector<double>& drawn = squares[at(block)];
      const std::int64_t pairs = std::min(sample_block, budget_.sampled - block * sample_block);
      drawn.reserve(at(pairs));
      for (std::int64_t k = 0; k < pairs; ++k) {
        const std::uint64_t i = split_mix(state) % n;
        const std::uint64_t j = (i + 1 + split_mix(state) % (n - 1)) % n;
        const Index a = slots[i];
        const Index b = slots[j];
        const double s =
            squared_distance(units_.x()[a], units_.y()[a], units_.x()[b], units_.y()[b]);
        if (s <= largest_square_) drawn.push_back(s);
      }
      std::sort(drawn.begin(), drawn.end());
    });
    return SortedBlocks(std::move(squares));
  }

  // About the square that the sample puts at each rank, a range wide enough to hold the rank's,
  // the ranges that overlap joined; counted in parts.
  std::vector<SquareRange> sampled_ranges(std::int32_t count) const {
    const SortedBlocks squares = sample();
    const std::int64_t size = squares.size();
    // The places in the sample of each range's ends, from 0: below 0 for the bottom, the size
    // for the top.
    std::vector<std::pair<std::int64_t, std::int64_t>> places;
    for (std::int32_t k = 1; k <= count && size > 0; ++k) {
      const double share = static_cast<double>(k) / static_cast<double>(count);
      const double centre = share * static_cast<double>(size);
      const double reach = sample_reach * std::sqrt(share * (1.0 - share) * static_cast<double>(size)) + 2.0;
      places.emplace_back(static_cast<std::int64_t>(std::floor(centre - reach)) - 1,
                          std::min(static_cast<std::int64_t>(std::ceil(centre + reach)), size));
    }
    std::vector<std::pair<double, double>> spans;
    for (const auto& [from, to] : places) {
      const double low = from < 0 ? below_every_square : squares.square_at(from);
      const double high = to >= size ? largest_square_ : squares.square_at(to);
      if (low < high) spans.emplace_back(low, high);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<SquareRange> ranges;
    for (const auto& [low, high] : spans) {
      if (!ranges.empty() && low < ranges.back().high) {
        ranges.back().high = std::max(ranges.back().high, high);
      } else {
        ranges.push_back({low, high, {}});
      }
    }
    for (SquareRange& r : ranges) r = parted(r.low, r.high, budget_.parts);
    return ranges;
  }

  // The cuts that the counts of a pass give, and the ranks found among the squares gathered.
  void take_counts(const std::vector<SquareRange>& ranges, const std::vector<RangeCounts>& counts) {
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      const RangeCounts& c = counts[r];
      cuts_.push_back({ranges[r].low, c.at_most_low});
      std::int64_t at_most = c.at_most_low;
      for (std::size_t k = 0; k < c.parts.size(); ++k) {
        at_most += c.parts[k];
        cuts_.push_back({ranges[r].tops[k], at_most});
      }
      if (ranges[r].gathered > 0) {
        if (static_cast<std::int64_t>(c.squares.size()) != ranges[r].gathered) {
          throw std::logic_error("equal-frequency limits: a range gathered " +
                                 std::to_string(c.squares.size()) + " squares, its counts " +
                                 std::to_string(ranges[r].gathered));
        }
        find_among(c);
      }
    }
    std::sort(cuts_.begin(), cuts_.end(), [](const Cut& a, const Cut& b) {
      return a.value < b.value || (a.value == b.value && a.at_most < b.at_most);
    });
    check_cuts();
  }

  // The pairs at most a value never fewer than at most a smaller one, and the same whichever
  // pass counted them: else a rank's range could stay as it is, pass after pass.
  void check_cuts() const {
    const auto disagree =
        std::adjacent_find(cuts_.begin(), cuts_.end(), [](const Cut& a, const Cut& b) {
          return a.value == b.value ? a.at_most != b.at_most : a.at_most > b.at_most;
        });
    if (disagree == cuts_.end()) return;
    throw std::logic_error("equal-frequency limits: " + std::to_string(disagree->at_most) +
                           " pairs counted at most one square, " +
                           std::to_string(std::next(disagree)->at_most) + " at most the next");
  }

  void find_among(const RangeCounts& c) {
    std::vector<double> squares = c.squares;
    std::sort(squares.begin(), squares.end());
    for (std::size_t t = 0; t < ranks_.size(); ++t) {
      const std::int64_t place = ranks_[t] - c.at_most_low;
      if (found_[t] || place < 1 || place > static_cast<std::int64_t>(squares.size())) continue;
      found_[t] = squares[at(place - 1)];
    }
  }

  // One more pass for the ranks not found: each rank's range between the nearest cuts about it,
  // gathered when it holds few enough squares, else counted in parts. False when all are found.
  bool narrow() {
    std::vector<SquareRange> ranges;
    for (std::size_t t = 0; t < ranks_.size(); ++t) {
      if (found_[t]) continue;
      const auto above = std::find_if(cuts_.begin(), cuts_.end(),
                                      [&](const Cut& c) { return c.at_most >= ranks_[t]; });
      const double low = above == cuts_.begin() ? below_every_square : std::prev(above)->value;
      const std::int64_t under = above == cuts_.begin() ? 0 : std::prev(above)->at_most;
      const double high = above->value;
      if (high == next_square(low)) {
        found_[t] = high;
        continue;
      }
      if (!ranges.empty() && ranges.back().low == low) continue;
      const std::int64_t inside = above->at_most - under;
      if (inside <= budget_.gathered) {
        ranges.push_back({low, high, {}, inside});
      } else {
        ranges.push_back(parted(low, high, budget_.parts));
      }
    }
    if (ranges.empty()) return false;
    take_counts(ranges, counter_(ranges));
    return true;
  }

  const TiledUnits& units_;
  double largest_square_;
  int threads_;
  QuantileBudget budget_;
  const RangeCounter& counter_;
  std::vector<Cut> cuts_{{below_every_square, 0}};
  std::vector<std::int64_t> ranks_;
  std::vector<std::optional<double>> found_;
};

}  // namespace

std::ptrdiff_t SquareRange::part_of(double s) const {
  const auto parts = static_cast<Index>(tops.size());
  Index k = 0;
  if (parts_per_unit > 0.0) {
    const double guess = (s - low) * parts_per_unit;
    k = guess < static_cast<double>(parts - 1) ? static_cast<Index>(guess) : parts - 1;
    while (k > 0 && tops[at(k - 1)] >= s) --k;
    while (tops[at(k)] < s) ++k;
  } else {
    k = std::lower_bound(tops.begin(), tops.end(), s) - tops.begin();
  }
  return k;
}

std::vector<RangeCounts> count_ranges(const TiledUnits& units,
                                      const std::vector<SquareRange>& ranges, int threads,
                                      VectorSet set) {
  Pass pass(units, ranges, set);
  const Index items = pass.items();
  ThreadCounts counts(std::max<Index>(1, std::min<Index>(threads, items)),
                      {0, 0, pass.scratch_bytes()});
  parallel_blocks(items, threads, [&](Index item) {
    const ThreadCounts::Lease lease(counts);
    pass.count_item(item, lease.set().scratch);
  });
  return pass.totals(counts.used());
}

std::int64_t pairs_within_square(const TiledUnits& units, double largest_square, int threads,
                                 VectorSet set) {
  const std::vector<SquareRange> ranges{{largest_square, largest_square, {}}};
  return count_ranges(units, ranges, threads, set).front().at_most_low;
}

std::vector<double> equal_frequency_limits(const TiledUnits& units,
                                           const EqualFrequencyClasses& scheme, int threads,
                                           VectorSet set, QuantileBudget budget) {
  return equal_frequency_limits(units, scheme, threads, budget,
                                [&](const std::vector<SquareRange>& ranges) {
                                  return count_ranges(units, ranges, threads, set);
                                });
}

std::vector<double> equal_frequency_limits(const TiledUnits& units,
                                           const EqualFrequencyClasses& scheme, int threads,
                                           QuantileBudget budget, const RangeCounter& counter) {
  const double largest_square =
      scheme.max_distance ? largest_square_within(*scheme.max_distance) : infinity;
  RankSearch search(units, largest_square, threads, budget, counter);
  std::vector<double> limits;
  for (const double square : search.squares_of_ranks(scheme.count)) {
    limits.push_back(std::sqrt(square));
  }
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

}  // namespace sacorr::stats::detail
