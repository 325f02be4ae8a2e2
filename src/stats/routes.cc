// The product route as one step of a run.
#include <chrono>
#include <vector>

#include "stats/centered.h"
#include "stats/parallel.h"
#include "stats/stats.h"

namespace sacorr::stats {

double product_route(const Units& units, const Given& given, const ProductTables& tables,
                     const Correlograms& out) {
  const std::int32_t n = units.n;
  const auto npmax = static_cast<std::int32_t>(tables.npmax);
  const std::int32_t npair = (n - 1) * n / 2;
  // The products' threads, started while the units were read, are woken now and watch while
  // the distances and the correlograms are computed, so that the products find them awake; they
  // go back to sleep once the products are done.
  const bool threads = detail::centered_blocks(n, tables.nmax).threads() > 1;
  if (threads) detail::keep_threads_awake(std::chrono::milliseconds(2));
  if (!given.classes) {
    euclidd(n, units.ld, units.data, tables.d, npmax, out.nclass, out.moran_ld, out.upper, npair,
            tables.dclass, given.limits ? 1 : 0);
  }
  if (!given.moran) {
    for (std::int32_t ivar = 1; ivar <= 2; ++ivar) {
      const double* values = units.column(2 + ivar);
      for (std::int32_t i = 0; i < n; ++i) tables.work[i] = values[i];
      imoran(n, tables.nmax, tables.work, ivar, npmax, out.nclass, out.moran_ld, tables.dclass,
             out.moran);
    }
  }
  std::vector<std::int32_t> card(static_cast<std::size_t>(out.nclass > 0 ? out.nclass : 0));
  double df = 0.0;
  dutttest(n, tables.nmax, tables.dclass, npmax, out.nclass, out.moran_ld, card.data(), out.moran,
           df, tables.a, tables.cor1, tables.cor2, tables.temp1, tables.temp2);
  if (threads) detail::keep_threads_awake(std::chrono::microseconds(0));
  for (std::size_t k = 0; k < card.size(); ++k) out.card[k] = card[k];
  return df;
}

}  // namespace sacorr::stats
