// Tiles of the units on the sphere, and the kernel of the tiled pass over their pairs.
//
// A band of row tiles meets each column tile b in turn. When the bounds of the squared chords
// between a row tile and b put all of their pairs in one class, with no square inside its band,
// the class's counts go by tile and each row unit's sum of the deviations of that class takes b's
// sum. Else each row unit i meets b, and the same holds of the bounds of its chords with b's box.
// Else the squares of i's pairs with b are formed one vector at a time: when none is inside a band
// of the ranks between the bounds, each top between them is compared, the pairs within it adding
// to the column units' counts of rank at most m (one row of b's counts a top), to i's, and to
// lane sums of their deviations, whose differences are the sums of each rank's pairs; a square
// inside a band makes the unit's pairs with b go one by one, each with its class from its
// distance where its square is in doubt. A tile's pairs with itself go one by one.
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

SquareBounds squares3(const Gaps (&g)[3]) {
  return {g[0].low * g[0].low + g[1].low * g[1].low + g[2].low * g[2].low,
          g[0].high * g[0].high + g[1].high * g[1].high + g[2].high * g[2].high};
}

}  // namespace

SquareBounds chord2_bounds(const double* point, const SphereBox& box) {
  const Gaps g[3] = {gaps(point[0] - box.high[0], point[0] - box.low[0]),
                     gaps(point[1] - box.high[1], point[1] - box.low[1]),
                     gaps(point[2] - box.high[2], point[2] - box.low[2])};
  return squares3(g);
}

SquareBounds chord2_bounds(const SphereBox& a, const SphereBox& b) {
  const Gaps g[3] = {gaps(a.low[0] - b.high[0], a.high[0] - b.low[0]),
                     gaps(a.low[1] - b.high[1], a.high[1] - b.low[1]),
                     gaps(a.low[2] - b.high[2], a.high[2] - b.low[2])};
  return squares3(g);
}

TiledSphere::TiledSphere(const Sphere& sphere, std::span<const double* const> deviations) {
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
  unit_.assign(at(slots), -1);
  dev_.assign(deviations.size(), std::vector<double>(at(slots), 0.0));
  sums_.assign(deviations.size(), std::vector<double>(tiles_.size(), 0.0));
  begin = 0;
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const SphereTile& tile = tiles_[t];
    for (Index u = 0; u < tile.units; ++u) {
      const Point3& point = points[at(begin + u)];
      const auto slot = at(tile.first + u);
      for (std::size_t c = 0; c < 3; ++c) point_[c][slot] = point.p[c];
      unit_[slot] = point.unit;
      for (std::size_t v = 0; v < deviations.size(); ++v) {
        dev_[v][slot] = deviations[v][point.unit];
      }
    }
    begin += tile.units;
    for (std::size_t v = 0; v < deviations.size(); ++v) {
      double lane[lanes] = {};
      for (Index s = 0; s < tile.slots; ++s) lane[s % lanes] += dev_[v][at(tile.first + s)];
      double total = 0.0;
      for (const double l : lane) total += l;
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
}

Index ChordRanks::rank(double s) const {
  return std::lower_bound(beyond_.begin(), beyond_.end(), s) - beyond_.begin();
}

namespace {

// The room of a band: its units' counts by rank, then at a whole cache line each unit's sums of
// each variable's deviations by rank, a tile's squares, and the lane sums of the compared tops.
struct BandScratch {
  std::int32_t* by_rank;
  double* row_sums;
  double* squares;
  double* lane_sums;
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
  return out;
}

// The lanes of a register of `bytes`, and the 32-bit counts of as many lanes.
template <int bytes>
struct Registers : VectorLanes<bytes> {
  typedef std::int32_t Counts __attribute__((vector_size(bytes / 2)));
};

// Each set's registers, with whether any of some squares lies above `low` and at most `high`, by
// the set's own comparison, in a function built for the set.
struct Sse2 : Registers<16> {
  static bool any_between(const double* squares, Index slots, double low, double high) {
    unsigned bits = 0;
    for (Index s = 0; s < slots; s += width) {
      Doubles values;
      load(values, squares + s);
      bits |= lanes_at_most(values, high) & ~lanes_at_most(values, low);
    }
    return bits != 0;
  }
};
struct Avx2 : Registers<32> {
  SACORR_AVX2_KERNEL static bool any_between(const double* squares, Index slots, double low,
                                             double high) {
    unsigned bits = 0;
    for (Index s = 0; s < slots; s += width) {
      Doubles values;
      load(values, squares + s);
      bits |= lanes_at_most(values, high) & ~lanes_at_most(values, low);
    }
    return bits != 0;
  }
};
struct Avx512 : Registers<64> {
  SACORR_AVX512_KERNEL static bool any_between(const double* squares, Index slots, double low,
                                               double high) {
    unsigned bits = 0;
    for (Index s = 0; s < slots; s += width) {
      Doubles values;
      load(values, squares + s);
      bits |= lanes_at_most(values, high) & ~lanes_at_most(values, low);
    }
    return bits != 0;
  }
};

template <class L>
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
        band_first_(u_.tiles()[at(work.first_tile)].first) {}

  [[gnu::always_inline]] void run() {
    const std::span<const SphereTile> tiles = u_.tiles();
    for (Index b = w_.first_tile; b < u_.tile_count(); ++b) {
      for (Index a = w_.first_tile; a < std::min(w_.end_tile, b + 1); ++a) {
        if (a == b) {
          own_pairs(tiles[at(a)]);
        } else {
          tile_pairs(tiles[at(a)], b);
        }
      }
    }
    finish();
  }

 private:
  [[gnu::always_inline]] std::int32_t* by_rank(Index slot) const { return room_.by_rank + (slot - band_first_) * (r_ + 1); }
  [[gnu::always_inline]] double* row_sums(Index slot, Index v) const {
    return room_.row_sums + ((slot - band_first_) * variables_ + v) * (r_ + 1);
  }
  // The counts of rank at most m of the unit in a slot of a tile.
  [[gnu::always_inline]] std::int32_t* within_counts(const SphereTile& tile, Index slot) const {
    return w_.unit_counts + tile.first * r_ + (slot - tile.first);
  }
  [[gnu::always_inline]] std::int32_t* tile_counts(Index t) const { return w_.tile_counts + t * (r_ + 1); }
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

  [[gnu::always_inline]] void own_pairs(const SphereTile& tile) const {
    for (Index i = tile.first; i < tile.first + tile.units; ++i) {
      for (Index j = i + 1; j < tile.first + tile.units; ++j) {
        const Index r = rank_of(chord2(i, j), i, j);
        if (r == r_) continue;
        ++by_rank(i)[r];
        ++by_rank(j)[r];
        for (Index v = 0; v < variables_; ++v) row_sums(i, v)[r] += u_.deviations(v)[j];
      }
    }
  }

  [[gnu::always_inline]] void tile_pairs(const SphereTile& a, Index b) const {
    const SphereTile& column = u_.tiles()[at(b)];
    Index lo = 0;
    Index hi = 0;
    const Index r = one_rank(chord2_bounds(a.box, column.box), lo, hi);
    if (r == r_) return;
    if (r >= 0) {
      tile_counts(&a - u_.tiles().data())[r] += static_cast<std::int32_t>(column.units);
      tile_counts(b)[r] += static_cast<std::int32_t>(a.units);
      for (Index i = a.first; i < a.first + a.units; ++i) {
        for (Index v = 0; v < variables_; ++v) row_sums(i, v)[r] += u_.sum(v, b);
      }
      return;
    }
    for (Index i = a.first; i < a.first + a.units; ++i) unit_pairs(a, i, b);
  }

  [[gnu::always_inline]] void unit_pairs(const SphereTile& a, Index i, Index b) const {
    const SphereTile& column = u_.tiles()[at(b)];
    double p[3];
    const SquareBounds bounds = chord2_bounds(point(i, p), column.box);
    Index lo = 0;
    Index hi = 0;
    const Index r = one_rank(bounds, lo, hi);
    if (r == r_) return;
    if (r >= 0) {
      by_rank(i)[r] += static_cast<std::int32_t>(column.units);
      ++tile_counts(b)[r];
      for (Index v = 0; v < variables_; ++v) row_sums(i, v)[r] += u_.sum(v, b);
      return;
    }
    if (!squares_out_of_bands(p, column, lo, hi, bounds.high)) {
      one_by_one(i, column);
      return;
    }
    compare_tops(a, i, b, lo, hi);
  }

  // The squares of the unit's pairs with the tile into the room, and whether none is inside
  // the band of a rank from lo to hi (of those whose bottom is below the bounds' top).
  [[gnu::always_inline]] bool squares_out_of_bands(const double (&p)[3], const SphereTile& column,
                                                   Index lo, Index hi, double high) const {
    std::array<Index, most_ranks> bands;
    Index count = 0;
    for (Index m = lo; m <= std::min(hi, r_ - 1); ++m) {
      if (ranks_.within()[m] < high) bands[at(count++)] = m;
    }
    for (Index s = 0; s < column.slots; s += width) {
      Doubles x, y, z;
      load(x, u_.coordinate(0) + column.first + s);
      load(y, u_.coordinate(1) + column.first + s);
      load(z, u_.coordinate(2) + column.first + s);
      const Doubles dx = p[0] - x;
      const Doubles dy = p[1] - y;
      const Doubles dz = p[2] - z;
      store(room_.squares + s, dx * dx + dy * dy + dz * dz);
    }
    for (Index k = 0; k < count; ++k) {
      const Index m = bands[at(k)];
      if (L::any_between(room_.squares, column.slots, ranks_.within()[m], ranks_.beyond()[m])) {
        return false;
      }
    }
    return true;
  }

  [[gnu::always_inline]] void one_by_one(Index i, const SphereTile& column) const {
    for (Index j = column.first; j < column.first + column.units; ++j) {
      const Index r = rank_of(chord2(i, j), i, j);
      if (r == r_) continue;
      ++by_rank(i)[r];
      std::int32_t* counts = within_counts(column, j);
      for (Index m = r; m < r_; ++m) ++counts[m * column.slots];
      for (Index v = 0; v < variables_; ++v) row_sums(i, v)[r] += u_.deviations(v)[j];
    }
  }

  // The tops from lo to hi - 1 against the squares in the room; every pair is within the top hi.
  [[gnu::always_inline]] void compare_tops(const SphereTile& a, Index i, Index b, Index lo,
                                           Index hi) const {
    const SphereTile& column = u_.tiles()[at(b)];
    const Index tops = hi - lo;
    Counts row[most_ranks][parts];
    Doubles* lane_sums = reinterpret_cast<Doubles*>(room_.lane_sums);
    for (Index m = 0; m < tops; ++m) {
      for (Index q = 0; q < parts; ++q) row[m][q] = Counts{};
    }
    for (Index k = 0; k < variables_ * tops * parts; ++k) lane_sums[k] = Doubles{};
    for (Index m = 0; m < tops; ++m) {
      const double top = ranks_.beyond()[lo + m];
      std::int32_t* counts = w_.unit_counts + column.first * r_ + (lo + m) * column.slots;
      for (Index s = 0; s < column.slots; s += width) {
        const Index q = (s / width) % parts;
        Doubles square;
        load(square, room_.squares + s);
        const Masks within = square <= top;
        const Counts one = __builtin_convertvector(within, Counts);
        Counts c;
        load(c, counts + s);
        c -= one;
        store(counts + s, c);
        row[m][q] -= one;
        for (Index v = 0; v < variables_; ++v) {
          Doubles d;
          load(d, u_.deviations(v) + column.first + s);
          Doubles& sum = lane_sums[(v * tops + m) * parts + q];
          sum = within ? sum + d : sum;
        }
      }
    }
    std::int32_t* own = within_counts(a, i);
    for (Index m = 0; m < tops; ++m) {
      std::int32_t count = 0;
      for (Index l = 0; l < lanes; ++l) count += row[m][l / width][l % width];
      own[(lo + m) * a.slots] += count;
    }
    by_rank(i)[hi] += static_cast<std::int32_t>(column.units);
    ++tile_counts(b)[hi];
    for (Index v = 0; v < variables_; ++v) {
      double below = 0.0;
      double* sums = row_sums(i, v);
      for (Index r = lo; r <= std::min(hi, r_ - 1); ++r) {
        const double upto = r < hi ? total(lane_sums + (v * tops + r - lo) * parts) : u_.sum(v, b);
        sums[r] += upto - below;
        below = upto;
      }
    }
  }

  // Eight lanes added in order, as the tiles' sums are.
  [[gnu::always_inline]] static double total(const Doubles* part) {
    double sum = 0.0;
    for (Index l = 0; l < lanes; ++l) sum += part[l / width][l % width];
    return sum;
  }

  // Each band unit's counts by rank into its counts of rank at most m, and its deviation times
  // its sums into the band's sums; the room left 0.
  [[gnu::always_inline]] void finish() const {
    const std::span<const SphereTile> tiles = u_.tiles();
    for (Index t = w_.first_tile; t < w_.end_tile; ++t) {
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
};

template <class L>
[[gnu::always_inline]] inline void sphere_band(const SphereBandWork& work) {
  SphereBand<L>(work).run();
}

void baseline_sphere_band(const SphereBandWork& work) { sphere_band<Sse2>(work); }
SACORR_AVX2_KERNEL void avx2_sphere_band(const SphereBandWork& work) {
  sphere_band<Avx2>(work);
}
SACORR_AVX512_KERNEL void avx512_sphere_band(const SphereBandWork& work) {
  sphere_band<Avx512>(work);
}

constexpr Kernels<void (*)(const SphereBandWork&)> sphere_kernels{
    baseline_sphere_band, avx2_sphere_band, avx512_sphere_band};

}  // namespace

std::size_t sphere_band_scratch_bytes(Index ranks, Index variables) {
  return by_rank_bytes(ranks) +
         (at(band_capacity * variables * (ranks + 1)) + at(tile_capacity) +
          at(variables * ranks * lanes)) *
             sizeof(double);
}

void pass_sphere_band(const SphereBandWork& work, VectorSet set) { sphere_kernels[set](work); }

double largest_chord2(const TiledSphere& units, Index a, Index b) {
  const SphereTile& row = units.tiles()[at(a)];
  const SphereTile& column = units.tiles()[at(b)];
  const double* x = units.coordinate(0);
  const double* y = units.coordinate(1);
  const double* z = units.coordinate(2);
  double best = 0.0;
  for (Index i = row.first; i < row.first + row.units; ++i) {
    for (Index j = a == b ? i + 1 : column.first; j < column.first + column.units; ++j) {
      const double s = chord2_of(x[i], y[i], z[i], x[j], y[j], z[j]);
      best = s > best ? s : best;
    }
  }
  return best;
}

double largest_distance_from(const TiledSphere& units, const Sphere& sphere, Index a, Index b,
                             double from) {
  const SphereTile& row = units.tiles()[at(a)];
  const SphereTile& column = units.tiles()[at(b)];
  const double* x = units.coordinate(0);
  const double* y = units.coordinate(1);
  const double* z = units.coordinate(2);
  double best = 0.0;
  for (Index i = row.first; i < row.first + row.units; ++i) {
    for (Index j = a == b ? i + 1 : column.first; j < column.first + column.units; ++j) {
      if (!(chord2_of(x[i], y[i], z[i], x[j], y[j], z[j]) >= from)) continue;
      best = std::max(best, sphere.distance(units.unit()[i], units.unit()[j]));
    }
  }
  return best;
}

}  // namespace sacorr::stats::detail
