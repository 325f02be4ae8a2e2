// The product of the centering matrix and a matrix, summed as the plain triple loop sums it but
// with half of its additions. Row i of the centering matrix holds -h everywhere but at its own
// place, so the sums of rows i and i' > i of a column of C agree term for term up to l = i: the
// common part, the prefix, is summed once for each column, and only what follows a row's own
// term is summed for each row. Every element still adds the same rounded products, from 0 and
// in increasing l, so the result is product's to the last bit.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "stats/lanes.h"
#include "stats/parallel.h"
#include "stats/stats.h"

namespace sacorr::stats {

namespace {

using Index = std::ptrdiff_t;

// The centering matrix's two values, as dutttest stores them.
struct Centering {
  double off;
  double diagonal;
};

Centering centering(std::int32_t n) {
  const double h = 1.0 / static_cast<double>(n);
  return {-h, 1.0 - h};
}

// The columns col0 to col0 + cols - 1 of B and of C.
struct ColumnTile {
  const double* b;
  double* c;
  Index ld;
  Index n;
  const double* b_column(Index q) const { return b + q * ld; }
  double* c_column(Index q) const { return c + q * ld; }
};

// C(i, j) set to the prefix of row i: the sum, from 0, of A(i, l) B(l, j) over l < i. The
// columns' chains are interleaved, so that each waits on its own adds only.
template <Index cols>
[[gnu::always_inline]] inline void prefixes(const ColumnTile& t, double off) {
  double sums[cols] = {};
  for (Index l = 0; l < t.n; ++l) {
#pragma GCC unroll 16
    for (Index q = 0; q < cols; ++q) {
      t.c_column(q)[l] = sums[q];
      sums[q] = off * t.b_column(q)[l] + sums[q];
    }
  }
}

// The rows i0 to i0 + tile_rows - 1 of the tile's columns, from their prefixes in C: each row
// adds its own term, then, lane by lane, the terms of the rows after it within the tile, then
// the terms of every row below the tile. Rows beyond n come and go through a scratch tile.
template <class K, Index cols>
[[gnu::always_inline]] inline void row_tile(const ColumnTile& t, Centering a, Index i0) {
  using Lanes = typename K::Lanes;
  constexpr Index rows = K::tile_rows;
  constexpr Index lanes = K::lane_count;
  const Index whole = std::min(rows, t.n - i0);
  double b_rows[cols][rows] = {};
  double c_rows[cols][rows] = {};
#pragma GCC unroll 16
  for (Index q = 0; q < cols; ++q) {
    std::copy_n(t.b_column(q) + i0, whole, b_rows[q]);
    std::copy_n(t.c_column(q) + i0, whole, c_rows[q]);
  }
  Lanes sums[cols][K::tile_vectors];
  double row_numbers[rows];
  for (Index k = 0; k < rows; ++k) row_numbers[k] = static_cast<double>(i0 + k);
  Lanes row_of[K::tile_vectors];
#pragma GCC unroll 16
  for (Index v = 0; v < K::tile_vectors; ++v) detail::load(row_of[v], row_numbers + v * lanes);
#pragma GCC unroll 16
  for (Index q = 0; q < cols; ++q) {
#pragma GCC unroll 16
    for (Index v = 0; v < K::tile_vectors; ++v) {
      Lanes own;
      Lanes prefix;
      detail::load(own, b_rows[q] + v * lanes);
      detail::load(prefix, c_rows[q] + v * lanes);
      sums[q][v] = a.diagonal * own + prefix;
    }
  }
  const Index inside = std::min(i0 + rows, t.n);
  for (Index l = i0 + 1; l < inside; ++l) {
    const double row = static_cast<double>(l);
#pragma GCC unroll 16
    for (Index q = 0; q < cols; ++q) {
      const double term = a.off * t.b_column(q)[l];
#pragma GCC unroll 16
      for (Index v = 0; v < K::tile_vectors; ++v) {
        sums[q][v] = row > row_of[v] ? term + sums[q][v] : sums[q][v];
      }
    }
  }
  for (Index l = inside; l < t.n; ++l) {
#pragma GCC unroll 16
    for (Index q = 0; q < cols; ++q) {
      const double term = a.off * t.b_column(q)[l];
#pragma GCC unroll 16
      for (Index v = 0; v < K::tile_vectors; ++v) sums[q][v] = term + sums[q][v];
    }
  }
#pragma GCC unroll 16
  for (Index q = 0; q < cols; ++q) {
#pragma GCC unroll 16
    for (Index v = 0; v < K::tile_vectors; ++v) detail::store(c_rows[q] + v * lanes, sums[q][v]);
    std::copy_n(c_rows[q], whole, t.c_column(q) + i0);
  }
}

template <class K, Index cols>
[[gnu::always_inline]] inline void column_tile(const ColumnTile& t, Centering a) {
  prefixes<cols>(t, a.off);
  for (Index i0 = 0; i0 < t.n; i0 += K::tile_rows) row_tile<K, cols>(t, a, i0);
}

// A tile of `cols` columns, at most tile_cols: the kernel of its own width.
template <class K, Index width = K::tile_cols>
[[gnu::always_inline]] inline void any_column_tile(Index cols, const ColumnTile& t, Centering a) {
  if constexpr (width > 1) {
    if (cols < width) return any_column_tile<K, width - 1>(cols, t, a);
  }
  column_tile<K, width>(t, a);
}

// Columns col0 to col1 - 1, tile by tile.
template <class K>
[[gnu::always_inline]] inline void column_range(const double* b, double* c, Index n, Index ld,
                                                Index col0, Index col1) {
  const Centering a = centering(static_cast<std::int32_t>(n));
  for (Index j = col0; j < col1; j += K::tile_cols) {
    const ColumnTile t{b + j * ld, c + j * ld, ld, n};
    any_column_tile<K>(std::min(K::tile_cols, col1 - j), t, a);
  }
}

// The same steps built for each instruction set; none of them enables fused multiply-add.
using ColumnRange = void (*)(const double*, double*, Index, Index, Index, Index);

void baseline_column_range(const double* b, double* c, Index n, Index ld, Index col0,
                           Index col1) {
  column_range<detail::Baseline>(b, c, n, ld, col0, col1);
}

[[gnu::target("avx2")]] void avx2_column_range(const double* b, double* c, Index n, Index ld,
                                               Index col0, Index col1) {
  column_range<detail::Narrow>(b, c, n, ld, col0, col1);
}

[[gnu::target("avx512f,avx512dq,avx512vl")]] void avx512_column_range(const double* b, double* c,
                                                                      Index n, Index ld,
                                                                      Index col0, Index col1) {
  column_range<detail::Wide>(b, c, n, ld, col0, col1);
}

struct Kernel {
  ColumnRange column_range;
  Index tile_cols;
};

Kernel kernel_for(ProductKernel k) {
  switch (k) {
    case ProductKernel::avx512:
      return {avx512_column_range, detail::Wide::tile_cols};
    case ProductKernel::avx2:
      return {avx2_column_range, detail::Narrow::tile_cols};
    case ProductKernel::baseline:
      break;
  }
  return {baseline_column_range, detail::Baseline::tile_cols};
}

// Waking a thread and moving its columns into its cache cost tens of microseconds: each thread
// must get at least this many additions.
constexpr double work_per_thread = 1 << 21;

Index thread_count(std::int32_t n, Index tiles, Index most_threads) {
  const double half_cube = static_cast<double>(n) * n * n / 2.0;
  const auto by_work = static_cast<Index>(half_cube / work_per_thread);
  return std::max<Index>(1, std::min({most_threads, by_work, tiles}));
}

Index tile_count(const Kernel& k, std::int32_t n) { return (n + k.tile_cols - 1) / k.tile_cols; }

// Asking the system takes microseconds; the answer does not change during a run.
std::int32_t processor_count() {
  static const std::int32_t processors = detail::usable_processors();
  return processors;
}

}  // namespace

void prepare_product(std::int32_t n) {
#ifdef SACORR_REFERENCE_PRODUCT
  static_cast<void>(n);
#else
  if (n <= 0) return;
  const Index tiles = tile_count(kernel_for(product_kernel()), n);
  detail::prepare_threads(static_cast<int>(thread_count(n, tiles, processor_count())));
#endif
}

void centered_product(const double* B, double* C, std::int32_t n, std::int32_t ld) {
  centered_product_on_threads(B, C, n, ld, processor_count(), product_kernel());
}

void centered_product_on_threads(const double* B, double* C, std::int32_t n, std::int32_t ld,
                                 std::int32_t most_threads, ProductKernel kernel) {
  if (n <= 0) return;
  const Kernel k = kernel_for(kernel);
  const Index tiles = tile_count(k, n);
  const Index threads = thread_count(n, tiles, most_threads);
  // Every column costs the same: blocks of whole tiles, two for each thread.
  const Index blocks = std::min(tiles, 2 * threads);
  const auto column_start = [&](Index block) {
    return std::min<Index>(n, tiles * block / blocks * k.tile_cols);
  };
  detail::parallel_blocks(blocks, static_cast<int>(threads), [&](Index block) {
    k.column_range(B, C, n, ld, column_start(block), column_start(block + 1));
  });
}

}  // namespace sacorr::stats
