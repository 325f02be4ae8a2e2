// The run shared by the dialogue and the command line inside the driver: the tables that hold
// a run's data, the run layer's options of its answers, the call of the run layer with the
// progress line, and the report's view of the outcome.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "driver/run.h"
#include "report/report.h"
#include "run/run.h"
#include "stats/stats.h"

namespace sacorr::driver {

namespace detail {

namespace {

constexpr double unset = std::numeric_limits<double>::quiet_NaN();
// The run's threads: every processor the process may use.
constexpr int every_processor = 0;

std::size_t column_bytes(std::int32_t units, std::int32_t variables) {
  return static_cast<std::size_t>(2 + variables) * static_cast<std::size_t>(units) * sizeof(double);
}

}  // namespace

RunTables::RunTables(std::int32_t units, std::int32_t classes, int threads,
                     std::int32_t variables)
    : values_(static_cast<std::size_t>(2 + variables) * static_cast<std::size_t>(units), unset),
      limits_(static_cast<std::size_t>(classes), unset),
      moran_{std::vector<double>(static_cast<std::size_t>(classes), unset),
             std::vector<double>(static_cast<std::size_t>(classes), unset)},
      route_(units, threads) {
  const auto n = static_cast<std::size_t>(units);
  for (std::size_t v = 0; v < static_cast<std::size_t>(variables); ++v) {
    variables_.push_back(stats::Column(values_).subspan((2 + v) * n, n));
  }
}

std::size_t RunTables::bytes(std::int32_t units, std::int32_t variables) {
  return column_bytes(units, variables) + stats::RouteTables::bytes(units);
}

stats::Units RunTables::units_view() const {
  const auto n = static_cast<std::size_t>(units());
  const stats::Column values(values_);
  return {values.subspan(0, n), values.subspan(n, n), variables_};
}

Run::Run() { std::fill(std::begin(file_name), std::end(file_name), ' '); }

std::optional<std::size_t> reserve_tables(Run& run, std::int32_t classes) {
  run.tables.reset();
  try {
    run.tables.emplace(run.n, classes, every_processor, run.variables());
  } catch (const std::bad_alloc&) {
    run.tables.reset();
    return RunTables::bytes(run.n, run.variables());
  }
  return std::nullopt;
}

std::optional<std::size_t> reserve_read_classes(Run& run) {
  try {
    run.tables->route().reserve_read_classes();
  } catch (const std::bad_alloc&) {
    return stats::RouteTables::read_classes_bytes(run.n);
  }
  return std::nullopt;
}

std::string memory_refusal(std::size_t asked, std::int32_t n) {
  return run::words(run::OutOfMemory{asked, n});
}

run::Options options_of(Run& run, bool checked) {
  RunTables& tables = *run.tables;
  const auto classes = static_cast<std::size_t>(run.nclass);
  run::Options options;
  options.classes.count = run.nclass;
  if (run.pair_class_file) {
    options.classes.pair_classes = &tables.route().read_classes();
    options.classes.limits = tables.limits().first(classes);
  } else if (run.limits_file) {
    options.classes.limits = tables.limits().first(classes);
  }
  options.classes.equal_frequency = run.equal_frequency;
  options.classes.max_distance = run.max_distance;
  run.given_moran = {tables.moran(0).first(classes), tables.moran(1).first(classes)};
  if (run.moran_file) options.given_moran = run.given_moran;
  if (run.rank) {
    options.spearman = run::FromRanks{};
  } else if (run.spearman) {
    options.spearman = *run.spearman;
  }
  options.class_tests = run.class_tests;
  options.mean_distances = run.mean_distances;
  options.permutations = run.permutations;
  options.seed = run.seed;
  options.multiple = run.multiple;
  options.checked = checked;
  if (run.grid && !run.pair_passes) options.grid = run.grid->grid();
  return options;
}

run::Result compute(Run& run, bool checked, run::Progress* progress) {
  stats::Units units = run.tables->units_view();
  units.distance = run.distance;
  run::Result result = run::compute(units, options_of(run, checked), run.tables->route(), progress);
  if (auto* outcome = std::get_if<run::Outcome>(&result.outcome)) run.outcome = std::move(*outcome);
  return result;
}

report::Results results_of(const Run& run) {
  const stats::Correlograms& c = run.outcome.correlograms;
  report::Results results{run.n, run.npair(), c.card, c.upper, run.variable_names, c.moran,
                          run.outcome.pair_tests};
  results.mean_distance = c.mean_distance;
  results.class_tests = run.outcome.class_tests;
  results.spearman_from_data = run.outcome.spearman_from_data;
  results.permutations = run.permutations;
  if (run.outcome.multiple) {
    results.multiple = run.outcome.multiple;
    results.names = run.correlogram_names;
    results.predictors = std::span(run.variable_names).subspan(1);
  }
  // The unit the run's distances are measured in: none for planar coordinates, whose unit the
  // data do not say.
  if (run.distance == stats::DistanceKind::great_circle) {
    results.distance_unit = report::great_circle_unit;
  }
  if (!run.distance_unit.empty()) results.distance_unit = run.distance_unit;
  return results;
}

}  // namespace detail

namespace {

// The progress of a long run's pair passes on the error stream while it is a terminal: shown
// once the computations have taken a second, rewritten at most a few times a second, cleared
// when they end. It never asks the run to stop.
class ProgressLine : public run::Progress {
 public:
  explicit ProgressLine(textio::TextLayer& io) : io_(io), next_(Clock::now() + std::chrono::seconds(1)) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() override { io_.clear_status(); }

  void report(double done) override {
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(250);
    const auto percent = static_cast<int>(done * 100.0);
    std::string text = " Computing the correlograms and df: ";
    text.append(std::to_string(percent)).push_back('%');
    io_.status_line(text);
  }
  bool stop_asked() override { return false; }

 private:
  using Clock = std::chrono::steady_clock;

  textio::TextLayer& io_;
  Clock::time_point next_;
};

}  // namespace

run::Result detail::compute_with_progress(textio::TextLayer& io, Run& run, bool checked) {
  ProgressLine progress(io);
  return compute(run, checked, &progress);
}

}  // namespace sacorr::driver
