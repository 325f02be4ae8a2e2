// The matrix products of the corrected df's matrix route, internal to the stats module (its
// tests and benchmarks call them directly). Matrices are stored column by column with a
// leading dimension; rows and columns are counted from 0.
#pragma once

#include <cstdint>

#include "stats/machine/vector_sets.h"

namespace sacorr::stats {

// C = A * B for a rows x inner A (leading dimension rowcap) and an inner x cols B (innercap) into
// C (rowcap). Each element's sum starts at 0 and adds A(i,l)*B(l,j) for l in increasing order,
// the product and the sum each rounded: the result is that of the plain triple loop to the last
// bit.
void product(const double* A, const double* B, double* C, std::int32_t rows, std::int32_t inner,
             std::int32_t cols, std::int32_t rowcap, std::int32_t innercap);

// C = A * B for the n x n centering matrix A (1 - 1/n on the diagonal, -1/n elsewhere, with
// 1/n rounded once) and an n x n B, both B and C of leading dimension ld: product's result for
// that A to the last bit, with half of its additions, since the rows' sums share their first
// terms. C may be B itself: each part of B is read before the same part of C is written.
void centered_product(const double* B, double* C, std::int32_t n, std::int32_t ld);

// The sum, from 0 and in increasing i, of the diagonal elements C(i,i), i = 0 to n - 1, of the
// n x n product C = A * B of an n x inner A (rowcap rows) and an inner x n B (innercap rows):
// the trace of product's result to the last bit, at the cost of its diagonal alone.
double trace_of_product(const double* A, const double* B, std::int32_t n, std::int32_t inner,
                        std::int32_t rowcap, std::int32_t innercap);

// product on at most most_threads threads, the calling one included (product uses one per
// processor that the process may use), with the kernel of the given set, which must run here; the result
// depends on neither.
void product_on_threads(const double* A, const double* B, double* C, std::int32_t rows,
                        std::int32_t inner, std::int32_t cols, std::int32_t rowcap,
                        std::int32_t innercap, std::int32_t most_threads, VectorSet kernel);

// centered_product on at most most_threads threads (centered_product uses one per processor
// that the process may use) with the kernel of the given set, which must run here; the result depends on
// neither.
void centered_product_on_threads(const double* B, double* C, std::int32_t n, std::int32_t ld,
                                 std::int32_t most_threads, VectorSet kernel);

// Waking a thread and moving its share of the operands into its cache cost tens of microseconds
// (more on virtual machines): each of the products' threads gets at least this many
// multiply-adds or additions, some 100 microseconds of work.
inline constexpr double product_work_per_thread = 1 << 21;

// Starts, in the background, the threads that the centered products of n x n on at most
// most_threads threads will use, so that their first call finds them ready; returns at once.
void prepare_product(std::int32_t n, std::int32_t most_threads);

}  // namespace sacorr::stats
