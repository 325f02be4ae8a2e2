// Distances between the units and their distance classes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "stats/machine/vector_sets.h"
#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {

namespace {

// Constants held in single precision and used as doubles, so that the class count and the
// limits step exactly where single-precision arithmetic puts them.
constexpr double sturges_factor = static_cast<double>(3.3f);
constexpr double limit_offset = static_cast<double>(1.0e-10f);

// The great-circle distance of every pair into `distances`, in pair order; returns the largest.
double great_circle_pair_distances(const Units& units, std::span<double> distances) {
  const std::size_t n = units.x.size();
  double largest = 0.0;
  std::size_t p = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j, ++p) {
      distances[p] = great_circle_distance(units.x[i], units.y[i], units.x[j], units.y[j]);
      if (distances[p] > largest) largest = distances[p];
    }
  }
  return largest;
}

// Fills d with the distance of every pair and returns the largest one. The pairs of unit i with
// the units after it are one stretch of d, their roots taken side by side in vector registers.
[[gnu::always_inline]] inline double distances_of_pairs(std::int32_t n, const double* x,
                                                        const double* y, double* d) {
  double largest = 0.0;
  double* row = d;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t later = n - 1 - i;
    for (std::int32_t k = 0; k < later; ++k) {
      const std::int32_t j = i + 1 + k;
      row[k] = std::sqrt(detail::squared_distance(x[i], y[i], x[j], y[j]));
    }
    for (std::int32_t k = 0; k < later; ++k) {
      if (row[k] > largest) largest = row[k];
    }
    row += later;
  }
  return largest;
}

// The class of every pair: the classes are tried from the last to the first, each one taking
// the pairs within its limit, so that the first that takes a pair is the one it keeps; the pairs
// go by stretches that stay in the first-level cache, side by side in vector registers.
[[gnu::always_inline]] inline void classes_of_pairs(std::int64_t npair, const double* d,
                                                    std::int32_t nclass, const double* upper,
                                                    std::int32_t* pair_classes) {
  constexpr std::int64_t stretch = 1024;
  for (std::int64_t p0 = 0; p0 < npair; p0 += stretch) {
    const auto count = static_cast<std::int32_t>(std::min(stretch, npair - p0));
    std::int32_t* classes = pair_classes + p0;
    const double* distances = d + p0;
    for (std::int32_t p = 0; p < count; ++p) classes[p] = 0;
    for (std::int32_t k = nclass; k >= 1; --k) {
      const double limit = upper[k - 1];
      for (std::int32_t p = 0; p < count; ++p) {
        classes[p] = distances[p] <= limit ? k : classes[p];
      }
    }
  }
}

// Both steps built for each instruction set; the vectors change no result.
struct ClassSteps {
  double (*distances)(std::int32_t, const double*, const double*, double*);
  void (*classes)(std::int64_t, const double*, std::int32_t, const double*, std::int32_t*);
};

double baseline_distances(std::int32_t n, const double* x, const double* y, double* d) {
  return distances_of_pairs(n, x, y, d);
}
void baseline_classes(std::int64_t npair, const double* d, std::int32_t nclass,
                      const double* upper, std::int32_t* pair_classes) {
  classes_of_pairs(npair, d, nclass, upper, pair_classes);
}

SACORR_AVX2_KERNEL double avx2_distances(std::int32_t n, const double* x, const double* y,
                                         double* d) {
  return distances_of_pairs(n, x, y, d);
}
SACORR_AVX2_KERNEL void avx2_classes(std::int64_t npair, const double* d, std::int32_t nclass,
                                     const double* upper, std::int32_t* pair_classes) {
  classes_of_pairs(npair, d, nclass, upper, pair_classes);
}

SACORR_AVX512_KERNEL double avx512_distances(std::int32_t n, const double* x, const double* y,
                                             double* d) {
  return distances_of_pairs(n, x, y, d);
}
SACORR_AVX512_KERNEL void avx512_classes(std::int64_t npair, const double* d,
                                         std::int32_t nclass, const double* upper,
                                         std::int32_t* pair_classes) {
  classes_of_pairs(npair, d, nclass, upper, pair_classes);
}

constexpr Kernels<ClassSteps> class_steps{{baseline_distances, baseline_classes},
                                          {avx2_distances, avx2_classes},
                                          {avx512_distances, avx512_classes}};

}  // namespace

std::int32_t sturges_class_count(std::int64_t pairs) {
  // Without a pair the logarithm has no value: no classes, and every loop over them stays empty.
  if (pairs < 1) return 0;
  const double count = static_cast<double>(static_cast<float>(pairs));
  // The logarithm rounded once to single precision: taken in double, since the platform's
  // single-precision logarithm is not always correctly rounded.
  const double lg = static_cast<double>(static_cast<float>(std::log10(count)));
  return static_cast<std::int32_t>(lg * sturges_factor + 1.5);
}

std::int32_t class_count(const ClassScheme& scheme) {
  struct Count {
    std::int32_t operator()(const EqualWidthClasses& s) const { return s.count; }
    std::int32_t operator()(const ClassLimits& s) const {
      return static_cast<std::int32_t>(s.upper.size());
    }
    std::int32_t operator()(const GivenPairClasses& s) const { return s.count; }
    std::int32_t operator()(const EqualFrequencyClasses& s) const { return s.count; }
  };
  return std::visit(Count{}, scheme);
}

double pair_distances(Column x, Column y, std::span<double> distances, VectorSet set) {
  return class_steps[set].distances(static_cast<std::int32_t>(x.size()), x.data(), y.data(),
                                    distances.data());
}

double pair_distances(Column x, Column y, std::span<double> distances) {
  return pair_distances(x, y, distances, widest_vector_set());
}

double pair_distances(const Units& units, std::span<double> distances) {
  if (units.distance == DistanceKind::great_circle) {
    return great_circle_pair_distances(units, distances);
  }
  return pair_distances(units.x, units.y, distances);
}

std::vector<double> equal_width_limits(double largest, std::int32_t count) {
  std::vector<double> upper(static_cast<std::size_t>(std::max(count, 0)));
  const double width = largest / static_cast<double>(count);
  double limit = 0.0;
  for (double& u : upper) {
    limit = limit + width;
    u = limit + limit_offset;
  }
  return upper;
}

std::vector<double> offset_limits(std::span<const double> upper) {
  std::vector<double> offset(upper.size());
  for (std::size_t k = 0; k < upper.size(); ++k) offset[k] = upper[k] + limit_offset;
  return offset;
}

namespace {

// Equal widths up to a maximum distance: the limits below the last one as equal_width_limits
// gives them for that distance, the last the distance itself, without the offset, so that the
// pairs beyond it, and only they, are in no class.
std::vector<double> equal_widths_to(double max_distance, std::int32_t count) {
  std::vector<double> upper = equal_width_limits(max_distance, count);
  if (!upper.empty()) upper.back() = max_distance;
  return upper;
}

}  // namespace

std::vector<double> detail::scheme_limits(const ClassScheme& scheme, double largest) {
  if (const auto* limits = std::get_if<ClassLimits>(&scheme)) return offset_limits(limits->upper);
  const auto& widths = std::get<EqualWidthClasses>(scheme);
  if (widths.max_distance) return equal_widths_to(*widths.max_distance, widths.count);
  return equal_width_limits(largest, widths.count);
}

bool detail::needs_largest_distance(const ClassScheme& scheme) {
  const auto* widths = std::get_if<EqualWidthClasses>(&scheme);
  return widths != nullptr && !widths->max_distance;
}

std::vector<double> detail::given_coefficients(std::span<const double> given, std::size_t count) {
  std::vector<double> values(count, std::numeric_limits<double>::quiet_NaN());
  std::copy_n(given.begin(), std::min(given.size(), count), values.begin());
  return values;
}

void classify_pairs(std::span<const double> distances, std::span<const double> upper,
                    std::span<std::int32_t> classes, VectorSet set) {
  class_steps[set].classes(static_cast<std::int64_t>(distances.size()), distances.data(),
                           static_cast<std::int32_t>(upper.size()), upper.data(), classes.data());
}

void classify_pairs(std::span<const double> distances, std::span<const double> upper,
                    std::span<std::int32_t> classes) {
  classify_pairs(distances, upper, classes, widest_vector_set());
}

}  // namespace sacorr::stats
