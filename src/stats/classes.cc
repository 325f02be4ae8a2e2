// Distances between the units and their distance classes.
#include <cmath>

#include "stats/stats.h"
#include "stats/steps.h"
#include "stats/tables.h"

namespace sacorr::stats {

namespace {

using detail::at;

// Constants held in single precision, as the rules define them, and used as doubles, so that
// the class count and the limits match the rules' results to the last bit.
constexpr double sturges_factor = static_cast<double>(3.3f);
constexpr double limit_offset = static_cast<double>(1.0e-10f);

// Fills d with the distance of every pair and returns the largest one.
double pair_distances(std::int32_t n, std::int32_t nmax, const double* data, double* d) {
  double largest = 0.0;
  detail::for_each_pair(n, [&](std::int32_t i, std::int32_t j, std::int32_t p) {
    d[at(p)] = std::sqrt(detail::squared_distance(data[at(i, 1, nmax)], data[at(i, 2, nmax)],
                                                  data[at(j, 1, nmax)], data[at(j, 2, nmax)]));
    if (d[at(p)] > largest) largest = d[at(p)];
  });
  return largest;
}

// Limits by repeated addition of the width, not k * width: they keep each addition's rounding.
void equal_width_limits(double largest, std::int32_t nclass, double* upper) {
  const double width = largest / static_cast<double>(nclass);
  double limit = 0.0;
  for (std::int32_t k = 1; k <= nclass; ++k) {
    limit = limit + width;
    upper[at(k)] = limit;
  }
}

// The offset lets a distance that the rounding of the limits missed by a hair into its class.
void offset_limits(std::int32_t nclass, double* upper) {
  for (std::int32_t k = 1; k <= nclass; ++k) upper[at(k)] = upper[at(k)] + limit_offset;
}

// The first class whose limit the distance does not exceed, 0 for none; the limits need not
// increase.
std::int32_t first_class_within(double distance, std::int32_t nclass, const double* upper) {
  for (std::int32_t k = 1; k <= nclass; ++k) {
    if (distance <= upper[at(k)]) return k;
  }
  return 0;
}

}  // namespace

void detail::class_limits(double largest, std::int32_t nclass, bool given, double* upper) {
  if (!given) equal_width_limits(largest, nclass, upper);
  offset_limits(nclass, upper);
}

std::int32_t class_count(std::int64_t npair) {
  // Without a pair the logarithm has no value: no classes, and every loop over them stays empty.
  if (npair < 1) return 0;
  const double pairs = static_cast<double>(static_cast<float>(npair));
  // The logarithm rounded once to single precision: taken in double, since the platform's
  // single-precision logarithm is not always correctly rounded.
  const double lg = static_cast<double>(static_cast<float>(std::log10(pairs)));
  return static_cast<std::int32_t>(lg * sturges_factor + 1.5);
}

void euclidd(std::int32_t n, std::int32_t nmax, const double* data, double* d, std::int32_t,
             std::int32_t nclass, std::int32_t, double* upper, std::int32_t npair,
             std::int32_t* dclass, std::int32_t haslimits) {
  const double largest = pair_distances(n, nmax, data, d);
  detail::class_limits(largest, nclass, haslimits == 1, upper);
  for (std::int32_t p = 1; p <= npair; ++p) {
    dclass[at(p)] = first_class_within(d[at(p)], nclass, upper);
  }
}

}  // namespace sacorr::stats
