// Great-circle distances against a long-double haversine, and the classes of pairs by them on
// both routes against a plain loop over the pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "stats/pairs/great_circle.h"
#include "stats/pairs/long_double_haversine.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

using testing_oracle::haversine;
using testing_oracle::pi;
using testing_oracle::radius;

struct Point {
  double x;
  double y;
};

// The point `distance` km from (x, y) along the bearing, in long double, rounded to degrees;
// its longitude written within [-180, 180] or shifted by a turn when `shift` says so.
Point destination(Point from, long double distance, long double bearing_degrees, double shift) {
  const long double to_radians = pi / 180.0L;
  const long double d = distance / radius;
  const long double y1 = from.y * to_radians;
  const long double bearing = bearing_degrees * to_radians;
  const long double y2 =
      std::asin(std::sin(y1) * std::cos(d) + std::cos(y1) * std::sin(d) * std::cos(bearing));
  const long double x2 =
      from.x * to_radians + std::atan2(std::sin(bearing) * std::sin(d) * std::cos(y1),
                                       std::cos(d) - std::sin(y1) * std::sin(y2));
  double x = static_cast<double>(x2 / to_radians);
  x = std::remainder(x, 360.0) + shift;
  return {x, static_cast<double>(y2 / to_radians)};
}

// From 1 m to 10,000 km, from the equator to the poles and across the antimeridian, longitudes
// written in either of their forms: within 1e-12 of the long-double distance, and the same
// both ways round.
TEST(GreatCircleDistance, WithinATrillionthOfTheLongDoubleHaversine) {
  const std::array<Point, 8> starts{{{0.0, 0.0},
                                     {12.5, 47.3},
                                     {179.9999, -33.9},
                                     {-179.99995, 64.1},
                                     {359.5, 10.0},
                                     {-75.0, 89.9},
                                     {145.0, -89.99},
                                     {-0.00001, -0.00002}}};
  int checked = 0;
  for (const Point from : starts) {
    for (int step = 0; step <= 28; ++step) {
      const long double distance = 1e-3L * std::pow(10.0L, step / 4.0L);
      for (const long double bearing : {0.0L, 37.0L, 90.0L, 151.0L, 200.0L, 271.0L, 333.0L}) {
        for (const double shift : {0.0, 360.0, -360.0}) {
          const Point to = destination(from, distance, bearing, shift);
          if (std::abs(to.x) > 360.0) continue;
          const long double expected = haversine(from.x, from.y, to.x, to.y);
          const double got = great_circle_distance(from.x, from.y, to.x, to.y);
          ASSERT_LE(std::abs(got - expected), 1e-12L * expected)
              << "from " << from.x << ", " << from.y << " to " << to.x << ", " << to.y
              << ": " << got << " km against " << static_cast<double>(expected);
          ASSERT_EQ(got, great_circle_distance(to.x, to.y, from.x, from.y));
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 3000);
}

// The same place written otherwise is no distance away; antipodes, whose haversine the rounding
// may carry beyond 1, are half the circumference apart, not a number.
TEST(GreatCircleDistance, SamePlacesAndAntipodes) {
  EXPECT_EQ(great_circle_distance(180.0, 40.0, -180.0, 40.0), 0.0);
  EXPECT_EQ(great_circle_distance(-10.0, 52.0, 350.0, 52.0), 0.0);
  EXPECT_EQ(great_circle_distance(3.0, 8.0, 3.0, 8.0), 0.0);
  const double half_turn = std::numbers::pi * earth_radius_km;
  for (const Point p : {Point{0.0, 0.0}, Point{10.0, 30.0}, Point{-123.4, -56.7},
                        Point{77.7, 89.0}, Point{0.1, 45.0}}) {
    const double x = p.x > 0.0 ? p.x - 180.0 : p.x + 180.0;
    EXPECT_NEAR(great_circle_distance(p.x, p.y, x, -p.y), half_turn, 1e-9)
        << p.x << ", " << p.y;
  }
}

// Units on the sphere, and both routes' results for a scheme.
class Globe {
 public:
  explicit Globe(std::vector<Point> points) : points_(std::move(points)) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (const Point p : points_) {
      x_.push_back(p.x);
      y_.push_back(p.y);
      v1_.push_back(std::sin(p.x / 9.0) + 0.3 * noise(rng));
      v2_.push_back(std::cos(p.y / 7.0) + 0.3 * noise(rng));
    }
    variables_ = {Column(v1_), Column(v2_)};
  }
  Units units() const { return {x_, y_, variables_, DistanceKind::great_circle}; }
  std::int32_t count() const { return static_cast<std::int32_t>(points_.size()); }
  double distance(std::size_t i, std::size_t j) const {
    return great_circle_distance(x_[i], y_[i], x_[j], y_[j]);
  }
  std::vector<double> distances() const {
    std::vector<double> d;
    for (std::size_t i = 0; i < points_.size(); ++i) {
      for (std::size_t j = i + 1; j < points_.size(); ++j) d.push_back(distance(i, j));
    }
    return d;
  }
  Correlograms by_products(const ClassScheme& scheme) const {
    RouteTables tables(count(), 4, Route::matrix_products);
    Request request{scheme, {}, {}};
    request.mean_distances = true;
    return product_route(units(), request, tables);
  }
  Correlograms by_pairs(const ClassScheme& scheme) const {
    Request request{scheme, {}, {}};
    request.mean_distances = true;
    return pair_passes(units(), request, 4);
  }

 private:
  std::vector<Point> points_;
  std::vector<double> x_, y_, v1_, v2_;
  std::array<Column, 2> variables_;
};

// Units scattered over Europe, with a few repeated; over the whole globe, poles and the
// antimeridian included; and along the equator at equal steps, so that many pairs share a
// distance while their chords differ in the last bits.
Globe europe(int n) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> x(-20.0, 40.0), y(30.0, 70.0);
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) p.push_back(i % 50 == 7 ? p[static_cast<std::size_t>(i / 2)] : Point{x(rng), y(rng)});
  return Globe(p);
}

Globe world(int n) {
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> x(-180.0, 180.0), z(-1.0, 1.0);
  std::vector<Point> p{{0.0, 90.0}, {123.0, 90.0}, {0.0, -90.0}, {180.0, 0.0}, {-180.0, 0.5},
                       {0.0, 0.0}, {-90.0, 45.0}, {90.0, -45.0}};
  while (static_cast<int>(p.size()) < n) p.push_back({x(rng), std::asin(z(rng)) * 180.0 / std::numbers::pi});
  return Globe(p);
}

Globe equator(int n) {
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) p.push_back({-170.0 + 0.5 * i, 0.0});
  return Globe(p);
}

// The cards that the limits give every pair by its distance, and the mean distance of each
// class's pairs summed in long double, by a plain loop.
struct ByLoop {
  std::vector<std::int64_t> card;
  std::vector<double> mean_distance;
};

ByLoop by_loop(const Globe& g, const std::vector<double>& upper) {
  std::vector<std::int64_t> card(upper.size());
  std::vector<long double> sums(upper.size());
  const auto n = static_cast<std::size_t>(g.count());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = g.distance(i, j);
      const auto k = std::find_if(upper.begin(), upper.end(), [d](double u) { return d <= u; });
      if (k == upper.end()) continue;
      ++card[static_cast<std::size_t>(k - upper.begin())];
      sums[static_cast<std::size_t>(k - upper.begin())] += d;
    }
  }
  ByLoop loop{card, {}};
  for (std::size_t k = 0; k < card.size(); ++k) {
    loop.mean_distance.push_back(static_cast<double>(sums[k] / static_cast<long double>(card[k])));
  }
  return loop;
}

// Each class's mean distance within 1e-12 of the loop's, not a number for an empty class.
void expect_mean_distances(const std::vector<double>& got, const std::vector<double>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (std::isnan(expected[k])) {
      EXPECT_TRUE(std::isnan(got[k])) << "class " << k + 1;
    } else {
      EXPECT_NEAR(got[k], expected[k], 1e-12 * expected[k]) << "class " << k + 1;
    }
  }
}

// Limits at the very distances of some pairs and a hair below and above them, where the chords'
// doubt is greatest; increasing, and not.
std::vector<std::vector<double>> limits_at_pairs(const Globe& g) {
  const std::vector<double> d = g.distances();
  std::vector<double> at;
  for (std::size_t p = 3; p < d.size() && at.size() < 9; p += d.size() / 8) at.push_back(d[p]);
  std::sort(at.begin(), at.end());
  std::vector<double> edges;
  for (const double a : at) {
    edges.push_back(std::nextafter(a, 0.0));
    edges.push_back(a);
  }
  edges.push_back(*std::max_element(d.begin(), d.end()));
  std::vector<double> shuffled = edges;
  std::reverse(shuffled.begin() + 2, shuffled.end() - 1);
  return {edges, shuffled};
}

struct GlobeCase {
  const char* name;
  Globe (*make)(int);
  int units;
};

void PrintTo(const GlobeCase& c, std::ostream* out) { *out << c.name; }

class GreatCircleClasses : public testing::TestWithParam<GlobeCase> {};

// Every scheme on both routes: every pair in the class its great-circle distance gives, each
// class's mean distance, the same limits on both routes, equal-frequency limits at their ranks
// among all the distances.
TEST_P(GreatCircleClasses, EveryPairInTheClassOfItsDistance) {
  const Globe g = GetParam().make(GetParam().units);
  const std::vector<double> sorted = [&] {
    std::vector<double> d = g.distances();
    std::sort(d.begin(), d.end());
    return d;
  }();
  const double middle = sorted[sorted.size() / 2];
  std::vector<ClassScheme> schemes{EqualWidthClasses{9},
                                   EqualWidthClasses{7, middle},
                                   EqualFrequencyClasses{12},
                                   EqualFrequencyClasses{10, middle}};
  const std::vector<std::vector<double>> limits = limits_at_pairs(g);
  for (const std::vector<double>& l : limits) schemes.push_back(ClassLimits{l});
  for (std::size_t s = 0; s < schemes.size(); ++s) {
    SCOPED_TRACE(testing::Message() << GetParam().name << ", scheme " << s);
    const Correlograms pairs = g.by_pairs(schemes[s]);
    const Correlograms products = g.by_products(schemes[s]);
    EXPECT_EQ(pairs.upper, products.upper);
    const ByLoop loop = by_loop(g, pairs.upper);
    EXPECT_EQ(pairs.card, loop.card);
    EXPECT_EQ(products.card, pairs.card);
    expect_mean_distances(pairs.mean_distance, loop.mean_distance);
    expect_mean_distances(products.mean_distance, loop.mean_distance);
    const auto* frequencies = std::get_if<EqualFrequencyClasses>(&schemes[s]);
    if (frequencies == nullptr) continue;
    std::vector<double> within = sorted;
    if (frequencies->max_distance) {
      within.erase(std::upper_bound(within.begin(), within.end(), *frequencies->max_distance),
                   within.end());
    }
    std::vector<double> expected;
    const double pairs_within = static_cast<double>(within.size());
    for (int k = 1; k <= frequencies->count; ++k) {
      const auto rank = static_cast<std::size_t>(std::ceil(k * pairs_within / frequencies->count));
      if (expected.empty() || expected.back() != within[rank - 1]) expected.push_back(within[rank - 1]);
    }
    EXPECT_EQ(pairs.upper, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, GreatCircleClasses,
                         testing::Values(GlobeCase{"Europe", europe, 350},
                                         GlobeCase{"world", world, 420},
                                         GlobeCase{"equator", equator, 500}),
                         [](const testing::TestParamInfo<GlobeCase>& set) {
                           return std::string(set.param.name);
                         });

// The offset every given limit gets, in single precision, as the class rules add it.
constexpr double limit_offset = static_cast<double>(1.0e-10f);

// The given limit whose effective limit (offset added) is the least one at which `reached`
// holds, between two given limits where it does not and where it does: a bisection over the
// doubles between them.
template <class Reached>
double first_limit_where(double low, double high, Reached reached) {
  while (std::nextafter(low, high) != high) {
    const double middle = low + (high - low) / 2.0;
    if (middle <= low || middle >= high) break;
    (reached(middle + limit_offset) ? high : low) = middle;
  }
  return high;
}

// The pass over the pairs compares a pair's squared chord with the band of doubt around each
// limit, and inside the band the great-circle distance decides. Two kinds of edge, for a short
// and a long pair: limits one ulp below, at and above the pair's distance, whose chords lie inside
// the band; and limits that put the chord just inside and just outside either end of the band.
// Each pair must be in the class its distance gives, as a plain loop over the distances finds it,
// without the mean distances (whose pass takes every pair's distance anyway).
TEST(GreatCircleClasses, ChordsInTheBandOfDoubtAreDecidedByTheDistance) {
  const Globe g({{10.0, 45.0}, {10.009, 45.0}, {-20.0, 60.0}, {30.0, 15.0}});
  const detail::Sphere sphere(g.units());
  struct Edge {
    std::string name;
    double given;  // the limit of class 1, before the offset
    bool inside_band;
  };
  for (const auto& [i, j] : {std::pair<int, int>{0, 1}, std::pair<int, int>{2, 3}}) {
    const double d = g.distance(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    const double c2 = sphere.chord2(i, j);
    const auto given_for = [](double effective) {
      double given = effective - limit_offset;
      while (given + limit_offset < effective) given = std::nextafter(given, INFINITY);
      while (given + limit_offset > effective) given = std::nextafter(given, -INFINITY);
      return given;
    };
    const double low = d * (1.0 - 1e-6) - limit_offset;
    const double high = d * (1.0 + 1e-6) - limit_offset;
    const double settled_within = first_limit_where(
        low, high, [c2](double limit) { return c2 <= detail::chord_band(limit).within; });
    const double within_top = first_limit_where(
        low, high, [c2](double limit) { return c2 <= detail::chord_band(limit).beyond; });
    const std::vector<Edge> edges{
        {"one ulp below the distance", given_for(std::nextafter(d, 0.0)), true},
        {"at the distance", given_for(d), true},
        {"one ulp above the distance", given_for(std::nextafter(d, INFINITY)), true},
        {"the chord just beyond the band", std::nextafter(within_top, 0.0), false},
        {"the chord just inside the band's top", within_top, true},
        {"the chord just inside the band's bottom", std::nextafter(settled_within, 0.0), true},
        {"the chord just within the band", settled_within, false},
    };
    for (const Edge& edge : edges) {
      SCOPED_TRACE(testing::Message() << "pair (" << i << "," << j << ") at " << d << " km, "
                                      << edge.name);
      const double effective = edge.given + limit_offset;
      const detail::ChordBand band = detail::chord_band(effective);
      ASSERT_EQ(c2 > band.within && c2 <= band.beyond, edge.inside_band)
          << "the fixture's chord against the band";
      const std::vector<double> limits{edge.given, 25000.0};
      Request request{ClassLimits{limits}, {}, {}};
      const Correlograms pairs = pair_passes(g.units(), request, 1);
      ASSERT_EQ(pairs.upper[0], effective);
      EXPECT_EQ(pairs.card, by_loop(g, pairs.upper).card)
          << "a pair in another class than its distance gives: the pair is "
          << (d <= effective ? "within" : "beyond") << " the limit of class 1, "
          << "and the band of doubt must leave it to the distance";
    }
  }
}

// A longitude outside [-360, 360] or a latitude outside [-90, 90] is refused with the first unit
// that has one, the longitude first; the bounds themselves are taken. Units at one place on the
// sphere are at one place however their longitudes are written.
TEST(GreatCircleUnits, LongitudesAndLatitudesWithinTheirBounds) {
  struct Case {
    std::vector<Point> points;
    std::optional<Untestable::Reason> reason;
    std::size_t unit;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases{
      {{{360.0, 90.0}, {-360.0, -90.0}, {0.0, 0.0}}, std::nullopt, 0},
      {{{0.0, 0.0}, {360.5, 0.0}, {0.0, 1.0}}, Untestable::Reason::longitude_outside, 1},
      {{{0.0, 0.0}, {1.0, 2.0}, {0.0, -90.25}}, Untestable::Reason::latitude_outside, 2},
      {{{0.0, 0.0}, {400.0, 95.0}, {0.0, 1.0}}, Untestable::Reason::longitude_outside, 1},
      {{{0.0, 0.0}, {1.0, 91.0}, {-361.0, 1.0}}, Untestable::Reason::latitude_outside, 1},
      {{{0.0, 0.0}, {1.0, nan}, {2.0, 1.0}}, Untestable::Reason::latitude_outside, 1},
      {{{180.0, 12.0}, {-180.0, 12.0}, {540.0 - 360.0, 12.0}}, Untestable::Reason::one_place, 0},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Globe g(cases[c].points);
    const std::optional<Untestable> found = check_testable(g.units());
    ASSERT_EQ(found.has_value(), cases[c].reason.has_value()) << "case " << c;
    if (!found) continue;
    EXPECT_EQ(found->reason, *cases[c].reason) << "case " << c;
    if (found->reason != Untestable::Reason::one_place) {
      EXPECT_EQ(found->unit, cases[c].unit) << "case " << c;
    }
  }
  // Planar coordinates have no bounds.
  const Globe far({{400.0, 95.0}, {0.0, 0.0}, {1.0, 1.0}});
  Units planar = far.units();
  planar.distance = DistanceKind::planar;
  EXPECT_FALSE(check_testable(planar));
}

}  // namespace
}  // namespace sacorr::stats
