// Vectors of doubles, the one way the engine's vector kernels write them, internal to the module:
// GCC's vector types of a register's width, the same code built for SSE2 (any x86-64), AVX2 and
// AVX-512. Their operations work lane by lane, each lane an independent sum whose order the
// vector does not change. The one step they lack, the lanes of a comparison as the bits of a
// word, is the set's own instruction, here alone. Elsewhere (WebAssembly) the same kernels are
// built for the same lane types with that step taken lane by lane, which gives the same bits.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sacorr::stats::detail {

// The lanes of one register of `bytes`: doubles, and the 64-bit masks that their comparisons give
// (-1 where a comparison holds, 0 elsewhere).
template <int bytes>
struct VectorLanes {
  typedef double Doubles __attribute__((vector_size(bytes)));
  typedef std::int64_t Masks __attribute__((vector_size(bytes)));
  static constexpr std::ptrdiff_t width = bytes / static_cast<std::ptrdiff_t>(sizeof(double));
};
using SseLanes = VectorLanes<16>;
using Avx2Lanes = VectorLanes<32>;
using Avx512Lanes = VectorLanes<64>;

template <class Vector, class Element>
[[gnu::always_inline]] inline void load(Vector& v, const Element* from) {
  std::memcpy(&v, from, sizeof v);
}
template <class Vector, class Element>
[[gnu::always_inline]] inline void store(Element* to, const Vector& v) {
  std::memcpy(to, &v, sizeof v);
}

// The lanes of `values` at most `bound`, lane l at bit l, taken one lane at a time: the portable
// form of the sets' own comparisons below. `<=` is ordered, so a lane that is not a number is
// never set.
template <class Doubles>
[[gnu::always_inline]] inline unsigned lanes_at_most_one_by_one(Doubles values, double bound) {
  constexpr int width = static_cast<int>(sizeof(Doubles) / sizeof(double));
  unsigned bits = 0;
  for (int lane = 0; lane < width; ++lane) {
    bits |= static_cast<unsigned>(values[lane] <= bound) << lane;
  }
  return bits;
}

#if defined(__x86_64__)
// The lanes of `values` at most `bound`, lane l at bit l, each set in a function of its own set;
// an ordered comparison, so that no lane that is not a number is ever set.
[[gnu::always_inline]] inline unsigned lanes_at_most(SseLanes::Doubles values, double bound) {
  return static_cast<unsigned>(
      _mm_movemask_pd(_mm_cmple_pd(static_cast<__m128d>(values), _mm_set1_pd(bound))));
}
[[gnu::always_inline, gnu::target("avx2")]] inline unsigned lanes_at_most(
    Avx2Lanes::Doubles values, double bound) {
  return static_cast<unsigned>(_mm256_movemask_pd(
      _mm256_cmp_pd(static_cast<__m256d>(values), _mm256_set1_pd(bound), _CMP_LE_OQ)));
}
[[gnu::always_inline, gnu::target("avx512f,avx512dq,avx512vl")]] inline unsigned lanes_at_most(
    Avx512Lanes::Doubles values, double bound) {
  return _mm512_cmp_pd_mask(static_cast<__m512d>(values), _mm512_set1_pd(bound), _CMP_LE_OQ);
}
#else
[[gnu::always_inline]] inline unsigned lanes_at_most(SseLanes::Doubles values, double bound) {
  return lanes_at_most_one_by_one(values, bound);
}
[[gnu::always_inline]] inline unsigned lanes_at_most(Avx2Lanes::Doubles values, double bound) {
  return lanes_at_most_one_by_one(values, bound);
}
[[gnu::always_inline]] inline unsigned lanes_at_most(Avx512Lanes::Doubles values, double bound) {
  return lanes_at_most_one_by_one(values, bound);
}
#endif

// The register tile of a matrix kernel: tile_rows x tile_cols sums, tile_vectors vectors of
// lane_count doubles for each column.
template <int bytes, std::ptrdiff_t vectors, std::ptrdiff_t cols>
struct Tiles {
  using Lanes = typename VectorLanes<bytes>::Doubles;
  static constexpr std::ptrdiff_t lane_count = VectorLanes<bytes>::width;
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

}  // namespace sacorr::stats::detail
