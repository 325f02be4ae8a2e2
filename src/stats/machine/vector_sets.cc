// What the processor and its system run, asked once; off x86-64 (WebAssembly) only the
// baseline's kernels, built there for the same lanes, run.
#include "stats/machine/vector_sets.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstdint>

namespace sacorr::stats {

namespace {

// AVX2 and AVX-512 (F, DQ and VL together), each only where the system keeps its registers.
struct Found {
  bool avx2 = false;
  bool avx512 = false;
};

#if defined(__x86_64__)

constexpr unsigned bit(unsigned n) { return 1u << n; }

// The register states that the system saves and restores: a vector set runs only where the
// system keeps its registers.
[[gnu::target("xsave")]] std::uint64_t saved_states() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

Found asked() {
  Found sets;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return sets;
  const bool os_saves = (ecx & bit(27)) != 0;
  const bool avx = (ecx & bit(28)) != 0;
  if (!os_saves || !avx) return sets;
  const std::uint64_t states = saved_states();
  // SSE and AVX registers; then the AVX-512 mask and upper registers.
  const bool avx_states = (states & 0x6) == 0x6;
  const bool avx512_states = (states & 0xe6) == 0xe6;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return sets;
  sets.avx2 = avx_states && (ebx & bit(5)) != 0;
  const unsigned f_dq_vl = bit(16) | bit(17) | bit(31);
  sets.avx512 = sets.avx2 && avx512_states && (ebx & f_dq_vl) == f_dq_vl;
  return sets;
}
#else
Found asked() { return {}; }
#endif

const Found& found() {
  static const Found sets = asked();
  return sets;
}

}  // namespace

bool runs_here(VectorSet set) {
  switch (set) {
    case VectorSet::avx512:
      return found().avx512;
    case VectorSet::avx2:
      return found().avx2;
    case VectorSet::baseline:
      break;
  }
  return true;
}

VectorSet widest_vector_set() {
  static const VectorSet widest = runs_here(VectorSet::avx512) ? VectorSet::avx512
                                  : runs_here(VectorSet::avx2) ? VectorSet::avx2
                                                               : VectorSet::baseline;
  return widest;
}

}  // namespace sacorr::stats
