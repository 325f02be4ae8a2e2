// What the tests of the matrix kernels share: the comparison of results bit for bit, and the
// kernels' names.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "stats/matrix_products.h"

namespace sacorr::stats::checks {

// Same bits everywhere, the untouched part of a result included; names the first difference.
inline ::testing::AssertionResult same_bits(const std::vector<double>& expected,
                                            const std::vector<double>& actual) {
  for (std::size_t k = 0; k < expected.size(); ++k) {
    if (std::memcmp(&expected[k], &actual[k], sizeof(double)) != 0) {
      return ::testing::AssertionFailure() << "element " << k << ": expected " << expected[k]
                                           << ", got " << actual[k];
    }
  }
  return ::testing::AssertionSuccess();
}

inline const char* name(VectorSet kernel) {
  switch (kernel) {
    case VectorSet::baseline:
      return "baseline";
    case VectorSet::avx2:
      return "AVX2";
    case VectorSet::avx512:
      return "AVX-512";
  }
  return "?";
}

}  // namespace sacorr::stats::checks
