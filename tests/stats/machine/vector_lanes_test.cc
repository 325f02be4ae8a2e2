// The portable comparison of lanes, which the WebAssembly build's kernels use, gives the bits of
// each x86 set's own instruction, for values below, at and above the bound, signed zeros,
// infinities and lanes that are not numbers, in every lane.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "stats/machine/vector_lanes.h"
#include "stats/machine/vector_sets.h"

namespace sacorr::stats::detail {
namespace {

// Each set's comparison and the portable one of the lanes at `values`, each built for its set.
struct Bits {
  unsigned set;
  unsigned portable;
};
Bits sse_bits(const double* values, double bound) {
  SseLanes::Doubles lanes;
  load(lanes, values);
  return {lanes_at_most(lanes, bound), lanes_at_most_one_by_one(lanes, bound)};
}
SACORR_AVX2_KERNEL Bits avx2_bits(const double* values, double bound) {
  Avx2Lanes::Doubles lanes;
  load(lanes, values);
  return {lanes_at_most(lanes, bound), lanes_at_most_one_by_one(lanes, bound)};
}
SACORR_AVX512_KERNEL Bits avx512_bits(const double* values, double bound) {
  Avx512Lanes::Doubles lanes;
  load(lanes, values);
  return {lanes_at_most(lanes, bound), lanes_at_most_one_by_one(lanes, bound)};
}

void expect_same_bits(Bits (*bits)(const double*, double), int width, const char* set) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values{-1.0, 2.0, 2.5, -0.0, 0.0, nan, inf, -inf, 1.9999999999999998};
  for (double bound : {2.0, 0.0, -0.0, inf, -inf, nan}) {
    for (std::size_t start = 0; start < values.size(); ++start) {
      std::vector<double> lanes;
      for (int l = 0; l < width; ++l) {
        lanes.push_back(values[(start + static_cast<std::size_t>(l)) % values.size()]);
      }
      const Bits found = bits(lanes.data(), bound);
      EXPECT_EQ(found.portable, found.set) << set << ", bound " << bound << ", values from " << start;
    }
  }
}

TEST(VectorLanes, LaneByLaneComparisonGivesEachSetsBits) {
  expect_same_bits(sse_bits, 2, "SSE2");
  if (runs_here(VectorSet::avx2)) expect_same_bits(avx2_bits, 4, "AVX2");
  if (runs_here(VectorSet::avx512)) expect_same_bits(avx512_bits, 8, "AVX-512");
}

}  // namespace
}  // namespace sacorr::stats::detail
