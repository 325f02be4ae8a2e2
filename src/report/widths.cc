// The places of the text results' fields.
#include "report/widths.h"

namespace sacorr::report::detail {

namespace {

void widen(int& width, double value) { width = textio::fitting_width(value, width, decimals); }

}  // namespace

Widths class_widths(const Results& results, std::size_t moran_columns) {
  Widths w;
  w.moran.assign(moran_columns, 10);
  for (std::size_t at = 0; at < results.card.size(); ++at) {
    w.card = textio::fitting_width(results.card[at], w.card);
    widen(w.upper, results.upper[at]);
    for (std::size_t v = 0; v < results.correlograms.size(); ++v) {
      // A single column is widened by every variable in turn through entry 0; otherwise variable v
      // widens entry v, so `moran_columns` must be 1 or at least the number of correlograms.
      widen(w.moran[moran_columns == 1 ? 0 : v], results.correlograms[v][at]);
    }
  }
  return w;
}

// Each call starts from the widths already in `w`, so coefficients sharing columns go through it
// before any row is written.
void widen_for(Widths& w, const Coefficient& c) {
  widen(w.r, c.value);
  widen(w.df, c.df);
  widen(w.f, c.f);
  widen(w.prob, c.prob);
}

}  // namespace sacorr::report::detail
