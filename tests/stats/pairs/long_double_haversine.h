// The great-circle distance of two points of degrees with every step in long double, the oracle
// of the distances of the pass over the pairs: some 2,000 times finer than the doubles it checks.
#pragma once

#include <cmath>
#include <numbers>

namespace sacorr::stats::testing_oracle {

inline constexpr long double pi = std::numbers::pi_v<long double>;
inline constexpr long double radius = 6371.0088L;

// The haversine distance (each longitude brought within half a turn, exactly, and their
// difference, exact there for the points of these tests; the latitudes' cosines near the poles
// from their distances to the pole). Near antipodes the haversine is near 1
// and its complement loses digits: there the distance is half the circumference less the short
// distance to the antipode of the second point.
inline long double haversine(double x1, double y1, double x2, double y2) {
  const long double to_radians = pi / 180.0L;
  // The cosine of a latitude near a pole as the sine of its distance from the pole, exact in
  // degrees, so that the radians' rounding does not take the digits of a small cosine.
  const auto cos_degrees = [to_radians](long double b) {
    return std::abs(b) > 45.0L ? std::sin((90.0L - std::abs(b)) * to_radians)
                               : std::cos(b * to_radians);
  };
  const auto short_distance = [to_radians, cos_degrees](long double a1, long double b1,
                                                        long double a2, long double b2) {
    const long double a = std::sin((b2 - b1) * to_radians / 2.0L);
    const long double turns =
        std::remainder(std::remainder(a2, 360.0L) - std::remainder(a1, 360.0L), 360.0L);
    const long double b = std::sin(turns * to_radians / 2.0L);
    const long double h = a * a + cos_degrees(b1) * cos_degrees(b2) * b * b;
    return 2.0L * radius * std::atan2(std::sqrt(h), std::sqrt(1.0L - h));
  };
  const long double direct = short_distance(x1, y1, x2, y2);
  if (direct <= pi * radius / 2.0L) return direct;
  return pi * radius - short_distance(x1, y1, static_cast<long double>(x2) + 180.0L, -static_cast<long double>(y2));
}

}  // namespace sacorr::stats::testing_oracle
