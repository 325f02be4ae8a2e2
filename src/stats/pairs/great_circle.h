// Great-circle distances on the passes over the pairs, internal to the stats module. A pass
// compares the squared chord between the units' points on the unit sphere, three products a pair,
// in place of the distance, which costs some sines and an arc tangent: the chord grows with the
// distance, and where its rounding leaves a comparison with a limit in doubt, the distance itself
// decides, so that every pair gets the class that its great-circle distance gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats::detail {

// The units as points of the unit sphere, from their longitudes and latitudes in degrees.
class Sphere {
 public:
  explicit Sphere(const Units& units);
  std::ptrdiff_t count() const { return static_cast<std::ptrdiff_t>(x_.size()); }
  // The point of unit i: its coordinates on the axes through longitudes 0 and 90 and the pole.
  double x(std::ptrdiff_t i) const { return x_[static_cast<std::size_t>(i)]; }
  double y(std::ptrdiff_t i) const { return y_[static_cast<std::size_t>(i)]; }
  double z(std::ptrdiff_t i) const { return z_[static_cast<std::size_t>(i)]; }
  // The squared chord between units i and j (from 0): the squared differences of the three
  // coordinates added in turn.
  double chord2(std::ptrdiff_t i, std::ptrdiff_t j) const {
    const auto a = static_cast<std::size_t>(i);
    const auto b = static_cast<std::size_t>(j);
    const double dx = x_[a] - x_[b];
    const double dy = y_[a] - y_[b];
    const double dz = z_[a] - z_[b];
    return dx * dx + dy * dy + dz * dz;
  }
  // No squared chord of two units exceeds this: the squared spreads of the three coordinates,
  // added as chord2 adds them, since rounding keeps the order of its operands, or, when less,
  // the square of the diameter with its doubt.
  double largest_chord2() const;
  // What the point of unit i lacks of its point in double-double (sphere_point), coordinate by
  // coordinate (low_part): the two parts of sphere_distance.h.
  void low_parts(std::ptrdiff_t i, double (&lo)[3]) const;
  // Their great-circle distance, as great_circle_distance gives it.
  double distance(std::ptrdiff_t i, std::ptrdiff_t j) const {
    const auto a = static_cast<std::size_t>(i);
    const auto b = static_cast<std::size_t>(j);
    return great_circle_distance(longitude_[a], latitude_[a], longitude_[b], latitude_[b]);
  }

 private:
  Column longitude_;
  Column latitude_;
  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<double> z_;
};

// How far a squared chord near c2 may lie from the square of the chord of its pair's computed
// distance: far more than the rounding of the points, of the chord and of the distance allows,
// and still some 1e-13 of the chord.
double chord_doubt(double c2);

// Where the squared chord of a pair settles a comparison of its distance with a limit: a square
// at most `within` means a distance within the limit, above `beyond` one beyond it; between
// them only the distance tells.
struct ChordBand {
  double within;
  double beyond;
};
ChordBand chord_band(double limit);

// The class of pairs (i, j) from their great-circle distances, as classify_pairs gives it from
// the distances: the first class whose limit the distance does not exceed, 0 for none. Its rows
// are those of the pair passes' planar classes.
class GreatCircleClasses {
 public:
  GreatCircleClasses(const Units& units, std::span<const double> upper);
  void row(std::ptrdiff_t i, std::ptrdiff_t j0, std::ptrdiff_t j1, std::uint8_t* out) const;
  // The same with each pair's distance.
  void row(std::ptrdiff_t i, std::ptrdiff_t j0, std::ptrdiff_t j1, std::uint8_t* out,
           double* distances) const;
  // The class of one pair.
  std::uint8_t of(std::ptrdiff_t i, std::ptrdiff_t j) const;
  const Sphere& sphere() const { return sphere_; }

 private:
  std::uint8_t of_distance(double distance, std::size_t from) const;

  Sphere sphere_;
  std::vector<double> upper_;
  std::vector<ChordBand> bands_;
  // For increasing limits, the first class whose band's top a squared chord may reach, over
  // equal steps of the square: where the search of a pair's class starts.
  std::vector<std::uint8_t> start_;
  double scale_ = 0.0;
};

}  // namespace sacorr::stats::detail
