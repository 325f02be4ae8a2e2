/*
 * Checks how pairs of units are sorted into distance classes: the number of classes for a number
 * of pairs, then the distances, upper limits and class numbers that euclidd writes. The Euclid
 * helper owns the arrays of one call. A test builds it from points, sets limits if it wants its
 * own, runs it once and then reads the results. Pairs and classes count from 1, and class 0 marks
 * a pair beyond every limit. Most expected values are exact, because the last bits of a limit
 * decide which class a distance equal to it gets.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

// Added to every upper limit, whether computed or given. The expected limits below are written as
// the value before it plus this constant, so the addition is rounded as in euclidd.
constexpr double offset = 1.000000013351432e-10;

struct CountRange {
  std::int32_t first_n;
  std::int32_t last_n;
  std::int32_t nclass;
};

// The ranges join without a gap from 2 to 400 units. Five units have 10 pairs, whose logarithm is
// 1, so 3.3 + 1.5 = 4.8 is cut to 4 classes.
constexpr std::array<CountRange, 16> count_table{{
    {2, 2, 1},       {3, 3, 3},       {4, 5, 4},       {6, 7, 5},
    {8, 10, 6},      {11, 14, 7},     {15, 19, 8},     {20, 27, 9},
    {28, 39, 10},    {40, 55, 11},    {56, 78, 12},    {79, 111, 13},
    {112, 157, 14},  {158, 223, 15},  {224, 316, 16},  {317, 400, 17},
}};

TEST(ClassCount, FollowsTheTableForEveryNumberOfUnits) {
  for (const CountRange& range : count_table) {
    for (std::int32_t n = range.first_n; n <= range.last_n; ++n) {
      EXPECT_EQ(class_count(n * (n - 1) / 2), range.nclass) << "n = " << n;
    }
  }
}

// With the factor in double precision, 16.5 + 1.5 would reach 18 and give one class more.
TEST(ClassCount, FactorIsSinglePrecision) {
  // Beyond the capacity, but it shows the factor: 5 * 3.3f + 1.5 falls just short of 18.
  EXPECT_EQ(class_count(100000), 17);
}

TEST(ClassCount, WithoutPairsThereAreNoClasses) {
  EXPECT_EQ(class_count(0), 0);
  EXPECT_EQ(class_count(-6), 0);
}

// Units in a table with spare rows, as the driver keeps them; unused entries are not-a-number
// and the outputs start as sentinels, so reading or writing the wrong entry shows.
class Euclid {
 public:
  static constexpr std::int32_t nmax = 9;
  // Room for more than the 36 pairs of nine units, so entries past the last pair remain to be
  // checked even for a full table.
  static constexpr std::int32_t npmax = 40;
  static constexpr std::int32_t ncmax = 17;
  static constexpr double spare = -7.0;
  static constexpr std::int32_t spare_class = -9;

  explicit Euclid(const std::vector<std::array<double, 2>>& points)
      : n_(static_cast<std::int32_t>(points.size())),
        data_(nmax * 4, std::numeric_limits<double>::quiet_NaN()),
        d_(npmax, spare),
        upper_(ncmax, spare),
        dclass_(npmax, spare_class) {
    // The table is stored by columns of nmax rows: the second coordinate lies nmax entries after
    // the first, whatever the number of units. Stepping by n_ instead would meet the not-a-number
    // entries.
    for (std::size_t i = 0; i < points.size(); ++i) {
      data_[i] = points[i][0];
      data_[i + nmax] = points[i][1];
    }
  }

  std::int32_t npair() const { return n_ * (n_ - 1) / 2; }

  // Has to come before run, which adds the offset to these entries in place; at most ncmax limits
  // fit.
  void set_limits(const std::vector<double>& limits) {
    std::copy(limits.begin(), limits.end(), upper_.begin());
  }

  // With haslimits at 1 the limits already in upper_ are used; with another value, as with the
  // default 0, they are computed and overwritten.
  void run(std::int32_t nclass, std::int32_t haslimits = 0) {
    euclidd(n_, nmax, data_.data(), d_.data(), npmax, nclass, ncmax, upper_.data(), npair(),
            dclass_.data(), haslimits);
  }

  double d(std::int32_t p) const { return d_[static_cast<std::size_t>(p - 1)]; }
  double upper(std::int32_t k) const { return upper_[static_cast<std::size_t>(k - 1)]; }
  std::vector<std::int32_t> classes() const {
    return {dclass_.begin(), dclass_.begin() + npair()};
  }
  // The entries past the counts must keep their sentinels.
  void expect_untouched_beyond(std::int32_t nclass) const {
    for (std::int32_t k = nclass + 1; k <= ncmax; ++k) EXPECT_EQ(upper(k), spare) << k;
    for (std::int32_t p = npair() + 1; p <= npmax; ++p) {
      EXPECT_EQ(d(p), spare) << p;
      EXPECT_EQ(dclass_[static_cast<std::size_t>(p - 1)], spare_class) << p;
    }
  }

 private:
  std::int32_t n_;
  std::vector<double> data_;
  std::vector<double> d_;
  std::vector<double> upper_;
  std::vector<std::int32_t> dclass_;
};

TEST(Euclidd, UnitSquare) {
  Euclid square({{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  square.run(class_count(square.npair()));
  // Pair order is 1-2, 1-3, 1-4, 2-3, 2-4, 3-4, so the two diagonals are pairs 3 and 4.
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
  // The width is sqrt(2)/4, about 0.354: the sides of length 1 lie between the second limit,
  // 0.707, and the third, 1.061, and the diagonals meet the fourth.
  EXPECT_EQ(square.classes(), (std::vector<std::int32_t>{3, 3, 4, 4, 3, 3}));
  square.expect_untouched_beyond(4);
}

TEST(Euclidd, CoincidentUnitsAllFallIntoTheFirstClass) {
  Euclid same({{2.5, -1}, {2.5, -1}, {2.5, -1}});
  same.run(3);
  // The largest distance is 0 and so is the width, which leaves the bare offset as each limit;
  // distance 0 lies under the first.
  for (std::int32_t k = 1; k <= 3; ++k) EXPECT_EQ(same.upper(k), 1.000000013351432e-10) << k;
  EXPECT_EQ(same.classes(), (std::vector<std::int32_t>{1, 1, 1}));
}

TEST(Euclidd, OffsetCatchesADistanceTheRoundedLimitMissed) {
  Euclid line({{0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}, {0.4, 0}});
  line.run(4);
  const std::array<double, 4> before{0.1, 0.2, 0.30000000000000004, 0.4};
  for (std::int32_t k = 1; k <= 4; ++k) EXPECT_EQ(line.upper(k), before[k - 1] + offset) << k;
  // 0.4 - 0.3 comes out just above the first limit of 0.1. Without the offset this last pair would
  // fall into class 2.
  EXPECT_EQ(line.d(10), 0.10000000000000003);
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{1, 2, 3, 4, 1, 2, 3, 1, 2, 1}));
}

TEST(Euclidd, LimitsAreRepeatedSumsOfTheWidth) {
  Euclid unit({{0, 0}, {0, 1}});
  unit.run(10);
  // Ten additions of 0.1 stop just short of 1. The offset lifts the last limit above the distance
  // of 1, which would otherwise belong to no class.
  EXPECT_EQ(unit.upper(10), 0.9999999999999999 + offset);
  EXPECT_EQ(unit.classes(), std::vector<std::int32_t>{10});
}

TEST(Euclidd, OffsetVanishesAtLargeLimits) {
  Euclid far({{0, 0}, {1500000, 0}});
  far.run(11);
  // Neighbouring doubles near 1.5 million are about 2.3e-10 apart, so adding 1e-10 rounds back to
  // the same limit. The repeated sums end below the distance, and the farthest pair gets class 0.
  EXPECT_EQ(far.upper(11), 1499999.9999999995);
  EXPECT_EQ(far.classes(), std::vector<std::int32_t>{0});
}

TEST(Euclidd, DistanceEqualToALimitBelongsToThatClass) {
  // Limits this large keep no offset, so the distances meet them exactly.
  Euclid line({{0, 0}, {2000000, 0}, {3000000, 0}});
  line.set_limits({2000000, 3000000});
  line.run(2, 1);
  EXPECT_EQ(line.upper(1), 2000000.0);
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{1, 2, 1}));
}

TEST(Euclidd, TwoUnitsMakeOneClass) {
  Euclid pair({{1, 2}, {4, 6}});
  pair.run(class_count(pair.npair()));
  EXPECT_EQ(pair.d(1), 5.0);
  EXPECT_EQ(pair.upper(1), 5.0 + offset);
  EXPECT_EQ(pair.classes(), std::vector<std::int32_t>{1});
  pair.expect_untouched_beyond(1);
}

TEST(Euclidd, ReadLimitsAreInclusiveAndGetTheOffset) {
  Euclid line({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  line.set_limits({1, 2, 3});
  line.run(3, 1);
  for (std::int32_t k = 1; k <= 3; ++k) EXPECT_EQ(line.upper(k), k + offset) << k;
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{1, 2, 3, 1, 2, 1}));
}

TEST(Euclidd, ReadLimitsNeedNotIncrease) {
  // Distances 1, 4, 7, 3, 6, 3 against the limits 5 then 2.
  Euclid line({{0, 0}, {1, 0}, {4, 0}, {7, 0}});
  line.set_limits({5, 2});
  line.run(2, 1);
  // The first limit in order that holds the distance wins: 1, 4 and both 3s stop at 5, while 7 and
  // 6 exceed both limits. The distance 1 would fit under 2 as well but is already taken.
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{1, 1, 0, 1, 0, 1}));
}

TEST(Euclidd, AnyOtherHasLimitsValueComputesTheLimits) {
  Euclid line({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  line.set_limits({0.5, 0.5});
  line.run(2, 2);
  // The largest distance, 3, split into two classes gives a width of 1.5; the 0.5 set beforehand
  // is gone.
  EXPECT_EQ(line.upper(1), 1.5 + offset);
  EXPECT_EQ(line.upper(2), 3.0 + offset);
}

TEST(Euclidd, NoClassesLeaveEveryPairOutside) {
  Euclid line({{0, 0}, {1, 0}, {2, 0}});
  line.run(0);
  EXPECT_EQ(line.classes(), (std::vector<std::int32_t>{0, 0, 0}));
  line.expect_untouched_beyond(0);
}

}  // namespace
}  // namespace sacorr::stats
