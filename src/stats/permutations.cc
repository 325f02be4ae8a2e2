// Permutation tests of each class's Moran's I: the permutations of the units from a generator
// and a mapping to indices of the program's own, so that a seed gives the same permutations on
// every platform and build, and the pseudo p-value of an observed coefficient among the permuted.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats {

std::uint64_t SplitMix64::next() {
  state_ += 0x9e3779b97f4a7c15U;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9U;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebU;
  return z ^ (z >> 31);
}

// Lemire's multiply-shift (2019): the high 32 bits of a 32-bit draw times the range, the draws
// whose low product falls below 2^32 mod range rejected, which leaves every index equally likely.
std::uint32_t SplitMix64::below(std::uint32_t range) {
  const std::uint32_t threshold = static_cast<std::uint32_t>(-range) % range;
  for (;;) {
    const std::uint64_t product = (next() >> 32) * std::uint64_t{range};
    if (static_cast<std::uint32_t>(product) >= threshold) {
      return static_cast<std::uint32_t>(product >> 32);
    }
  }
}

std::vector<std::int32_t> unit_permutations(std::uint64_t seed, std::int32_t count,
                                            std::int32_t units) {
  const auto n = static_cast<std::size_t>(units);
  std::vector<std::int32_t> out(static_cast<std::size_t>(count) * n);
  SplitMix64 generator(seed);
  for (std::size_t p = 0; p < static_cast<std::size_t>(count); ++p) {
    std::int32_t* order = out.data() + p * n;
    std::iota(order, order + n, 0);
    for (std::size_t i = n; i > 1; --i) {
      const std::uint32_t j = generator.below(static_cast<std::uint32_t>(i));
      std::swap(order[i - 1], order[j]);
    }
  }
  return out;
}

double permutation_p(double observed, std::span<const double> permuted) {
  if (std::isnan(observed) || permuted.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::size_t above = 0;
  std::size_t below = 0;
  for (const double value : permuted) {
    if (value >= observed) ++above;
    if (value <= observed) ++below;
  }
  const auto k = static_cast<double>(std::min(above, below));
  const auto count = static_cast<double>(permuted.size());
  return std::min(1.0, 2.0 * (k + 1.0) / (count + 1.0));
}

}  // namespace sacorr::stats
