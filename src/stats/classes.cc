// Distances between the units and their distance classes.
#include <algorithm>
#include <cmath>

#include "stats/processor.h"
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

// Fills d with the distance of every pair and returns the largest one. The pairs of unit i with
// the units after it are one stretch of d, their roots taken side by side in vector registers.
[[gnu::always_inline]] inline double pair_distances(std::int32_t n, std::int32_t nmax,
                                                    const double* data, double* d) {
  const double* x = data + at(1, 1, nmax);
  const double* y = data + at(1, 2, nmax);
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

// The class of every pair: the first class whose limit its distance does not exceed, 0 for none;
// the limits need not increase. The classes are tried from the last to the first, each one
// taking the pairs within its limit, so that the first that takes a pair is the one it keeps;
// the pairs go by stretches that stay in the first-level cache, side by side in vector
// registers.
[[gnu::always_inline]] inline void pair_classes(std::int32_t npair, const double* d,
                                                std::int32_t nclass, const double* upper,
                                                std::int32_t* dclass) {
  constexpr std::int32_t stretch = 1024;
  for (std::int32_t p0 = 0; p0 < npair; p0 += stretch) {
    const std::int32_t count = std::min(stretch, npair - p0);
    std::int32_t* classes = dclass + p0;
    const double* distances = d + p0;
    for (std::int32_t p = 0; p < count; ++p) classes[p] = 0;
    for (std::int32_t k = nclass; k >= 1; --k) {
      const double limit = upper[at(k)];
      for (std::int32_t p = 0; p < count; ++p) {
        classes[p] = distances[p] <= limit ? k : classes[p];
      }
    }
  }
}

// Both steps built for the x86-64 baseline, for AVX2 and for AVX-512, the widest that runs here
// chosen at first use; the vectors change no result.
struct ClassSteps {
  double (*distances)(std::int32_t, std::int32_t, const double*, double*);
  void (*classes)(std::int32_t, const double*, std::int32_t, const double*, std::int32_t*);
};

double baseline_pair_distances(std::int32_t n, std::int32_t nmax, const double* data,
                               double* d) {
  return pair_distances(n, nmax, data, d);
}
void baseline_pair_classes(std::int32_t npair, const double* d, std::int32_t nclass,
                           const double* upper, std::int32_t* dclass) {
  pair_classes(npair, d, nclass, upper, dclass);
}

[[gnu::target("avx2")]] double avx2_pair_distances(std::int32_t n, std::int32_t nmax,
                                                   const double* data, double* d) {
  return pair_distances(n, nmax, data, d);
}
[[gnu::target("avx2")]] void avx2_pair_classes(std::int32_t npair, const double* d,
                                               std::int32_t nclass, const double* upper,
                                               std::int32_t* dclass) {
  pair_classes(npair, d, nclass, upper, dclass);
}

[[gnu::target("avx512f,avx512dq,avx512vl")]] double avx512_pair_distances(std::int32_t n,
                                                                          std::int32_t nmax,
                                                                          const double* data,
                                                                          double* d) {
  return pair_distances(n, nmax, data, d);
}
[[gnu::target("avx512f,avx512dq,avx512vl")]] void avx512_pair_classes(std::int32_t npair,
                                                                      const double* d,
                                                                      std::int32_t nclass,
                                                                      const double* upper,
                                                                      std::int32_t* dclass) {
  pair_classes(npair, d, nclass, upper, dclass);
}

const ClassSteps& class_steps() {
  static const ClassSteps steps = [] {
    if (detail::vector_sets().avx512) return ClassSteps{avx512_pair_distances, avx512_pair_classes};
    if (detail::vector_sets().avx2) return ClassSteps{avx2_pair_distances, avx2_pair_classes};
    return ClassSteps{baseline_pair_distances, baseline_pair_classes};
  }();
  return steps;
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
  const ClassSteps& steps = class_steps();
  const double largest = steps.distances(n, nmax, data, d);
  detail::class_limits(largest, nclass, haslimits == 1, upper);
  steps.classes(npair, d, nclass, upper, dclass);
}

}  // namespace sacorr::stats
