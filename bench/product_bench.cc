// The matrix product at the sizes of real runs: n x n by n x n with leading dimension 400, on one
// thread and on every core, each against the triple loop.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "reference.h"
#include "stats/stats.h"

namespace sacorr::bench {
namespace {

constexpr std::int32_t capacity = 400;

struct Operands {
  std::vector<double> a = random_matrix(capacity * capacity, 1);
  std::vector<double> b = random_matrix(capacity * capacity, 2);
  std::vector<double> c = std::vector<double>(capacity * capacity);
};

// The triple loop's time at each size, measured once for all the variants.
double reference_seconds(Operands& m, std::int32_t n) {
  static std::map<std::int32_t, double> seconds;
  auto [entry, added] = seconds.try_emplace(n);
  if (added) {
    entry->second = seconds_per_call([&] {
      reference_product(m.a.data(), m.b.data(), m.c.data(), n, n, n, capacity, capacity);
      benchmark::ClobberMemory();
    });
  }
  return entry->second;
}

bool matches_reference(Operands& m, std::int32_t n) {
  std::vector<double> expected(m.c.size());
  reference_product(m.a.data(), m.b.data(), expected.data(), n, n, n, capacity, capacity);
  return std::memcmp(expected.data(), m.c.data(), m.c.size() * sizeof(double)) == 0;
}

template <class Product>
void run_product(benchmark::State& state, Product product) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  Operands m;
  const double seconds = timed_loop(state, [&] {
    product(m.a.data(), m.b.data(), m.c.data(), n);
    benchmark::ClobberMemory();
  });
  if (!matches_reference(m, n)) state.SkipWithError("result differs from the triple loop");
  report_speedup(state, seconds, reference_seconds(m, n));
}

void BM_product_one_thread(benchmark::State& state) {
  run_product(state, [](const double* a, const double* b, double* c, std::int32_t n) {
    stats::product_on_threads(a, b, c, n, n, n, capacity, capacity, capacity, 1,
                              stats::product_kernel());
  });
}

// product itself, on as many threads as the processors the process may use.
void BM_product(benchmark::State& state) {
  run_product(state, [](const double* a, const double* b, double* c, std::int32_t n) {
    stats::product(a, b, c, n, n, n, capacity, capacity, capacity);
  });
  cpu_set_t usable;
  sched_getaffinity(0, sizeof usable, &usable);
  state.counters["processors"] = CPU_COUNT(&usable);
}

BENCHMARK(BM_product_one_thread)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->UseRealTime();
BENCHMARK(BM_product)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->UseRealTime();

}  // namespace
}  // namespace sacorr::bench
