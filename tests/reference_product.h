// The matrix product by its definition, which the tests and the benchmarks hold the fast
// products to, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sacorr::reference {

// C = A * B for a rows x inner A (leading dimension rowcap) and an inner x cols B (leading
// dimension innercap) into C (leading dimension rowcap), as stats::product states it: i, then j,
// then l, each element's sum from +0 adding A(i,l)*B(l,j) in increasing l, every product and
// sum rounded in turn. Only the rows x cols block of C is written.
inline void product(const double* a, const double* b, double* c, std::int32_t rows,
                    std::int32_t inner, std::int32_t cols, std::int32_t rowcap,
                    std::int32_t innercap) {
  for (std::ptrdiff_t i = 0; i < rows; ++i) {
    for (std::ptrdiff_t j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (std::ptrdiff_t l = 0; l < inner; ++l) {
        sum = a[i + l * rowcap] * b[l + j * innercap] + sum;
      }
      c[i + j * rowcap] = sum;
    }
  }
}

}  // namespace sacorr::reference
