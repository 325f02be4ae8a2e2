// Tiles of the units on the sphere, and the kernel of the tiled pass over their pairs.
//
// A band of row tiles meets each column tile b in turn. When the bounds of the squared chords
// between a row tile and b put all of their pairs in one class, with no square inside its band,
// the class's counts go by tile and each row unit's sum of the deviations of that class takes b's
// sum. Else each row unit i meets b, and the same holds of the bounds of its chords with b's box.
// Else the squares of i's pairs with b are formed one vector at a time: when none is inside a band
// of the ranks between the bounds, each top between them is compared, the pairs within it adding
// to the column units' counts of rank at most m (one row of b's counts a top), to i's, and to
// lane sums of their deviations; i's deviation times those lane sums adds to the band's lane
// sums of each top, whose differences, once the band is done with b, are the sums of each rank's
// pairs, added in a fixed order. A square inside a band makes the unit's pairs with b go one by
// one, each with its class from its distance where its square is in doubt. A tile's pairs with
// itself go one by one. A band meets the column tiles of one stripe at a time (count_stripes.h):
// at the end of each, its units' counts and sums by rank go into their counts and the band's sums.
//
// With the mean distances every pair adds its great-circle distance (sphere_distance.h) to lane
// sums of its rank: the pairs of a tile pair or a unit-tile pair that one rank takes whole a
// vector at a time, with no top compared; a compared unit's pairs, once none is in doubt, by
// sweeps of their own over the squares the counts compared; the pairs taken one by one in the
// lane of their column slot, by the same formula for one pair. Once the band is done with a
// column tile, each rank's lane sums, added in order, go into the band's double-double sums.
//
// The lanes of the vectors hold the same sums in the same order in every instruction set, and
// every square is chord2's, so that the results do not depend on the set.
#include "stats/pairs/sphere_tiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "stats/machine/vector_lanes.h"
#include "stats/pairs/sphere_distance.h"

namespace sacorr::stats::detail {
namespace {

using Index = std::ptrdiff_t;

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr Index most_ranks = pair_pass_class_limit + 1;

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

struct Point3 {
  double p[3];
  std::int32_t unit;
};

SphereBox box_of(std::span<const Point3> points) {
  SphereBox box{};
  for (int c = 0; c < 3; ++c) {
    box.low[c] = points[0].p[c];
    box.high[c] = points[0].p[c];
  }
  for (const Point3& point : points) {
    for (int c = 0; c < 3; ++c) {
      box.low[c] = std::min(box.low[c], point.p[c]);
      box.high[c] = std::max(box.high[c], point.p[c]);
    }
  }
  return box;
}

// Halves points [begin, end) at the median of the widest side of their box, the first part a
// whole number of vectors, until every part fits a tile; records the end of each part, in order.
void split(std::vector<Point3>& points, Index begin, Index end, std::vector<Index>& part_ends) {
  const Index count = end - begin;
  if (count <= tile_capacity) {
    part_ends.push_back(end);
    return;
  }
  const auto first = points.begin() + begin;
  const SphereBox box = box_of({&*first, at(count)});
  int side = 0;
  for (int c = 1; c < 3; ++c) {
    if (box.high[c] - box.low[c] > box.high[side] - box.low[side]) side = c;
  }
  const Index half = (count + 2 * lanes - 1) / (2 * lanes) * lanes;
  std::nth_element(first, first + half, first + count, [side](const Point3& a, const Point3& b) {
    return a.p[side] < b.p[side] || (a.p[side] == b.p[side] && a.unit < b.unit);
  });
  split(points, begin, begin + half, part_ends);
  split(points, begin + half, end, part_ends);
}

Index whole_vectors(Index units) { return (units + lanes - 1) / lanes * lanes; }

// The squared chord of two points as chord2 forms it.
inline double chord2_of(double x1, double y1, double z1, double x2, double y2, double z2) {
  const double dx = x1 - x2;
  const double dy = y1 - y2;
  const double dz = z1 - z2;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

TiledSphere::TiledSphere(const Sphere& sphere, std::span<const double* const> deviations,
                         std::span<const double> low_parts) {
  const bool distances = !low_parts.empty();
  std::vector<Point3> points;
  points.reserve(at(sphere.count()));
  for (Index i = 0; i < sphere.count(); ++i) {
    const Point3 point{{sphere.x(i), sphere.y(i), sphere.z(i)}, static_cast<std::int32_t>(i)};
    if (point.p[0] == point.p[0] && point.p[1] == point.p[1] && point.p[2] == point.p[2]) {
      points.push_back(point);
    }
  }
  tiled_units_ = static_cast<Index>(points.size());
  std::vector<Index> part_ends;
  if (!points.empty()) split(points, 0, tiled_units_, part_ends);
  Index begin = 0;
  Index slots = 0;
  for (const Index end : part_ends) {
    const std::span<const Point3> part(points.data() + begin, at(end - begin));
    tiles_.push_back({slots, end - begin, whole_vectors(end - begin), box_of(part)});
    slots += tiles_.back().slots;
    begin = end;
  }
  for (auto& column : point_) column.assign(at(slots), not_a_number);
  if (distances) {
    for (auto& column : low_) column.assign(at(slots), 0.0);
  }
  unit_.assign(at(slots), -1);
  dev_.assign(deviations.size(), std::vector<double>(at(slots), 0.0));
  lane_sums_.assign(deviations.size(), std::vector<double>(tiles_.size() * lanes, 0.0));
  sums_.assign(deviations.size(), std::vector<double>(tiles_.size(), 0.0));
  begin = 0;
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const SphereTile& tile = tiles_[t];
    for (Index u = 0; u < tile.units; ++u) {
      const Point3& point = points[at(begin + u)];
      const auto slot = at(tile.first + u);
      for (std::size_t c = 0; c < 3; ++c) point_[c][slot] = point.p[c];
      if (distances) {
        for (std::size_t c = 0; c < 3; ++c) low_[c][slot] = low_parts[3 * at(point.unit) + c];
      }
      unit_[slot] = point.unit;
      for (std::size_t v = 0; v < deviations.size(); ++v) {
        dev_[v][slot] = deviations[v][point.unit];
      }
    }
    begin += tile.units;
    for (std::size_t v = 0; v < deviations.size(); ++v) {
      double* lane = lane_sums_[v].data() + t * lanes;
      for (Index s = 0; s < tile.slots; ++s) lane[s % lanes] += dev_[v][at(tile.first + s)];
      double total = 0.0;
      for (Index l = 0; l < lanes; ++l) total += lane[l];
      sums_[v][t] = total;
    }
  }
}

ChordRanks::ChordRanks(std::span<const double> upper) {
  for (const double limit : upper) {
    const ChordBand band = chord_band(limit);
    if (!beyond_.empty() && !(band.beyond >= beyond_.back())) ordered_ = false;
    beyond_.push_back(band.beyond);
    within_.push_back(band.within);
  }
  const double top = beyond_.empty() ? 0.0 : std::min(beyond_.back(), 4.0 + chord_doubt(4.0));
  scale_ = top > 0.0 ? static_cast<double>(start_steps) / top : 0.0;
  start_.resize(start_steps + 1);
  for (std::size_t step = 0; step <= start_steps; ++step) {
    const double s = scale_ > 0.0 ? static_cast<double>(step) / scale_ : 0.0;
    start_[step] = static_cast<std::uint8_t>(
        ordered_ ? std::lower_bound(beyond_.begin(), beyond_.end(), s) - beyond_.begin() : 0);
  }
}


namespace {

// The room of a band: its units' counts by rank, then at a whole cache line each unit's sums of
// each variable's deviations by rank, a tile's squares, the lane sums of a compared top, those of
// every compared top, the band's lane sums of the deviation products of each rank, the lane sums
// of the distances of each rank with a column tile, a unit's distances with a tile, and the bounds
// of a row tile's units with a column tile and their ranks.
struct BandScratch {
  std::int32_t* by_rank;
  double* row_sums;
  double* squares;
  double* lane_sums;
  double* top_lanes;
  double* cross_lanes;
  double* distance_lanes;
  double* distances;
  double* unit_low;
  double* unit_high;
  std::int64_t* unit_ranks;
};

std::size_t by_rank_bytes(Index r) {
  return (at(band_capacity * (r + 1)) * sizeof(std::int32_t) + 63) / 64 * 64;
}

BandScratch scratch_of(void* scratch, Index r, Index variables) {
  auto* bytes = static_cast<char*>(scratch);
  BandScratch out{};
  out.by_rank = reinterpret_cast<std::int32_t*>(bytes);
  out.row_sums = reinterpret_cast<double*>(bytes + by_rank_bytes(r));
  out.squares = out.row_sums + band_capacity * variables * (r + 1);
  out.lane_sums = out.squares + tile_capacity;
  out.top_lanes = out.lane_sums + variables * lanes;
  out.cross_lanes = out.top_lanes + variables * r * lanes;
  out.distance_lanes = out.cross_lanes + variables * r * lanes;
  out.distances = out.distance_lanes + (r + 1) * lanes;
  out.unit_low = out.distances + tile_capacity;
  out.unit_high = out.unit_low + tile_capacity;
  out.unit_ranks = reinterpret_cast<std::int64_t*>(out.unit_high + tile_capacity);
  return out;
}

// The lanes of a register of `bytes`, and the 32-bit counts of as many lanes.
template <int bytes>
struct Registers : VectorLanes<bytes> {
  typedef std::int32_t Counts __attribute__((vector_size(bytes / 2)));
};

using Sse2 = Registers<16>;
using Avx2 = Registers<32>;
using Avx512 = Registers<64>;

template <class L, bool distances>
class SphereBand {
 public:
  using Doubles = typename L::Doubles;
  using Masks = typename L::Masks;
  using Counts = typename L::Counts;
  static constexpr Index width = L::width;
  static constexpr Index parts = lanes / width;

  explicit SphereBand(const SphereBandWork& work)
      : w_(work), u_(*work.units), ranks_(*work.ranks), r_(work.ranks->count()),
        variables_(work.units->variables()), room_(scratch_of(work.scratch, r_, variables_)),
        band_first_(u_.tiles()[at(work.stripe.first_tile)].first),
        column_first_(u_.tiles()[at(work.stripe.first_column)].first), touched_low_(r_),
        distance_low_(r_) {}

  [[gnu::always_inline]] void run() {
    const std::span<const SphereTile> tiles = u_.tiles();
    for (Index b = std::max(w_.stripe.first_tile, w_.stripe.first_column); b < w_.stripe.end_column; ++b) {
      for (Index a = w_.stripe.first_tile; a < std::min(w_.stripe.end_tile, b + 1); ++a) {
        if (a == b) {
          own_pairs(tiles[at(a)]);
        } else {
          tile_pairs(tiles[at(a)], b);
        }
      }
      flush_cross();
      if constexpr (distances) flush_distances();
    }
    finish();
  }

 private:
  [[gnu::always_inline]] std::int32_t* by_rank(Index slot) const {
    return room_.by_rank + (slot - band_first_) * (r_ + 1);
  }
  [[gnu::always_inline]] double* row_sums(Index slot, Index v) const {
    return room_.row_sums + ((slot - band_first_) * variables_ + v) * (r_ + 1);
  }
  // The counts of rank at most m of the unit in a slot of a row tile, and of a column tile.
  [[gnu::always_inline]] std::int32_t* within_counts(const SphereTile& tile, Index slot) const {
    return w_.stripe.unit_counts + tile.first * r_ + (slot - tile.first);
  }
  [[gnu::always_inline]] std::int32_t* column_within_counts(const SphereTile& tile,
                                                            Index slot) const {
    return w_.stripe.column_unit_counts + (tile.first - column_first_) * r_ + (slot - tile.first);
  }
  [[gnu::always_inline]] std::int32_t* tile_counts(Index t) const {
    return w_.stripe.tile_counts + t * (r_ + 1);
  }
  [[gnu::always_inline]] std::int32_t* column_tile_counts(Index t) const {
    return w_.stripe.column_tile_counts + (t - w_.stripe.first_column) * (r_ + 1);
  }
  [[gnu::always_inline]] const double* point(Index slot, double (&p)[3]) const {
    for (int c = 0; c < 3; ++c) p[c] = u_.coordinate(c)[slot];
    return p;
  }
  // Whether bounds put every square in one class, out of every band: that class's rank, else -1.
  [[gnu::always_inline]] Index one_rank(const SquareBounds& bounds, Index& lo, Index& hi) const {
    lo = ranks_.rank(bounds.low);
    hi = ranks_.rank(bounds.high);
    if (lo == hi && (lo == r_ || bounds.high <= ranks_.within()[lo])) return lo;
    return -1;
  }

  // The rank of the pair of two slots from its square: the distance decides in a band.
  [[gnu::always_inline]] Index rank_of(double s, Index i, Index j) const {
    const Index r = ranks_.rank(s);
    if (r == r_ || !(s > ranks_.within()[r])) return r;
    const std::uint8_t k = w_.classes->of(u_.unit()[i], u_.unit()[j]);
    return k == 0 ? r_ : k - 1;
  }
  [[gnu::always_inline]] double chord2(Index i, Index j) const {
    return chord2_of(u_.coordinate(0)[i], u_.coordinate(1)[i], u_.coordinate(2)[i],
                     u_.coordinate(0)[j], u_.coordinate(1)[j], u_.coordinate(2)[j]);
  }

  [[gnu::always_inline]] void own_pairs(const SphereTile& tile) {
    for (Index i = tile.first; i < tile.first + tile.units; ++i) {
      for (Index j = i + 1; j < tile.first + tile.units; ++j) {
        const Index r = rank_of(chord2(i, j), i, j);
        if (r == r_) continue;
        ++by_rank(i)[r];
        ++by_rank(j)[r];
        for (Index v = 0; v < variables_; ++v) row_sums(i, v)[r] += u_.deviations(v)[j];
        if constexpr (distances) add_pair_distance(i, j, tile, r);
      }
    }
  }

  [[gnu::always_inline]] void tile_pairs(const SphereTile& a, Index b) {
    const SphereTile& column = u_.tiles()[at(b)];
    Index lo = 0;
    Index hi = 0;
    const SquareBounds both = chord2_bounds(a.box, column.box);
    const Index r = one_rank(both, lo, hi);
    if (r == r_) return;
    if (r >= 0) {
      tile_counts(&a - u_.tiles().data())[r] += static_cast<std::int32_t>(column.units);
      column_tile_counts(b)[r] += static_cast<std::int32_t>(a.units);
      for (Index i = a.first; i < a.first + a.units; ++i) {
        for (Index v = 0; v < variables_; ++v) row_sums(i, v)[r] += u_.sum(v, b);
        if constexpr (distances) add_unit_distances(i, column, r, arc_of(both.low, both.high));
      }
      return;
    }
    unit_bounds(a, column, lo, hi);
    for (Index i = a.first; i < a.first + a.units; ++i) unit_pairs(a, i, b);
  }

  // The bounds of the squares of each unit of the row tile with the column tile's box, and their
  // ranks, which lie from the tile pair's lo to hi, into the room, a vector of units at a time,
  // as chord2_bounds forms those of two boxes.
  // Adds the squares of the least and the greatest gap along axis c, from the least and the
  // most of a difference, without a branch: max(least, -most, 0) and max(most, -least), as gaps
  // gives them.
  [[gnu::always_inline]] static void add_squared_gaps(int c, const Doubles& least,
                                                      const Doubles& most, Doubles& low,
                                                      Doubles& high) {
    const Doubles away = least > -most ? least : -most;
    const Doubles gap_low = away > 0.0 ? away : Doubles{};
    const Doubles gap_high = most > -least ? most : -least;
    low = c == 0 ? gap_low * gap_low : low + gap_low * gap_low;
    high = c == 0 ? gap_high * gap_high : high + gap_high * gap_high;
  }

  [[gnu::always_inline]] void unit_bounds(const SphereTile& a, const SphereTile& column, Index lo,
                                          Index hi) const {
    const SphereBox box = column.box;
    const double* const axis[3] = {u_.coordinate(0) + a.first, u_.coordinate(1) + a.first,
                                   u_.coordinate(2) + a.first};
    double* const lows = room_.unit_low;
    double* const highs = room_.unit_high;
    std::int64_t* const low_ranks = room_.unit_ranks;
    std::int64_t* const high_ranks = room_.unit_ranks + tile_capacity;
    const double* const beyond = ranks_.beyond();
    for (Index s = 0; s < a.slots; s += width) {
      Doubles low{};
      Doubles high{};
      Doubles far_low{};
      Doubles far_high{};
      for (int c = 0; c < 3; ++c) {
        Doubles coordinate;
        load(coordinate, axis[c] + s);
        add_squared_gaps(c, coordinate - box.high[c], coordinate - box.low[c], low, high);
        add_squared_gaps(c, coordinate + box.low[c], coordinate + box.high[c], far_low, far_high);
      }
      const Doubles from_far_low = (4.0 - far_slack) - far_high;
      const Doubles from_far_high = (4.0 + far_slack) - far_low;
      low = from_far_low > low ? from_far_low : low;
      high = from_far_high < high ? from_far_high : high;
      Masks low_rank = Masks{} + lo;
      Masks high_rank = Masks{} + lo;
      for (Index m = lo; m < hi; ++m) {
        low_rank -= beyond[m] < low;
        high_rank -= beyond[m] < high;
      }
      store(lows + s, low);
      store(highs + s, high);
      store(low_ranks + s, low_rank);
      store(high_ranks + s, high_rank);
    }
  }

  [[gnu::always_inline]] void unit_pairs(const SphereTile& a, Index i, Index b) {
    const SphereTile& column = u_.tiles()[at(b)];
    double p[3];
    point(i, p);
    const Index slot = i - a.first;
    const Index lo = room_.unit_ranks[slot];
    const Index hi = room_.unit_ranks[tile_capacity + slot];
    const SquareBounds bounds{room_.unit_low[slot], room_.unit_high[slot]};
    if (lo == r_) return;
    if (lo == hi && bounds.high <= ranks_.within()[lo]) {
      by_rank(i)[lo] += static_cast<std::int32_t>(column.units);
      ++column_tile_counts(b)[lo];
      for (Index v = 0; v < variables_; ++v) row_sums(i, v)[lo] += u_.sum(v, b);
      if constexpr (distances) add_unit_distances(i, column, lo, arc_of(bounds.low, bounds.high));
      return;
    }
    const Arc arc = distances ? arc_of(bounds.low, bounds.high) : Arc::either;
    const bool compared =
        variables_ == 0   ? compare_tops<0>(a, i, b, p, lo, hi, bounds.high, arc)
        : variables_ == 2 ? compare_tops<2>(a, i, b, p, lo, hi, bounds.high, arc)
                          : compare_tops<-1>(a, i, b, p, lo, hi, bounds.high, arc);
    if (!compared) one_by_one(i, column);
  }

  [[gnu::always_inline]] void one_by_one(Index i, const SphereTile& column) {
    for (Index j = column.first; j < column.first + column.units; ++j) {
      const Index r = rank_of(chord2(i, j), i, j);
      if (r == r_) continue;
      ++by_rank(i)[r];
      std::int32_t* counts = column_within_counts(column, j);
      for (Index m = r; m < r_; ++m) ++counts[m * column.slots];
      for (Index v = 0; v < variables_; ++v) row_sums(i, v)[r] += u_.deviations(v)[j];
      if constexpr (distances) add_pair_distance(i, j, column, r);
    }
  }

  // The two parts of the point in a slot (sphere_distance.h).
  [[gnu::always_inline]] void parts_of(Index slot, double (&out)[3][2]) const {
    for (int c = 0; c < 3; ++c) {
      out[c][0] = u_.coordinate(c)[slot];
      out[c][1] = u_.low(c)[slot];
    }
  }

  // What row_distances does with the distances: sums them lane by lane into `found` (padding's
  // are not numbers, and add nothing); keeps them in the room, slot by slot; or splits them by
  // the squares the counts compared (kept in the room) between `found`, those within `top`, and
  // `beyond`, the others.
  enum class Use { sum, keep, split };

  // The distances of the pairs of a unit (its point's parts) with a column tile's slots, a vector
  // at a time. (The lanes' sums are indexed by loops over the parts of eight lanes: indexed by a
  // slot's part, they would be kept in memory and their vectors taken apart lane by lane; and
  // each mask is one comparison: a mask made of two would be taken lane by lane too.)
  template <Arc arc>
  [[gnu::always_inline]] void row_distances(const double (&row)[3][2], const SphereTile& column,
                                            Use use, double top, Doubles (&found)[parts],
                                            Doubles (&beyond)[parts]) const {
    for (Index v = 0; v < column.slots; v += lanes) {
      for (Index q = 0; q < parts; ++q) {
        const Index at = column.first + v + q * width;
        Doubles col[3][2];
        for (int c = 0; c < 3; ++c) {
          load(col[c][0], u_.coordinate(c) + at);
          load(col[c][1], u_.low(c) + at);
        }
        Doubles d;
        sphere_distance<arc>(d, row, col);
        if (use == Use::keep) {
          store(room_.distances + v + q * width, d);
          continue;
        }
        keep_where(d, d >= 0.0);
        if (use == Use::sum) {
          found[q] += d;
          continue;
        }
        Doubles square;
        load(square, room_.squares + v + q * width);
        const Masks within = square <= top;
        add_where(found[q], d, within);
        add_where(beyond[q], d, ~within);
      }
    }
  }
  [[gnu::always_inline]] void row_distances(Arc arc, const double (&row)[3][2],
                                            const SphereTile& column, Use use, double top,
                                            Doubles (&found)[parts],
                                            Doubles (&beyond)[parts]) const {
    switch (arc) {
      case Arc::near_short:
        return row_distances<Arc::near_short>(row, column, use, top, found, beyond);
      case Arc::near_middle:
        return row_distances<Arc::near_middle>(row, column, use, top, found, beyond);
      case Arc::near_full:
        return row_distances<Arc::near_full>(row, column, use, top, found, beyond);
      case Arc::near_any:
        return row_distances<Arc::near_any>(row, column, use, top, found, beyond);
      case Arc::far_short:
        return row_distances<Arc::far_short>(row, column, use, top, found, beyond);
      case Arc::far_middle:
        return row_distances<Arc::far_middle>(row, column, use, top, found, beyond);
      case Arc::far_full:
        return row_distances<Arc::far_full>(row, column, use, top, found, beyond);
      case Arc::far_any:
        return row_distances<Arc::far_any>(row, column, use, top, found, beyond);
      case Arc::either:
        break;
    }
    row_distances<Arc::either>(row, column, use, top, found, beyond);
  }

  // The lane sums of a column tile's distances of each rank.
  [[gnu::always_inline]] Doubles* distance_lanes(Index rank) const {
    return reinterpret_cast<Doubles*>(room_.distance_lanes) + rank * parts;
  }
  [[gnu::always_inline]] void touch_distances(Index from, Index to) {
    distance_low_ = std::min(distance_low_, from);
    distance_high_ = std::max(distance_high_, to);
  }

  // The distances of a unit's pairs with a column tile that one rank takes whole, summed lane by
  // lane, then into the rank's lane sums.
  [[gnu::always_inline]] void add_unit_distances(Index i, const SphereTile& column, Index rank,
                                                 Arc arc) {
    double row[3][2];
    parts_of(i, row);
    Doubles found[parts] = {};
    Doubles unused[parts] = {};
    row_distances(arc, row, column, Use::sum, 0.0, found, unused);
    Doubles* const sums = distance_lanes(rank);
    for (Index q = 0; q < parts; ++q) sums[q] += found[q];
    touch_distances(rank, rank);
  }

  // The distances of the pairs of the unit in slot i with a column tile whose tops from lo to
  // hi - 1 were compared (their squares kept in the room), in loops of their own, apart from the
  // sweeps of the counts, which keep their registers. With one top or none (ranks lo and hi),
  // each pair's distance goes at once to the lane sums of its rank, by its square against the
  // top; with more, the distances are kept in the room, then for each rank from lo to hi a sweep
  // adds those of the pairs within its top, lane by lane, into the rank's lane sums, and makes
  // them +0 for the ranks after it. Either way each lane sums a rank's distances in slot order.
  [[gnu::always_inline]] void add_compared_distances(Index i, const SphereTile& column, Index lo,
                                                     Index hi, Arc arc) {
    double row[3][2];
    parts_of(i, row);
    if (hi - lo <= 1) {
      // Squares are never above the largest double.
      const double top = hi > lo ? ranks_.beyond()[lo] : std::numeric_limits<double>::max();
      Doubles within[parts] = {};
      Doubles beyond[parts] = {};
      row_distances(arc, row, column, Use::split, top, within, beyond);
      for (Index k = 0; k <= hi - lo && lo + k < r_; ++k) {
        Doubles* const sums = distance_lanes(lo + k);
        for (Index q = 0; q < parts; ++q) sums[q] += k == 0 ? within[q] : beyond[q];
      }
      touch_distances(lo, std::min(hi, r_ - 1));
      return;
    }
    double* const kept = room_.distances;
    const double* const squares = room_.squares;
    Doubles unused[parts] = {};
    row_distances(arc, row, column, Use::keep, 0.0, unused, unused);
    const double* const beyond = ranks_.beyond();
    for (Index rank = lo; rank <= std::min(hi, r_ - 1); ++rank) {
      // Squares are never above the largest double (padding's are not numbers, within no top).
      const double top = rank < hi ? beyond[rank] : std::numeric_limits<double>::max();
      Doubles found[parts] = {};
      for (Index v = 0; v < column.slots; v += lanes) {
        for (Index q = 0; q < parts; ++q) {
          double* const at = kept + v + q * width;
          Doubles square, d;
          load(square, squares + v + q * width);
          load(d, at);
          const Masks within = square <= top;
          add_where(found[q], d, within);
          keep_where(d, ~within);
          store(at, d);
        }
      }
      Doubles* const sums = distance_lanes(rank);
      for (Index q = 0; q < parts; ++q) sums[q] += found[q];
    }
    touch_distances(lo, std::min(hi, r_ - 1));
  }

  // The distance of one pair, the unit in slot i with that in slot j of a column tile, into the
  // lane of j's slot: the formula of the vectors for one lane.
  [[gnu::always_inline]] void add_pair_distance(Index i, Index j, const SphereTile& column,
                                                Index rank) {
    double row[3][2];
    double other[3][2];
    parts_of(i, row);
    parts_of(j, other);
    double distance = 0.0;
    sphere_distance<Arc::either>(distance, row, other);
    room_.distance_lanes[rank * lanes + (j - column.first) % lanes] += distance;
    touch_distances(rank, rank);
  }

  // The band's sums of the distances of each rank from the lane sums of a column tile, the lanes
  // added in order, and the lane sums back to 0.
  [[gnu::always_inline]] void flush_distances() {
    for (Index r = distance_low_; r <= distance_high_; ++r) {
      Doubles* const sums = distance_lanes(r);
      w_.distances[r + 1] += DoubleDouble{total(sums)};
      for (Index q = 0; q < parts; ++q) sums[q] = Doubles{};
    }
    distance_low_ = r_;
    distance_high_ = -1;
  }

  // The squares of the unit's pairs with the tile against the tops from lo to hi - 1 (every pair
  // is within the top hi), unless one is inside the band of a rank from lo to hi: then nothing is
  // counted, and false is told. The squares are formed on the first sweep, which compares the
  // first top, and kept for the others. A square inside a band is within its top and not within
  // its bottom. `vars` is the number of variables, whose lane sums then stay in registers, or -1
  // for any number.
  template <int vars>
  [[gnu::always_inline]] bool compare_tops(const SphereTile& a, Index i, Index b,
                                           const double (&p)[3], Index lo, Index hi,
                                           double high, Arc arc) {
    const SphereTile& column = u_.tiles()[at(b)];
    const Index variables = vars >= 0 ? vars : variables_;
    const Index tops = hi - lo;
    // Every pointer and size in locals: the stores, as bytes, could otherwise be any object's.
    const Index slots = column.slots;
    const double* const xs = u_.coordinate(0) + column.first;
    const double* const ys = u_.coordinate(1) + column.first;
    const double* const zs = u_.coordinate(2) + column.first;
    double* const squares = room_.squares;
    const double px = p[0];
    const double py = p[1];
    const double pz = p[2];
    // The last band can hold a square only when the bounds' top is above its bottom.
    const double last_bottom = hi < r_ ? ranks_.within()[hi] : high;
    const bool last_in_doubt = last_bottom < high;
    // The squares are kept for the sweeps after the first, and for the distances.
    const bool keeps = tops > 1 || distances;
    Counts doubt[parts] = {};
    std::int32_t row[most_ranks];
    Doubles* const top_lanes = reinterpret_cast<Doubles*>(room_.top_lanes);
    Doubles local[vars > 0 ? vars : 1][parts];
    Doubles* const sums = vars >= 0 ? &local[0][0] : reinterpret_cast<Doubles*>(room_.lane_sums);
    const double* devs[vars > 0 ? vars : 1];
    if constexpr (vars > 0) {
      for (Index v = 0; v < vars; ++v) devs[v] = u_.deviations(v) + column.first;
    }
    // The first sweep forms the squares and finds those above the last band's bottom.
    for (Index m = 0; m < std::max<Index>(tops, 1); ++m) {
      const bool first = m == 0;
      const bool compares = m < tops;
      const double top = compares ? ranks_.beyond()[lo + m] : high;
      const double bottom = compares ? ranks_.within()[lo + m] : high;
      std::int32_t* const counts = column_within_counts(column, column.first) + (lo + m) * slots;
      Doubles within_top[parts] = {};
      Doubles within_bottom[parts] = {};
      for (Index k = 0; k < variables * parts; ++k) sums[k] = Doubles{};
      for (Index s = 0; s < slots; s += width) {
        const Index q = (s / width) % parts;
        Doubles square;
        if (first) {
          Doubles x, y, z;
          load(x, xs + s);
          load(y, ys + s);
          load(z, zs + s);
          const Doubles dx = px - x;
          const Doubles dy = py - y;
          const Doubles dz = pz - z;
          square = dx * dx + dy * dy + dz * dz;
          if (keeps) store(squares + s, square);
          if (last_in_doubt) doubt[q] |= __builtin_convertvector(square > last_bottom, Counts);
        } else {
          load(square, squares + s);
        }
        if (!compares) continue;
        const Masks within = square <= top;
        const Counts one = __builtin_convertvector(within, Counts);
        Counts c;
        load(c, counts + s);
        c -= one;
        store(counts + s, c);
        within_top[q] = within ? within_top[q] + 1.0 : within_top[q];
        within_bottom[q] = square <= bottom ? within_bottom[q] + 1.0 : within_bottom[q];
        for (Index v = 0; v < variables; ++v) {
          Doubles d;
          load(d, (vars > 0 ? devs[v] : u_.deviations(v) + column.first) + s);
          Doubles& sum = sums[v * parts + q];
          sum = within ? sum + d : sum;
        }
      }
      if (!compares) break;
      const double pairs = total(within_top);
      row[m] = static_cast<std::int32_t>(pairs);
      if (pairs != total(within_bottom)) doubt[0][0] = -1;
      for (Index k = 0; k < variables * parts; ++k) top_lanes[m * variables * parts + k] = sums[k];
    }
    if (any(doubt)) {
      take_back(column, p, lo, tops - 1);
      return false;
    }
    if constexpr (distances) add_compared_distances(i, column, lo, hi, arc);
    std::int32_t* own = within_counts(a, i);
    for (Index m = 0; m < tops; ++m) own[(lo + m) * a.slots] += row[m];
    by_rank(i)[hi] += static_cast<std::int32_t>(column.units);
    ++column_tile_counts(b)[hi];
    // The lane sums of the deviations within each top, times the unit's deviation, into the
    // band's lane sums of the tops, whose differences are the sums of each rank's pairs; the pairs
    // within the top hi, all of them, into the unit's sums of rank hi.
    Doubles* const cross = reinterpret_cast<Doubles*>(room_.cross_lanes);
    for (Index v = 0; v < variables; ++v) {
      const double deviation = u_.deviations(v)[i];
      for (Index m = 0; m < tops; ++m) {
        for (Index q = 0; q < parts; ++q) {
          cross[(v * r_ + lo + m) * parts + q] +=
              deviation * top_lanes[(m * variables + v) * parts + q];
        }
      }
      if (hi < r_) row_sums(i, v)[hi] += u_.sum(v, b);
    }
    if (tops > 0) {
      touched_low_ = std::min(touched_low_, lo);
      touched_high_ = std::max(touched_high_, hi - 1);
    }
    return true;
  }

  // The band's sums of each rank from its lane sums of the tops, lane by lane in order, into its
  // double-double sums, and the lane sums back to 0.
  [[gnu::always_inline]] void flush_cross() {
    double* const cross = room_.cross_lanes;
    for (Index v = 0; v < variables_; ++v) {
      double* const tops = cross + v * r_ * lanes;
      for (Index r = touched_low_; r <= std::min(touched_high_ + 1, r_ - 1); ++r) {
        DoubleDouble& sum = w_.cross[v * w_.stride + r + 1];
        for (Index l = 0; l < lanes; ++l) {
          const double below = r > 0 ? tops[(r - 1) * lanes + l] : 0.0;
          sum += DoubleDouble{tops[r * lanes + l] - below};
        }
      }
      for (Index r = touched_low_; r <= touched_high_; ++r) {
        for (Index l = 0; l < lanes; ++l) tops[r * lanes + l] = 0.0;
      }
    }
    touched_low_ = r_;
    touched_high_ = -1;
  }

  // The column counts of the tops from lo to lo + last, as they were before they were compared,
  // from the squares formed again.
  [[gnu::always_inline]] void take_back(const SphereTile& column, const double (&p)[3], Index lo,
                                        Index last) const {
    for (Index m = 0; m <= last; ++m) {
      const double top = ranks_.beyond()[lo + m];
      std::int32_t* counts = column_within_counts(column, column.first) + (lo + m) * column.slots;
      for (Index s = 0; s < column.slots; s += width) {
        Doubles x, y, z;
        load(x, u_.coordinate(0) + column.first + s);
        load(y, u_.coordinate(1) + column.first + s);
        load(z, u_.coordinate(2) + column.first + s);
        const Doubles dx = p[0] - x;
        const Doubles dy = p[1] - y;
        const Doubles dz = p[2] - z;
        const Doubles square = dx * dx + dy * dy + dz * dz;
        Counts c;
        load(c, counts + s);
        c += __builtin_convertvector(square <= top, Counts);
        store(counts + s, c);
      }
    }
  }

  // The lanes of v where the mask is set kept, the others made +0; and those lanes added to a sum,
  // the others +0, which keeps it (a sum from +0 is never -0). The mask is applied to v's bits,
  // since a select of two sums is taken lane by lane.
  [[gnu::always_inline]] static void keep_where(Doubles& v, const Masks& mask) {
    v = (Doubles)((Masks)v & mask);
  }
  [[gnu::always_inline]] static void add_where(Doubles& sum, const Doubles& v, const Masks& mask) {
    sum += (Doubles)((Masks)v & mask);
  }

  [[gnu::always_inline]] static bool any(const Counts (&part)[parts]) {
    Counts all = part[0];
    for (Index q = 1; q < parts; ++q) all |= part[q];
    for (Index l = 0; l < width; ++l) {
      if (all[l] != 0) return true;
    }
    return false;
  }

  [[gnu::always_inline]] static double total(const Doubles* part) {
    double sum = 0.0;
    for (Index l = 0; l < lanes; ++l) sum += part[l / width][l % width];
    return sum;
  }

  // Each band unit's counts by rank into its counts of rank at most m, and its deviation times
  // its sums into the band's sums; the room left 0.
  [[gnu::always_inline]] void finish() const {
    const std::span<const SphereTile> tiles = u_.tiles();
    for (Index t = w_.stripe.first_tile; t < w_.stripe.end_tile; ++t) {
      const SphereTile& tile = tiles[at(t)];
      for (Index i = tile.first; i < tile.first + tile.units; ++i) {
        std::int32_t* counts = by_rank(i);
        std::int32_t* within = within_counts(tile, i);
        std::int32_t upto = 0;
        for (Index m = 0; m < r_; ++m) {
          upto += counts[m];
          within[m * tile.slots] += upto;
        }
        std::fill(counts, counts + r_ + 1, 0);
        for (Index v = 0; v < variables_; ++v) {
          double* sums = row_sums(i, v);
          const double deviation = u_.deviations(v)[i];
          DoubleDouble* cross = w_.cross + v * w_.stride + 1;
          for (Index r = 0; r < r_; ++r) {
            cross[r] += two_product(deviation, sums[r]);
            sums[r] = 0.0;
          }
        }
      }
    }
  }

  const SphereBandWork& w_;
  const TiledSphere& u_;
  const ChordRanks& ranks_;
  Index r_;
  Index variables_;
  BandScratch room_;
  Index band_first_;
  // The first slot of the stripe's column tiles.
  Index column_first_;
  // The ranks whose lane sums of products are not all 0.
  Index touched_low_;
  Index touched_high_ = -1;
  // The ranks whose lane sums of distances are not all 0.
  Index distance_low_;
  Index distance_high_ = -1;
};

template <class L, bool distances>
[[gnu::always_inline]] inline void sphere_band(const SphereBandWork& work) {
  SphereBand<L, distances>(work).run();
}

// The kernels with the distances and without, functions of their own, so that the counting
// kernel's registers and code are those it has alone.
struct SphereKernels {
  void (*counts)(const SphereBandWork&);
  void (*distances)(const SphereBandWork&);
};

void baseline_sphere_band(const SphereBandWork& work) { sphere_band<Sse2, false>(work); }
void baseline_sphere_distances(const SphereBandWork& work) { sphere_band<Sse2, true>(work); }
SACORR_AVX2_KERNEL void avx2_sphere_band(const SphereBandWork& work) {
  sphere_band<Avx2, false>(work);
}
SACORR_AVX2_KERNEL void avx2_sphere_distances(const SphereBandWork& work) {
  sphere_band<Avx2, true>(work);
}
SACORR_AVX512_KERNEL void avx512_sphere_band(const SphereBandWork& work) {
  sphere_band<Avx512, false>(work);
}
SACORR_AVX512_KERNEL void avx512_sphere_distances(const SphereBandWork& work) {
  sphere_band<Avx512, true>(work);
}

constexpr Kernels<SphereKernels> sphere_kernels{{baseline_sphere_band, baseline_sphere_distances},
                                                {avx2_sphere_band, avx2_sphere_distances},
                                                {avx512_sphere_band, avx512_sphere_distances}};

}  // namespace

std::size_t sphere_band_scratch_bytes(Index ranks, Index variables) {
  return by_rank_bytes(ranks) +
         (at(band_capacity * variables * (ranks + 1)) + at(tile_capacity) +
          at(variables * lanes) + 2 * at(variables * ranks * lanes) + at((ranks + 1) * lanes) +
          5 * at(tile_capacity)) *
             sizeof(double);
}

void pass_sphere_band(const SphereBandWork& work, VectorSet set) {
  const SphereKernels& kernels = sphere_kernels[set];
  (work.distances != nullptr ? kernels.distances : kernels.counts)(work);
}

namespace {

// f(i, j, chord2) for each pair of a unit of tile a and one of tile b (each pair once when a is
// b), with the square of their chord.
template <class PairOf>
void each_pair_of_tiles(const TiledSphere& units, Index a, Index b, PairOf f) {
  const SphereTile& row = units.tiles()[at(a)];
  const SphereTile& column = units.tiles()[at(b)];
  const double* x = units.coordinate(0);
  const double* y = units.coordinate(1);
  const double* z = units.coordinate(2);
  for (Index i = row.first; i < row.first + row.units; ++i) {
    for (Index j = a == b ? i + 1 : column.first; j < column.first + column.units; ++j) {
      f(i, j, chord2_of(x[i], y[i], z[i], x[j], y[j], z[j]));
    }
  }
}

}  // namespace

double largest_chord2(const TiledSphere& units, Index a, Index b) {
  double best = 0.0;
  each_pair_of_tiles(units, a, b, [&](Index, Index, double s) { best = s > best ? s : best; });
  return best;
}

double largest_distance_from(const TiledSphere& units, const Sphere& sphere, Index a, Index b,
                             double from) {
  double best = 0.0;
  each_pair_of_tiles(units, a, b, [&](Index i, Index j, double s) {
    if (!(s >= from)) return;
    best = std::max(best, sphere.distance(units.unit()[i], units.unit()[j]));
  });
  return best;
}

}  // namespace sacorr::stats::detail
