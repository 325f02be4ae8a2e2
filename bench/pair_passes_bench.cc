// The pair passes on seeded surveys like bench/large_runs.py's (units scattered over a 1,000 x
// 1,000 square, two variables with a shared smooth trend plus noise), called directly, so that
// runs of more units than a build takes from a file can be measured: on every usable processor
// and on one thread, with the nanoseconds a pair takes on each thread beside the time; and each
// instruction set's kernel, forced, on one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::bench {
namespace {

struct Survey {
  std::vector<double> x, y, v1, v2;

  explicit Survey(std::int32_t n) {
    std::mt19937_64 engine(1993 + static_cast<std::uint64_t>(n));
    std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
    std::normal_distribution<double> noise(0.0, 0.8);
    for (std::int32_t i = 0; i < n; ++i) {
      x.push_back(coordinate(engine));
      y.push_back(coordinate(engine));
      const double trend = std::sin(x.back() / 250.0) + std::cos(y.back() / 300.0);
      v1.push_back(10.0 + 3.0 * trend + noise(engine));
      v2.push_back(5.0 + 2.0 * trend + 0.5 * std::sin(y.back() / 150.0) + noise(engine));
    }
  }
};

// The pair passes of n units on `threads` threads with the kernels of `set`, timed, with the
// nanoseconds a pair takes on each thread.
void time_pair_passes(benchmark::State& state, std::int32_t n, int threads, stats::VectorSet set) {
  const Survey survey(n);
  const stats::Column variables[2] = {survey.v1, survey.v2};
  const stats::Units units{survey.x, survey.y, variables};
  const stats::Request request{
      stats::EqualWidthClasses{stats::sturges_class_count(stats::pair_count(n))}, {}, {}};
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(stats::pair_passes(units, request, threads, set).df);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto pairs = static_cast<double>(stats::pair_count(n));
  state.counters["threads"] = threads;
  state.counters["ns_per_pair_per_thread"] =
      seconds / static_cast<double>(state.iterations()) * threads / pairs * 1e9;
}

// Arguments: the units, and the threads (0: every usable processor).
void BM_pair_passes(benchmark::State& state) {
  const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1))
                                         : stats::usable_processors();
  time_pair_passes(state, static_cast<std::int32_t>(state.range(0)), threads,
                   stats::widest_vector_set());
}
BENCHMARK(BM_pair_passes)
    ->ArgsProduct({{10000, 30000, 100000, 300000, 1000000}, {0}})
    ->ArgsProduct({{10000, 30000, 100000, 300000, 1000000}, {1}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// Arguments: the units, and the instruction set (0 baseline, 1 AVX2, 2 AVX-512), on one thread;
// skipped when this processor does not run the set.
void BM_pair_passes_kernel(benchmark::State& state) {
  const auto set = static_cast<stats::VectorSet>(state.range(1));
  if (!stats::runs_here(set)) {
    state.SkipWithError("this processor does not run the instruction set");
    return;
  }
  time_pair_passes(state, static_cast<std::int32_t>(state.range(0)), 1, set);
}
BENCHMARK(BM_pair_passes_kernel)
    ->ArgsProduct({{100000}, {0, 1, 2}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace sacorr::bench
