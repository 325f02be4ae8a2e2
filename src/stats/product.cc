// The matrix product, blocked for the cache, vectorised over the rows of C and spread over
// threads by blocks of columns. Each element of C still sums its products in increasing l from
// 0, every product and every sum rounded: the lanes and the threads only decide which elements
// are computed side by side, never the order within one element, so the result is that of the
// plain triple loop to the last bit, whatever the processor or the number of threads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stats/parallel.h"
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

void plain_product(In a, In b, Out c, Index rows, Index inner, Index cols, Index) {
  for (Index i = 0; i < rows; ++i) {
    for (Index j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (Index l = 0; l < inner; ++l) sum = a.column(l)[i] * b.column(j)[l] + sum;
      c.column(j)[i] = sum;
    }
  }
}

#else

// Four doubles side by side: one AVX register, or two SSE2 registers on the baseline.
typedef double Lanes __attribute__((vector_size(32)));
constexpr Index lane_count = 4;

// The register tile: tile_rows x tile_cols sums of C in 12 of the 16 vector registers.
constexpr Index tile_vectors = 2;
constexpr Index tile_rows = tile_vectors * lane_count;
constexpr Index tile_cols = 6;
// The cache block: block_rows x block_depth of A, copied to the thread's stack (192 KiB), stays
// in the L2 cache while every tile of the thread's columns passes over it; 400 units take one
// block of depth.
constexpr Index block_depth = 512;
constexpr Index block_rows = 48;
static_assert(block_rows % tile_rows == 0);

// Waking a thread and moving its share of the operands into its cache cost tens of microseconds
// (more on virtual machines): each thread must get at least this many multiply-adds, some 100
// microseconds of work.
constexpr double work_per_thread = 1 << 21;

void load(Lanes& v, const double* from) { std::memcpy(&v, from, sizeof v); }
void store(double* to, const Lanes& v) { std::memcpy(to, &v, sizeof v); }

// A block of A copied tile by tile of rows into a buffer on the stack, so that each tile's
// values for every l follow one another and nothing is allocated. Rows beyond the matrix are
// copied as zeros and their results are discarded.
struct PackedBlock {
  alignas(64) double values[block_rows * block_depth];
  Index depth;

  void pack(In a, Index row0, Index row1, Index l0, Index l1) {
    depth = l1 - l0;
    double* to = values;
    for (Index i = row0; i < row1; i += tile_rows) {
      const Index rows = std::min(tile_rows, row1 - i);
      for (Index l = l0; l < l1; ++l, to += tile_rows) {
        const double* from = a.column(l) + i;
        if (rows == tile_rows) {
          std::memcpy(to, from, sizeof(double) * tile_rows);
        } else {
          std::copy_n(from, rows, to);
          std::fill(to + rows, to + tile_rows, 0.0);
        }
      }
    }
  }
  // The tile of rows that starts t tiles below the block's first row.
  const double* tile(Index t) const { return values + t * depth * tile_rows; }
};

// Continues the sums of a tile of C with cols columns (leading dimension ldc) over `depth` more
// values of l; fresh sums start at 0. a and b are at the block's first l; b holds the tile's
// columns of B.
template <Index cols>
[[gnu::always_inline]] inline void tile_sums(const double* a, const double* const* b, Index depth,
                                             double* c, Index ldc, bool fresh) {
  Lanes sums[cols][tile_vectors] = {};
  if (!fresh) {
#pragma GCC unroll 16
    for (Index j = 0; j < cols; ++j) {
#pragma GCC unroll 16
      for (Index v = 0; v < tile_vectors; ++v) load(sums[j][v], c + j * ldc + v * lane_count);
    }
  }
  for (Index l = 0; l < depth; ++l, a += tile_rows) {
    Lanes rows_of_a[tile_vectors];
#pragma GCC unroll 16
    for (Index v = 0; v < tile_vectors; ++v) load(rows_of_a[v], a + v * lane_count);
#pragma GCC unroll 16
    for (Index j = 0; j < cols; ++j) {
      const double factor = b[j][l];
#pragma GCC unroll 16
      for (Index v = 0; v < tile_vectors; ++v) sums[j][v] = rows_of_a[v] * factor + sums[j][v];
    }
  }
#pragma GCC unroll 16
  for (Index j = 0; j < cols; ++j) {
#pragma GCC unroll 16
    for (Index v = 0; v < tile_vectors; ++v) store(c + j * ldc + v * lane_count, sums[j][v]);
  }
}

// The last tile of a range of columns, narrower than tile_cols: the kernel of its own width.
template <Index width = tile_cols - 1>
[[gnu::always_inline]] inline void narrow_tile_sums(Index cols, const double* a, const double* const* b,
                                                    Index depth, double* c, Index ldc,
                                                    bool fresh) {
  if constexpr (width > 1) {
    if (cols < width) return narrow_tile_sums<width - 1>(cols, a, b, depth, c, ldc, fresh);
  }
  tile_sums<width>(a, b, depth, c, ldc, fresh);
}

[[gnu::always_inline]] inline void any_tile_sums(Index cols, const double* a, const double* const* b,
                                                 Index depth, double* c, Index ldc, bool fresh) {
  if (cols == tile_cols) {
    tile_sums<tile_cols>(a, b, depth, c, ldc, fresh);
  } else {
    narrow_tile_sums(cols, a, b, depth, c, ldc, fresh);
  }
}

// The tile of C at (row0, col0) of rows x cols elements: a tile of whole rows works in C
// itself, one cut by the last row in a scratch tile copied in and out.
[[gnu::always_inline]] inline void tile_step(const double* a, In b, Out c, Index row0, Index col0,
                                             Index rows, Index cols, Index l0, Index depth) {
  const double* columns[tile_cols];
  for (Index j = 0; j < cols; ++j) columns[j] = b.column(col0 + j) + l0;
  const bool fresh = l0 == 0;
  if (rows == tile_rows) {
    any_tile_sums(cols, a, columns, depth, c.column(col0) + row0, c.ld, fresh);
    return;
  }
  double scratch[tile_cols * tile_rows] = {};
  for (Index j = 0; j < cols && !fresh; ++j) {
    std::copy_n(c.column(col0 + j) + row0, rows, scratch + j * tile_rows);
  }
  any_tile_sums(cols, a, columns, depth, scratch, tile_rows, fresh);
  for (Index j = 0; j < cols; ++j) {
    std::copy_n(scratch + j * tile_rows, rows, c.column(col0 + j) + row0);
  }
}

// Every tile of columns col0 to col1 - 1 over rows row0 to row1 - 1 and depths l0 to l1 - 1.
// Built for the baseline and for AVX2, chosen at load time by the processor; neither enables
// fused multiply-add.
[[gnu::target_clones("avx2", "default")]] void block_step(In a, In b, Out c, Index row0,
                                                          Index row1, Index col0, Index col1,
                                                          Index l0, Index l1) {
  PackedBlock packed;
  packed.pack(a, row0, row1, l0, l1);
  for (Index j = col0; j < col1; j += tile_cols) {
    const Index cols = std::min(tile_cols, col1 - j);
    for (Index i = row0; i < row1; i += tile_rows) {
      const Index rows = std::min(tile_rows, row1 - i);
      tile_step(packed.tile((i - row0) / tile_rows), b, c, i, j, rows, cols, l0, l1 - l0);
    }
  }
}

// Columns col0 to col1 - 1 of C, block by block of l and of rows.
void column_range(In a, In b, Out c, Index rows, Index inner, Index col0, Index col1) {
  // Blocks of equal height, so that no block passes over B for a few rows only.
  const Index blocks = (rows + block_rows - 1) / block_rows;
  const Index height = ((rows + blocks - 1) / blocks + tile_rows - 1) / tile_rows * tile_rows;
  for (Index l0 = 0; l0 < inner; l0 += block_depth) {
    const Index l1 = std::min(inner, l0 + block_depth);
    for (Index row0 = 0; row0 < rows; row0 += height) {
      const Index row1 = std::min(rows, row0 + height);
      block_step(a, b, c, row0, row1, col0, col1, l0, l1);
    }
  }
}

Index thread_count(Index rows, Index inner, Index cols, Index most) {
  const double work =
      static_cast<double>(rows) * static_cast<double>(inner) * static_cast<double>(cols);
  const auto by_work = static_cast<Index>(work / work_per_thread);
  const Index by_columns = (cols + tile_cols - 1) / tile_cols;
  return std::max<Index>(1, std::min({most, by_work, by_columns}));
}

// Threads take contiguous ranges of whole tiles of columns; each reads all of A.
void blocked_product(In a, In b, Out c, Index rows, Index inner, Index cols, Index most_threads) {
  const Index threads = thread_count(rows, inner, cols, most_threads);
  if (threads == 1) {
    column_range(a, b, c, rows, inner, 0, cols);
    return;
  }
  const Index tiles = (cols + tile_cols - 1) / tile_cols;
  const auto range_start = [&](Index t) { return std::min(cols, tiles * t / threads * tile_cols); };
  detail::parallel_blocks(threads, static_cast<int>(threads), [&](Index t) {
    column_range(a, b, c, rows, inner, range_start(t), range_start(t + 1));
  });
}

#endif

// Asking the system takes microseconds; the answer does not change during a run.
std::int32_t processor_count() {
  static const std::int32_t processors = detail::usable_processors();
  return processors;
}

}  // namespace

void product(const double* A, const double* B, double* C, std::int32_t rows, std::int32_t inner,
             std::int32_t cols, std::int32_t rowcap, std::int32_t innercap, std::int32_t colcap) {
  product_on_threads(A, B, C, rows, inner, cols, rowcap, innercap, colcap, processor_count());
}

void product_on_threads(const double* A, const double* B, double* C, std::int32_t rows,
                        std::int32_t inner, std::int32_t cols, std::int32_t rowcap,
                        std::int32_t innercap, std::int32_t, std::int32_t most_threads) {
  if (rows <= 0 || cols <= 0) return;
  const In a{A, rowcap};
  const In b{B, innercap};
  const Out c{C, rowcap};
  if (inner <= 0) {
    zero_block(c, rows, cols);
    return;
  }
#ifdef SACORR_REFERENCE_PRODUCT
  plain_product(a, b, c, rows, inner, cols, most_threads);
#else
  blocked_product(a, b, c, rows, inner, cols, most_threads);
#endif
}

}  // namespace sacorr::stats
