// Dutilleul's effective sample size, as corrected degrees of freedom.
#include <algorithm>

#include "stats/stats.h"
#include "stats/tables.h"

namespace sacorr::stats {

namespace {

using detail::at;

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
  start_matrices(n, nmax, a, cor1, cor2);
  count_pairs(n, dclass, nclass, card);
  fill_correlations(n, nmax, dclass, ncmax, moran, 1, cor1);
  fill_correlations(n, nmax, dclass, ncmax, moran, 2, cor2);
#ifdef SACORR_REFERENCE_PRODUCT
  // The plain program, for timing: three products in full, the third into a.
  product(a, cor1, temp1, n, n, n, nmax, nmax, nmax);
  product(a, cor2, temp2, n, n, n, nmax, nmax, nmax);
  product(temp1, temp2, a, n, n, n, nmax, nmax, nmax);
  const double t3 = trace(n, nmax, a);
#else
  centered_product(cor1, temp1, n, nmax);
  centered_product(cor2, temp2, n, nmax);
  // Only the diagonal of temp1 * temp2 enters df, each element summed as product sums it.
  const double t3 = trace_of_product(temp1, temp2, n, n, nmax, nmax);
#endif
  const double t1 = trace(n, nmax, temp1);
  const double t2 = trace(n, nmax, temp2);
  df = t1 * t2 / t3 - 1.0;
}

}  // namespace sacorr::stats
