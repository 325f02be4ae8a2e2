// The choice of the route that gives a run's correlograms and corrected df.
#include "stats/stats.h"

namespace sacorr::stats {

Correlograms correlograms_and_df(const Units& units, const Request& request, RouteTables& tables) {
  if (tables.route() == Route::matrix_products) {
    return product_route(units, request, tables);
  }
  return pair_passes(units, request, tables.threads());
}

}  // namespace sacorr::stats
