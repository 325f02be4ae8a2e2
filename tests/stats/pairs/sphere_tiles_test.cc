// The tiled pass over the pairs on the sphere against a plain loop over every pair, on units that
// put pairs right at the class limits: both poles, antipodes, the antimeridian written both ways,
// repeated units, a GPS plot of units metres apart; against the matrix products' route; and its
// mean distances against a long-double sum of every pair's long-double distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "stats/pairs/count_stripes.h"
#include "stats/pairs/great_circle.h"
#include "stats/pairs/long_double_haversine.h"
#include "stats/pairs/sphere_tiles.h"
#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

struct Point {
  double x;
  double y;
};

// Units on the sphere with two variables of some spatial structure.
class Globe {
 public:
  explicit Globe(std::vector<Point> points) {
    std::mt19937_64 rng(17);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (const Point p : points) {
      x_.push_back(p.x);
      y_.push_back(p.y);
      v1_.push_back(std::sin(p.x / 11.0) + std::cos(p.y / 13.0) + 0.2 * noise(rng));
      v2_.push_back(std::cos(p.y / 7.0) + 0.4 * noise(rng));
    }
    variables_ = {Column(v1_), Column(v2_)};
  }
  Units units() const { return {x_, y_, variables_, DistanceKind::great_circle}; }
  std::size_t count() const { return x_.size(); }
  double distance(std::size_t i, std::size_t j) const {
    return great_circle_distance(x_[i], y_[i], x_[j], y_[j]);
  }
  long double exact_distance(std::size_t i, std::size_t j) const {
    return testing_oracle::haversine(x_[i], y_[i], x_[j], y_[j]);
  }

 private:
  std::vector<double> x_, y_, v1_, v2_;
  std::array<Column, 2> variables_;
};

// Scattered over the globe (uniform on the sphere), with both poles at several longitudes, exact
// antipodes, points on the antimeridian written as 180 and as -180, and every seventh unit a copy
// of an earlier one.
Globe poles_and_antipodes(int n) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> x(-180.0, 180.0), z(-1.0, 1.0);
  std::vector<Point> p{{0.0, 90.0},    {123.0, 90.0},  {-45.0, 90.0}, {0.0, -90.0},
                       {-77.0, -90.0}, {180.0, 0.0},   {-180.0, 0.0}, {180.0, 33.3},
                       {-180.0, 33.3}, {179.999, 10.0}, {-179.999, 10.0}};
  while (static_cast<int>(p.size()) < n) {
    const auto size = p.size();
    if (size % 7 == 0) {
      p.push_back(p[size / 3]);
    } else if (size % 5 == 0) {
      const Point a = p[size - 1];
      p.push_back({a.x > 0.0 ? a.x - 180.0 : a.x + 180.0, -a.y});
    } else {
      p.push_back({x(rng), std::asin(z(rng)) * 180.0 / std::numbers::pi});
    }
  }
  return Globe(p);
}

// Dense over a few degrees across the antimeridian: many tiles, short pairs, repeated units.
Globe dateline(int n) {
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> x(176.0, 184.0), y(-3.0, 3.0);
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) {
    if (i % 11 == 5) {
      p.push_back(p[static_cast<std::size_t>(i / 2)]);
      continue;
    }
    const double lon = x(rng);
    p.push_back({lon > 180.0 ? lon - 360.0 : lon, y(rng)});
  }
  return Globe(p);
}

// Equal steps along the equator: many pairs at one distance, whose chords differ in the last bits.
Globe equator(int n) {
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) p.push_back({-179.5 + 0.5 * i, 0.0});
  return Globe(p);
}

// A GPS plot some 40 m across, units from centimetres to metres apart, every thirteenth a copy of
// an earlier one: the plain points' chords are off there by some 1e-11 of the pairs' distances.
Globe gps_plot(int n) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> x(0.0, 5e-4), y(0.0, 4e-4);
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) {
    p.push_back(i % 13 == 6 ? p[static_cast<std::size_t>(i / 3)] : Point{11.2345 + x(rng), 47.3456 + y(rng)});
  }
  return Globe(p);
}

// A continental survey: scattered over Europe, a few hundred to thousands of km apart.
Globe continent(int n) {
  std::mt19937_64 rng(22);
  std::uniform_real_distribution<double> x(-11.0, 41.0), y(35.0, 71.0);
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) p.push_back({x(rng), y(rng)});
  return Globe(p);
}

// A plain loop over every pair: each pair's class by its distance, the cards, and each unit's
// partners in each class, whose products M are formed from them.
struct ByLoop {
  std::vector<std::int64_t> card;
  std::vector<PartnerProduct> partner_products;
};

ByLoop by_loop(const Globe& g, const std::vector<double>& upper) {
  const std::size_t n = g.count();
  const std::size_t classes = upper.size();
  std::vector<std::int64_t> partners(n * classes);
  ByLoop loop{std::vector<std::int64_t>(classes), std::vector<PartnerProduct>(classes * classes)};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double d = g.distance(i, j);
      const auto k = static_cast<std::size_t>(
          std::find_if(upper.begin(), upper.end(), [d](double u) { return d <= u; }) -
          upper.begin());
      if (k == classes) continue;
      ++loop.card[k];
      ++partners[i * classes + k];
      ++partners[j * classes + k];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < classes; ++k) {
      for (std::size_t l = 0; l < classes; ++l) {
        loop.partner_products[k * classes + l] +=
            partners[i * classes + k] * partners[i * classes + l];
      }
    }
  }
  return loop;
}

// The offset every given limit gets, in single precision, as the class rules add it, and the
// given limit whose effective limit is `effective`.
constexpr double limit_offset = static_cast<double>(1.0e-10f);
double given_for(double effective) {
  double given = effective - limit_offset;
  while (given + limit_offset < effective) given = std::nextafter(given, INFINITY);
  while (given + limit_offset > effective) given = std::nextafter(given, -INFINITY);
  return given;
}

// Limits at the very distances of some pairs, short and long, and one ulp below them; the
// antipodes' distance, half the circumference, and a limit beyond it.
std::vector<double> limits_at_pairs(const Globe& g) {
  std::vector<double> at;
  const std::size_t n = g.count();
  for (std::size_t i = 1; i < n && at.size() < 12; i += n / 11) at.push_back(g.distance(0, i));
  at.push_back(g.distance(n / 2, n / 2 + 1));
  std::sort(at.begin(), at.end());
  std::vector<double> limits;
  for (const double a : at) {
    limits.push_back(given_for(std::nextafter(a, 0.0)));
    limits.push_back(given_for(a));
  }
  limits.push_back(given_for(std::numbers::pi * earth_radius_km));
  limits.push_back(21000.0);
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

Request request_of(const ClassScheme& scheme, bool mean_distances) {
  Request request{scheme, {}, {}};
  request.mean_distances = mean_distances;
  return request;
}

Correlograms tiled(const Globe& g, const ClassScheme& scheme, int threads,
                   VectorSet set = widest_vector_set(), bool mean_distances = false) {
  return pair_passes(g.units(), request_of(scheme, mean_distances), threads, set);
}

// The matrix products' route, with the partners' products and the mean distances.
Correlograms by_products(const Globe& g, const ClassScheme& scheme) {
  RouteTables tables(static_cast<std::int32_t>(g.count()), 4, Route::matrix_products);
  Request request = request_of(scheme, true);
  request.partner_products = true;
  return product_route(g.units(), request, tables);
}

// Each class's mean distance from a sum of every pair's long-double distance, in long double;
// the pairs in the classes that the loop gives by their distances.
std::vector<long double> exact_mean_distances(const Globe& g, const std::vector<double>& upper) {
  std::vector<long double> sums(upper.size());
  std::vector<std::int64_t> pairs(upper.size());
  for (std::size_t i = 0; i < g.count(); ++i) {
    for (std::size_t j = i + 1; j < g.count(); ++j) {
      const double d = g.distance(i, j);
      const auto k = static_cast<std::size_t>(
          std::find_if(upper.begin(), upper.end(), [d](double u) { return d <= u; }) -
          upper.begin());
      if (k == upper.size()) continue;
      sums[k] += g.exact_distance(i, j);
      ++pairs[k];
    }
  }
  for (std::size_t k = 0; k < sums.size(); ++k) sums[k] /= static_cast<long double>(pairs[k]);
  return sums;
}

std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (const double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& expected,
                 const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (std::isnan(expected[k])) {
      EXPECT_TRUE(std::isnan(got[k])) << what << ", class " << k + 1;
    } else {
      EXPECT_NEAR(got[k], expected[k], 1e-12 * std::abs(expected[k]))
          << what << ", class " << k + 1;
    }
  }
}

struct GlobeCase {
  const char* name;
  Globe (*make)(int);
  int units;
};

void PrintTo(const GlobeCase& c, std::ostream* out) { *out << c.name; }

class SphereTiles : public testing::TestWithParam<GlobeCase> {};

// Each pair in the class its great-circle distance gives, with limits at the distances of pairs,
// equal widths up to the largest distance (whose pair is at the last limit) and limits that
// decrease (which the pass by rows takes); Moran's I and df as the matrix products' route gives
// them.
TEST_P(SphereTiles, EveryPairInTheClassOfItsDistance) {
  const Globe g = GetParam().make(GetParam().units);
  const std::vector<double> at_pairs = limits_at_pairs(g);
  std::vector<double> decreasing = at_pairs;
  std::swap(decreasing[1], decreasing[2]);
  const std::vector<ClassScheme> schemes{EqualWidthClasses{9}, EqualWidthClasses{17},
                                         ClassLimits{at_pairs}, ClassLimits{decreasing}};
  for (std::size_t s = 0; s < schemes.size(); ++s) {
    SCOPED_TRACE(testing::Message() << GetParam().name << ", scheme " << s);
    const Correlograms tiles = tiled(g, schemes[s], 4);
    const Correlograms products = by_products(g, schemes[s]);
    EXPECT_EQ(bits(tiles.upper), bits(products.upper)) << "the limits, the largest distance's";
    const ByLoop loop = by_loop(g, tiles.upper);
    EXPECT_EQ(tiles.card, loop.card) << "a pair in another class than its distance gives";
    EXPECT_EQ(tiles.partner_products, loop.partner_products) << "the partners' products";
    EXPECT_EQ(products.card, loop.card);
    for (std::size_t v = 0; v < 2; ++v) {
      expect_near(tiles.moran[v], products.moran[v], "Moran's I of variable " + std::to_string(v));
    }
    EXPECT_NEAR(tiles.df, products.df, 1e-12 * std::abs(products.df));
  }
}

// With the mean distances the tiles count every pair as without them, give the limits, cards,
// partners' products, Moran's I and df of the run without them, bit for bit, and the matrix
// products' route's; each class's mean distance within 1e-13 of a long-double sum of every pair's
// long-double distance. Equal widths up to the largest distance (few and wide, which take many
// tile pairs whole), limits at pairs' distances (many pairs in the bands of doubt, taken one by
// one) and equal frequencies.
TEST_P(SphereTiles, MeanDistancesWithinALongDoubleSum) {
  const Globe g = GetParam().make(GetParam().units);
  const std::vector<double> at_pairs = limits_at_pairs(g);
  const std::vector<ClassScheme> schemes{EqualWidthClasses{3}, EqualWidthClasses{9},
                                         ClassLimits{at_pairs}, EqualFrequencyClasses{12}};
  for (std::size_t s = 0; s < schemes.size(); ++s) {
    SCOPED_TRACE(testing::Message() << GetParam().name << ", scheme " << s);
    const Correlograms with = tiled(g, schemes[s], 4, widest_vector_set(), true);
    const Correlograms without = tiled(g, schemes[s], 4);
    const Correlograms products = by_products(g, schemes[s]);
    EXPECT_EQ(bits(with.upper), bits(without.upper));
    EXPECT_EQ(bits(with.upper), bits(products.upper));
    EXPECT_EQ(with.card, without.card);
    EXPECT_EQ(with.card, products.card);
    EXPECT_EQ(with.partner_products, without.partner_products);
    EXPECT_EQ(with.partner_products, products.partner_products);
    for (std::size_t v = 0; v < 2; ++v) {
      EXPECT_EQ(bits(with.moran[v]), bits(without.moran[v]));
      expect_near(with.moran[v], products.moran[v], "Moran's I of variable " + std::to_string(v));
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(with.df), std::bit_cast<std::uint64_t>(without.df));
    EXPECT_NEAR(with.df, products.df, 1e-12 * std::abs(products.df));
    EXPECT_TRUE(without.mean_distance.empty());
    const std::vector<long double> exact = exact_mean_distances(g, with.upper);
    ASSERT_EQ(with.mean_distance.size(), exact.size());
    for (std::size_t k = 0; k < exact.size(); ++k) {
      if (with.card[k] == 0) {
        EXPECT_TRUE(std::isnan(with.mean_distance[k])) << "class " << k + 1 << " has no pair";
        continue;
      }
      EXPECT_LE(std::abs(with.mean_distance[k] - exact[k]), 1e-13L * exact[k])
          << "class " << k + 1 << " of " << with.card[k] << " pairs: " << with.mean_distance[k]
          << " km against " << static_cast<double>(exact[k]);
    }
  }
}

// The same bits on any number of threads and in every vector set the processor runs, with the
// mean distances and without.
TEST_P(SphereTiles, SameBitsOnEveryThreadCountAndVectorSet) {
  const Globe g = GetParam().make(GetParam().units);
  const std::vector<double> at_pairs = limits_at_pairs(g);
  for (const bool mean_distances : {false, true}) {
    for (const ClassScheme& scheme :
         {ClassScheme{EqualWidthClasses{13}}, ClassScheme{ClassLimits{at_pairs}}}) {
      const Correlograms one = tiled(g, scheme, 1, VectorSet::baseline, mean_distances);
      for (const int threads : {1, 2, 3, 7}) {
        for (const VectorSet set : every_vector_set) {
          if (!runs_here(set)) continue;
          SCOPED_TRACE(testing::Message() << GetParam().name << ", " << threads
                                          << " threads, set " << static_cast<int>(set)
                                          << (mean_distances ? ", mean distances" : ""));
          const Correlograms other = tiled(g, scheme, threads, set, mean_distances);
          EXPECT_EQ(other.card, one.card);
          EXPECT_EQ(other.partner_products, one.partner_products);
          EXPECT_EQ(bits(other.upper), bits(one.upper));
          for (std::size_t v = 0; v < 2; ++v) EXPECT_EQ(bits(other.moran[v]), bits(one.moran[v]));
          EXPECT_EQ(std::bit_cast<std::uint64_t>(other.df), std::bit_cast<std::uint64_t>(one.df));
          EXPECT_EQ(bits(other.mean_distance), bits(one.mean_distance)) << "the mean distances";
        }
      }
    }
  }
}

// The threads keep the column units' counts for one stripe of column tiles at a time: stripes of
// one tile or of a few give every pair the class of its distance, the counts of one stripe and,
// since a band's sums are added stripe by stripe, Moran's I within rounding of one stripe's, the
// same bits on any number of threads; the mean distances, added column tile by column tile, the
// same bits in any stripes.
TEST_P(SphereTiles, StripesOfColumnTilesKeepTheCounts) {
  const Globe g = GetParam().make(GetParam().units);
  const std::vector<double> at_pairs = limits_at_pairs(g);
  const Request request = request_of(ClassLimits{at_pairs}, true);
  const Correlograms one =
      detail::pair_passes_in_stripes(g.units(), request, 1, VectorSet::baseline, SIZE_MAX);
  const ByLoop loop = by_loop(g, one.upper);
  for (const std::size_t stripe_bytes : {std::size_t{1}, std::size_t{60000}}) {
    const Correlograms narrow = detail::pair_passes_in_stripes(g.units(), request, 1,
                                                               VectorSet::baseline, stripe_bytes);
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << GetParam().name << ", stripes of " << stripe_bytes
                                      << " bytes, " << threads << " threads");
      const Correlograms c = detail::pair_passes_in_stripes(g.units(), request, threads,
                                                            widest_vector_set(), stripe_bytes);
      EXPECT_EQ(c.card, loop.card) << "a pair in another class than its distance gives";
      EXPECT_EQ(c.partner_products, loop.partner_products) << "the partners' products";
      for (std::size_t v = 0; v < 2; ++v) {
        expect_near(c.moran[v], one.moran[v], "Moran's I of variable " + std::to_string(v));
        EXPECT_EQ(bits(c.moran[v]), bits(narrow.moran[v])) << "the bits depend on the threads";
      }
      EXPECT_NEAR(c.df, one.df, 1e-12 * std::abs(one.df));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(c.df), std::bit_cast<std::uint64_t>(narrow.df));
      EXPECT_EQ(bits(c.mean_distance), bits(one.mean_distance)) << "the mean distances";
    }
  }
}

// The progress on the sphere counts every pass in its total: the largest distance's over the
// tiles when the limits are not given, the counting pass over the tiles (with the mean distances
// or not) or, with limits that decrease, by rows. On one thread every block is reported and the
// last report ends the run.
TEST(SphereTilesProgress, StaysWithinTheWholeRun) {
  const Globe g = poles_and_antipodes(700);
  const std::vector<double> at_pairs = limits_at_pairs(g);
  std::vector<double> decreasing = at_pairs;
  std::swap(decreasing[1], decreasing[2]);
  struct Passes {
    const char* name;
    ClassScheme scheme;
    bool mean_distances;
  };
  for (const Passes& passes : {Passes{"largest distance and tiles", EqualWidthClasses{9}, false},
                               Passes{"limits given", ClassLimits{at_pairs}, false},
                               Passes{"mean distances", EqualWidthClasses{9}, true},
                               Passes{"by rows", ClassLimits{decreasing}, true}}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << passes.name << ", " << threads << " threads");
      std::vector<double> seen;
      Request request{passes.scheme, {}, {}};
      request.mean_distances = passes.mean_distances;
      request.progress = {[](void* to, double done) {
                            static_cast<std::vector<double>*>(to)->push_back(done);
                          },
                          &seen};
      pair_passes(g.units(), request, threads);
      if (threads > 1 && seen.empty()) continue;
      ASSERT_FALSE(seen.empty()) << "one thread reports every block";
      EXPECT_GE(seen.front(), 0.0);
      EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 1.0)
          << "a fraction above 1: a pass left out of the total";
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the progress went back";
      if (threads == 1) {
        EXPECT_EQ(seen.back(), 1.0) << "the last block ends the run";
      }
    }
  }
}

// The smallest box around points first to end - 1 of the sphere.
detail::SphereBox box_of(const detail::Sphere& sphere, std::ptrdiff_t first, std::ptrdiff_t end) {
  detail::SphereBox box{};
  for (int c = 0; c < 3; ++c) box.low[c] = box.high[c] = c == 0 ? sphere.x(first)
                                                       : c == 1 ? sphere.y(first)
                                                                : sphere.z(first);
  for (std::ptrdiff_t i = first; i < end; ++i) {
    const double point[3] = {sphere.x(i), sphere.y(i), sphere.z(i)};
    for (int c = 0; c < 3; ++c) {
      box.low[c] = std::min(box.low[c], point[c]);
      box.high[c] = std::max(box.high[c], point[c]);
    }
  }
  return box;
}

// Every squared chord between the points of two patches lies within the bounds of their boxes,
// as chord2 rounds it: patches side by side, a quarter turn apart, and at each other's antipodes,
// where the bounds through the antipode are the tighter ones and the rounding of the points
// shows; some a continent across, some a few metres.
TEST(SphereBoxes, BoundEveryChordBetweenTheirPoints) {
  struct Patches {
    const char* name;
    Point a;
    Point b;
    double spread;
  };
  const std::vector<Patches> cases{
      {"side by side", {10.0, 45.0}, {10.5, 45.2}, 0.3},
      {"a quarter turn apart", {0.0, 0.0}, {90.0, 0.0}, 5.0},
      {"antipodes", {30.0, 40.0}, {-150.0, -40.0}, 2.0},
      {"antipodes a few metres across", {30.0, 40.0}, {-150.0, -40.0}, 1e-4},
      {"antipodes across the antimeridian", {179.99, 0.5}, {-0.01, -0.5}, 1e-3},
      {"poles", {0.0, 89.9}, {0.0, -89.9}, 0.1}};
  constexpr int each = 300;
  for (const Patches& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> step(-c.spread, c.spread);
    std::vector<double> x, y;
    for (const Point centre : {c.a, c.b}) {
      for (int k = 0; k < each; ++k) {
        x.push_back(centre.x + step(rng));
        y.push_back(std::clamp(centre.y + step(rng), -90.0, 90.0));
      }
    }
    const detail::Sphere sphere(Units{x, y, {}, DistanceKind::great_circle});
    const detail::SquareBounds bounds =
        detail::chord2_bounds(box_of(sphere, 0, each), box_of(sphere, each, 2 * each));
    int outside = 0;
    for (std::ptrdiff_t i = 0; i < each; ++i) {
      for (std::ptrdiff_t j = each; j < 2 * each; ++j) {
        const double s = sphere.chord2(i, j);
        if (!(bounds.low <= s && s <= bounds.high)) ++outside;
      }
    }
    EXPECT_EQ(outside, 0) << "squares outside [" << bounds.low << ", " << bounds.high << "]";
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SphereTiles,
                         testing::Values(GlobeCase{"poles_and_antipodes", poles_and_antipodes, 900},
                                         GlobeCase{"dateline", dateline, 1300},
                                         GlobeCase{"equator", equator, 720},
                                         GlobeCase{"gps_plot", gps_plot, 1100},
                                         GlobeCase{"continent", continent, 1000}),
                         [](const testing::TestParamInfo<GlobeCase>& set) {
                           return std::string(set.param.name);
                         });

}  // namespace
}  // namespace sacorr::stats
