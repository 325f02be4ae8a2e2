// The permutations of the units: the generator against its published figures, the permutations
// against an implementation of their own written from the algorithms' descriptions
// (tests/stats/fixtures/permutations.py), the uniformity of the shuffle, and the pseudo p-value.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// The first outputs for seed 1234567, as the generator's authors and every port publish them.
TEST(Permutations, TheGeneratorGivesSplitMix64sPublishedNumbers) {
  SplitMix64 generator(1234567);
  const std::array<std::uint64_t, 5> published{6457827717110365317U, 3203168211198807973U,
                                               9817491932198370423U, 4593380528125082431U,
                                               16408922859458223821U};
  for (const std::uint64_t expected : published) EXPECT_EQ(generator.next(), expected);
}

TEST(Permutations, EachSeedGivesThePermutationsOfTheOwnImplementation) {
  struct Case {
    std::uint64_t seed;
    std::int32_t count;
    std::int32_t units;
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      {38, 3, 10, {3, 7, 2, 5, 4, 6, 1, 8, 0, 9, 5, 6, 2, 9, 8, 1, 4, 7, 3, 0,
                   3, 2, 8, 1, 7, 5, 0, 6, 9, 4}},
      {UINT64_MAX, 2, 7, {0, 3, 2, 4, 1, 5, 6, 2, 5, 4, 0, 3, 1, 6}},
      {0, 1, 3, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unit_permutations(c.seed, c.count, c.units), c.expected) << "seed " << c.seed;
  }
}

// Every unit lands in every position about equally often: a shuffle that never leaves a unit in
// place (j drawn below i instead of below i + 1) or that favours some positions fails by far.
TEST(Permutations, EveryUnitIsEquallyLikelyInEveryPosition) {
  constexpr std::int32_t units = 5;
  constexpr std::int32_t count = 50'000;
  const std::vector<std::int32_t> orders = unit_permutations(7, count, units);
  std::array<std::array<int, units>, units> seen{};
  for (std::size_t at = 0; at < orders.size(); ++at) {
    ++seen[at % units][static_cast<std::size_t>(orders[at])];
  }
  const double expected = double{count} / units;
  const double five_sigma = 5.0 * std::sqrt(count * (1.0 / units) * (1.0 - 1.0 / units));
  for (std::size_t position = 0; position < units; ++position) {
    for (std::size_t unit = 0; unit < units; ++unit) {
      EXPECT_NEAR(seen[position][unit], expected, five_sigma)
          << "unit " << unit << " at position " << position;
    }
  }
}

// Indices below a range that leaves a large remainder (2^32 mod 3 * 2^30 = 2^30): without the
// rejection, the indices that are multiples of 3 would take two of every four draws; with it,
// each remainder modulo 3 comes out a third of the time, and no index reaches the range.
TEST(Permutations, IndicesAreUniformBelowTheirRange) {
  SplitMix64 generator(99);
  constexpr std::uint32_t range = 3U << 30;
  std::array<int, 3> thirds{};
  constexpr int draws = 30'000;
  for (int d = 0; d < draws; ++d) {
    const std::uint32_t index = generator.below(range);
    ASSERT_LT(index, range);
    ++thirds[index % 3];
  }
  for (const int seen : thirds) EXPECT_NEAR(seen, draws / 3.0, 5.0 * std::sqrt(draws * 2.0 / 9.0));
  SplitMix64 one(5);
  for (int d = 0; d < 10; ++d) EXPECT_EQ(one.below(1), 0U);
}

TEST(Permutations, ThePseudoPValueIsTwiceTheSmallerTailOfThePermuted) {
  struct Case {
    double observed;
    std::vector<double> permuted;
    double expected;
  };
  const Case cases[] = {
      {5.0, {1, 2, 3, 4}, 2.0 * 1 / 5},          // above every permuted: k = 0
      {0.0, {1, 2, 3, 4}, 2.0 * 1 / 5},          // below every permuted
      {3.0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 2.0 * 4 / 10},  // 3 at or below, 7 at or above
      {3.0, {3, 3, 3}, 1.0},                     // ties count on both sides; at most 1
      {2.5, {1, 2, 3, 4}, 1.0},                  // the middle: 2 (2 + 1) / 5 > 1
      {no_value, {1, 2}, no_value},
      {1.0, {}, no_value},
  };
  for (const Case& c : cases) {
    const double p = permutation_p(c.observed, c.permuted);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(p)) << "observed " << c.observed;
    } else {
      EXPECT_DOUBLE_EQ(p, c.expected) << "observed " << c.observed;
    }
  }
}

}  // namespace
}  // namespace sacorr::stats
