// Dutilleul's effective sample size, as corrected degrees of freedom.
#include <algorithm>

#include "stats/centered.h"
#include "stats/parallel.h"
#include "stats/stats.h"
#include "stats/tables.h"

namespace sacorr::stats {

namespace {

using detail::at;

#ifdef SACORR_REFERENCE_PRODUCT

// The centering matrix into a, identities into cor1 and cor2; each column is filled in one
// stretch (the three tables may not overlap, but the compiler cannot know it).
void start_matrices(std::int32_t n, std::int32_t nmax, double* a, double* cor1, double* cor2) {
  const double h = 1.0 / static_cast<double>(n);
  for (std::int32_t j = 1; j <= n; ++j) {
    std::fill_n(a + at(1, j, nmax), n, -h);
    std::fill_n(cor1 + at(1, j, nmax), n, 0.0);
    std::fill_n(cor2 + at(1, j, nmax), n, 0.0);
  }
  for (std::int32_t i = 1; i <= n; ++i) {
    a[at(i, i, nmax)] = 1.0 - h;
    cor1[at(i, i, nmax)] = 1.0;
    cor2[at(i, i, nmax)] = 1.0;
  }
}

// Puts the coefficient of each pair's class (column ivar of moran) at both places of the pair
// in cor; pairs of class 0 keep their 0.
void fill_correlations(std::int32_t n, std::int32_t nmax, const std::int32_t* dclass,
                       std::int32_t ncmax, const double* moran, std::int32_t ivar, double* cor) {
  detail::for_each_pair(n, [&](std::int32_t i, std::int32_t j, std::int32_t p) {
    const std::int32_t k = dclass[at(p)];
    if (k == 0) return;
    cor[at(i, j, nmax)] = moran[at(k, ivar, ncmax)];
    cor[at(j, i, nmax)] = moran[at(k, ivar, ncmax)];
  });
}

#else

// Columns j0 to j1 (from 1) of the correlation matrix of variable ivar into the same columns of
// cor: 1 on the diagonal, elsewhere the coefficient of the pair's class in column ivar of
// moran, 0 for class 0. Above the diagonal the pairs of a column lie n - 2, n - 3, ... apart in
// pair order; below it they follow one another.
void correlation_columns(std::int32_t n, std::int32_t nmax, const std::int32_t* dclass,
                         std::int32_t ncmax, const double* moran, std::int32_t ivar,
                         std::int32_t j0, std::int32_t j1, double* cor) {
  const double* coefficients = moran + at(1, ivar, ncmax);
  for (std::int32_t j = j0; j <= j1; ++j) {
    double* column = cor + at(1, j, nmax);
    const auto put = [&](std::int32_t i, std::int64_t p) {
      const std::int32_t k = dclass[p];
      column[i - 1] = k == 0 ? 0.0 : coefficients[k - 1];
    };
    // Pair (i, j) for i < j, from 0: the pairs of rows 1 to i - 1, then j - i - 1 into row i.
    std::int64_t p = j - 2;
    for (std::int32_t i = 1; i < j; ++i, p += n - i) put(i, p);
    column[j - 1] = 1.0;
    p = std::int64_t{j - 1} * n - std::int64_t{j - 1} * j / 2;
    for (std::int32_t i = j + 1; i <= n; ++i, ++p) put(i, p);
  }
}

#endif

void count_pairs(std::int32_t n, const std::int32_t* dclass, std::int32_t nclass,
                 std::int32_t* card) {
  for (std::int32_t k = 1; k <= nclass; ++k) card[at(k)] = 0;
  detail::for_each_pair(n, [&](std::int32_t, std::int32_t, std::int32_t p) {
    const std::int32_t k = dclass[at(p)];
    if (k != 0) card[at(k)] = card[at(k)] + 1;
  });
}

double trace(std::int32_t n, std::int32_t nmax, const double* m) {
  double sum = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) sum = sum + m[at(i, i, nmax)];
  return sum;
}

}  // namespace

void dutttest(std::int32_t n, std::int32_t nmax, const std::int32_t* dclass, std::int32_t,
              std::int32_t nclass, std::int32_t ncmax, std::int32_t* card, const double* moran,
              double& df, double* a, double* cor1, double* cor2, double* temp1, double* temp2) {
  count_pairs(n, dclass, nclass, card);
#ifdef SACORR_REFERENCE_PRODUCT
  // The plain program, for timing: the matrices in full, three products, the third into a.
  start_matrices(n, nmax, a, cor1, cor2);
  fill_correlations(n, nmax, dclass, ncmax, moran, 1, cor1);
  fill_correlations(n, nmax, dclass, ncmax, moran, 2, cor2);
  product(a, cor1, temp1, n, n, n, nmax, nmax, nmax);
  product(a, cor2, temp2, n, n, n, nmax, nmax, nmax);
  product(temp1, temp2, a, n, n, n, nmax, nmax, nmax);
  const double t1 = trace(n, nmax, temp1);
  const double t2 = trace(n, nmax, temp2);
  const double t3 = trace(n, nmax, a);
#else
  // The centering matrix is never stored, nor are the correlation matrices and temp2 as a
  // whole: each block of columns of a correlation matrix is written where its product goes and
  // multiplied there, on the thread that wrote it. First temp1; then A C2 block by block in a,
  // and as soon as a block is there, its part of the diagonals of A C2 and of temp1 * A C2,
  // kept in the first two columns of temp2.
  static_cast<void>(cor1);
  static_cast<void>(cor2);
  const detail::CenteredBlocks plan = detail::centered_blocks(n, nmax);
  detail::parallel_blocks(plan.blocks(), plan.threads(), [&](std::ptrdiff_t block) {
    correlation_columns(n, nmax, dclass, ncmax, moran, 1, plan.first(block) + 1,
                        plan.first(block + 1), temp1);
    plan.multiply(temp1, temp1, block);
  });
  double* const diagonal2 = temp2;
  double* const diagonal3 = temp2 + nmax;
  detail::parallel_blocks(plan.blocks(), plan.threads(), [&](std::ptrdiff_t block) {
    const std::int32_t i0 = plan.first(block);
    const std::int32_t i1 = plan.first(block + 1);
    correlation_columns(n, nmax, dclass, ncmax, moran, 2, i0 + 1, i1, a);
    plan.multiply(a, a, block);
    for (std::int32_t i = i0; i < i1; ++i) diagonal2[i] = a[at(i + 1, i + 1, nmax)];
    detail::diagonal_of_product(temp1, a, i0, i1, n, nmax, nmax, diagonal3 + i0);
  });
  const double t1 = trace(n, nmax, temp1);
  double t2 = 0.0;
  double t3 = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    t2 = t2 + diagonal2[i];
    t3 = t3 + diagonal3[i];
  }
#endif
  df = t1 * t2 / t3 - 1.0;
}

}  // namespace sacorr::stats
