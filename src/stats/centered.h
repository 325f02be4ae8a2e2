// The centering matrix's product split into blocks of columns, internal to the stats module, so
// that the corrected df can give each block's columns of B to the product as soon as it has written
// them, on the same thread, and both of its products in one run of the team.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stats/matrix_products.h"

namespace sacorr::stats::detail {

// A plan for C = A * B of n x n (leading dimension ld), A the centering matrix: `blocks` blocks
// of whole tiles of columns, on `threads` threads; block b takes columns first(b) to
// first(b + 1) - 1, counted from 0. Every block costs the same.
class CenteredBlocks {
 public:
  CenteredBlocks(std::int32_t n, std::int32_t ld, std::int32_t most_threads, VectorSet kernel);
  std::ptrdiff_t blocks() const { return blocks_; }
  int threads() const { return threads_; }
  std::int32_t first(std::ptrdiff_t block) const;
  // The block's columns of C from the same columns of B; C may be B.
  void multiply(const double* B, double* C, std::ptrdiff_t block) const;

 private:
  using Columns = void (*)(const double*, double*, std::ptrdiff_t, std::ptrdiff_t, std::ptrdiff_t,
                           std::ptrdiff_t);
  Columns columns_;
  std::ptrdiff_t n_;
  std::ptrdiff_t ld_;
  std::ptrdiff_t width_;
  std::ptrdiff_t tiles_;
  std::ptrdiff_t blocks_;
  int threads_;
};

// The plan of the product route's runs: on at most most_threads threads, the widest kernel.
CenteredBlocks centered_blocks(std::int32_t n, std::int32_t ld, std::int32_t most_threads);

// Elements C(i, i) of the product C = A * B for i = row0 to row1 - 1, from 0, into diagonal,
// each summed as product sums it (see trace_of_product).
void diagonal_of_product(const double* A, const double* B, std::int32_t row0, std::int32_t row1,
                         std::int32_t inner, std::int32_t rowcap, std::int32_t innercap,
                         double* diagonal);

}  // namespace sacorr::stats::detail
