// The whole computation of a run without optional files, as the command line's JSON run and a
// call of the Python package make it: the route's tables reserved for the run, the engine's check
// of the data, the correlograms and df over Sturges' classes with the partners' products and the
// classes' mean distances, r with its corrected, exact and uncorrected tests, and the tests of
// each variable's classes. bench/python_call.py holds a call of the Python package to it, on data
// of the same size and shape (the time does not depend on the values).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "stats/stats.h"

namespace sacorr::bench {
namespace {

// n units scattered over a 1,000 x 1,000 square, two variables that share a smooth trend plus
// noise of their own, as the package's benchmark and tests draw them.
struct Survey {
  std::vector<double> x, y, v1, v2;

  explicit Survey(std::int32_t n) {
    std::mt19937_64 engine(static_cast<std::uint64_t>(n));
    std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
    std::normal_distribution<double> noise(0.0, 0.8);
    for (std::int32_t i = 0; i < n; ++i) {
      x.push_back(coordinate(engine));
      y.push_back(coordinate(engine));
      const double trend = std::sin(x.back() / 150.0) + std::cos(y.back() / 200.0);
      v1.push_back(10.0 + 3.0 * trend + noise(engine));
      v2.push_back(5.0 + 2.0 * trend + noise(engine));
    }
  }
};

void BM_engine_run(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const Survey survey(n);
  const std::array<stats::Column, 2> variables{survey.v1, survey.v2};
  const stats::Units units{survey.x, survey.y, variables};
  const std::int32_t classes = stats::sturges_class_count(stats::pair_count(n));
  double df = 0.0;
  for (auto _ : state) {
    stats::RouteTables tables(n, 0);
    if (stats::check_testable(units)) {
      state.SkipWithError("the survey cannot give a test");
      break;
    }
    stats::Request request{stats::EqualWidthClasses{classes}, {}, {}};
    request.partner_products = true;
    request.mean_distances = true;
    const stats::Correlograms computed = stats::correlograms_and_df(units, request, tables);
    const double r = stats::pearson_correlation(survey.v1, survey.v2);
    benchmark::DoNotOptimize(stats::corrected_test(r, computed.df));
    benchmark::DoNotOptimize(stats::exact_test(r, computed.df));
    benchmark::DoNotOptimize(stats::uncorrected_test(r, n));
    const std::vector<stats::PartnerProduct> squares = stats::partner_squares(computed);
    for (std::size_t v = 0; v < variables.size(); ++v) {
      benchmark::DoNotOptimize(
          stats::moran_class_tests(variables[v], computed.moran[v], computed.card, squares));
    }
    df = computed.df;
  }
  state.counters["df"] = df;
}

BENCHMARK(BM_engine_run)->Arg(400)->Arg(5000)->UseRealTime();

}  // namespace
}  // namespace sacorr::bench
