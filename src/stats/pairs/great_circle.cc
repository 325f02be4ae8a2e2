// Great-circle distances, and the classes of pairs by them on the passes over the pairs.
#include "stats/pairs/great_circle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "stats/pairs/double_double.h"

namespace sacorr::stats {

namespace {

using Index = std::ptrdiff_t;

constexpr double radians_per_degree = std::numbers::pi / 180.0;
constexpr double infinity = std::numeric_limits<double>::infinity();
// The classes' starting points are kept for this many equal steps of the squared chord.
constexpr std::size_t start_steps = 4096;

// A longitude brought within half a turn of 0, exactly.
double within_half_turn(double degrees) { return std::remainder(degrees, 360.0); }

// The difference of two longitudes within half a turn of 0: the rounded difference brought
// within half a turn exactly, then its rounding added, so that points close across the
// antimeridian keep every digit of their difference, however their longitudes are written.
double longitude_difference(double x1, double x2) {
  const detail::DoubleDouble difference = detail::two_sum(x2, -x1);
  return within_half_turn(difference.hi) + difference.lo;
}

}  // namespace

double great_circle_distance(double x1, double y1, double x2, double y2) {
  // Half the differences, in radians; the absolute values make the distance the same both ways.
  const double half_latitude = std::abs(y2 - y1) * (radians_per_degree / 2.0);
  const double half_longitude = std::abs(longitude_difference(x1, x2)) * (radians_per_degree / 2.0);
  const double a = std::sin(half_latitude);
  const double b = std::sin(half_longitude);
  const double across = std::cos(y1 * radians_per_degree) * std::cos(y2 * radians_per_degree);
  const double haversine = std::clamp(a * a + across * (b * b), 0.0, 1.0);
  return 2.0 * earth_radius_km * std::atan2(std::sqrt(haversine), std::sqrt(1.0 - haversine));
}

namespace detail {

Sphere::Sphere(const Units& units) : longitude_(units.x), latitude_(units.y) {
  const std::size_t n = longitude_.size();
  x_.resize(n);
  y_.resize(n);
  z_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double longitude = within_half_turn(longitude_[i]) * radians_per_degree;
    const double latitude = latitude_[i] * radians_per_degree;
    x_[i] = std::cos(latitude) * std::cos(longitude);
    y_[i] = std::cos(latitude) * std::sin(longitude);
    z_[i] = std::sin(latitude);
  }
}

void Sphere::low_parts(Index i, double (&lo)[3]) const {
  const auto a = static_cast<std::size_t>(i);
  const DoubleDoublePoint exact = sphere_point(longitude_[a], latitude_[a]);
  lo[0] = low_part(exact.x, x_[a]);
  lo[1] = low_part(exact.y, y_[a]);
  lo[2] = low_part(exact.z, z_[a]);
}

double Sphere::largest_chord2() const {
  const auto spread = [](const std::vector<double>& c) {
    const auto [least, most] = std::minmax_element(c.begin(), c.end());
    return c.empty() ? 0.0 : *most - *least;
  };
  const double dx = spread(x_);
  const double dy = spread(y_);
  const double dz = spread(z_);
  return std::min(dx * dx + dy * dy + dz * dz, 4.0 + chord_doubt(4.0));
}

double chord_doubt(double c2) { return 1e-13 * (std::sqrt(c2) + c2) + 1e-28; }

ChordBand chord_band(double limit) {
  if (!(limit >= 0.0)) return {-infinity, -infinity};
  const double half_angle = limit / (2.0 * earth_radius_km);
  // Half the circumference or more: no distance exceeds it, but the chords near antipodes,
  // whose rounding leaves their distances in most doubt, are left to the distances.
  if (half_angle >= std::numbers::pi / 2.0) return {4.0 - chord_doubt(4.0), infinity};
  const double chord = 2.0 * std::sin(half_angle);
  const double c2 = chord * chord;
  const double doubt = chord_doubt(c2);
  return {c2 - doubt, c2 + doubt};
}

GreatCircleClasses::GreatCircleClasses(const Units& units, std::span<const double> upper)
    : sphere_(units), upper_(upper.begin(), upper.end()) {
  for (const double limit : upper_) bands_.push_back(chord_band(limit));
  const auto tops = [](const ChordBand& a, const ChordBand& b) { return a.beyond < b.beyond; };
  if (bands_.empty() || !std::is_sorted(bands_.begin(), bands_.end(), tops)) return;
  const double top = bands_.back().beyond;
  if (!(top > 0.0) || top == infinity) return;
  scale_ = static_cast<double>(start_steps) / top;
  start_.resize(start_steps + 1);
  std::size_t k = 0;
  for (std::size_t step = 0; step <= start_steps; ++step) {
    const double c2 = static_cast<double>(step) / scale_;
    while (k + 1 < bands_.size() && c2 > bands_[k].beyond) ++k;
    start_[step] = static_cast<std::uint8_t>(k);
  }
}

std::uint8_t GreatCircleClasses::of_distance(double distance, std::size_t from) const {
  for (std::size_t k = from; k < upper_.size(); ++k) {
    if (distance <= upper_[k]) return static_cast<std::uint8_t>(k + 1);
  }
  return 0;
}

std::uint8_t GreatCircleClasses::of(Index i, Index j) const {
  const double c2 = sphere_.chord2(i, j);
  // The first class whose band's top the square does not exceed: the pair is beyond every class
  // before it.
  std::size_t k = 0;
  if (!start_.empty() && c2 <= bands_.back().beyond) {
    k = start_[std::min(start_steps, static_cast<std::size_t>(c2 * scale_))];
    while (k > 0 && c2 <= bands_[k - 1].beyond) --k;
    while (c2 > bands_[k].beyond) ++k;
  } else {
    while (k < bands_.size() && !(c2 <= bands_[k].beyond)) ++k;
    if (k == bands_.size()) return 0;
  }
  if (c2 <= bands_[k].within) return static_cast<std::uint8_t>(k + 1);
  return of_distance(sphere_.distance(i, j), k);
}

void GreatCircleClasses::row(Index i, Index j0, Index j1, std::uint8_t* out) const {
  for (Index j = j0; j < j1; ++j) out[j - j0] = of(i, j);
}

void GreatCircleClasses::row(Index i, Index j0, Index j1, std::uint8_t* out,
                             double* distances) const {
  for (Index j = j0; j < j1; ++j) {
    const double distance = sphere_.distance(i, j);
    out[j - j0] = of_distance(distance, 0);
    distances[j - j0] = distance;
  }
}

}  // namespace detail

}  // namespace sacorr::stats
