// Squared distances of planar pairs by rank, from counts over the spatial tiles, and the pairs
// within a maximum distance (great-circle ones counted by sphere_quantiles.h).
#include "stats/pairs/square_quantiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "stats/equal_frequency.h"
#include "stats/machine/bit_cast.h"
#include "stats/machine/parallel.h"
#include "stats/machine/vector_lanes.h"
#include "stats/pairs/sphere_quantiles.h"
#include "stats/pairs/square_ranks.h"
#include "stats/pairs/thread_counts.h"
#include "stats/route_steps.h"

namespace sacorr::stats::detail {

namespace {

using Index = std::ptrdiff_t;
using Bits = std::uint64_t;

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double largest_finite = std::numeric_limits<double>::max();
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
// The fewest pairs a sample draws, when the budget allows them.
constexpr double least_sample = 4096.0;
// The sample's first pairs, which place its buckets, and the octaves the buckets reach below
// the least square those pairs say the ranks need apart.
constexpr std::int64_t pilot_pairs = 1024;
constexpr int pilot_margin_octaves = 8;
// The fewest gathered squares that the ranks are selected from on several threads.
constexpr std::size_t parallel_selection = std::size_t{1} << 18;
// The least room of a first range that is gathered.
constexpr std::int64_t least_room = 256;

std::size_t at(Index i) { return static_cast<std::size_t>(i); }
Bits pattern(double value) { return detail::bit_cast<Bits>(value); }
double value_of(Bits bits) { return detail::bit_cast<double>(bits); }

// The least square above `low`: squares are never below 0.
double next_square(double low) { return low < 0.0 ? 0.0 : std::nextafter(low, infinity); }

// A number from 0 to n - 1 from 64 random bits, by the high half of their product with n.
std::uint64_t below(std::uint64_t bits, std::uint64_t n) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(bits) * n) >> 64);
}

std::uint64_t split_mix(std::uint64_t& state) {
  std::uint64_t z = state += 0x9e37'79b9'7f4a'7c15;
  z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9;
  z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11eb;
  return z ^ (z >> 31);
}

// ---- The pairs of two tiles against a few ranges, built for each vector set ------------------

// A square within one of the ranges whose squares are counted in parts or gathered.
struct Take {
  double square;
  Index range;
};

// The most squares that one tile pair takes: each pair lies within one range at most.
constexpr Index most_takes = tile_capacity * tile_capacity;

// The pairs of a row tile's units with a column tile's (the later ones only, where the tiles are
// one), against the ranges of the tile pair, from 0 to `ranges`: the ranges below every pair's
// square and those above are left out. `at_most` gets, as differences, the pairs at most each
// range's low (at_most[k] adds to ranges k on, at_most[ranges] ends them), all 0 at first; the
// squares within the ranges that want them go to `takes`, and their number is returned.
struct TilePairWork {
  const double* x;
  const double* y;
  const Tile* row;
  const Tile* column;
  bool same;
  const double* lows;
  const double* highs;
  const char* wants_squares;
  Index ranges;
  std::int64_t* at_most;
  Take* takes;
};

// Each set's vectors: a unit's squares with slots, as squared_distance forms them (its
// 0 + dx * dx is dx * dx, never -0), and the bits of the squares at most a bound, slot b at bit b.
// The ordered comparisons take no square that is not a number (padding).
template <class L>
[[gnu::always_inline]] inline void squares_of(double xi, double yi, const double* x,
                                              const double* y, Index slots, double* out) {
  for (Index q = 0; q < slots; q += L::width) {
    typename L::Doubles xs;
    typename L::Doubles ys;
    load(xs, x + q);
    load(ys, y + q);
    const typename L::Doubles dx = xi - xs;
    const typename L::Doubles dy = yi - ys;
    store(out + q, dx * dx + dy * dy);
  }
}
// The kernels of each set: the squares by the vectors' lanes, and the bits of the squares at
// most a bound by the set's own comparison, in a function built for the set.
struct BaselineSquares {
  static void squares(double xi, double yi, const double* x, const double* y, Index slots,
                      double* out) {
    squares_of<SseLanes>(xi, yi, x, y, slots, out);
  }
  static Bits at_most(const double* squares, Index slots, double bound) {
    Bits bits = 0;
    for (Index q = 0; q < slots; q += SseLanes::width) {
      SseLanes::Doubles values;
      load(values, squares + q);
      bits |= static_cast<Bits>(lanes_at_most(values, bound)) << q;
    }
    return bits;
  }
};

struct Avx2Squares {
  SACORR_AVX2_KERNEL static void squares(double xi, double yi, const double* x, const double* y,
                                         Index slots, double* out) {
    squares_of<Avx2Lanes>(xi, yi, x, y, slots, out);
  }
  SACORR_AVX2_KERNEL static Bits at_most(const double* squares, Index slots, double bound) {
    Bits bits = 0;
    for (Index q = 0; q < slots; q += Avx2Lanes::width) {
      Avx2Lanes::Doubles values;
      load(values, squares + q);
      bits |= static_cast<Bits>(lanes_at_most(values, bound)) << q;
    }
    return bits;
  }
};

struct Avx512Squares {
  SACORR_AVX512_KERNEL static void squares(double xi, double yi, const double* x,
                                           const double* y, Index slots, double* out) {
    squares_of<Avx512Lanes>(xi, yi, x, y, slots, out);
  }
  SACORR_AVX512_KERNEL static Bits at_most(const double* squares, Index slots, double bound) {
    Bits bits = 0;
    for (Index q = 0; q < slots; q += Avx512Lanes::width) {
      Avx512Lanes::Doubles values;
      load(values, squares + q);
      bits |= static_cast<Bits>(lanes_at_most(values, bound)) << q;
    }
    return bits;
  }
};

// The kernel of a set, inlined whole into the set's own function (flatten) so that its
// vectors' instructions are the set's. A row unit whose squares with the column tile lie at or
// below some ranges adds all its pairs to them at once, and only the ranges that its squares'
// bounds straddle compare its squares, from the whole vector that holds its first partner.
template <class Set>
[[gnu::always_inline]] inline Index tile_pair_of(const TilePairWork& w) {
  static_assert(tile_capacity <= 64, "a unit's partners in a tile are the bits of one word");
  const Tile& row = *w.row;
  const Tile& column = *w.column;
  const Index to = column.first + column.units;
  alignas(64) double squares[tile_capacity];
  Index takes = 0;
  for (Index i = row.first; i < row.first + row.units; ++i) {
    const Index j0 = w.same ? i + 1 : column.first;
    if (j0 >= to) continue;
    const SquareBounds bounds = square_bounds(w.x[i], w.y[i], column.box);
    Index end = 0;
    while (end < w.ranges && w.lows[end] < bounds.high) ++end;
    Index first = 0;
    while (first < end && w.highs[first] < bounds.low) ++first;
    w.at_most[end] += to - j0;
    w.at_most[w.ranges] -= to - j0;
    if (first == end) continue;
    const Index from = j0 / lanes * lanes;
    const Index slots = (to - from + lanes - 1) / lanes * lanes;
    const Bits valid = (to - from == 64 ? ~Bits{0} : (Bits{1} << (to - from)) - 1) >> (j0 - from)
                       << (j0 - from);
    Set::squares(w.x[i], w.y[i], w.x + from, w.y + from, slots, squares);
    for (Index k = first; k < end; ++k) {
      const Bits low = Set::at_most(squares, slots, w.lows[k]) & valid;
      const auto count = static_cast<std::int64_t>(std::popcount(low));
      w.at_most[k] += count;
      w.at_most[k + 1] -= count;
      if (!w.wants_squares[k]) continue;
      for (Bits b = Set::at_most(squares, slots, w.highs[k]) & valid & ~low; b != 0; b &= b - 1) {
        w.takes[takes++] = {squares[std::countr_zero(b)], k};
      }
    }
  }
  return takes;
}

[[gnu::flatten]] Index baseline_tile_pair(const TilePairWork& w) {
  return tile_pair_of<BaselineSquares>(w);
}
SACORR_AVX2_KERNEL [[gnu::flatten]] Index avx2_tile_pair(const TilePairWork& w) {
  return tile_pair_of<Avx2Squares>(w);
}
SACORR_AVX512_KERNEL [[gnu::flatten]] Index avx512_tile_pair(const TilePairWork& w) {
  return tile_pair_of<Avx512Squares>(w);
}

constexpr Kernels<Index (*)(const TilePairWork&)> tile_pair_kernels{
    baseline_tile_pair, avx2_tile_pair, avx512_tile_pair};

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
      : units_(units), ranges_(ranges), layout_(ranges), tile_pair_kernel_(tile_pair_kernels[set]),
        cursors_(ranges.size()) {
    Index room = 0;
    for (const SquareRange& r : ranges) {
      lows_.push_back(r.low);
      highs_.push_back(r.high);
      wants_squares_.push_back(!r.tops.empty() || r.gathered > 0);
      gathered_at_.push_back(room);
      room += r.gathered;
    }
    // Left uninitialised, as make_unique_for_overwrite leaves it (which not every C++ library
    // has): every slot is written before it is read.
    gathered_.reset(new double[static_cast<std::size_t>(at(room))]);
  }

  Index items() const {
    return static_cast<Index>(units_.tiles().size()) + units_.unboxed().count();
  }
  // The counts, then room for the squares that a tile pair takes.
  std::size_t scratch_bytes() const {
    return at(layout_.words) * sizeof(std::int64_t) + at(most_takes) * sizeof(Take);
  }

  void count_item(Index item, void* scratch) {
    auto* words = static_cast<std::int64_t*>(scratch);
    const auto tiles = static_cast<Index>(units_.tiles().size());
    if (item < tiles) {
      count_tile_row(item, words);
    } else {
      count_unboxed(item - tiles, words);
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
      const double* first = gathered_.get() + gathered_at_[r];
      const std::int64_t filled = cursors_[r].load();
      out[r].inside = filled;
      if (filled <= ranges_[r].gathered) {
        out[r].squares.assign(first, first + filled);
      } else if (!ranges_[r].count_unknown) {
        throw std::logic_error(
            "equal-frequency limits: more squares came to a range than it has room for");
      }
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

  // The pairs of tile a's units with theirs and with every later tile's.
  void count_tile_row(Index a, std::int64_t* words) {
    const std::span<const Tile> tiles = units_.tiles();
    const auto ranges = static_cast<Index>(ranges_.size());
    Take* takes = reinterpret_cast<Take*>(words + layout_.words);
    std::vector<std::int64_t> at_most(ranges_.size() + 1, 0);
    const Tile& row = tiles[at(a)];
    TilePairWork work{units_.x(), units_.y(), &row, nullptr, false, nullptr, nullptr,
                      nullptr, 0, at_most.data(), takes};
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
      work.column = &column;
      work.same = same;
      work.lows = lows_.data() + over_first;
      work.highs = highs_.data() + over_first;
      work.wants_squares = wants_squares_.data() + over_first;
      work.ranges = over_end - over_first;
      const Index taken = tile_pair_kernel_(work);
      for (Index k = 0; k <= work.ranges; ++k) {
        words[over_first + k] += at_most[at(k)];
        at_most[at(k)] = 0;
      }
      for (Index t = 0; t < taken; ++t) take(over_first + takes[t].range, takes[t].square, words);
    }
  }

  // A unit without a box with every tiled unit and every later unit without one, pair by pair.
  void count_unboxed(Index q, std::int64_t* words) {
    const TiledUnits::Unboxed& unboxed = units_.unboxed();
    const auto ranges = static_cast<Index>(ranges_.size());
    const auto meet = [&](double s) {
      if (std::isnan(s)) return;
      const Index above = first_low_at_least(s, 0, ranges);
      at_most_from(words, above, ranges, 1);
      if (above > 0 && s <= highs_[at(above - 1)]) take(above - 1, s, words);
    };
    const double xq = unboxed.x[at(q)];
    const double yq = unboxed.y[at(q)];
    for (const Tile& tile : units_.tiles()) {
      for (Index slot = tile.first; slot < tile.first + tile.units; ++slot) {
        meet(squared_distance(xq, yq, units_.x()[slot], units_.y()[slot]));
      }
    }
    for (Index later = q + 1; later < unboxed.count(); ++later) {
      meet(squared_distance(xq, yq, unboxed.x[at(later)], unboxed.y[at(later)]));
    }
  }

  const TiledUnits& units_;
  const std::vector<SquareRange>& ranges_;
  Layout layout_;
  Index (*tile_pair_kernel_)(const TilePairWork&);
  std::vector<double> lows_;
  std::vector<double> highs_;
  // Whether a range's squares are counted in parts or gathered.
  std::vector<char> wants_squares_;
  std::vector<Index> gathered_at_;
  // Room for the gathered squares, written before they are read.
  std::unique_ptr<double[]> gathered_;
  std::vector<std::atomic<std::int64_t>> cursors_;
};

// ---- Narrowing the ranks ---------------------------------------------------------------------

// The pairs within whose squares are at most a value.
struct Cut {
  double value;
  std::int64_t at_most;
};

// The tops of `parts` parts of (low, high]: of equal widths, each top the greatest square that
// part_of puts in its part or below, or, where the widths would not part the range, of equal
// numbers of doubles.
SquareRange parted(double low, double high, std::int64_t parts) {
  // The steps from one double to the next that a top may be from its first guess.
  constexpr int steps = 64;
  SquareRange range{low, high, {}};
  const double top = std::min(high, largest_finite);
  const double width = (top - low) / static_cast<double>(parts);
  range.parts_per_unit = static_cast<double>(parts) / (top - low);
  range.tops.assign(at(parts), high);
  bool parts_apart = range.parts_per_unit > 0.0 && range.parts_per_unit < infinity;
  for (std::int64_t k = 0; k + 1 < parts && parts_apart; ++k) {
    double edge = std::clamp(low + width * static_cast<double>(k + 1), next_square(low), high);
    int step = 0;
    for (; step < steps && edge > low && range.part_of(edge) > k; ++step) {
      edge = std::nextafter(edge, -infinity);
    }
    for (; step < steps && edge < high && range.part_of(std::nextafter(edge, infinity)) <= k;
         ++step) {
      edge = std::nextafter(edge, infinity);
    }
    const double below = k == 0 ? low : range.tops[at(k - 1)];
    parts_apart = step < steps && edge > below && edge < high;
    range.tops[at(k)] = edge;
  }
  if (parts_apart) return range;
  range.parts_per_unit = 0.0;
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

// A sample's squares counted by their bit patterns (which rise with the squares, never
// negative): bucket 0 holds every square below the least that the sample must tell apart (at
// most `octaves` octaves under the largest square there can be), and each octave above has
// 2^bits buckets of equal widths, about the square root of the sample's size, since the ranges
// placed about ranks are some standard errors wide. A place among the sample's squares is known
// to within its bucket, and counting costs no sort.
class BucketedSquares {
 public:
  static constexpr int octaves = 64;

  // A sample of `sample` pairs drawn among `pairs`.
  BucketedSquares(double largest, double least, std::int64_t sample, double pairs)
      : bits_(std::clamp(bit_width(sample) / 2 + 1, 4, 11)),
        first_key_(first_key(largest, least)),
        buckets_(static_cast<Index>(key(largest) - first_key_) + 2),
        pairs_per_draw_(sample > 0 ? pairs / static_cast<double>(sample) : 0.0),
        counts_(at(buckets_), 0) {}

  Index buckets() const { return buckets_; }
  Index bucket_of(double s) const {
    const Bits k = key(s);
    return k < first_key_ ? 0 : std::min(static_cast<Index>(k - first_key_) + 1, buckets_ - 1);
  }

  // The counts of the buckets, summed from the threads'.
  void add(const std::int32_t* counts) {
    for (Index b = 0; b < buckets_; ++b) counts_[at(b)] += counts[b];
  }
  std::int64_t size() {
    cumulate();
    return cumulated_.back();
  }

  // The bucket of the square at a place (from 0) in the sample's order.
  Index bucket_at(std::int64_t place) {
    cumulate();
    return std::upper_bound(cumulated_.begin(), cumulated_.end(), place) - cumulated_.begin();
  }
  // The pairs that the sample expects in the buckets from low's to high's, which hold at least
  // the squares in (low, high].
  double pairs_between(double low, double high) {
    cumulate();
    const Index first = low < 0.0 ? 0 : bucket_of(low);
    const std::int64_t drawn =
        cumulated_[at(bucket_of(high))] - (first == 0 ? 0 : cumulated_[at(first - 1)]);
    return static_cast<double>(drawn) * pairs_per_draw_;
  }
  // The greatest square below every square of a bucket, and the greatest in it.
  double below(Index bucket) const {
    return bucket == 0 || first_pattern(bucket) == 0 ? below_every_square
                                                     : value_of(first_pattern(bucket) - 1);
  }
  double top(Index bucket) const {
    if (bucket == buckets_ - 1) return infinity;
    return value_of(std::min(first_pattern(bucket + 1) - 1, pattern(infinity)));
  }

 private:
  void cumulate() {
    if (!cumulated_.empty()) return;
    std::int64_t total = 0;
    for (const std::int64_t c : counts_) cumulated_.push_back(total += c);
  }
  Bits key(double s) const { return pattern(s) >> (52 - bits_); }
  // The key of bucket 1: least's, within the octaves below largest's.
  Bits first_key(double largest, double least) const {
    const Bits top = key(largest);
    const Bits reach = Bits{octaves} << bits_;
    return std::clamp(key(least), top > reach ? top - reach : 0, top);
  }
  Bits first_pattern(Index bucket) const {
    return (first_key_ + static_cast<Bits>(bucket) - 1) << (52 - bits_);
  }

  static int bit_width(std::int64_t n) {
    return static_cast<int>(std::bit_width(static_cast<std::uint64_t>(n)));
  }

  int bits_;
  Bits first_key_;
  Index buckets_;
  double pairs_per_draw_;
  std::vector<std::int64_t> counts_;
  std::vector<std::int64_t> cumulated_;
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
    std::vector<RangeCounts> counts = counter_(ranges);
    const std::int64_t within = counts.back().at_most_low;
    for (const std::int64_t rank : equal_frequency_ranks(within, count)) {
      ranks_.push_back(rank);
      found_.push_back(std::nullopt);
    }
    take_counts(ranges, std::move(counts));
    while (narrow()) {
    }
    std::vector<double> squares;
    for (const std::optional<double>& square : found_) squares.push_back(*square);
    return squares;
  }

 private:
  // The squares within of pairs drawn at random among the tiled units, in blocks of their own
  // seeds, so that the sample is the same whatever the threads: as many pairs as the budget
  // allows, and about 8 N^(2/3) of N pairs, which balances the sample's cost with the pairs that
  // the first ranges it places take in.
  BucketedSquares sample(std::int32_t classes) const {
    std::vector<Index> slots;
    for (const Tile& tile : units_.tiles()) {
      for (Index s = tile.first; s < tile.first + tile.units; ++s) slots.push_back(s);
    }
    const auto n = static_cast<std::uint64_t>(slots.size());
    if (n < 2) return BucketedSquares(0.0, 0.0, 0, 0.0);
    const double pairs = static_cast<double>(n) * static_cast<double>(n - 1) / 2.0;
    const auto drawn = static_cast<std::int64_t>(
        std::min(static_cast<double>(budget_.sampled),
                 std::max(least_sample, 8.0 * std::cbrt(pairs * pairs))));
    // The squares within of a block's first `count` pairs.
    const auto draw = [&](Index block, std::int64_t count, auto&& take_square) {
      std::uint64_t seed = sample_seed + static_cast<std::uint64_t>(block);
      std::uint64_t state = split_mix(seed);
      for (std::int64_t k = 0; k < count; ++k) {
        const std::uint64_t i = below(split_mix(state), n);
        std::uint64_t j = i + 1 + below(split_mix(state), n - 1);
        if (j >= n) j -= n;
        const Index a = slots[i];
        const Index b = slots[j];
        const double s =
            squared_distance(units_.x()[a], units_.y()[a], units_.x()[b], units_.y()[b]);
        if (s <= largest_square_) take_square(s);
      }
    };
    // The first block's first pairs say down to which square the buckets must part the squares:
    // some octaves below a quarter of the first class's share of them, or below the least that
    // is not 0, which keeps the pairs at 0 apart.
    std::vector<double> first;
    draw(0, std::min(drawn, pilot_pairs), [&](double s) { first.push_back(s); });
    std::sort(first.begin(), first.end());
    double least = 0.0;
    if (!first.empty()) {
      const auto quarter = static_cast<std::size_t>(
          static_cast<double>(first.size()) / (4.0 * static_cast<double>(classes)));
      least = first[std::min(quarter, first.size() - 1)];
      if (least == 0.0) {
        const auto above = std::upper_bound(first.begin(), first.end(), 0.0);
        least = above == first.end() ? 0.0 : *above;
      }
      least = std::ldexp(least, -pilot_margin_octaves);
    }
    BucketedSquares squares(std::min(largest_square_, square_bounds(box(), box()).high), least,
                            drawn, pairs);
    const Index blocks = (drawn + sample_block - 1) / sample_block;
    ThreadCounts counts(std::max<Index>(1, std::min<Index>(threads_, blocks)),
                        {at(squares.buckets()), 0, 0});
    parallel_blocks(blocks, threads_, [&](Index block) {
      const ThreadCounts::Lease lease(counts);
      std::int32_t* buckets = lease.set().units;
      draw(block, std::min(sample_block, drawn - block * sample_block),
           [&](double s) { ++buckets[squares.bucket_of(s)]; });
    });
    for (const ThreadCounts::Set& set : counts.used()) squares.add(set.units);
    return squares;
  }

  // The box of every tiled unit.
  Box box() const {
    Box all{infinity, -infinity, infinity, -infinity};
    for (const Tile& tile : units_.tiles()) {
      all = {std::min(all.x_low, tile.box.x_low), std::max(all.x_high, tile.box.x_high),
             std::min(all.y_low, tile.box.y_low), std::max(all.y_high, tile.box.y_high)};
    }
    return all;
  }

  // About the square that the sample puts at each rank, a range wide enough to hold the rank's,
  // the ranges that overlap joined; gathered, with room for several times the pairs the sample
  // expects in it, where that room is within the budget, else counted in parts.
  std::vector<SquareRange> sampled_ranges(std::int32_t count) const {
    BucketedSquares squares = sample(count);
    const std::int64_t size = squares.size();
    std::vector<std::pair<double, double>> spans;
    for (std::int32_t k = 1; k <= count && size > 0; ++k) {
      const double share = static_cast<double>(k) / static_cast<double>(count);
      const double centre = share * static_cast<double>(size);
      const double reach =
          sample_reach * std::sqrt(share * (1.0 - share) * static_cast<double>(size)) + 2.0;
      // The places in the sample of the range's ends, from 0: below 0 for the bottom, the size
      // for the top.
      const auto from = static_cast<std::int64_t>(std::floor(centre - reach)) - 1;
      const auto to = std::min(static_cast<std::int64_t>(std::ceil(centre + reach)), size);
      const double low = from < 0 ? below_every_square : squares.below(squares.bucket_at(from));
      const double top = to >= size ? largest_square_ : squares.top(squares.bucket_at(to));
      const double high = std::min(largest_square_, top);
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
    for (SquareRange& r : ranges) {
      const double room = budget_.room_per_expected * squares.pairs_between(r.low, r.high);
      if (room <= static_cast<double>(budget_.gathered)) {
        r.gathered =
            std::min(budget_.gathered, std::max(least_room, static_cast<std::int64_t>(room)));
        r.count_unknown = true;
      } else {
        r = parted(r.low, r.high, budget_.parts);
      }
    }
    return ranges;
  }

  // The cuts that the counts of a pass give, and the ranks found among the squares gathered.
  void take_counts(const std::vector<SquareRange>& ranges, std::vector<RangeCounts> counts) {
    std::vector<std::size_t> gathered;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      const RangeCounts& c = counts[r];
      cuts_.push_back({ranges[r].low, c.at_most_low});
      std::int64_t at_most = c.at_most_low;
      for (std::size_t k = 0; k < c.parts.size(); ++k) {
        at_most += c.parts[k];
        cuts_.push_back({ranges[r].tops[k], at_most});
      }
      if (ranges[r].gathered == 0) continue;
      std::int64_t inside = ranges[r].gathered;
      if (ranges[r].count_unknown) {
        inside = c.inside;
        cuts_.push_back({ranges[r].high, c.at_most_low + inside});
        if (inside > ranges[r].gathered) continue;
      }
      if (static_cast<std::int64_t>(c.squares.size()) != inside) {
        throw std::logic_error("equal-frequency limits: a range gathered " +
                               std::to_string(c.squares.size()) + " squares, its counts " +
                               std::to_string(inside));
      }
      gathered.push_back(r);
    }
    std::sort(cuts_.begin(), cuts_.end(), [](const Cut& a, const Cut& b) {
      return a.value < b.value || (a.value == b.value && a.at_most < b.at_most);
    });
    check_cuts();
    find_among(counts, gathered);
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

  // The ranks among the squares gathered in some of the ranges, range by range on the threads
  // when there are squares enough to be worth waking them.
  void find_among(std::vector<RangeCounts>& counts, const std::vector<std::size_t>& gathered) {
    std::vector<std::vector<std::pair<std::size_t, double>>> found(gathered.size());
    std::size_t squares = 0;
    for (const std::size_t r : gathered) squares += counts[r].squares.size();
    const int threads = squares < parallel_selection ? 1 : threads_;
    parallel_blocks(static_cast<Index>(gathered.size()), threads,
                    [&](Index g) { found[at(g)] = ranks_among(counts[gathered[at(g)]]); });
    for (const auto& in_range : found) {
      for (const auto& [t, square] : in_range) found_[t] = square;
    }
  }

  // The ranks not yet found among a range's gathered squares, and their squares. The ranks rise,
  // so each is selected from the squares after the last one selected, which are the greater ones.
  std::vector<std::pair<std::size_t, double>> ranks_among(RangeCounts& c) const {
    std::vector<std::pair<std::size_t, double>> found;
    std::vector<double>& squares = c.squares;
    auto after = squares.begin();
    for (std::size_t t = 0; t < ranks_.size(); ++t) {
      const std::int64_t place = ranks_[t] - c.at_most_low;
      if (found_[t] || place < 1 || place > static_cast<std::int64_t>(squares.size())) continue;
      const auto nth = squares.begin() + (place - 1);
      if (nth >= after) {
        std::nth_element(after, nth, squares.end());
        after = nth + 1;
      }
      found.emplace_back(t, *nth);
    }
    return found;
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

std::vector<RangeCounts> count_ranges(const TiledUnits& units,
                                      const std::vector<SquareRange>& ranges, int threads,
                                      VectorSet set, const StopRequest& stop) {
  Pass pass(units, ranges, set);
  const Index items = pass.items();
  ThreadCounts counts(std::max<Index>(1, std::min<Index>(threads, items)),
                      {0, 0, pass.scratch_bytes()});
  stop.before_pass();
  parallel_blocks(items, threads, [&](Index item) {
    if (stop.asked()) return;
    const ThreadCounts::Lease lease(counts);
    pass.count_item(item, lease.set().scratch);
  });
  if (stop.was_asked()) throw Stopped{};
  return pass.totals(counts.used());
}

std::int64_t pairs_within_square(const TiledUnits& units, double largest_square, int threads,
                                 VectorSet set, const StopRequest& stop) {
  const std::vector<SquareRange> ranges{{largest_square, largest_square, {}}};
  return count_ranges(units, ranges, threads, set, stop).front().at_most_low;
}

std::vector<double> equal_frequency_limits_by_tiled_counts(const TiledUnits& units,
                                                          const EqualFrequencyClasses& scheme,
                                                          int threads, VectorSet set,
                                                          QuantileBudget budget,
                                                          const StopRequest& stop) {
  return equal_frequency_limits_by_tiled_counts(
      units, scheme, threads, budget, [&](const std::vector<SquareRange>& ranges) {
        return count_ranges(units, ranges, threads, set, stop);
      });
}

std::vector<double> equal_frequency_limits_by_tiled_counts(const TiledUnits& units,
                                                          const EqualFrequencyClasses& scheme,
                                                          int threads, QuantileBudget budget,
                                                          const RangeCounter& counter) {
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

namespace sacorr::stats {

std::int64_t pairs_within(const Units& units, double max_distance, int threads,
                          Progress progress) {
  const int team = threads > 0 ? threads : usable_processors();
  const detail::StopRequest stop(progress);
  if (units.distance == DistanceKind::great_circle) {
    return detail::great_circle_pairs_within(units, max_distance, team, stop);
  }
  const detail::TiledUnits tiled(units, false, {});
  return detail::pairs_within_square(tiled, detail::largest_square_within(max_distance), team,
                                     widest_vector_set(), stop);
}

}  // namespace sacorr::stats
