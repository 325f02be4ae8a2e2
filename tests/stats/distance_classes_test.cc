/*
 * Checks how the distances between units are sorted into classes: the number of classes for a
 * number of pairs, the upper limits, and the class each pair gets. A small fixture runs the steps
 * in their fixed order, since equal-width limits need the largest distance and the classes need
 * the limits. A pair goes to the first class whose limit is not below its distance, or to 0 if
 * there is none. Expected limits are compared exactly, because a last-bit difference can move a
 * pair to another class. The last test holds every instruction set to the baseline's results.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "stats/machine/vector_sets.h"
#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

// The amount by which the tests expect each limit to exceed its plain value, so that a distance
// just above a rounded limit still falls into its class.
constexpr double offset = 1.000000013351432e-10;

// Both ends are inclusive: every number of units from first_n to last_n gets nclass classes.
struct CountRange {
  std::int32_t first_n;
  std::int32_t last_n;
  std::int32_t nclass;
};

// The ranges adjoin without gaps from 2 to 400 units. Four units, for example, have 6 pairs, and
// 3.3 * log10(6) + 1.5 = 4.07 is cut to 4.
constexpr std::array<CountRange, 16> count_table{{
    {2, 2, 1},       {3, 3, 3},       {4, 5, 4},       {6, 7, 5},
    {8, 10, 6},      {11, 14, 7},     {15, 19, 8},     {20, 27, 9},
    {28, 39, 10},    {40, 55, 11},    {56, 78, 12},    {79, 111, 13},
    {112, 157, 14},  {158, 223, 15},  {224, 316, 16},  {317, 400, 17},
}};

TEST(SturgesClassCount, FollowsTheTableForEveryNumberOfUnits) {
  for (const CountRange& range : count_table) {
    for (std::int32_t n = range.first_n; n <= range.last_n; ++n) {
      EXPECT_EQ(sturges_class_count(n * (n - 1) / 2), range.nclass) << "n = " << n;
    }
  }
}

TEST(SturgesClassCount, FactorIsSinglePrecision) {
  // Beyond the capacity, but it shows the factor: 5 * 3.3f + 1.5 falls just short of 18.
  EXPECT_EQ(sturges_class_count(100000), 17);
}

TEST(SturgesClassCount, WithoutPairsThereAreNoClasses) {
  // The logarithm has no finite value for zero or a negative count, so these arguments have a
  // result of their own.
  EXPECT_EQ(sturges_class_count(0), 0);
  EXPECT_EQ(sturges_class_count(-6), 0);
}

// The steps of the matrix products' route on tables with spare entries: the outputs start as
// sentinels, so writing the wrong entry shows.
class Euclid {
 public:
  // Room for 40 pairs, so a fixture can have at most 9 units (36 pairs); ten would need 45.
  static constexpr std::int32_t npmax = 40;
  // No distance is negative and no class number is either, so neither sentinel can pass for a
  // result.
  static constexpr double spare = -7.0;
  static constexpr std::int32_t spare_class = -9;

  explicit Euclid(const std::vector<std::array<double, 2>>& points)
      : n_(static_cast<std::int32_t>(points.size())), d_(npmax, spare), dclass_(npmax, spare_class) {
    for (const auto& p : points) {
      x_.push_back(p[0]);
      y_.push_back(p[1]);
    }
  }

  std::int32_t npair() const { return n_ * (n_ - 1) / 2; }

  // Once set, the limits hold for every later run, which then ignores its nclass.
  void set_limits(const std::vector<double>& limits) { limits_ = limits; }

  // Equal widths for nclass classes, or the limits set.
  void run(std::int32_t nclass) {
    const auto pairs = static_cast<std::size_t>(npair());
    // The steps get only the stretch that holds pairs, so the entries behind it must stay as they
    // were.
    const double largest = pair_distances(x_, y_, std::span(d_).first(pairs));
    // Both functions return limits with the offset already added. Equal widths divide the largest
    // distance just found, so this can't come before pair_distances.
    upper_ = limits_ ? offset_limits(*limits_) : equal_width_limits(largest, nclass);
    classify_pairs(std::span(d_).first(pairs), upper_, std::span(dclass_).first(pairs));
  }

  // Pairs and classes count from 1 here, as in the class numbers, where 0 means outside every
  // class.
  double d(std::int32_t p) const { return d_[static_cast<std::size_t>(p - 1)]; }
  double upper(std::int32_t k) const { return upper_[static_cast<std::size_t>(k - 1)]; }
  std::size_t classes_count() const { return upper_.size(); }
  std::vector<std::int32_t> classes() const {
    return {dclass_.begin(), dclass_.begin() + npair()};
  }
  // The entries past the pairs must keep their sentinels.
  void expect_untouched_beyond_the_pairs() const {
    for (std::int32_t p = npair() + 1; p <= npmax; ++p) {
      EXPECT_EQ(d(p), spare) << p;
      EXPECT_EQ(dclass_[static_cast<std::size_t>(p - 1)], spare_class) << p;
    }
  }

 private:
  std::int32_t n_;
  std::vector<double> x_;
  std::vector<double> y_;
  std::vector<double> d_;
  // Without a value the widths are equal. An empty vector would be different: limits set, but none
  // of them.
  std::optional<std::vector<double>> limits_;
  std::vector<double> upper_;
  std::vector<std::int32_t> dclass_;
};

TEST(DistanceClasses, UnitSquare) {
  Euclid square({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  square.run(sturges_class_count(square.npair()));
  // Pair order is (1,2), (1,3), (1,4), (2,3), (2,4), (3,4), so the two diagonals are in the
  // middle.
  const std::array<double, 6> distances{1, 1, std::sqrt(2.0), std::sqrt(2.0), 1, 1};
  for (std::int32_t p = 1; p <= 6; ++p) EXPECT_EQ(square.d(p), distances[p - 1]) << p;
  const std::array<double, 4> before{0.3535533905932738, 0.7071067811865476, 1.0606601717798214,
                                     1.4142135623730951};
  const std::array<double, 4> after{0.3535533906932738, 0.7071067812865476, 1.0606601718798214,
                                    1.4142135624730952};
  for (std::int32_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(square.upper(k), after[k - 1]) << k;
    EXPECT_EQ(square.upper(k), before[k - 1] + offset) << k;
  }
  // The width is sqrt(2)/4 = 0.354. A side of 1 lies above the second limit, 0.707, and below the
  // third, 1.061; a diagonal needs the fourth.
  EXPECT_EQ(square.classes(), (std::vector<std::int32_t>{3, 3, 4, 4, 3, 3}));
  EXPECT_EQ(square.classes_count(), 4u);
  square.expect_untouched_beyond_the_pairs();
}

TEST(DistanceClasses, CoincidentUnitsAllFallIntoTheFirstClass) {
  Euclid same({{2.5, -1}, {2.5, -1}, {2.5, -1}});
  same.run(3);
  // The largest distance is 0, so the width is 0 and each limit is the bare offset. All three
  // classes would take the distance 0, and the first one gets it.
  for (std::int32_t k = 1; k <= 3; ++k) EXPECT_EQ(same.upper(k), 1.000000013351432e-10) << k;
  EXPECT_EQ(same.classes(), (std::vector<std::int32_t>{1, 1, 1}));
}

TEST(DistanceClasses, OffsetCatchesADistanceTheRoundedLimitMissed) {
  Euclid line({{0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}, {0.4, 0}});
  line.run(4);
  const std::array<double, 4> before{0.1, 0.2, 0.30000000000000004, 0.4};
  for (std::int32_t k = 1; k <= 4; ++k) EXPECT_EQ(line.upper(k), before[k - 1] + offset) << k;
  // 0.4 - 0.3 comes out just above the first limit of 0.1. Without the offset this pair would land
  // in class 2.
  EXPECT_EQ(line.d(10), 0.10000000000000003);
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{1, 2, 3, 4, 1, 2, 3, 1, 2, 1}));
}

TEST(DistanceClasses, LimitsAreRepeatedSumsOfTheWidth) {
  Euclid unit({{0, 0}, {0, 1}});
  unit.run(10);
  // Adding 0.1 ten times gives 0.9999999999999999, where a product would give 1. The offset brings
  // the distance of 1 back into class 10.
  EXPECT_EQ(unit.upper(10), 0.9999999999999999 + offset);
  EXPECT_EQ(unit.classes(), std::vector<std::int32_t>{10});
}

TEST(DistanceClasses, OffsetVanishesAtLargeLimits) {
  Euclid far({{0, 0}, {1500000, 0}});
  far.run(11);
  // Doubles of this size are about 2.3e-10 apart, so adding the offset rounds away. The summed
  // limit stays below 1500000 and the farthest pair gets class 0.
  EXPECT_EQ(far.upper(11), 1499999.9999999995);
  EXPECT_EQ(far.classes(), std::vector<std::int32_t>{0});
}

TEST(DistanceClasses, DistanceEqualToALimitBelongsToThatClass) {
  // Limits this large keep no offset, so the distances meet them exactly.
  Euclid line({{0, 0}, {2000000, 0}, {3000000, 0}});
  line.set_limits({2000000, 3000000});
  line.run(2);
  EXPECT_EQ(line.upper(1), 2000000.0);
  // The distances are 2000000, 3000000 and 1000000; the first two equal a limit and belong to its
  // class.
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{1, 2, 1}));
}

TEST(DistanceClasses, TwoUnitsMakeOneClass) {
  Euclid pair({{1, 2}, {4, 6}});
  pair.run(sturges_class_count(pair.npair()));
  EXPECT_EQ(pair.d(1), 5.0);
  EXPECT_EQ(pair.upper(1), 5.0 + offset);
  EXPECT_EQ(pair.classes(), std::vector<std::int32_t>{1});
  EXPECT_EQ(pair.classes_count(), 1u);
  pair.expect_untouched_beyond_the_pairs();
}

TEST(DistanceClasses, ReadLimitsAreInclusiveAndGetTheOffset) {
  Euclid line({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  line.set_limits({1, 2, 3});
  line.run(3);
  for (std::int32_t k = 1; k <= 3; ++k) EXPECT_EQ(line.upper(k), k + offset) << k;
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{1, 2, 3, 1, 2, 1}));
}

TEST(DistanceClasses, ReadLimitsNeedNotIncrease) {
  // Distances 1, 4, 7, 3, 6, 3 against the limits 5 then 2.
  Euclid line({{0, 0}, {1, 0}, {4, 0}, {7, 0}});
  line.set_limits({5, 2});
  line.run(2);
  // The limits are tried in the order given. Distances 1, 4, 3 and 3 stop at the 5, so class 2
  // stays empty although 1 is also below 2; 7 and 6 exceed both limits.
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{1, 1, 0, 1, 0, 1}));
}

TEST(DistanceClasses, NoClassesLeaveEveryPairOutside) {
  Euclid line({{0, 0}, {1, 0}, {2, 0}});
  // With no classes the distances are still found, but there is no limit for a pair to meet.
  line.run(0);
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(line.classes_count(), 0u);
  line.expect_untouched_beyond_the_pairs();
}

// Every instruction set that runs here gives the baseline's distances and classes to the bit,
// over stretches that end inside a vector and limits out of order.
TEST(DistanceClasses, EveryVectorSetGivesTheSameBits) {
  // The fixed seed gives the same points on each run.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
  // These give 1, 3, 1081 and 11175 pairs, all odd, so no stretch fills vectors of two, four or
  // eight exactly.
  for (const std::size_t n : {2u, 3u, 47u, 150u}) {
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = coordinate(rng);
      // Every seventh unit repeats an earlier y, which gives some pairs a difference of exactly 0.
      // For i = 0 the unit keeps its initial 0.
      y[i] = i % 7 == 0 ? y[i / 2] : coordinate(rng);
    }
    // The coordinates span 100 each way, so no distance exceeds 141.43 and 141.5 takes every pair
    // left over. The 10 and the 45 follow larger limits, so their classes stay empty.
    const std::vector<double> upper = offset_limits(std::vector<double>{30, 10, 60, 45, 141.5});
    const std::size_t pairs = n * (n - 1) / 2;
    std::vector<double> d0(pairs);
    std::vector<std::int32_t> c0(pairs);
    const double largest0 = pair_distances(x, y, d0, VectorSet::baseline);
    classify_pairs(d0, upper, c0, VectorSet::baseline);
    for (const VectorSet set : every_vector_set) {
      // A set this processor can't execute is skipped, since calling it would stop the program.
      if (!runs_here(set)) continue;
      std::vector<double> d(pairs, -1.0);
      std::vector<std::int32_t> c(pairs, -1);
      EXPECT_EQ(pair_distances(x, y, d, set), largest0) << n;
      classify_pairs(d, upper, c, set);
      // Comparing bytes also tells 0.0 from -0.0, which == treats as equal.
      EXPECT_EQ(std::memcmp(d.data(), d0.data(), pairs * sizeof(double)), 0)
          << n << " units, set " << static_cast<int>(set);
      EXPECT_EQ(c, c0) << n << " units, set " << static_cast<int>(set);
    }
  }
}

}  // namespace
}  // namespace sacorr::stats
