// The capacities the program is built with: the class capacity is the class-count rule at the
// pair capacity, evaluated at compile time, and must agree with the rule the run applies.
#include <gtest/gtest.h>

#include <cstdint>

#include "stats/stats.h"

namespace sacorr {
namespace {

TEST(Capacity, DefaultBuildHasSeventeenClasses) {
  static_assert(stats::class_capacity(400 * 399 / 2) == 17);
  EXPECT_EQ(stats::class_capacity(1000 * 999 / 2), 20);
  // Beyond 2^31 pairs (above 46,341 units) the count must not wrap.
  EXPECT_EQ(stats::class_capacity(std::int64_t{100'000} * 99'999 / 2), 33);
}

// The compile-time logarithm must round to single precision as the library's does, for every
// pair count a unit capacity can give and for every count near a power of ten.
TEST(Capacity, CompileTimeRuleAgreesWithTheRunRule) {
  for (std::int64_t n = 2; n <= 100'000; ++n) {
    const std::int64_t npair = n * (n - 1) / 2;
    ASSERT_EQ(stats::class_capacity(npair), stats::sturges_class_count(npair)) << n << " units";
  }
  for (std::int32_t power : {10, 100, 1000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000,
                             1'000'000'000}) {
    for (std::int32_t npair = power - 200; npair <= power + 200; ++npair) {
      ASSERT_EQ(stats::class_capacity(npair), stats::sturges_class_count(npair)) << npair << " pairs";
    }
  }
  EXPECT_EQ(stats::class_capacity(0), stats::sturges_class_count(0));
}

}  // namespace
}  // namespace sacorr
