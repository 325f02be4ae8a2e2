// The distances of the sphere's tiled pass, one pair at a time and a vector at a time, against the
// long-double haversine: the units' points in double-double, the pairs' distances from the points
// in two parts, from a centimetre to antipodes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "stats/machine/vector_lanes.h"
#include "stats/pairs/double_double.h"
#include "stats/pairs/great_circle.h"
#include "stats/pairs/long_double_haversine.h"
#include "stats/pairs/sphere_distance.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

using detail::Arc;
using detail::DoubleDouble;

// The double-double sine or cosine of degrees where it is 0, 1/2 or 1 (signed), in every octant
// and written a turn off: that value to 1e-30; and at 45 degrees both, equal, of square 1/2.
TEST(SineCosineOfDegrees, ExactWhereTheValuesAreKnown) {
  struct Case {
    double degrees;
    bool sine;  // else the cosine
    double value;
  };
  const std::vector<Case> cases{
      {0.0, true, 0.0},      {0.0, false, 1.0},      {30.0, true, 0.5},     {60.0, false, 0.5},
      {90.0, true, 1.0},     {90.0, false, 0.0},     {150.0, true, 0.5},    {120.0, false, -0.5},
      {180.0, true, 0.0},    {180.0, false, -1.0},   {-180.0, false, -1.0}, {210.0, true, -0.5},
      {240.0, false, -0.5},  {270.0, true, -1.0},    {-90.0, true, -1.0},   {-30.0, true, -0.5},
      {-120.0, false, -0.5}, {330.0, true, -0.5},    {-300.0, false, 0.5},  {390.0, true, 0.5},
      {360.0, false, 1.0},   {-360.0, true, 0.0},    {-240.0, false, -0.5},   {300.0, false, 0.5},
  };
  for (const Case& c : cases) {
    const detail::SineCosine got = detail::sine_cosine_of_degrees(c.degrees);
    const DoubleDouble value = c.sine ? got.sine : got.cosine;
    EXPECT_LE(std::abs((value - DoubleDouble{c.value}).value()), 1e-30)
        << (c.sine ? "sin " : "cos ") << c.degrees << " degrees: " << value.hi << " + "
        << value.lo;
  }
  for (const double degrees : {45.0, -135.0, 225.0}) {
    const detail::SineCosine got = detail::sine_cosine_of_degrees(degrees);
    EXPECT_LE(std::abs((got.sine * got.sine - DoubleDouble{0.5}).value()), 1e-30) << degrees;
    const DoubleDouble sine{std::abs(got.sine.hi), std::abs(got.sine.lo)};
    const DoubleDouble cosine{std::abs(got.cosine.hi), std::abs(got.cosine.lo)};
    EXPECT_LE(std::abs((sine - cosine).value()), 1e-30) << degrees;
  }
}

// Any degrees: sin^2 + cos^2 within 1e-30 of 1, both within 1e-18 of the long-double functions,
// and the same bits a turn or two away where the turns are exact.
TEST(SineCosineOfDegrees, OnTheCircleAndTheSameATurnAway) {
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> degrees(-360.0, 360.0);
  for (int t = 0; t < 2000; ++t) {
    const double d = t % 2 == 0 ? degrees(rng) : std::ldexp(std::round(std::ldexp(degrees(rng), 30)), -30);
    SCOPED_TRACE(testing::Message() << d << " degrees");
    const detail::SineCosine got = detail::sine_cosine_of_degrees(d);
    const DoubleDouble one = got.sine * got.sine + got.cosine * got.cosine;
    ASSERT_LE(std::abs((one - DoubleDouble{1.0}).value()), 1e-30);
    const long double radians =
        std::remainder(static_cast<long double>(d), 360.0L) * (testing_oracle::pi / 180.0L);
    ASSERT_LE(std::abs(static_cast<long double>(got.sine.hi) + got.sine.lo - std::sin(radians)),
              1e-18L);
    ASSERT_LE(std::abs(static_cast<long double>(got.cosine.hi) + got.cosine.lo - std::cos(radians)),
              1e-18L);
    if (t % 2 == 1 && std::abs(d) < 180.0) {
      for (const double turned : {d + 360.0, d - 360.0}) {
        const detail::SineCosine again = detail::sine_cosine_of_degrees(turned);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(again.sine.hi), std::bit_cast<std::uint64_t>(got.sine.hi));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(again.sine.lo), std::bit_cast<std::uint64_t>(got.sine.lo));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(again.cosine.hi), std::bit_cast<std::uint64_t>(got.cosine.hi));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(again.cosine.lo), std::bit_cast<std::uint64_t>(got.cosine.lo));
      }
    }
  }
}

struct Point {
  double x;
  double y;
};

// The pairs of the table as units, and each pair's distance from the points in two parts.
class Pairs {
 public:
  explicit Pairs(const std::vector<std::array<Point, 2>>& pairs) {
    for (const auto& pair : pairs) {
      for (const Point p : pair) {
        x_.push_back(p.x);
        y_.push_back(p.y);
        v_.push_back(static_cast<double>(v_.size() % 3));
      }
    }
    variables_ = {Column(v_), Column(v_)};
    sphere_.emplace(units());
  }
  Units units() const { return {x_, y_, variables_, DistanceKind::great_circle}; }
  std::size_t count() const { return x_.size() / 2; }
  // The two parts of unit i's point.
  void parts(std::size_t i, double (&out)[3][2]) const {
    const auto u = static_cast<std::ptrdiff_t>(i);
    double lo[3];
    sphere_->low_parts(u, lo);
    const double hi[3] = {sphere_->x(u), sphere_->y(u), sphere_->z(u)};
    for (int c = 0; c < 3; ++c) {
      out[c][0] = hi[c];
      out[c][1] = lo[c];
    }
  }
  double distance(std::size_t pair) const {
    double a[3][2];
    double b[3][2];
    parts(2 * pair, a);
    parts(2 * pair + 1, b);
    double d = 0.0;
    detail::sphere_distance<Arc::either>(d, a, b);
    return d;
  }
  // The squared chord of the plain points, which chooses a range of pairs' arc.
  double chord2(std::size_t pair) const {
    return sphere_->chord2(static_cast<std::ptrdiff_t>(2 * pair),
                           static_cast<std::ptrdiff_t>(2 * pair + 1));
  }
  long double oracle(std::size_t pair) const {
    return testing_oracle::haversine(x_[2 * pair], y_[2 * pair], x_[2 * pair + 1],
                                     y_[2 * pair + 1]);
  }

 private:
  std::vector<double> x_, y_, v_;
  std::array<Column, 2> variables_;
  std::optional<detail::Sphere> sphere_;
};

// The point `metres` from p towards the bearing, on a sphere of the earth's radius, in long double.
Point away(Point p, long double metres, long double bearing_degrees) {
  const long double to_radians = testing_oracle::pi / 180.0L;
  const long double d = metres / 1000.0L / testing_oracle::radius;
  const long double y1 = p.y * to_radians;
  const long double bearing = bearing_degrees * to_radians;
  const long double y2 =
      std::asin(std::sin(y1) * std::cos(d) + std::cos(y1) * std::sin(d) * std::cos(bearing));
  const long double x2 = p.x * to_radians + std::atan2(std::sin(bearing) * std::sin(d) * std::cos(y1),
                                                       std::cos(d) - std::sin(y1) * std::sin(y2));
  return {static_cast<double>(std::remainder(x2 / to_radians, 360.0L)),
          static_cast<double>(y2 / to_radians)};
}

Point antipode(Point p) { return {p.x > 0.0 ? p.x - 180.0 : p.x + 180.0, -p.y}; }

// Short pairs of a GPS plot (a centimetre to a hundred metres), a continent's, a quarter turn
// apart (where the branches meet), near antipodes and at them, poles, the antimeridian written
// both ways.
std::vector<std::array<Point, 2>> table_of_pairs() {
  std::vector<std::array<Point, 2>> pairs;
  const std::array<Point, 5> starts{{{11.2345678, 47.3456789},
                                     {-122.41, 37.77},
                                     {179.99999, -33.9},
                                     {0.0, 89.9999},
                                     {-60.0, -0.0001}}};
  for (const Point s : starts) {
    // Beside the distances, those on either side of the polynomials' limits (squared chords of
    // 0.04 and 0.5, and 4 less those: some 1,277, 4,604, 15,411 and 18,738 km).
    for (const long double metres : {0.01L, 0.1L, 1.0L, 10.0L, 37.0L, 100.0L, 2.5e3L, 1e5L,
                                     1.2e6L, 1.276e6L, 1.278e6L, 4e6L, 4.603e6L, 4.606e6L,
                                     9.9e6L, 1.0007e7L, 1.5e7L, 1.5410e7L, 1.5412e7L, 1.8737e7L,
                                     1.8739e7L}) {
      for (const long double bearing : {0.0L, 71.0L, 180.0L, 253.0L}) {
        pairs.push_back({s, away(s, metres, bearing)});
      }
    }
    const Point a = antipode(s);
    pairs.push_back({s, a});
    for (const long double metres : {0.5L, 30.0L, 1e3L, 2e5L}) {
      pairs.push_back({s, away(a, metres, 33.0L)});
    }
  }
  pairs.push_back({{{0.0, 90.0}, {0.0, -90.0}}});
  pairs.push_back({{{0.0, 90.0}, {77.0, 90.0}}});
  pairs.push_back({{{180.0, 12.5}, {-180.0, 12.5}}});
  pairs.push_back({{{180.0, 12.5}, {-179.9999999, 12.5}}});
  pairs.push_back({{{-179.9999999, 12.5}, {179.9999999, 12.5000001}}});
  pairs.push_back({{{10.0, 20.0}, {370.0, 20.0}}});
  return pairs;
}

// Every pair within 4 units in the last place of the long-double distance (the points of the
// same place at 0 exactly), the same both ways round.
TEST(SphereDistance, WithinUlpsOfTheLongDoubleHaversine) {
  const std::vector<std::array<Point, 2>> table = table_of_pairs();
  const Pairs pairs(table);
  std::vector<std::array<Point, 2>> swapped;
  for (const auto& p : table) swapped.push_back({p[1], p[0]});
  const Pairs reversed(swapped);
  for (std::size_t k = 0; k < pairs.count(); ++k) {
    SCOPED_TRACE(testing::Message() << "pair " << k << ": " << table[k][0].x << ", "
                                    << table[k][0].y << " and " << table[k][1].x << ", "
                                    << table[k][1].y);
    const long double expected = pairs.oracle(k);
    const double got = pairs.distance(k);
    const double ulp = expected > 0.0L ? std::nextafter(static_cast<double>(expected), INFINITY) -
                                             static_cast<double>(expected)
                                       : 0.0;
    EXPECT_LE(std::abs(got - expected), 4.0L * ulp)
        << got << " km against " << static_cast<double>(expected);
    EXPECT_EQ(got, reversed.distance(k)) << "the other way round";
  }
}

// A vector of pairs in each register width gives each lane the bits of the pair alone, each pair
// computing every branch and polynomial and choosing its own; and a vector of one pair, which the
// arc of its squared chord (a branch and a polynomial alone, near their limits too) computes,
// the same bits.
template <Arc arc, class Doubles>
void distances_by_arc(Doubles& out, const double (&row)[3][2], const Doubles (&column)[3][2]) {
  detail::sphere_distance<arc>(out, row, column);
}

template <class Doubles>
void distances_by_arc(Arc arc, Doubles& out, const double (&row)[3][2],
                      const Doubles (&column)[3][2]) {
  switch (arc) {
    case Arc::near_short:
      return distances_by_arc<Arc::near_short>(out, row, column);
    case Arc::near_middle:
      return distances_by_arc<Arc::near_middle>(out, row, column);
    case Arc::near_full:
      return distances_by_arc<Arc::near_full>(out, row, column);
    case Arc::near_any:
      return distances_by_arc<Arc::near_any>(out, row, column);
    case Arc::far_short:
      return distances_by_arc<Arc::far_short>(out, row, column);
    case Arc::far_middle:
      return distances_by_arc<Arc::far_middle>(out, row, column);
    case Arc::far_full:
      return distances_by_arc<Arc::far_full>(out, row, column);
    case Arc::far_any:
      return distances_by_arc<Arc::far_any>(out, row, column);
    case Arc::either:
      break;
  }
  distances_by_arc<Arc::either>(out, row, column);
}

template <class Doubles>
void expect_lanes_as_one_by_one(const Pairs& pairs, const std::string& set,
                                std::vector<int>& arcs_seen) {
  constexpr std::size_t width = sizeof(Doubles) / sizeof(double);
  for (std::size_t first = 0; first + width <= pairs.count(); first += width) {
    // One row point, as the kernel takes a row unit with a column tile's vector: pair first's.
    double row[3][2];
    pairs.parts(2 * first, row);
    Doubles column[3][2] = {};
    std::vector<double> alone(width);
    for (std::size_t l = 0; l < width; ++l) {
      double other[3][2];
      pairs.parts(2 * (first + l) + 1, other);
      for (int c = 0; c < 3; ++c) {
        column[c][0][l] = other[c][0];
        column[c][1][l] = other[c][1];
      }
      detail::sphere_distance<Arc::either>(alone[l], row, other);
      // The pair alone in every lane, by its arc.
      double p[3];
      for (int c = 0; c < 3; ++c) p[c] = row[c][0] - other[c][0];
      const double c2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
      const Arc arc = detail::arc_of(c2, c2);
      ++arcs_seen[static_cast<std::size_t>(arc)];
      Doubles same[3][2];
      for (int c = 0; c < 3; ++c) {
        for (int part = 0; part < 2; ++part) {
          const std::vector<double> lanes(width, other[c][part]);
          detail::load(same[c][part], lanes.data());
        }
      }
      Doubles by_arc;
      distances_by_arc(arc, by_arc, row, same);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(by_arc[width - 1]), std::bit_cast<std::uint64_t>(alone[l]))
          << set << ", pair " << first + l << " by arc " << static_cast<int>(arc);
    }
    Doubles got;
    detail::sphere_distance<Arc::either>(got, row, column);
    for (std::size_t l = 0; l < width; ++l) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[l]), std::bit_cast<std::uint64_t>(alone[l]))
          << set << ", pairs from " << first << ", lane " << l;
    }
  }
}

TEST(SphereDistance, EveryLaneAsThePairAlone) {
  const Pairs pairs(table_of_pairs());
  std::vector<int> arcs_seen(9);
  expect_lanes_as_one_by_one<detail::SseLanes::Doubles>(pairs, "two lanes", arcs_seen);
  expect_lanes_as_one_by_one<detail::Avx2Lanes::Doubles>(pairs, "four lanes", arcs_seen);
  expect_lanes_as_one_by_one<detail::Avx512Lanes::Doubles>(pairs, "eight lanes", arcs_seen);
  // The table's pairs take every branch and polynomial alone.
  for (const Arc arc : {Arc::near_short, Arc::near_middle, Arc::near_full, Arc::far_short,
                        Arc::far_middle, Arc::far_full}) {
    EXPECT_GT(arcs_seen[static_cast<std::size_t>(arc)], 0) << "arc " << static_cast<int>(arc);
  }
}

}  // namespace
}  // namespace sacorr::stats
