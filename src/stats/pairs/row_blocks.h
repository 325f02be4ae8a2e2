// The blocks of rows that the passes over the pairs hand to their threads, internal to the stats
// module: one size for every pass, so that a pass's progress counts the same pairs to a block
// whatever the pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace sacorr::stats::detail {

// The rows (units, from 0) of a block: the pairs of a row are those with every later unit.
inline constexpr std::ptrdiff_t block_rows = 64;

// The blocks of rows of n units, and the end of block b's rows.
inline std::ptrdiff_t block_count(std::ptrdiff_t n) { return (n + block_rows - 1) / block_rows; }
inline std::ptrdiff_t block_end(std::ptrdiff_t b, std::ptrdiff_t n) {
  return std::min(n, (b + 1) * block_rows);
}

// Told that one block of rows of a pass over the pairs is done, on the thread that did it.
using BlockDone = std::function<void()>;

}  // namespace sacorr::stats::detail
