// Addressing of the caller's tables inside the stats routines: column-major storage with the
// capacity as leading dimension, indices 1-based as in the tables' meaning.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sacorr::stats::detail {

// Offset of entry i of a vector.
constexpr std::ptrdiff_t at(std::int32_t i) { return static_cast<std::ptrdiff_t>(i) - 1; }

// Offset of entry (row, col) of a table whose leading dimension is ld.
constexpr std::ptrdiff_t at(std::int32_t row, std::int32_t col, std::int32_t ld) {
  return at(row) + at(col) * static_cast<std::ptrdiff_t>(ld);
}

// Calls visit(i, j, p) for every pair i < j of units 1 to n in pair order, p counting from 1.
template <class Visit>
void for_each_pair(std::int32_t n, Visit visit) {
  std::int32_t p = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t j = i + 1; j <= n; ++j) visit(i, j, ++p);
  }
}

}  // namespace sacorr::stats::detail
