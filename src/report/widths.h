// The places of each field of the text results, internal to the report: the dialogue's, or more
// where a value needs them, so that no field is ever asterisks. The results of a run of two
// variables and those of more share them.
#pragma once

#include <cstddef>
#include <vector>

#include "report/report.h"

namespace sacorr::report::detail {

// Five decimals in every number field.
inline constexpr int decimals = 5;

struct Widths {
  int card = 10;
  int upper = 10;
  // One width per column of Moran's I.
  std::vector<int> moran;
  int r = 8;
  int df = 10;
  int f = 10;
  int prob = 8;
};

// The widths of the classes' fields: card, upper limit, and Moran's I in `moran_columns`
// columns: one per variable, or one for them all.
Widths class_widths(const Results& results, std::size_t moran_columns);
// Widened for a coefficient's line or row: r, df, F and Prob.
void widen_for(Widths& widths, const Coefficient& c);

}  // namespace sacorr::report::detail
