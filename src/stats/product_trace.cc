// The trace of a square product without the product: only the diagonal's n sums are formed,
// each exactly as product forms it, so the trace is that of product's result to the last bit.
#include <algorithm>
#include <cstddef>

#include "stats/centered.h"
#include "stats/matrix_products.h"

namespace sacorr::stats {

namespace {

using Index = std::ptrdiff_t;

// Rows taken together: A's values for them are adjacent in every column, and their sums are
// independent chains of additions.
constexpr Index group = 8;

}  // namespace

void detail::diagonal_of_product(const double* A, const double* B, std::int32_t row0,
                                 std::int32_t row1, std::int32_t inner, std::int32_t rowcap,
                                 std::int32_t innercap, double* diagonal) {
  for (Index i0 = row0; i0 < row1; i0 += group) {
    const Index rows = std::min<Index>(group, row1 - i0);
    double sums[group] = {};
    for (Index l = 0; l < inner; ++l) {
      const double* a = A + i0 + l * rowcap;
      const double* b = B + l + i0 * innercap;
      for (Index k = 0; k < rows; ++k) sums[k] = a[k] * b[k * innercap] + sums[k];
    }
    std::copy_n(sums, rows, diagonal + (i0 - row0));
  }
}

double trace_of_product(const double* A, const double* B, std::int32_t n, std::int32_t inner,
                        std::int32_t rowcap, std::int32_t innercap) {
  double trace = 0.0;
  for (std::int32_t i0 = 0; i0 < n; i0 += group) {
    double diagonal[group];
    const auto i1 = static_cast<std::int32_t>(std::min<Index>(n, i0 + group));
    detail::diagonal_of_product(A, B, i0, i1, inner, rowcap, innercap, diagonal);
    for (std::int32_t k = 0; k < i1 - i0; ++k) trace = trace + diagonal[k];
  }
  return trace;
}

}  // namespace sacorr::stats
