// The units of a run sorted into small spatial tiles for the pair passes, internal to the stats
// module, and bounds of the squared distances between a unit and a tile or between two tiles.
//
// A tile's pairs with a unit or with another tile have squared distances within bounds found from
// the tiles' boxes; the bounds hold for the squares as squared_distance rounds them, not only for
// the exact ones, since every step of it (a difference, a square, a sum) rounds monotonically.
// Most unit-tile pairs of a large run then have one class, or one of two or three, and only the
// class limits between their bounds need to be compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats::detail {

// The pair kernels work on eight doubles side by side in every instruction set (one AVX-512
// register, two AVX2 ones, four SSE2 ones), so that every set adds the same sums in the same
// lanes and gives the same bits.
inline constexpr std::ptrdiff_t lanes = 8;
// The most units of a tile: eight vectors, so that the few instructions that bound a unit's
// pairs with a tile are shared by up to 64 pairs.
inline constexpr std::ptrdiff_t tile_capacity = 64;

// The smallest box around some units' coordinates.
struct Box {
  double x_low;
  double x_high;
  double y_low;
  double y_high;
};

// Bounds of squared distances as squared_distance rounds them: low <= s <= high.
struct SquareBounds {
  double low;
  double high;
};

// The least and the greatest |fl(a - b)| over a range of b: fl(a - b) never increases as b does,
// so every such difference lies between `least` = fl(a - b_high) and `most` = fl(a - b_low).
struct Gaps {
  double low;
  double high;
};
inline Gaps gaps(double least, double most) {
  if (least >= 0.0) return {least, most};
  if (most <= 0.0) return {-most, -least};
  return {0.0, most > -least ? most : -least};
}

// The squares as squared_distance forms them from the least and the greatest gaps: each square
// and the sum round monotonically, so the rounded bounds bound the rounded squares.
inline SquareBounds squares(Gaps x, Gaps y) {
  return {x.low * x.low + y.low * y.low, x.high * x.high + y.high * y.high};
}

// The squares between the point (x, y) and any unit in the box.
inline SquareBounds square_bounds(double x, double y, const Box& box) {
  return squares(gaps(x - box.x_high, x - box.x_low), gaps(y - box.y_high, y - box.y_low));
}
// The squares between any unit of one box and any unit of the other.
inline SquareBounds square_bounds(const Box& a, const Box& b) {
  return squares(gaps(a.x_low - b.x_high, a.x_high - b.x_low),
                 gaps(a.y_low - b.y_high, a.y_high - b.y_low));
}

// A tile: its units in slots first to first + units - 1 of the tiled columns, then padding up to
// a whole number of vectors (first and slots are multiples of lanes).
struct Tile {
  std::ptrdiff_t first;
  std::ptrdiff_t units;
  std::ptrdiff_t slots;
  Box box;
};

// The deviation columns a TiledUnits always has, the band kernel's two: zeros beyond the
// variables whose means are given.
inline constexpr std::size_t least_deviation_columns = 2;

// The units with finite coordinates sorted into tiles of at most tile_capacity units, by halving
// the units at the median of the wider side of their box until the parts are small enough (ties
// broken by the units' order, so the tiles depend on the data alone), the parts' sizes kept whole
// vectors but for the last. Padding slots have not-a-number coordinates and deviations of 0: every
// comparison of their squares fails, and they add nothing to any sum. Units with a coordinate
// that is not finite have no box; they are kept apart, in their order, as the unboxed units.
class TiledUnits {
 public:
  // The deviations of each variable from its mean (one mean for each of the units' variables)
  // when `deviations` is set, else 0; at least least_deviation_columns columns.
  TiledUnits(const Units& units, bool deviations, std::span<const double> means);

  std::span<const Tile> tiles() const { return tiles_; }
  std::ptrdiff_t slots() const { return static_cast<std::ptrdiff_t>(x_.size()); }
  // The units in the tiles.
  std::ptrdiff_t tiled_units() const { return tiled_units_; }
  // The tiled columns, slot by slot: coordinates, and the deviations of each variable.
  const double* x() const { return x_.data(); }
  const double* y() const { return y_.data(); }
  std::ptrdiff_t variables() const { return static_cast<std::ptrdiff_t>(dev_.size()); }
  const double* deviations(std::ptrdiff_t variable) const { return dev_[entry(variable)].data(); }
  // A tile's deviations of a variable summed lane by lane over its vectors (lanes values), and
  // those lanes summed in order.
  const double* lane_sums(std::ptrdiff_t variable, std::ptrdiff_t tile) const {
    return lane_sums_[entry(variable)].data() + tile * lanes;
  }
  double sum(std::ptrdiff_t variable, std::ptrdiff_t tile) const {
    return sums_[entry(variable)][entry(tile)];
  }

  // The units without a box, as their coordinates and deviations (0 without deviations).
  struct Unboxed {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<std::vector<double>> dev;
    std::ptrdiff_t count() const { return static_cast<std::ptrdiff_t>(x.size()); }
  };
  const Unboxed& unboxed() const { return unboxed_; }

 private:
  static std::size_t entry(std::ptrdiff_t i) { return static_cast<std::size_t>(i); }

  std::vector<Tile> tiles_;
  std::ptrdiff_t tiled_units_ = 0;
  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<std::vector<double>> dev_;
  std::vector<std::vector<double>> lane_sums_;
  std::vector<std::vector<double>> sums_;
  Unboxed unboxed_;
};

}  // namespace sacorr::stats::detail
