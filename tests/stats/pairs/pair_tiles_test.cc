// The tiles of the pair passes: the bounds of the squared distances of a box's units, and a run
// of more units than any build takes from a file, on a grid whose cards follow from the offsets
// between its points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "stats/pairs/pair_tiles.h"
#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

struct Point {
  double x;
  double y;
};

// Points of a box: its corners and points between, some a unit in the last place inside.
std::vector<Point> points_of(const detail::Box& box, std::mt19937_64& rng) {
  std::vector<Point> points{{box.x_low, box.y_low}, {box.x_high, box.y_high},
                            {box.x_low, box.y_high}, {box.x_high, box.y_low},
                            {std::nextafter(box.x_low, box.x_high), box.y_low},
                            {box.x_high, std::nextafter(box.y_high, box.y_low)}};
  std::uniform_real_distribution<double> share(0.0, 1.0);
  for (int k = 0; k < 12; ++k) {
    points.push_back({box.x_low + share(rng) * (box.x_high - box.x_low),
                      box.y_low + share(rng) * (box.y_high - box.y_low)});
  }
  return points;
}

// A box somewhere at the scale, narrow or wide, and the box of its points.
detail::Box random_box(double scale, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> place(-scale, scale);
  std::uniform_real_distribution<double> width(0.0, 1.0);
  const double x = place(rng);
  const double y = place(rng);
  const double w = scale * std::pow(width(rng), 6.0);
  const double h = scale * std::pow(width(rng), 6.0);
  return {x, x + w, y, y + h};
}

::testing::AssertionResult within(double s, detail::SquareBounds bounds) {
  if (bounds.low <= s && s <= bounds.high) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << s << " outside [" << bounds.low << ", "
                                       << bounds.high << "]";
}

// Every square that squared_distance rounds lies within the bounds from the boxes, for points
// inside a box, beside it and across it, at scales where the differences round and where the
// squares overflow.
TEST(PairTiles, SquaresLieWithinTheBoundsOfTheirBoxes) {
  std::mt19937_64 rng(17);
  for (const double scale : {1e-3, 1.0, 3e5, 1e12, 1e160}) {
    for (int trial = 0; trial < 400; ++trial) {
      const detail::Box a = random_box(scale, rng);
      // Half the time a box that overlaps a, or lies within it.
      detail::Box b = random_box(scale, rng);
      if (trial % 2 == 0) b = {a.x_low, b.x_high > a.x_low ? b.x_high : a.x_high, b.y_low, a.y_high};
      if (b.y_low > b.y_high) std::swap(b.y_low, b.y_high);
      const std::vector<Point> in_a = points_of(a, rng);
      const std::vector<Point> in_b = points_of(b, rng);
      const detail::SquareBounds boxes = detail::square_bounds(a, b);
      for (const Point& p : in_a) {
        const detail::SquareBounds to_b = detail::square_bounds(p.x, p.y, b);
        for (const Point& q : in_b) {
          const double s = detail::squared_distance(p.x, p.y, q.x, q.y);
          ASSERT_TRUE(within(s, to_b)) << "a point and a box, scale " << scale;
          ASSERT_TRUE(within(s, boxes)) << "two boxes, scale " << scale;
        }
      }
    }
  }
}

// Units on a side x side grid of whole coordinates.
struct Grid {
  std::int32_t side;
  std::vector<double> x, y, v1, v2;

  explicit Grid(std::int32_t s) : side(s) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (std::int32_t i = 0; i < side * side; ++i) {
      x.push_back(i % side);
      y.push_back(i / side);
      v1.push_back(std::sin(x.back() / 40.0) + noise(rng));
      v2.push_back(std::cos(y.back() / 55.0) + noise(rng));
    }
  }
  std::int32_t units() const { return side * side; }

  // The cards of the classes: the pairs at offset (a, b), b >= 0 when a = 0, are
  // (side - a)(side - |b|) in number, each in the first class whose limit its distance, the
  // root of a whole square, does not exceed.
  std::vector<std::int64_t> cards(const std::vector<double>& upper) const {
    std::vector<std::int64_t> card(upper.size());
    for (std::int64_t a = 0; a < side; ++a) {
      for (std::int64_t b = a == 0 ? 1 : 1 - side; b < side; ++b) {
        const double d = std::sqrt(static_cast<double>(a * a + b * b));
        for (std::size_t k = 0; k < upper.size(); ++k) {
          if (d <= upper[k]) {
            card[k] += (side - a) * (side - std::abs(b));
            break;
          }
        }
      }
    }
    return card;
  }
};

// More units than a build takes: the pairs number more than 2^32, and so do the partners'
// products of M. Every pair is in a class, so each class's row of M adds up to its card's share of
// every unit's n - 1 partners.
TEST(PairTiles, MoreUnitsThanABuildTakes) {
  const Grid grid(350);
  const std::int32_t n = grid.units();
  ASSERT_GT(pair_count(n), std::int64_t{1} << 32);
  const std::array<Column, 2> variables{Column(grid.v1), Column(grid.v2)};
  const Units units{grid.x, grid.y, variables};
  const std::int32_t nclass = sturges_class_count(pair_count(n));
  const Correlograms c =
      pair_passes(units, {EqualWidthClasses{nclass}, {}, {}}, usable_processors());
  EXPECT_EQ(c.upper, equal_width_limits(std::sqrt(2.0 * 349.0 * 349.0), nclass));
  EXPECT_EQ(c.card, grid.cards(c.upper));
  for (std::int32_t k = 0; k < nclass; ++k) {
    const auto row = c.partner_products.begin() + k * nclass;
    EXPECT_EQ(std::accumulate(row, row + nclass, std::int64_t{0}),
              2 * c.card[static_cast<std::size_t>(k)] * (n - 1))
        << "class " << k + 1;
  }
  EXPECT_TRUE(std::isfinite(c.df)) << c.df;
}

}  // namespace
}  // namespace sacorr::stats
