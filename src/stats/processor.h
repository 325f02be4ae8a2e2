// The vector instruction sets that this processor and its system run, internal to the stats
// module: asked of the processor once, at first use, with three questions. (The compiler's own
// check asks some fifteen at every start-up, and each costs microseconds on virtual machines.)
#pragma once

namespace sacorr::stats::detail {

struct VectorSets {
  bool avx2 = false;
  // AVX-512 F, DQ and VL together.
  bool avx512 = false;
};

const VectorSets& vector_sets();

}  // namespace sacorr::stats::detail
