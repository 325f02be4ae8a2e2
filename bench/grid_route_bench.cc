// The grid route on seeded rasters of side x side cells (two variables with a shared smooth
// trend plus noise, every cell a unit, or a share of them left out), called directly: runs of
// more units than a build takes from a file. Sturges' rule on the grid's pairs gives the classes,
// as a run without --classes would. On the threads given (0: every usable processor), and the
// pair passes on the same cells for a ratio at sizes where they finish.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stats/stats.h"

namespace sacorr::bench {
namespace {

struct Raster {
  std::vector<double> column_x, row_y, v1, v2, x, y, u1, u2;
  std::vector<std::uint8_t> present;

  Raster(std::int64_t side, double left_out) {
    std::mt19937_64 engine(40 + static_cast<std::uint64_t>(side));
    std::normal_distribution<double> noise(0.0, 0.8);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (std::int64_t k = 0; k < side; ++k) {
      column_x.push_back(static_cast<double>(k) + 0.5);
      row_y.push_back(static_cast<double>(k) + 0.5);
    }
    for (std::int64_t r = 0; r < side; ++r) {
      for (std::int64_t c = 0; c < side; ++c) {
        const double trend = std::sin(static_cast<double>(c) / 250.0) +
                             std::cos(static_cast<double>(r) / 300.0);
        v1.push_back(10.0 + 3.0 * trend + noise(engine));
        v2.push_back(5.0 + 2.0 * trend + 0.5 * std::sin(static_cast<double>(r) / 150.0) +
                     noise(engine));
        const bool in = !(uniform(engine) < left_out);
        present.push_back(in ? 1 : 0);
        if (!in) continue;
        x.push_back(column_x[static_cast<std::size_t>(c)]);
        y.push_back(row_y[static_cast<std::size_t>(r)]);
        u1.push_back(v1.back());
        u2.push_back(v2.back());
      }
    }
  }
};

std::int32_t sturges(const Raster& raster) {
  return stats::sturges_class_count(
      static_cast<std::int64_t>(raster.x.size()) * (static_cast<std::int64_t>(raster.x.size()) - 1) / 2);
}

int threads_of(const benchmark::State& state) {
  return state.range(2) > 0 ? static_cast<int>(state.range(2)) : stats::usable_processors();
}

// Arguments: the side, the share left out in percent, the threads (0: every usable processor),
// and the route's memory budget in GB (0: none, beyond the threads).
void BM_grid_route(benchmark::State& state) {
  const Raster raster(state.range(0), static_cast<double>(state.range(1)) / 100.0);
  const stats::Column variables[2] = {raster.v1, raster.v2};
  const stats::Grid grid{raster.column_x, raster.row_y, 1.0, 1.0, raster.present, variables};
  stats::Request request{stats::EqualWidthClasses{sturges(raster)}, {}, {}, true, false};
  request.memory_budget = static_cast<std::size_t>(state.range(3)) << 30;
  for (auto _ : state) benchmark::DoNotOptimize(stats::grid_route(grid, request, threads_of(state)).df);
  state.counters["classes"] = sturges(raster);
  state.counters["threads"] = threads_of(state);
  state.counters["class_transforms"] = stats::grid_class_transforms(
      grid.rows(), grid.columns(), sturges(raster), threads_of(state), 2, request.memory_budget);
  state.counters["estimate_GB"] =
      static_cast<double>(stats::grid_route_bytes(grid.rows(), grid.columns(), sturges(raster),
                                                  static_cast<int>(state.counters["class_transforms"]))) /
      1e9;
}
BENCHMARK(BM_grid_route)
    ->ArgNames({"side", "left_out", "threads", "budget_GB"})
    ->Args({300, 0, 0, 0})
    ->Args({300, 30, 0, 0})
    ->Args({1000, 0, 0, 0})
    ->Args({1000, 30, 0, 0})
    ->Args({1000, 0, 4, 0})
    ->Args({1000, 0, 1, 0})
    ->Args({5000, 0, 0, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The pair passes on the same cells, for the ratio.
void BM_grid_cells_by_pair_passes(benchmark::State& state) {
  const Raster raster(state.range(0), static_cast<double>(state.range(1)) / 100.0);
  const stats::Column variables[2] = {raster.u1, raster.u2};
  const stats::Units units{raster.x, raster.y, variables};
  const stats::Request request{stats::EqualWidthClasses{sturges(raster)}, {}, {}, true, false};
  for (auto _ : state) benchmark::DoNotOptimize(stats::pair_passes(units, request, threads_of(state)).df);
  state.counters["threads"] = threads_of(state);
}
BENCHMARK(BM_grid_cells_by_pair_passes)
    ->ArgNames({"side", "left_out", "threads"})
    ->Args({300, 0, 0})
    ->Args({300, 30, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace sacorr::bench
