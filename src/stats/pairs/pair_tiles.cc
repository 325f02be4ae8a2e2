// Spatial tiles of the units and the bounds of their squared distances.
#include "stats/pairs/pair_tiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stats/pairs/nth_element.h"

namespace sacorr::stats::detail {

namespace {

using Index = std::ptrdiff_t;

// Fills padding slots: a squared distance computed from it is NaN too, and every ordered
// comparison with NaN is false.
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

struct Point {
  double x;
  double y;
  std::int32_t unit;
};

// Needs at least one point, since the box starts from points[0], and coordinates without NaN,
// which std::min and std::max do not order.
Box box_of(std::span<const Point> points) {
  Box box{points[0].x, points[0].x, points[0].y, points[0].y};
  for (const Point& p : points) {
    box.x_low = std::min(box.x_low, p.x);
    box.x_high = std::max(box.x_high, p.x);
    box.y_low = std::min(box.y_low, p.y);
    box.y_high = std::max(box.y_high, p.y);
  }
  return box;
}

// Halves points [begin, end) at the median of the wider side of their box, the first part a whole
// number of vectors, until every part fits a tile; records the end of each part, in order.
void split(std::vector<Point>& points, Index begin, Index end, std::vector<Index>& part_ends) {
  const Index count = end - begin;
  if (count <= tile_capacity) {
    part_ends.push_back(end);
    return;
  }
  const auto first = points.begin() + begin;
  const Box box = box_of({&*first, static_cast<std::size_t>(count)});
  // A tie goes to x. Coincident points give a box of zero width and still divide, because the cut
  // is by count and not by position.
  const bool along_x = box.x_high - box.x_low >= box.y_high - box.y_low;
  // Half the count, rounded up to whole vectors: with 4 lanes, 70 points give 77 / 8 * 4 = 36,
  // leaving 34. Only the last part can therefore end in a partial vector. The recursion ends only
  // if tile_capacity is at least lanes; a count equal to lanes would give half == count.
  const Index half = (count + 2 * lanes - 1) / (2 * lanes) * lanes;
  nth_element_of_tiles(first, first + half, first + count, [along_x](const Point& a, const Point& b) {
    const double ka = along_x ? a.x : a.y;
    const double kb = along_x ? b.x : b.y;
    // Unit numbers are distinct, so equal coordinates still have a strict order and which points
    // fall in each half does not depend on the selection algorithm.
    return ka < kb || (ka == kb && a.unit < b.unit);
  });
  split(points, begin, begin + half, part_ends);
  split(points, begin + half, end, part_ends);
}

Index whole_vectors(Index units) { return (units + lanes - 1) / lanes * lanes; }

}  // namespace

TiledUnits::TiledUnits(const Units& units, bool deviations, std::span<const double> means) {
  // Columns beyond the given means exist but hold zeros; deviation() tests v first, so it never
  // reads a variable for them.
  const std::size_t variables = std::max(means.size(), least_deviation_columns);
  unboxed_.dev.resize(variables);
  const auto deviation = [&](std::size_t v, std::size_t unit) {
    return deviations && v < means.size() ? units.variables[v][unit] - means[v] : 0.0;
  };
  std::vector<Point> points;
  points.reserve(static_cast<std::size_t>(units.count()));
  for (std::int32_t i = 0; i < units.count(); ++i) {
    const auto at = static_cast<std::size_t>(i);
    const double x = units.x[at];
    const double y = units.y[at];
    // Infinite or NaN coordinates would spoil the boxes and the ordering in split, so these units
    // are kept apart, in input order.
    if (std::isfinite(x) && std::isfinite(y)) {
      points.push_back({x, y, i});
      continue;
    }
    unboxed_.x.push_back(x);
    unboxed_.y.push_back(y);
    for (std::size_t v = 0; v < variables; ++v) {
      unboxed_.dev[v].push_back(deviation(v, at));
    }
  }
  tiled_units_ = static_cast<Index>(points.size());
  std::vector<Index> part_ends;
  // With no points, split would record one empty part and box_of would then read a missing point.
  if (!points.empty()) split(points, 0, static_cast<Index>(points.size()), part_ends);
  Index begin = 0;
  Index slots = 0;
  for (const Index end : part_ends) {
    const std::span<const Point> part(points.data() + begin, static_cast<std::size_t>(end - begin));
    tiles_.push_back({slots, end - begin, whole_vectors(end - begin), box_of(part)});
    slots += tiles_.back().slots;
    begin = end;
  }
  const auto size = static_cast<std::size_t>(slots);
  x_.assign(size, not_a_number);
  y_.assign(size, not_a_number);
  dev_.resize(variables);
  lane_sums_.resize(variables);
  sums_.resize(variables);
  for (std::size_t v = 0; v < variables; ++v) {
    dev_[v].assign(size, 0.0);
    lane_sums_[v].assign(tiles_.size() * lanes, 0.0);
    sums_[v].assign(tiles_.size(), 0.0);
  }
  // From here begin counts points while tile.first counts slots, which include padding.
  begin = 0;
  for (std::size_t t = 0; t < tiles_.size(); ++t) {
    const Tile& tile = tiles_[t];
    for (Index u = 0; u < tile.units; ++u) {
      const Point& p = points[static_cast<std::size_t>(begin + u)];
      const auto slot = static_cast<std::size_t>(tile.first + u);
      x_[slot] = p.x;
      y_[slot] = p.y;
      for (std::size_t v = 0; v < variables; ++v) {
        dev_[v][slot] = deviation(v, static_cast<std::size_t>(p.unit));
      }
    }
    begin += tile.units;
    for (std::size_t v = 0; v < variables; ++v) {
      double* lane = lane_sums_[v].data() + t * lanes;
      // Runs over padding as well, whose zero deviations leave the sums unchanged.
      for (Index s = 0; s < tile.slots; ++s) {
        lane[s % lanes] += dev_[v][static_cast<std::size_t>(tile.first + s)];
      }
      // Adding up the lane sums, not the deviations again, keeps the total consistent with them in
      // rounding.
      double total = 0.0;
      for (Index l = 0; l < lanes; ++l) total += lane[l];
      sums_[v][t] = total;
    }
  }
}

}  // namespace sacorr::stats::detail
