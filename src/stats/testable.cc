// Whether a run's data can give a test at all.
#include <algorithm>
#include <cmath>
#include <optional>

#include "stats/stats.h"

namespace sacorr::stats {

namespace {

bool constant(Column values) {
  return std::all_of(values.begin(), values.end(), [&](double v) { return v == values[0]; });
}

// Every unit at one place: the same coordinates, or on the sphere no distance from the first.
bool one_place(const Units& units) {
  if (units.distance == DistanceKind::planar) return constant(units.x) && constant(units.y);
  for (std::size_t i = 1; i < units.x.size(); ++i) {
    if (great_circle_distance(units.x[0], units.y[0], units.x[i], units.y[i]) != 0.0) return false;
  }
  return true;
}

// The first unit, from 0, whose coordinate lies outside [-largest, largest].
std::optional<std::size_t> first_outside(Column values, double largest) {
  const auto outside = std::find_if(values.begin(), values.end(),
                                    [&](double v) { return !(std::abs(v) <= largest); });
  if (outside == values.end()) return std::nullopt;
  return static_cast<std::size_t>(outside - values.begin());
}

// A longitude or latitude out of bounds: the one of the first unit that has one, the longitude
// first.
std::optional<Untestable> no_place_on_earth(const Units& units) {
  const std::optional<std::size_t> longitude = first_outside(units.x, largest_longitude);
  const std::optional<std::size_t> latitude = first_outside(units.y, largest_latitude);
  if (!longitude && !latitude) return std::nullopt;
  if (longitude && (!latitude || *longitude <= *latitude)) {
    return Untestable{Untestable::Reason::longitude_outside, 0, *longitude};
  }
  return Untestable{Untestable::Reason::latitude_outside, 0, *latitude};
}

}  // namespace

std::optional<Untestable> check_testable(const Units& units) {
  if (units.x.size() > static_cast<std::size_t>(unit_limit)) {
    return Untestable{Untestable::Reason::too_many_units};
  }
  if (units.count() < minimum_units) return Untestable{Untestable::Reason::too_few_units};
  if (units.distance == DistanceKind::great_circle) {
    if (const std::optional<Untestable> outside = no_place_on_earth(units)) return outside;
  }
  for (std::size_t v = 0; v < units.variables.size(); ++v) {
    if (constant(units.variables[v])) return Untestable{Untestable::Reason::constant_variable, v};
  }
  if (one_place(units)) return Untestable{Untestable::Reason::one_place};
  return std::nullopt;
}

}  // namespace sacorr::stats
