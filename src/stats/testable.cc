// Whether a run's data can give a test at all.
#include <algorithm>

#include "stats/stats.h"

namespace sacorr::stats {

namespace {

bool constant(Column values) {
  return std::all_of(values.begin(), values.end(), [&](double v) { return v == values[0]; });
}

bool one_place(const Units& units) { return constant(units.x) && constant(units.y); }

}  // namespace

std::optional<Untestable> check_testable(const Units& units) {
  if (units.count() < minimum_units) return Untestable{Untestable::Reason::too_few_units};
  for (std::size_t v = 0; v < units.variables.size(); ++v) {
    if (constant(units.variables[v])) return Untestable{Untestable::Reason::constant_variable, v};
  }
  if (one_place(units)) return Untestable{Untestable::Reason::one_place};
  return std::nullopt;
}

}  // namespace sacorr::stats
