// The matrix product, blocked for the cache, vectorised over the rows of C and spread over
// threads by blocks of rows. Each element of C still sums its products in increasing l from
// 0, every product and every sum rounded: the lanes and the threads only decide which elements
// are computed side by side, never the order within one element, so the result is that of the
// plain triple loop to the last bit, whatever the processor or the number of threads. The
// kernel is built for the x86-64 baseline, for AVX2 and for AVX-512, and the widest that the
// processor runs is chosen when the program first multiplies; the program itself still runs on
// any x86-64 processor.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stats/machine/parallel.h"
#include "stats/machine/vector_lanes.h"
#include "stats/matrix_products.h"
#include "stats/stats.h"

namespace sacorr::stats {

namespace {

using Index = std::ptrdiff_t;

// A matrix stored column by column with its leading dimension.
template <class Value>
struct View {
  Value* at;
  Index ld;
  Value* column(Index j) const { return at + j * ld; }
};
using In = View<const double>;
using Out = View<double>;

void zero_block(Out c, Index rows, Index cols) {
  for (Index j = 0; j < cols; ++j) std::fill_n(c.column(j), rows, 0.0);
}

#ifdef SACORR_REFERENCE_PRODUCT

void plain_product(In a, In b, Out c, Index rows, Index inner, Index cols) {
  for (Index i = 0; i < rows; ++i) {
    for (Index j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (Index l = 0; l < inner; ++l) sum = a.column(l)[i] * b.column(j)[l] + sum;
      c.column(j)[i] = sum;
    }
  }
}

#else

using detail::SseTile;
using detail::load;
using detail::Avx2Tile;
using detail::store;
using detail::Avx512Tile;

// The cache block: block_rows x block_depth of A, copied to the thread's stack (192 KiB), stays
// in the L2 cache while every tile of the thread's columns passes over it; 400 units take one
// block of depth.
constexpr Index block_depth = 512;
constexpr Index block_rows = 48;
static_assert(block_rows % SseTile::tile_rows == 0 && block_rows % Avx2Tile::tile_rows == 0 &&
              block_rows % Avx512Tile::tile_rows == 0);


// A block of A copied tile by tile of rows into a buffer on the stack, so that each tile's
// values for every l follow one another and nothing is allocated. Rows beyond the matrix are
// copied as zeros and their results are discarded.
template <class K>
struct PackedBlock {
  alignas(64) double values[block_rows * block_depth];
  Index depth;

  [[gnu::always_inline]] inline void pack(In a, Index row0, Index row1, Index l0, Index l1) {
    depth = l1 - l0;
    double* to = values;
    for (Index i = row0; i < row1; i += K::tile_rows) {
      const Index rows = std::min(K::tile_rows, row1 - i);
      for (Index l = l0; l < l1; ++l, to += K::tile_rows) {
        const double* from = a.column(l) + i;
        if (rows == K::tile_rows) {
          std::memcpy(to, from, sizeof(double) * K::tile_rows);
        } else {
          std::copy_n(from, rows, to);
          std::fill(to + rows, to + K::tile_rows, 0.0);
        }
      }
    }
  }
  // The tile of rows that starts t tiles below the block's first row.
  const double* tile(Index t) const { return values + t * depth * K::tile_rows; }
};

// Continues the sums of a tile of C with cols columns (leading dimension ldc) over `depth` more
// values of l; fresh sums start at 0. a and b are at the block's first l; b holds the tile's
// columns of B.
template <class K, Index cols>
[[gnu::always_inline]] inline void tile_sums(const double* a, const double* const* b, Index depth,
                                             double* c, Index ldc, bool fresh) {
  using Lanes = typename K::Lanes;
  Lanes sums[cols][K::tile_vectors] = {};
  if (!fresh) {
#pragma GCC unroll 16
    for (Index j = 0; j < cols; ++j) {
#pragma GCC unroll 16
      for (Index v = 0; v < K::tile_vectors; ++v) load(sums[j][v], c + j * ldc + v * K::lane_count);
    }
  }
  for (Index l = 0; l < depth; ++l, a += K::tile_rows) {
    Lanes rows_of_a[K::tile_vectors];
#pragma GCC unroll 16
    for (Index v = 0; v < K::tile_vectors; ++v) load(rows_of_a[v], a + v * K::lane_count);
#pragma GCC unroll 16
    for (Index j = 0; j < cols; ++j) {
      const double factor = b[j][l];
#pragma GCC unroll 16
      for (Index v = 0; v < K::tile_vectors; ++v) sums[j][v] = rows_of_a[v] * factor + sums[j][v];
    }
  }
#pragma GCC unroll 16
  for (Index j = 0; j < cols; ++j) {
#pragma GCC unroll 16
    for (Index v = 0; v < K::tile_vectors; ++v) store(c + j * ldc + v * K::lane_count, sums[j][v]);
  }
}

// The last tile of a range of columns, narrower than tile_cols: the kernel of its own width.
template <class K, Index width = K::tile_cols - 1>
[[gnu::always_inline]] inline void narrow_tile_sums(Index cols, const double* a,
                                                    const double* const* b, Index depth,
                                                    double* c, Index ldc, bool fresh) {
  if constexpr (width > 1) {
    if (cols < width) return narrow_tile_sums<K, width - 1>(cols, a, b, depth, c, ldc, fresh);
  }
  tile_sums<K, width>(a, b, depth, c, ldc, fresh);
}

template <class K>
[[gnu::always_inline]] inline void any_tile_sums(Index cols, const double* a,
                                                 const double* const* b, Index depth, double* c,
                                                 Index ldc, bool fresh) {
  if (cols == K::tile_cols) {
    tile_sums<K, K::tile_cols>(a, b, depth, c, ldc, fresh);
  } else {
    narrow_tile_sums<K>(cols, a, b, depth, c, ldc, fresh);
  }
}

// The tile of C at (row0, col0) of rows x cols elements: a tile of whole rows works in C
// itself, one cut by the last row in a scratch tile copied in and out.
template <class K>
[[gnu::always_inline]] inline void tile_step(const double* a, In b, Out c, Index row0, Index col0,
                                             Index rows, Index cols, Index l0, Index depth) {
  const double* columns[K::tile_cols];
  for (Index j = 0; j < cols; ++j) columns[j] = b.column(col0 + j) + l0;
  const bool fresh = l0 == 0;
  if (rows == K::tile_rows) {
    any_tile_sums<K>(cols, a, columns, depth, c.column(col0) + row0, c.ld, fresh);
    return;
  }
  double scratch[K::tile_cols * K::tile_rows] = {};
  for (Index j = 0; j < cols && !fresh; ++j) {
    std::copy_n(c.column(col0 + j) + row0, rows, scratch + j * K::tile_rows);
  }
  any_tile_sums<K>(cols, a, columns, depth, scratch, K::tile_rows, fresh);
  for (Index j = 0; j < cols; ++j) {
    std::copy_n(scratch + j * K::tile_rows, rows, c.column(col0 + j) + row0);
  }
}

// Every tile of columns col0 to col1 - 1 over rows row0 to row1 - 1 and depths l0 to l1 - 1.
template <class K>
[[gnu::always_inline]] inline void block_step(In a, In b, Out c, Index row0, Index row1,
                                              Index col0, Index col1, Index l0, Index l1) {
  PackedBlock<K> packed;
  packed.pack(a, row0, row1, l0, l1);
  for (Index j = col0; j < col1; j += K::tile_cols) {
    const Index cols = std::min(K::tile_cols, col1 - j);
    for (Index i = row0; i < row1; i += K::tile_rows) {
      const Index rows = std::min(K::tile_rows, row1 - i);
      tile_step<K>(packed.tile((i - row0) / K::tile_rows), b, c, i, j, rows, cols, l0, l1 - l0);
    }
  }
}

// The same steps built for each instruction set.
using BlockStep = void (*)(In, In, Out, Index, Index, Index, Index, Index, Index);

void baseline_block_step(In a, In b, Out c, Index row0, Index row1, Index col0, Index col1,
                         Index l0, Index l1) {
  block_step<SseTile>(a, b, c, row0, row1, col0, col1, l0, l1);
}

SACORR_AVX2_KERNEL void avx2_block_step(In a, In b, Out c, Index row0, Index row1, Index col0,
                                        Index col1, Index l0, Index l1) {
  block_step<Avx2Tile>(a, b, c, row0, row1, col0, col1, l0, l1);
}

SACORR_AVX512_KERNEL void avx512_block_step(In a, In b, Out c, Index row0, Index row1,
                                            Index col0, Index col1, Index l0, Index l1) {
  block_step<Avx512Tile>(a, b, c, row0, row1, col0, col1, l0, l1);
}

struct Kernel {
  BlockStep block_step;
  Index tile_rows;
};

constexpr Kernels<Kernel> kernels{{baseline_block_step, SseTile::tile_rows},
                                  {avx2_block_step, Avx2Tile::tile_rows},
                                  {avx512_block_step, Avx512Tile::tile_rows}};

// Rows row0 to row1 - 1 of C, all its columns, block by block of l and of rows.
void row_range(const Kernel& k, In a, In b, Out c, Index row0, Index row1, Index inner,
               Index cols) {
  const Index rows = row1 - row0;
  // Blocks of equal height, so that no block passes over B for a few rows only.
  const Index blocks = (rows + block_rows - 1) / block_rows;
  const Index height = ((rows + blocks - 1) / blocks + k.tile_rows - 1) / k.tile_rows * k.tile_rows;
  for (Index l0 = 0; l0 < inner; l0 += block_depth) {
    const Index l1 = std::min(inner, l0 + block_depth);
    for (Index r0 = row0; r0 < row1; r0 += height) {
      k.block_step(a, b, c, r0, std::min(row1, r0 + height), 0, cols, l0, l1);
    }
  }
}

Index thread_count(Index rows, Index inner, Index cols, Index tiles, Index most) {
  const double work =
      static_cast<double>(rows) * static_cast<double>(inner) * static_cast<double>(cols);
  const auto by_work = static_cast<Index>(work / product_work_per_thread);
  return std::max<Index>(1, std::min({most, by_work, tiles}));
}

// The rows go by ranges of whole tiles, two for each thread, taken by whichever thread is free:
// a thread copies only the rows of A of its ranges, and reads all of B.
void blocked_product(const Kernel& k, In a, In b, Out c, Index rows, Index inner, Index cols,
                     Index most_threads) {
  const Index tiles = (rows + k.tile_rows - 1) / k.tile_rows;
  const Index threads = thread_count(rows, inner, cols, tiles, most_threads);
  if (threads == 1) {
    row_range(k, a, b, c, 0, rows, inner, cols);
    return;
  }
  const Index blocks = std::min(tiles, 2 * threads);
  const auto range_start = [&](Index t) {
    return std::min(rows, tiles * t / blocks * k.tile_rows);
  };
  detail::parallel_blocks(blocks, static_cast<int>(threads), [&](Index t) {
    row_range(k, a, b, c, range_start(t), range_start(t + 1), inner, cols);
  });
}

#endif

}  // namespace

void product(const double* A, const double* B, double* C, std::int32_t rows, std::int32_t inner,
             std::int32_t cols, std::int32_t rowcap, std::int32_t innercap) {
  product_on_threads(A, B, C, rows, inner, cols, rowcap, innercap,
                     usable_processors(), widest_vector_set());
}

void product_on_threads(const double* A, const double* B, double* C, std::int32_t rows,
                        std::int32_t inner, std::int32_t cols, std::int32_t rowcap,
                        std::int32_t innercap, std::int32_t most_threads,
                        VectorSet kernel) {
  if (rows <= 0 || cols <= 0) return;
  const In a{A, rowcap};
  const In b{B, innercap};
  const Out c{C, rowcap};
  if (inner <= 0) {
    zero_block(c, rows, cols);
    return;
  }
#ifdef SACORR_REFERENCE_PRODUCT
  static_cast<void>(most_threads);
  static_cast<void>(kernel);
  plain_product(a, b, c, rows, inner, cols);
#else
  blocked_product(kernels[kernel], a, b, c, rows, inner, cols, most_threads);
#endif
}

}  // namespace sacorr::stats
