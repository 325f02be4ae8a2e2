// Steps that the matrix products' route and the pair passes share, internal to the stats module,
// so that both routes give the same classes and the same moments to the last bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stats/machine/vector_sets.h"
#include "stats/stats.h"

namespace sacorr::stats {

// pair_distances and classify_pairs with the kernels of the given set, which must run here; the
// results do not depend on it.
double pair_distances(Column x, Column y, std::span<double> distances, VectorSet set);
void classify_pairs(std::span<const double> distances, std::span<const double> upper,
                    std::span<std::int32_t> classes, VectorSet set);
// pair_passes with the kernels of the given set, which must run here.
Correlograms pair_passes(const Units& units, const Request& request, int threads, VectorSet set);

namespace detail {

// The squared distance of two units as pair_distances forms it before the root: the x term
// added to 0 first, then the y term.
inline double squared_distance(double xi, double yi, double xj, double yj) {
  const double dx = xi - xj;
  const double dy = yi - yj;
  const double s = 0.0 + dx * dx;
  return s + dy * dy;
}

// The mean and the variance (divisor n, from the raw sums, not from the deviations) of the
// values, unit by unit, as moran_correlogram forms them.
struct Moments {
  double mean;
  double variance;
};
Moments moments(Column values);

// The class limits of a scheme of equal widths or of limits given, offset: equal widths up to
// `largest` (which only they use, and not with a maximum distance), or the given limits.
std::vector<double> scheme_limits(const ClassScheme& scheme, double largest);

// Whether the limits of a scheme need the largest distance between two units.
bool needs_largest_distance(const ClassScheme& scheme);

// The first `count` values given, one per class, as the results hold them: a class beyond those
// given has not-a-number, as a value never read.
std::vector<double> given_coefficients(std::span<const double> given, std::size_t count);

}  // namespace detail

}  // namespace sacorr::stats
