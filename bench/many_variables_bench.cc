// Every pair's corrected test of k variables against one pair's, as a run from options makes
// them: the route's tables, the correlograms of every variable and the counts from one pass
// (M asked for when there are more than two variables), then for each pair r, df from the
// counts and the tests. The ratio of the two times is what the benchmark shows: 50 variables at
// 10,000 units and 12 at 400 should take less than three times one pair at the same size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stats/stats.h"

namespace sacorr::bench {
namespace {

// n units over a 1,000 x 1,000 square, k variables each a smooth trend of its own scale plus
// noise.
struct Survey {
  std::vector<double> x, y;
  std::vector<std::vector<double>> values;
  std::vector<stats::Column> columns;

  Survey(std::int32_t n, std::int32_t k) : values(static_cast<std::size_t>(k)) {
    std::mt19937_64 engine(static_cast<std::uint64_t>(n) * 100 + static_cast<std::uint64_t>(k));
    std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
    std::normal_distribution<double> noise(0.0, 0.8);
    for (std::int32_t i = 0; i < n; ++i) {
      x.push_back(coordinate(engine));
      y.push_back(coordinate(engine));
      for (std::int32_t v = 0; v < k; ++v) {
        const double scale = 100.0 + 20.0 * v;
        const double trend = std::sin(x.back() / scale) + std::cos(y.back() / (1.5 * scale));
        values[static_cast<std::size_t>(v)].push_back(3.0 * trend + noise(engine));
      }
    }
    for (const std::vector<double>& v : values) columns.push_back(v);
  }
};

// Arguments: the units, the variables and the threads (0: every usable processor).
void BM_every_pair(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto k = static_cast<std::int32_t>(state.range(1));
  const auto threads = static_cast<int>(state.range(2));
  const Survey survey(n, k);
  const stats::Units units{survey.x, survey.y, survey.columns};
  const std::int32_t classes = stats::sturges_class_count(stats::pair_count(n));
  for (auto _ : state) {
    stats::RouteTables tables(n, threads);
    stats::Request request{stats::EqualWidthClasses{classes}, {}, {}};
    request.partner_products = k > 2;
    const stats::Correlograms computed = stats::correlograms_and_df(units, request, tables);
    for (std::size_t a = 0; a < survey.columns.size(); ++a) {
      for (std::size_t b = a + 1; b < survey.columns.size(); ++b) {
        const double r = stats::pearson_correlation(survey.columns[a], survey.columns[b]);
        const double df = k > 2 ? stats::pair_degrees_of_freedom(n, computed, a, b) : computed.df;
        benchmark::DoNotOptimize(stats::corrected_test(r, df));
        benchmark::DoNotOptimize(stats::exact_test(r, df));
      }
    }
  }
  state.counters["pairs"] = static_cast<double>(k) * (k - 1) / 2;
}

BENCHMARK(BM_every_pair)
    ->ArgsProduct({{400}, {2, 12}, {0, 1}})
    ->ArgsProduct({{10000}, {2, 50}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace sacorr::bench
