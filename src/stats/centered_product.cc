// The product of the centering matrix and a matrix, summed as the plain triple loop sums it but
// with half of its additions. Row i of the centering matrix holds -h everywhere but at its own
// place, so the sums of rows i and i' > i of a column of C agree term for term up to l = i: the
// common part, the prefix, is summed once for each column, and only what follows a row's own
// term is summed for each row. Every element still adds the same rounded products, from 0 and
// in increasing l, so the result is product's to the last bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "stats/centered.h"
#include "stats/machine/parallel.h"
#include "stats/machine/vector_lanes.h"
#include "stats/matrix_products.h"
#include "stats/stats.h"

namespace sacorr::stats {

namespace {

using Index = std::ptrdiff_t;

// The centering matrix's two values: 1/n rounded once, then -1/n off the diagonal and 1 - 1/n
// on it.
struct Centering {
  double off;
  double diagonal;
};

Centering centering(std::int32_t n) {
  const double h = 1.0 / static_cast<double>(n);
  return {-h, 1.0 - h};
}

// The product's register tile turned on its side: its lanes run along a row of C, across the
// tile's columns, so that each step adds whole vectors of terms (on the processors measured,
// spreading one value over a vector costs as much as a sum). A tile is `rows` rows of C by
// `width` columns: 12 by 16 for AVX-512, 6 by 8 for AVX2, 6 by 4 for SSE2.
template <class K>
struct Side {
  using Lanes = typename K::Lanes;
  static constexpr Index lanes = K::lane_count;
  static constexpr Index vectors = K::tile_vectors;
  static constexpr Index width = K::tile_rows;
  static constexpr Index rows = K::tile_cols;
};

// The columns col0 to col0 + cols - 1 of B and of C, cols at most the tile's width.
struct ColumnTile {
  const double* b;
  double* c;
  Index ld;
  Index n;
  Index cols;
  const double* b_column(Index q) const { return b + q * ld; }
  double* c_column(Index q) const { return c + q * ld; }
};

// For a stretch of l, the terms A(i, l) B(l, j) of the rows i != l, the same for every such row,
// and the start of row l: its prefix (the sum, from 0, of its terms before l) plus its own term
// A(l, l) B(l, j). Row by row of the stretch, the tile's columns side by side; columns beyond
// the tile's hold zeros, and their sums are never stored. A whole number of tiles of rows, of 12
// or of 6, so that a tile's own rows lie in one stretch.
constexpr Index stretch = 252;

template <Index width>
struct Stretch {
  alignas(64) double terms[stretch][width];
  alignas(64) double starts[stretch][width];
  Index l0;
  Index l1;
  const double* term(Index l) const { return terms[l - l0]; }
  const double* start(Index l) const { return starts[l - l0]; }
};

// The stretch's terms and starts; `prefix` carries the prefixes from one stretch to the next.
template <Index width>
[[gnu::always_inline]] inline void fill_stretch(const ColumnTile& t, Centering a,
                                                Stretch<width>& s, double* prefix) {
  for (Index l = s.l0; l < s.l1; ++l) {
    double* term = s.terms[l - s.l0];
    double* start = s.starts[l - s.l0];
#pragma GCC unroll 16
    for (Index q = 0; q < width; ++q) {
      const double b = q < t.cols ? t.b_column(q)[l] : 0.0;
      term[q] = a.off * b;
      start[q] = a.diagonal * b + prefix[q];
      prefix[q] = term[q] + prefix[q];
    }
  }
}

// Rows i0 to i0 + rows - 1 of the tile's columns over one stretch. In the stretch of its own
// rows a row starts from its start and adds the terms of the rows after it within the tile;
// in a later stretch it goes on from the sum that C holds. Rows beyond n are never stored.
template <class K>
[[gnu::always_inline]] inline void row_tile(const ColumnTile& t, const Stretch<Side<K>::width>& s,
                                            Index i0) {
  using S = Side<K>;
  typename S::Lanes sums[S::rows][S::vectors];
  alignas(64) double tile[S::rows][S::width] = {};
  const Index whole = std::min(S::rows, t.n - i0);
  Index l = s.l0;
  if (i0 >= s.l0) {
#pragma GCC unroll 16
    for (Index r = 0; r < S::rows; ++r) {
#pragma GCC unroll 16
      for (Index v = 0; v < S::vectors; ++v) {
        detail::load(sums[r][v], s.start(std::min(i0 + r, s.l1 - 1)) + v * S::lanes);
      }
    }
    const Index inside = std::min(i0 + S::rows, t.n);
#pragma GCC unroll 16
    for (Index r = 0; r < S::rows; ++r) {
      for (Index k = i0 + r + 1; k < inside; ++k) {
#pragma GCC unroll 16
        for (Index v = 0; v < S::vectors; ++v) {
          typename S::Lanes term;
          detail::load(term, s.term(k) + v * S::lanes);
          sums[r][v] = term + sums[r][v];
        }
      }
    }
    l = inside;
  } else {
    for (Index q = 0; q < t.cols; ++q) {
      for (Index r = 0; r < whole; ++r) tile[r][q] = t.c_column(q)[i0 + r];
    }
#pragma GCC unroll 16
    for (Index r = 0; r < S::rows; ++r) {
#pragma GCC unroll 16
      for (Index v = 0; v < S::vectors; ++v) detail::load(sums[r][v], tile[r] + v * S::lanes);
    }
  }
  for (; l < s.l1; ++l) {
    typename S::Lanes term[S::vectors];
#pragma GCC unroll 16
    for (Index v = 0; v < S::vectors; ++v) detail::load(term[v], s.term(l) + v * S::lanes);
#pragma GCC unroll 16
    for (Index r = 0; r < S::rows; ++r) {
#pragma GCC unroll 16
      for (Index v = 0; v < S::vectors; ++v) sums[r][v] = term[v] + sums[r][v];
    }
  }
#pragma GCC unroll 16
  for (Index r = 0; r < S::rows; ++r) {
#pragma GCC unroll 16
    for (Index v = 0; v < S::vectors; ++v) detail::store(tile[r] + v * S::lanes, sums[r][v]);
  }
  for (Index q = 0; q < t.cols; ++q) {
    for (Index r = 0; r < whole; ++r) t.c_column(q)[i0 + r] = tile[r][q];
  }
}

// Stretch by stretch of l, every row tile that still adds terms there: those above its end.
template <class K>
[[gnu::always_inline]] inline void column_tile(const ColumnTile& t, Centering a) {
  using S = Side<K>;
  static_assert(stretch % S::rows == 0);
  Stretch<S::width> s;
  double prefix[S::width] = {};
  for (s.l0 = 0; s.l0 < t.n; s.l0 += stretch) {
    s.l1 = std::min(t.n, s.l0 + stretch);
    fill_stretch<S::width>(t, a, s, prefix);
    for (Index i0 = 0; i0 < s.l1; i0 += S::rows) row_tile<K>(t, s, i0);
  }
}

// Columns col0 to col1 - 1, tile by tile.
template <class K>
[[gnu::always_inline]] inline void column_range(const double* b, double* c, Index n, Index ld,
                                                Index col0, Index col1) {
  const Centering a = centering(static_cast<std::int32_t>(n));
  for (Index j = col0; j < col1; j += Side<K>::width) {
    const ColumnTile t{b + j * ld, c + j * ld, ld, n, std::min(Side<K>::width, col1 - j)};
    column_tile<K>(t, a);
  }
}

// The same steps built for each instruction set.
using ColumnRange = void (*)(const double*, double*, Index, Index, Index, Index);

void baseline_column_range(const double* b, double* c, Index n, Index ld, Index col0,
                           Index col1) {
  column_range<detail::SseTile>(b, c, n, ld, col0, col1);
}

SACORR_AVX2_KERNEL void avx2_column_range(const double* b, double* c, Index n, Index ld,
                                          Index col0, Index col1) {
  column_range<detail::Avx2Tile>(b, c, n, ld, col0, col1);
}

SACORR_AVX512_KERNEL void avx512_column_range(const double* b, double* c, Index n, Index ld,
                                              Index col0, Index col1) {
  column_range<detail::Avx512Tile>(b, c, n, ld, col0, col1);
}

struct Kernel {
  ColumnRange column_range;
  Index width;
};

constexpr Kernels<Kernel> kernels{{baseline_column_range, Side<detail::SseTile>::width},
                                  {avx2_column_range, Side<detail::Avx2Tile>::width},
                                  {avx512_column_range, Side<detail::Avx512Tile>::width}};


Index thread_count(std::int32_t n, Index tiles, Index most_threads) {
  const double half_cube = static_cast<double>(n) * n * n / 2.0;
  const auto by_work = static_cast<Index>(half_cube / product_work_per_thread);
  return std::max<Index>(1, std::min({most_threads, by_work, tiles}));
}

Index tile_count(Index width, std::int32_t n) { return (n + width - 1) / width; }

}  // namespace

detail::CenteredBlocks::CenteredBlocks(std::int32_t n, std::int32_t ld, std::int32_t most_threads,
                                       VectorSet kernel) {
  const Kernel& k = kernels[kernel];
  columns_ = k.column_range;
  n_ = n;
  ld_ = ld;
  width_ = k.width;
  tiles_ = tile_count(k.width, n);
  threads_ = static_cast<int>(thread_count(n, tiles_, most_threads));
  // Two blocks for each thread, so that one that starts late leaves its second to the others.
  blocks_ = std::min<Index>(tiles_, 2 * threads_);
}

std::int32_t detail::CenteredBlocks::first(Index block) const {
  return static_cast<std::int32_t>(std::min(n_, tiles_ * block / blocks_ * width_));
}

void detail::CenteredBlocks::multiply(const double* B, double* C, Index block) const {
  columns_(B, C, n_, ld_, first(block), first(block + 1));
}

detail::CenteredBlocks detail::centered_blocks(std::int32_t n, std::int32_t ld,
                                               std::int32_t most_threads) {
  return {n, ld, most_threads, widest_vector_set()};
}

void prepare_product(std::int32_t n, std::int32_t most_threads) {
#ifdef SACORR_REFERENCE_PRODUCT
  static_cast<void>(n);
  static_cast<void>(most_threads);
#else
  if (n <= 0) return;
  detail::prepare_threads(detail::centered_blocks(n, n, most_threads).threads());
#endif
}

void centered_product(const double* B, double* C, std::int32_t n, std::int32_t ld) {
  centered_product_on_threads(B, C, n, ld, usable_processors(), widest_vector_set());
}

void centered_product_on_threads(const double* B, double* C, std::int32_t n, std::int32_t ld,
                                 std::int32_t most_threads, VectorSet kernel) {
  if (n <= 0) return;
  const detail::CenteredBlocks plan(n, ld, most_threads, kernel);
  detail::parallel_blocks(plan.blocks(), plan.threads(),
                          [&](Index block) { plan.multiply(B, C, block); });
}

}  // namespace sacorr::stats
