// The matrix product at the sizes of real runs: n x n by n x n with leading dimension 400, on one
// thread with each kernel the processor runs and on every usable processor, each against the
// triple loop ("speedup") and, when OpenBLAS is installed, against its dgemm on one thread
// ("per_dgemm": the product's time over dgemm's; dgemm uses fused multiply-add, the product may
// not).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#ifdef SACORR_OPENBLAS
#include <dlfcn.h>

#include <cstdlib>
#endif

#include "reference.h"
#include "stats/matrix_products.h"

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
      reference::product(m.a.data(), m.b.data(), m.c.data(), n, n, n, capacity, capacity);
      benchmark::ClobberMemory();
    });
  }
  return entry->second;
}

#ifdef SACORR_OPENBLAS
// OpenBLAS is opened only when a comparison needs it, told to use one thread: opened with the
// program, its pool of threads would wait beside the product's and take their processors.
using Dgemm = void (*)(int order, int transa, int transb, int m, int n, int k, double alpha,
                       const double* a, int lda, const double* b, int ldb, double beta, double* c,
                       int ldc);
constexpr int column_major = 102;  // CBLAS's CblasColMajor
constexpr int no_transpose = 111;  // CBLAS's CblasNoTrans

Dgemm opened_dgemm() {
  static const Dgemm dgemm = [] {
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    void* const library = dlopen(SACORR_OPENBLAS, RTLD_NOW | RTLD_LOCAL);
    return library == nullptr ? nullptr
                              : reinterpret_cast<Dgemm>(dlsym(library, "cblas_dgemm"));
  }();
  return dgemm;
}

void dgemm(Operands& m, std::int32_t n) {
  opened_dgemm()(column_major, no_transpose, no_transpose, n, n, n, 1.0, m.a.data(), capacity,
                 m.b.data(), capacity, 0.0, m.c.data(), capacity);
  benchmark::ClobberMemory();
}

// dgemm's time on one thread at each size, measured once for all the variants.
double dgemm_seconds(Operands& m, std::int32_t n) {
  static std::map<std::int32_t, double> seconds;
  auto [entry, added] = seconds.try_emplace(n);
  if (added) entry->second = seconds_per_call([&] { dgemm(m, n); });
  return entry->second;
}
#endif

bool matches_reference(Operands& m, std::int32_t n) {
  std::vector<double> expected(m.c.size());
  reference::product(m.a.data(), m.b.data(), expected.data(), n, n, n, capacity, capacity);
  return std::memcmp(expected.data(), m.c.data(), m.c.size() * sizeof(double)) == 0;
}

// The centering matrix of n units in A, as the corrected df's products take it.
void center(Operands& m, std::int32_t n) {
  const double h = 1.0 / static_cast<double>(n);
  for (std::int32_t j = 0; j < n; ++j) {
    for (std::int32_t i = 0; i < n; ++i) {
      m.a[static_cast<std::size_t>(i + j * capacity)] = i == j ? 1.0 - h : -h;
    }
  }
}

template <class Product>
void run_product(benchmark::State& state, Product product, bool one_thread,
                 bool centered = false) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  Operands m;
  if (centered) center(m, n);
  const double seconds = timed_loop(state, [&] {
    product(m.a.data(), m.b.data(), m.c.data(), n);
    benchmark::ClobberMemory();
  });
  if (!matches_reference(m, n)) state.SkipWithError("result differs from the triple loop");
  report_speedup(state, seconds, reference_seconds(m, n));
#ifdef SACORR_OPENBLAS
  if (one_thread && opened_dgemm() != nullptr) {
    state.counters["per_dgemm"] = seconds / dgemm_seconds(m, n);
  }
#else
  static_cast<void>(one_thread);
#endif
}

const char* kernel_name(stats::VectorSet kernel) {
  switch (kernel) {
    case stats::VectorSet::baseline:
      return "baseline";
    case stats::VectorSet::avx2:
      return "avx2";
    case stats::VectorSet::avx512:
      return "avx512";
  }
  return "?";
}

// Argument 1: the kernel (0 baseline, 1 AVX2, 2 AVX-512), named in the label; false, the
// benchmark skipped, when this processor does not run it.
bool kernel_of(benchmark::State& state, stats::VectorSet& kernel) {
  kernel = static_cast<stats::VectorSet>(state.range(1));
  state.SetLabel(kernel_name(kernel));
  if (stats::runs_here(kernel)) return true;
  state.SkipWithError("this processor does not run the kernel");
  return false;
}

// Each kernel on one thread; product itself uses the widest one.
void BM_product_one_thread(benchmark::State& state) {
  stats::VectorSet kernel{};
  if (!kernel_of(state, kernel)) return;
  run_product(
      state,
      [kernel](const double* a, const double* b, double* c, std::int32_t n) {
        stats::product_on_threads(a, b, c, n, n, n, capacity, capacity, 1, kernel);
      },
      true);
}

// product itself, on as many threads as the processors the process may use.
void BM_product(benchmark::State& state) {
  run_product(
      state,
      [](const double* a, const double* b, double* c, std::int32_t n) {
        stats::product(a, b, c, n, n, n, capacity, capacity);
      },
      false);
  cpu_set_t usable;
  sched_getaffinity(0, sizeof usable, &usable);
  state.counters["processors"] = CPU_COUNT(&usable);
}

// The centering matrix's product as the corrected df takes it, each kernel on one thread; the triple
// loop it is measured against multiplies the centering matrix in full.
void BM_centered_product_one_thread(benchmark::State& state) {
  stats::VectorSet kernel{};
  if (!kernel_of(state, kernel)) return;
  run_product(
      state,
      [kernel](const double*, const double* b, double* c, std::int32_t n) {
        stats::centered_product_on_threads(b, c, n, capacity, 1, kernel);
      },
      true, true);
}

void BM_centered_product(benchmark::State& state) {
  run_product(
      state,
      [](const double*, const double* b, double* c, std::int32_t n) {
        stats::centered_product(b, c, n, capacity);
      },
      false, true);
}

BENCHMARK(BM_product_one_thread)
    ->ArgsProduct({{50, 100, 200, 400}, {2, 1, 0}})
    ->UseRealTime();
BENCHMARK(BM_product)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->UseRealTime();
BENCHMARK(BM_centered_product_one_thread)
    ->ArgsProduct({{50, 100, 200, 400}, {2, 1, 0}})
    ->UseRealTime();
BENCHMARK(BM_centered_product)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->UseRealTime();

#ifdef SACORR_OPENBLAS
void BM_dgemm_one_thread(benchmark::State& state) {
  if (opened_dgemm() == nullptr) {
    state.SkipWithError("OpenBLAS could not be opened");
    return;
  }
  const auto n = static_cast<std::int32_t>(state.range(0));
  Operands m;
  for (auto _ : state) dgemm(m, n);
}
BENCHMARK(BM_dgemm_one_thread)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->UseRealTime();
#endif

}  // namespace
}  // namespace sacorr::bench
