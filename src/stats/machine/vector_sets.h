// The vector instruction sets that the engine's kernels are built for, and the one place that
// chooses among them, internal to the stats module (its tests force each set through it). Every
// kernel gives the same bits in every set: the vectors only decide which sums run side by side.
#pragma once

#include <array>

namespace sacorr::stats {

enum class VectorSet { baseline, avx2, avx512 };
inline constexpr std::array<VectorSet, 3> every_vector_set{VectorSet::baseline, VectorSet::avx2,
                                                           VectorSet::avx512};

// Whether this processor and its system run the set (asked of the processor once, at first use,
// with three questions: the compiler's own check asks some fifteen at every start-up, and each
// costs microseconds on virtual machines); the baseline runs everywhere.
bool runs_here(VectorSet set);

// The widest set that runs here: the one every kernel uses unless a test forces another.
VectorSet widest_vector_set();

// A kernel built for each set, and the one for a set.
template <class Kernel>
struct Kernels {
  Kernel baseline;
  Kernel avx2;
  Kernel avx512;
  const Kernel& operator[](VectorSet set) const {
    switch (set) {
      case VectorSet::avx512:
        return avx512;
      case VectorSet::avx2:
        return avx2;
      case VectorSet::baseline:
        break;
    }
    return baseline;
  }
};

}  // namespace sacorr::stats

// The attributes of a kernel built for AVX2 or AVX-512: the instruction set, and a section of the
// program of its own for each set, so that the machine code beyond the x86-64 baseline can be
// told from the rest without knowing any routine's name. None enables fused multiply-add.
// Elsewhere (WebAssembly) they are plain functions, which no processor is asked to run.
#if defined(__x86_64__)
#define SACORR_AVX2_KERNEL [[gnu::target("avx2"), gnu::section("sacorr_avx2")]]
#define SACORR_AVX512_KERNEL \
  [[gnu::target("avx512f,avx512dq,avx512vl"), gnu::section("sacorr_avx512")]]
#else
#define SACORR_AVX2_KERNEL
#define SACORR_AVX512_KERNEL
#endif
