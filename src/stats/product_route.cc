// The matrix products' route: the distances and classes of the pairs in tables, the
// correlograms from them, and Dutilleul's corrected degrees of freedom by matrix products.
#include <algorithm>
#include <chrono>

#include "stats/centered.h"
#include "stats/equal_frequency.h"
#include "stats/machine/parallel.h"
#include "stats/matrix_products.h"
#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {

namespace {

using Index = std::ptrdiff_t;

// Element (i, j), from 0, of an n x n matrix stored column by column.
double& element(double* matrix, Index n, Index i, Index j) { return matrix[i + j * n]; }

#ifdef SACORR_REFERENCE_PRODUCT

// The centering matrix into a, identities into c1 and c2; each column is filled in one stretch
// (the three tables may not overlap, but the compiler cannot know it).
void start_matrices(Index n, double* a, double* c1, double* c2) {
  const double h = 1.0 / static_cast<double>(n);
  for (Index j = 0; j < n; ++j) {
    std::fill_n(a + j * n, n, -h);
    std::fill_n(c1 + j * n, n, 0.0);
    std::fill_n(c2 + j * n, n, 0.0);
  }
  for (Index i = 0; i < n; ++i) {
    element(a, n, i, i) = 1.0 - h;
    element(c1, n, i, i) = 1.0;
    element(c2, n, i, i) = 1.0;
  }
}

// Puts the coefficient of each pair's class at both places of the pair in c; pairs of class 0
// keep their 0.
void fill_correlations(Index n, std::span<const std::int32_t> classes, Column moran, double* c) {
  std::size_t p = 0;
  for (Index i = 0; i < n; ++i) {
    for (Index j = i + 1; j < n; ++j, ++p) {
      const std::int32_t k = classes[p];
      if (k == 0) continue;
      element(c, n, i, j) = moran[static_cast<std::size_t>(k - 1)];
      element(c, n, j, i) = moran[static_cast<std::size_t>(k - 1)];
    }
  }
}

double trace(Index n, double* m) {
  double sum = 0.0;
  for (Index i = 0; i < n; ++i) sum = sum + element(m, n, i, i);
  return sum;
}

// The plain program, for timing: the matrices in full, three products, the third into a.
double corrected_df_by_products(Index n, std::span<const std::int32_t> classes, Column moran1,
                                Column moran2, RouteTables& tables) {
  double* const c1 = tables.matrix(3);
  double* const c2 = tables.matrix(4);
  double* const a = tables.matrix(1);
  double* const ac1 = tables.matrix(0);
  double* const ac2 = tables.matrix(2);
  const auto size = static_cast<std::int32_t>(n);
  start_matrices(n, a, c1, c2);
  fill_correlations(n, classes, moran1, c1);
  fill_correlations(n, classes, moran2, c2);
  product(a, c1, ac1, size, size, size, size, size);
  product(a, c2, ac2, size, size, size, size, size);
  product(ac1, ac2, a, size, size, size, size, size);
  return trace(n, ac1) * trace(n, ac2) / trace(n, a) - 1.0;
}

#else

// Columns j0 to j1 - 1 (from 0) of the correlation matrix of a correlogram into the same columns
// of c: 1 on the diagonal, elsewhere the coefficient of the pair's class, 0 for class 0. Above
// the diagonal the pairs of a column lie n - 2, n - 3, ... apart in pair order; below it they
// follow one another.
void correlation_columns(Index n, std::span<const std::int32_t> classes, Column moran, Index j0,
                         Index j1, double* c) {
  for (Index j = j0; j < j1; ++j) {
    double* column = c + j * n;
    const auto put = [&](Index i, std::int64_t p) {
      const std::int32_t k = classes[static_cast<std::size_t>(p)];
      column[i] = k == 0 ? 0.0 : moran[static_cast<std::size_t>(k - 1)];
    };
    std::int64_t p = pair_position(0, j, n);
    for (Index i = 0; i < j; ++i, p += n - i - 1) put(i, p);
    column[j] = 1.0;
    p = pair_position(j, j + 1, n);
    for (Index i = j + 1; i < n; ++i, ++p) put(i, p);
  }
}

// The centering matrix is never stored, nor are the correlation matrices: each block of columns
// of a correlation matrix is written where its product goes and multiplied there, on the thread
// that wrote it. First A C1 into matrix 0; then A C2 block by block into matrix 1, and as soon as
// a block is there, its part of the diagonals of A C2 and of A C1 A C2, kept in the two columns.
// The traces add the diagonals from the first element to the last.
double corrected_df_by_products(Index n, std::span<const std::int32_t> classes, Column moran1,
                                Column moran2, RouteTables& tables) {
  const auto size = static_cast<std::int32_t>(n);
  double* const ac1 = tables.matrix(0);
  double* const ac2 = tables.matrix(1);
  double* const diagonal2 = tables.columns();
  double* const diagonal3 = tables.columns() + n;
  const detail::CenteredBlocks plan = detail::centered_blocks(size, size, tables.threads());
  detail::parallel_blocks(plan.blocks(), plan.threads(), [&](Index block) {
    correlation_columns(n, classes, moran1, plan.first(block), plan.first(block + 1), ac1);
    plan.multiply(ac1, ac1, block);
  });
  detail::parallel_blocks(plan.blocks(), plan.threads(), [&](Index block) {
    const std::int32_t i0 = plan.first(block);
    const std::int32_t i1 = plan.first(block + 1);
    correlation_columns(n, classes, moran2, i0, i1, ac2);
    plan.multiply(ac2, ac2, block);
    for (Index i = i0; i < i1; ++i) diagonal2[i] = element(ac2, n, i, i);
    detail::diagonal_of_product(ac1, ac2, i0, i1, size, size, size, diagonal3 + i0);
  });
  double t1 = 0.0;
  for (Index i = 0; i < n; ++i) t1 = t1 + element(ac1, n, i, i);
  double t2 = 0.0;
  double t3 = 0.0;
  for (Index i = 0; i < n; ++i) {
    t2 = t2 + diagonal2[i];
    t3 = t3 + diagonal3[i];
  }
  return t1 * t2 / t3 - 1.0;
}

#endif

void count_pairs(std::span<const std::int32_t> classes, std::span<std::int64_t> card) {
  std::fill(card.begin(), card.end(), 0);
  for (const std::int32_t k : classes) {
    if (k != 0) card[static_cast<std::size_t>(k - 1)] += 1;
  }
}

// M(k, l) = sum over units i of m_ik m_il, from the number m_ik of partners of each unit in each
// class, counted at both ends of every pair.
std::vector<PartnerProduct> partner_products(std::int32_t n, std::span<const std::int32_t> classes,
                                             std::size_t nclass) {
  std::vector<std::int64_t> partners(static_cast<std::size_t>(n) * nclass);
  std::size_t p = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    for (std::size_t j = i + 1; j < static_cast<std::size_t>(n); ++j, ++p) {
      const std::int32_t k = classes[p];
      if (k == 0) continue;
      partners[i * nclass + static_cast<std::size_t>(k - 1)] += 1;
      partners[j * nclass + static_cast<std::size_t>(k - 1)] += 1;
    }
  }
  std::vector<PartnerProduct> products(nclass * nclass);
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const std::int64_t* m = partners.data() + i * nclass;
    for (std::size_t k = 0; k < nclass; ++k) {
      if (m[k] == 0) continue;
      for (std::size_t l = 0; l < nclass; ++l) products[k * nclass + l] += m[k] * m[l];
    }
  }
  return products;
}

// Each class's mean pair distance, the distances summed in pair order.
std::vector<double> mean_distances(std::span<const double> distances,
                                   std::span<const std::int32_t> classes,
                                   std::span<const std::int64_t> card) {
  std::vector<double> sums(card.size());
  for (std::size_t p = 0; p < distances.size(); ++p) {
    const std::int32_t k = classes[p];
    if (k != 0) sums[static_cast<std::size_t>(k - 1)] += distances[p];
  }
  for (std::size_t k = 0; k < sums.size(); ++k) sums[k] /= static_cast<double>(card[k]);
  return sums;
}

// The classes of the pairs the route works on: computed into the tables from the distances, or
// the ones read from a file, which are in the same tables.
std::vector<double> classify(const Units& units, const ClassScheme& scheme, RouteTables& tables) {
  if (const auto* given = std::get_if<GivenPairClasses>(&scheme)) {
    return detail::given_coefficients(given->shown_limits,
                                      static_cast<std::size_t>(std::max(given->count, 0)));
  }
  const double largest = pair_distances(units, tables.distances());
  const auto* frequencies = std::get_if<EqualFrequencyClasses>(&scheme);
  std::vector<double> upper =
      frequencies ? detail::equal_frequency_limits_by_selection(tables.distances(), *frequencies)
                  : detail::scheme_limits(scheme, largest);
  classify_pairs(tables.distances(), upper, tables.classes());
  return upper;
}

}  // namespace

double corrected_degrees_of_freedom(std::span<const std::int32_t> classes, Column moran1,
                                    Column moran2, std::span<std::int64_t> card,
                                    RouteTables& tables) {
  count_pairs(classes, card);
  return corrected_df_by_products(tables.units(), classes, moran1, moran2, tables);
}

Correlograms product_route(const Units& units, const Request& request, RouteTables& tables) {
  // The products' threads, started while the units were read, are woken now and watch while
  // the distances and the correlograms are computed, so that the products find them awake; they
  // go back to sleep once the products are done.
  const bool woken =
      detail::centered_blocks(units.count(), units.count(), tables.threads()).threads() > 1;
  if (woken) detail::keep_threads_awake(std::chrono::milliseconds(2));
  Correlograms out;
  out.upper = classify(units, request.classes, tables);
  const std::size_t classes_count = out.upper.size();
  const std::span<const std::int32_t> classes = tables.classes();
  out.moran.resize(units.variables.size());
  for (std::size_t v = 0; v < units.variables.size(); ++v) {
    out.moran[v] = request.given_moran.empty()
                       ? std::vector<double>(classes_count)
                       : detail::given_coefficients(request.given_moran[v], classes_count);
  }
  // Each variable's correlogram on its own, the variables of a run of many (the permuted
  // columns of permutation tests) shared among the threads: the bits are those of one.
  if (request.given_moran.empty()) {
    const auto count = static_cast<std::ptrdiff_t>(units.variables.size());
    const int threads = count > 2 ? tables.threads() : 1;
    detail::parallel_blocks(count, threads, [&](std::ptrdiff_t v) {
      const auto at = static_cast<std::size_t>(v);
      moran_correlogram(units.variables[at], classes, out.moran[at]);
    });
  }
  out.card.resize(classes_count);
  out.df = corrected_degrees_of_freedom(classes, out.moran[0], out.moran[1], out.card, tables);
  if (request.partner_products) {
    out.partner_products = partner_products(units.count(), classes, classes_count);
  }
  if (request.mean_distances && !std::holds_alternative<GivenPairClasses>(request.classes)) {
    out.mean_distance = mean_distances(tables.distances(), classes, out.card);
  }
  if (woken) detail::keep_threads_awake(std::chrono::microseconds(0));
  return out;
}

}  // namespace sacorr::stats
