// The units of a run on the sphere sorted into small tiles for the pair passes, internal to the
// stats module: their points on the unit sphere (great_circle.h) in boxes of three dimensions,
// and the kernel that counts the classes of the pairs of a band of row tiles with every later
// tile, as pair_kernels.h does on the plane.
//
// A pass compares the squared chord of a pair, three products, with the bands of the classes'
// limits (chord_band): the first class whose band's top the square does not exceed is the pair's,
// when the square is also within the band's bottom; a square inside a band leaves the class to
// the pair's great-circle distance (GreatCircleClasses). The squared chords between a unit and a
// box, or two boxes, lie within bounds found from the boxes: every step of chord2 (a difference,
// a square, a sum) rounds monotonically, so the rounded bounds hold for the rounded squares. Most
// unit-tile pairs of a large run then have one class, and only the bands between their bounds need
// to be compared.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stats/pairs/double_double.h"
#include "stats/pairs/great_circle.h"
#include "stats/pairs/pair_kernels.h"
#include "stats/pairs/pair_tiles.h"
#include "stats/machine/vector_sets.h"

namespace sacorr::stats::detail {

// The smallest box around some points of the sphere.
struct SphereBox {
  double low[3];
  double high[3];
};

// Bounds of the squared chords, as chord2 rounds them, between any points of two boxes (the
// kernel forms those between a point and a box a vector of points at a time, in the same way).
//
// The gaps along the axes bound the chord; for points far apart they bound it loosely, as a
// box's corners lie off the sphere, by an amount of the order of the box while the chords of
// equal steps of distance crowd together towards the antipode. There the chord through one
// point and the antipode of the other bounds them: the two squared chords add up to 4 on the
// unit sphere, up to the rounding of the points and of the sums, which far_slack covers many
// times over. Each bound is the tighter of the two.
inline constexpr double far_slack = 1e-13;
inline SquareBounds chord2_bounds(const Gaps (&g)[3]) {
  return {g[0].low * g[0].low + g[1].low * g[1].low + g[2].low * g[2].low,
          g[0].high * g[0].high + g[1].high * g[1].high + g[2].high * g[2].high};
}
// The bounds from the gaps `near` of the differences and `far` of the sums of the coordinates.
inline SquareBounds chord2_bounds(const Gaps (&near)[3], const Gaps (&far)[3]) {
  const SquareBounds direct = chord2_bounds(near);
  const SquareBounds through_antipode = chord2_bounds(far);
  return {std::max(direct.low, (4.0 - far_slack) - through_antipode.high),
          std::min(direct.high, (4.0 + far_slack) - through_antipode.low)};
}
inline SquareBounds chord2_bounds(const SphereBox& a, const SphereBox& b) {
  const Gaps near[3] = {gaps(a.low[0] - b.high[0], a.high[0] - b.low[0]),
                        gaps(a.low[1] - b.high[1], a.high[1] - b.low[1]),
                        gaps(a.low[2] - b.high[2], a.high[2] - b.low[2])};
  const Gaps far[3] = {gaps(a.low[0] + b.low[0], a.high[0] + b.high[0]),
                       gaps(a.low[1] + b.low[1], a.high[1] + b.high[1]),
                       gaps(a.low[2] + b.low[2], a.high[2] + b.high[2])};
  return chord2_bounds(near, far);
}

struct SphereTile {
  std::ptrdiff_t first;
  std::ptrdiff_t units;
  std::ptrdiff_t slots;
  SphereBox box;
};

// The units whose points are numbers sorted into tiles of at most tile_capacity units, as
// TiledUnits sorts them on the plane (halves at the median of the widest side of the box, ties by
// the units' order, parts of whole vectors but for the last); padding slots have not-a-number
// points and deviations of 0. A unit whose point is not a number has no class with any unit
// (its chords are not numbers, and so are its distances), and is left out.
class TiledSphere {
 public:
  // `deviations`: each variable's deviations from its mean, unit by unit; none when the
  // correlograms are given. `low_parts`: the points' low parts (Sphere::low_parts), three a unit,
  // when the distances are asked for; none else.
  TiledSphere(const Sphere& sphere, std::span<const double* const> deviations,
              std::span<const double> low_parts = {});

  std::span<const SphereTile> tiles() const { return tiles_; }
  std::ptrdiff_t tile_count() const { return static_cast<std::ptrdiff_t>(tiles_.size()); }
  std::ptrdiff_t slots() const { return static_cast<std::ptrdiff_t>(unit_.size()); }
  std::ptrdiff_t tiled_units() const { return tiled_units_; }
  // Coordinate c (0, 1, 2: x, y, z) of every slot.
  const double* coordinate(int c) const { return point_[static_cast<std::size_t>(c)].data(); }
  // Its low part, 0 for padding; only with the distances.
  const double* low(int c) const { return low_[static_cast<std::size_t>(c)].data(); }
  bool distances() const { return !low_[0].empty(); }
  // The unit (from 0) in each slot, -1 for padding.
  const std::int32_t* unit() const { return unit_.data(); }
  std::ptrdiff_t variables() const { return static_cast<std::ptrdiff_t>(dev_.size()); }
  const double* deviations(std::ptrdiff_t v) const { return dev_[entry(v)].data(); }
  // A tile's deviations of a variable summed lane by lane over its vectors, then the lanes in
  // order: the sum the kernel's lane sums reach over all of its pairs with a unit.
  double sum(std::ptrdiff_t v, std::ptrdiff_t tile) const { return sums_[entry(v)][entry(tile)]; }
  const double* lane_sums(std::ptrdiff_t v, std::ptrdiff_t tile) const {
    return lane_sums_[entry(v)].data() + tile * lanes;
  }

 private:
  static std::size_t entry(std::ptrdiff_t i) { return static_cast<std::size_t>(i); }

  std::vector<SphereTile> tiles_;
  std::ptrdiff_t tiled_units_ = 0;
  std::vector<double> point_[3];
  std::vector<double> low_[3];
  std::vector<std::int32_t> unit_;
  std::vector<std::vector<double>> dev_;
  std::vector<std::vector<double>> lane_sums_;
  std::vector<std::vector<double>> sums_;
};

// The classes' bands as ranks: rank r for class r + 1, rank R (the number of classes) for none. A
// pair of squared chord s (a number, not negative) has rank #{m : beyond_m < s}, and that class,
// unless s > within of its rank (then its distance decides). The bands' tops must not decrease
// (increasing limits).
class ChordRanks {
 public:
  explicit ChordRanks(std::span<const double> upper);
  // Whether the tops do not decrease: only then do the ranks give the classes.
  bool ordered() const { return ordered_; }
  std::ptrdiff_t count() const { return static_cast<std::ptrdiff_t>(beyond_.size()); }
  const double* beyond() const { return beyond_.data(); }
  const double* within() const { return within_.data(); }
  std::ptrdiff_t rank(double s) const {
    std::size_t k = start_[std::min(start_steps, static_cast<std::size_t>(s * scale_))];
    while (k > 0 && beyond_[k - 1] >= s) --k;
    while (k < beyond_.size() && beyond_[k] < s) ++k;
    return static_cast<std::ptrdiff_t>(k);
  }

 private:
  // The rank at equal steps of the square, up to the largest square: where a search starts.
  static constexpr std::size_t start_steps = 4096;
  std::vector<std::uint8_t> start_;
  double scale_ = 0.0;
  std::vector<double> beyond_;
  std::vector<double> within_;
  bool ordered_ = true;
};

// Unit u of tile t, in slot t.first + l, has at unit_counts[t.first * R + m * t.slots + l], for
// each m < R, its partners of rank at most m that the kernel compared one by one; every unit of
// tile t has tile_counts[t * (R + 1) + r] more partners of rank r. The band's own tiles' counts
// go to those arrays; the column tiles' to arrays of the same layout that start at the stripe's
// first tile, first_column: its first slot's counts at column_unit_counts[0], its own at
// column_tile_counts[0]. The band's sums of the deviation products of rank r of variable v are
// at cross[v * stride + r + 1] (class r + 1).
struct SphereBandWork {
  const TiledSphere* units;
  const ChordRanks* ranks;
  const GreatCircleClasses* classes;
  BandStripe stripe;
  // Room of sphere_band_scratch_bytes at a whole cache line, all 0 at first, and left so.
  void* scratch;
  DoubleDouble* cross;
  std::ptrdiff_t stride;
  // The band's sums of the distances of the pairs of rank r at distances[r + 1], added to; null
  // where not asked for (the units then have no low parts).
  DoubleDouble* distances = nullptr;
};

std::size_t sphere_band_scratch_bytes(std::ptrdiff_t ranks, std::ptrdiff_t variables);

void pass_sphere_band(const SphereBandWork& work, VectorSet set);

// The largest squared chord of two units of tiles a <= b (their own pairs when a == b), 0 for
// none; and the largest distance of their pairs whose squared chords are at least `from`.
double largest_chord2(const TiledSphere& units, std::ptrdiff_t a, std::ptrdiff_t b);
double largest_distance_from(const TiledSphere& units, const Sphere& sphere, std::ptrdiff_t a,
                             std::ptrdiff_t b, double from);

}  // namespace sacorr::stats::detail
