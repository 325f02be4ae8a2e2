// The stripes of column tiles of the pair passes' counting pass, internal to the stats module.
//
// A thread keeps the counts of the column units that its bands meet only for one stripe of
// column tiles at a time, at most stripe_count_bytes of them (one tile at least); the counts of
// every unit are kept once. So the memory of the pass grows with the units, not with the
// threads: each thread adds a stripe's counts and a band's scratch, some megabytes.
#pragma once

#include <cstddef>

#include "stats/machine/vector_sets.h"
#include "stats/stats.h"

namespace sacorr::stats::detail {

inline constexpr std::size_t stripe_count_bytes = std::size_t{8} << 20;

// pair_passes with stripes of at most `stripe_bytes` of counts: tests take narrow ones, which
// must give the same results to the last bit.
Correlograms pair_passes_in_stripes(const Units& units, const Request& request, int threads,
                                    VectorSet set, std::size_t stripe_bytes);

}  // namespace sacorr::stats::detail
