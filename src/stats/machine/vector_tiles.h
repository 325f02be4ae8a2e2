// Vectors of doubles for the matrix kernels, internal to the module: the same code built for
// SSE2 (any x86-64), AVX2 and AVX-512, each lane an independent sum whose order the vector does
// not change.
#pragma once

#include <cstddef>
#include <cstring>

namespace sacorr::stats::detail {

// The register tile of a kernel: tile_rows x tile_cols sums, tile_vectors vectors of lane_count
// doubles for each column.
template <int bytes, std::ptrdiff_t vectors, std::ptrdiff_t cols>
struct Tiles {
  typedef double Lanes __attribute__((vector_size(bytes)));
  static constexpr std::ptrdiff_t lane_count = bytes / static_cast<std::ptrdiff_t>(sizeof(double));
  static constexpr std::ptrdiff_t tile_vectors = vectors;
  static constexpr std::ptrdiff_t tile_rows = vectors * lane_count;
  static constexpr std::ptrdiff_t tile_cols = cols;
};
// Two doubles side by side, one SSE2 register: 12 sums in 12 of the 16 vector registers.
using SseTile = Tiles<16, 2, 6>;
// Four doubles side by side, one AVX register: 12 sums in 12 of the 16 vector registers.
using Avx2Tile = Tiles<32, 2, 6>;
// Eight doubles side by side, one AVX-512 register: 24 sums in 24 of the 32 vector registers.
using Avx512Tile = Tiles<64, 2, 12>;

template <class Lanes>
[[gnu::always_inline]] inline void load(Lanes& v, const double* from) {
  std::memcpy(&v, from, sizeof v);
}
template <class Lanes>
[[gnu::always_inline]] inline void store(double* to, const Lanes& v) {
  std::memcpy(to, &v, sizeof v);
}

}  // namespace sacorr::stats::detail
