// The whole effective-sample-size computation on data shaped like a real run, against the same
// steps done with the triple loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <span>
#include <vector>

#include "reference.h"
#include "stats/stats.h"

namespace sacorr::bench {
namespace {

// Builds a seeded data set for each size, times the library's corrected degrees of freedom on it,
// then runs the same steps through plain triple-loop products and requires the two doubles to
// agree in every bit. The set-up runs once, outside the timing: distances give classes, and
// classes give the correlograms that both computations read. The reference overwrites its work
// matrices, so it refills them on every call.
constexpr std::int32_t nmax = 400;
// Stride between the two correlograms in moran. nclass must not exceed it, or the second span
// would run past the end.
constexpr std::int32_t ncmax = 17;

// n units in a 100 x 100 square with two variables that share a smooth trend, their classes
// and correlograms computed as a run does, the route's tables, and the five work matrices of the
// triple-loop computation.
struct Run {
  // n and nclass stay declared first: members are initialised in declaration order, and the sizes
  // below are computed from these two.
  std::int32_t n;
  std::int32_t nclass;
  std::vector<double> data;
  // One class per pair i < j, in the order (0,1), (0,2), ..., (1,2), ...; classes count from 1,
  // and 0 marks a pair that is in none.
  std::vector<std::int32_t> dclass;
  std::vector<double> moran = std::vector<double>(ncmax * 2);
  std::vector<std::int64_t> card;
  stats::RouteTables tables;
  std::vector<double> a, cor1, cor2, temp1, temp2;

  explicit Run(std::int32_t units)
      : n(units), nclass(stats::sturges_class_count(stats::pair_count(n))),
        data(4 * static_cast<std::size_t>(n)),
        dclass(static_cast<std::size_t>(stats::pair_count(n))),
        card(static_cast<std::size_t>(nclass)), tables(n, 0) {
    // Full capacity at every n, because elements are addressed as i + j * nmax with a fixed
    // leading dimension.
    for (std::vector<double>* m : {&a, &cor1, &cor2, &temp1, &temp2}) m->assign(nmax * nmax, 0.0);
    std::mt19937_64 engine(static_cast<std::uint64_t>(n));
    std::uniform_real_distribution<double> coordinate(0.0, 100.0);
    std::normal_distribution<double> noise(0.0, 0.8);
    for (std::int32_t i = 0; i < n; ++i) {
      const double x = coordinate(engine);
      const double y = coordinate(engine);
      const double trend = std::sin(x / 25.0) + std::cos(y / 30.0);
      column(0)[static_cast<std::size_t>(i)] = x;
      column(1)[static_cast<std::size_t>(i)] = y;
      column(2)[static_cast<std::size_t>(i)] = 10.0 + 3.0 * trend + noise(engine);
      column(3)[static_cast<std::size_t>(i)] = 5.0 + 2.0 * trend + noise(engine);
    }
    std::vector<double> d(dclass.size());
    const double largest = stats::pair_distances(column(0), column(1), d);
    stats::classify_pairs(d, stats::equal_width_limits(largest, nclass), dclass);
    for (std::size_t v = 0; v < 2; ++v) {
      stats::moran_correlogram(column(2 + v), dclass, correlogram(v));
    }
  }

  std::span<double> column(std::size_t c) {
    return std::span(data).subspan(c * static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  }
  std::span<double> correlogram(std::size_t v) {
    return std::span(moran).subspan(v * ncmax, static_cast<std::size_t>(nclass));
  }
};

double trace(const std::vector<double>& m, std::int32_t n) {
  double sum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) sum = sum + m[static_cast<std::size_t>(i + i * nmax)];
  return sum;
}

// The corrected degrees of freedom by the same steps, with the triple loop for every product.
double reference_df(Run& r) {
  const double h = 1.0 / r.n;
  for (std::int32_t j = 0; j < r.n; ++j) {
    for (std::int32_t i = 0; i < r.n; ++i) {
      const auto at = static_cast<std::size_t>(i + j * nmax);
      r.a[at] = i == j ? 1.0 - h : -h;
      r.cor1[at] = r.cor2[at] = i == j ? 1.0 : 0.0;
    }
  }
  // p must advance in the order dclass was filled, and also for skipped pairs, so it is
  // incremented before the test for class 0.
  std::int32_t p = 0;
  for (std::int32_t i = 0; i < r.n; ++i) {
    for (std::int32_t j = i + 1; j < r.n; ++j) {
      const std::int32_t k = r.dclass[static_cast<std::size_t>(p++)];
      if (k == 0) continue;
      for (std::int32_t ivar = 0; ivar < 2; ++ivar) {
        std::vector<double>& cor = ivar == 0 ? r.cor1 : r.cor2;
        // Both triangles are set to keep the matrix symmetric. Class 3 of the second variable
        // reads moran[2 + 17] = moran[19].
        cor[static_cast<std::size_t>(i + j * nmax)] = cor[static_cast<std::size_t>(j + i * nmax)] =
            r.moran[static_cast<std::size_t>(k - 1 + ivar * ncmax)];
      }
    }
  }
  reference::product(r.a.data(), r.cor1.data(), r.temp1.data(), r.n, r.n, r.n, nmax, nmax);
  reference::product(r.a.data(), r.cor2.data(), r.temp2.data(), r.n, r.n, r.n, nmax, nmax);
  // This product overwrites the centering matrix in a, so it has to come after the two that read
  // it.
  reference::product(r.temp1.data(), r.temp2.data(), r.a.data(), r.n, r.n, r.n, nmax, nmax);
  return trace(r.temp1, r.n) * trace(r.temp2, r.n) / trace(r.a, r.n) - 1.0;
}

double fast_df(Run& r) {
  return stats::corrected_degrees_of_freedom(r.dclass, r.correlogram(0), r.correlogram(1), r.card,
                                             r.tables);
}

void BM_corrected_df(benchmark::State& state) {
  Run run(static_cast<std::int32_t>(state.range(0)));
  // Both computations write their work matrices, which keeps every call in the timing.
  double df = 0.0;
  const double seconds = timed_loop(state, [&] { df = fast_df(run); });
  double expected = 0.0;
  const double reference_seconds = seconds_per_call([&] { expected = reference_df(run); });
  // Comparing bytes admits no rounding difference and, unlike ==, also tells 0.0 from -0.0.
  if (std::memcmp(&df, &expected, sizeof df) != 0) {
    state.SkipWithError("df differs from the triple-loop computation");
  }
  report_speedup(state, seconds, reference_seconds);
  state.counters["df"] = df;
}

// No size may exceed nmax, since the work matrices hold nmax rows and columns.
BENCHMARK(BM_corrected_df)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->UseRealTime();

}  // namespace
}  // namespace sacorr::bench
