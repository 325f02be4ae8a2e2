// The plain computations that the fast ones must match to the bit (the triple loop of the
// tests, tests/reference_product.h), timed in the same run so that every benchmark reports its
// speed-up over them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "reference_product.h"

namespace sacorr::bench {

// Mean wall-clock seconds of one call, over enough calls to last a tenth of a second.
template <class Call>
double seconds_per_call(Call call) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::int64_t calls = 0;
  std::chrono::duration<double> elapsed{};
  do {
    call();
    ++calls;
    elapsed = Clock::now() - start;
  } while (elapsed.count() < 0.1);
  return elapsed.count() / static_cast<double>(calls);
}

// Runs the benchmark's loop over `call` and returns the mean wall-clock seconds of one call.
template <class Call>
double timed_loop(benchmark::State& state, Call call) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) call();
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  return elapsed.count() / static_cast<double>(state.iterations());
}

// Reports how many times faster than the reference the benchmark ran, as "speedup".
inline void report_speedup(benchmark::State& state, double seconds, double reference_seconds) {
  state.counters["speedup"] = reference_seconds / seconds;
}

inline std::vector<double> random_matrix(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> m(count);
  std::generate(m.begin(), m.end(), [&] { return value(engine); });
  return m;
}

}  // namespace sacorr::bench
