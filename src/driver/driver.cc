#include "driver/driver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"
#include "report/report.h"
#include "run/run.h"
#include "stats/stats.h"

namespace sacorr::driver {

namespace {

using textio::TextLayer;
using detail::Run;

constexpr int console = textio::input_channel;
constexpr std::int32_t min_units = 2;
// Asks a yes/no question, its whole block written again until the answer is 0 or 1; true for 1.
bool ask_yes_no(TextLayer& io, std::initializer_list<std::string_view> lines) {
  std::int32_t answer = 0;
  do {
    io.list_line({});
    for (std::string_view line : lines) io.list_line({line});
    io.read(console, {textio::integer(answer)});
  } while (answer < 0 || answer > 1);
  return answer == 1;
}

constexpr std::string_view yes_no = "(0) No   (1) Yes";

[[noreturn]] void refuse_for_memory(TextLayer& io, std::size_t asked, std::int32_t n) {
  io.error_line(detail::memory_refusal(asked, n));
  io.exit(1);
}

void read_data(TextLayer& io, Run& run) {
  io.list_line({"Name of input data file (containing 4 columns)"});
  open_named_file(io, data_channel, run.fname, "Data file: ");
  io.list_line({"Number of sampling units?"});
  io.read(console, {textio::integer(run.n)});
  if (run.n > nmax) {
    io.list_line({"n >", nmax});
    io.list_line({"Too many objects. Redimension and recompile the program."});
    io.stop("");
  }
  if (run.n < min_units) {
    io.list_line({"n <", min_units});
    io.list_line({"Too few objects. At least 2 sampling units are needed."});
    io.exit(1);
  }
  if (const std::optional<std::size_t> asked = detail::reserve_tables(run, ncmax)) {
    refuse_for_memory(io, *asked, run.n);
  }
  detail::RunTables& tables = *run.tables;
  for (std::int32_t i = 0; i < run.n; ++i) {
    read_unit(io, tables.x(i), tables.y(i), tables.variable(0, i), tables.variable(1, i));
  }
  run.nclass = 0;
}

void ask_for_files(TextLayer& io, Run& run) {
  detail::RunTables& tables = *run.tables;
  run.limits_file = ask_yes_no(io, {"Is there a file with upper limits of distance classes?", yes_no});
  if (run.limits_file) read_limits(io, run.fname, run.nclass, tables.limits());
  run.moran_file = ask_yes_no(io, {"Is there a file with Moran's I coefficients? (2 columns)", yes_no});
  if (run.moran_file) read_moran(io, run.fname, run.nclass, tables.moran(0), tables.moran(1));
  run.pair_class_file = ask_yes_no(io, {"Is there an UPPER TRIANGULAR file of distance classes",
                                        "(without diagonal)?  --  (0) No   (1) Yes"});
  if (!run.pair_class_file) return;
  if (const std::optional<std::size_t> asked = detail::reserve_read_classes(run)) {
    refuse_for_memory(io, *asked, run.n);
  }
  run.lowest_pair_class_written = read_pair_classes(io, run.fname, tables.route().read_classes());
}

// A value below -1 cancels the test; a null answer leaves the coefficient not-a-number, tested.
void ask_for_spearman(TextLayer& io, Run& run) {
  if (!ask_yes_no(io, {"The program will compute a Pearson correlation coefficient.",
                       "Do you wish to provide a Spearman coefficient as well?", yes_no})) {
    return;
  }
  io.list_line({"Type the Spearman correlation coefficient (Type -9 to cancel)"});
  double rs = std::numeric_limits<double>::quiet_NaN();
  io.read(console, {textio::real(rs)});
  if (!(rs < -1.0)) run.spearman = rs;
}

void close_optional_files(TextLayer& io, const Run& run) {
  if (run.limits_file) io.close(limits_channel);
  if (run.moran_file) io.close(moran_channel);
  if (run.pair_class_file) io.close(classes_channel);
}

}  // namespace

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

Run::Run() { std::fill(std::begin(fname), std::end(fname), ' '); }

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
  options.checked = checked;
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
  // The unit the run's distances are measured in: none for planar coordinates, whose unit the
  // data do not say.
  if (run.distance == stats::DistanceKind::great_circle) {
    results.distance_unit = report::great_circle_unit;
  }
  return results;
}

}  // namespace detail

namespace {

// The progress of a long run's pair passes on the error stream while it is a terminal: shown
// once the computations have taken a second, rewritten at most a few times a second, cleared
// when they end. It never asks the run to stop.
class ProgressLine : public run::Progress {
 public:
  explicit ProgressLine(TextLayer& io) : io_(io), next_(Clock::now() + std::chrono::seconds(1)) {}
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

  TextLayer& io_;
  Clock::time_point next_;
};

}  // namespace

run::Result detail::compute_with_progress(TextLayer& io, Run& run, bool checked) {
  ProgressLine progress(io);
  return compute(run, checked, &progress);
}

namespace {

// The dialogue computes whatever it is given: only the memory can refuse it.
report::Results computed_results(TextLayer& io, Run& run) {
  const run::Result result = detail::compute_with_progress(io, run, false);
  if (const auto* refused = std::get_if<run::Refusal>(&result.outcome)) {
    refuse_for_memory(io, std::get<run::OutOfMemory>(*refused).bytes, run.n);
  }
  return detail::results_of(run);
}

}  // namespace

void run(TextLayer& io) {
  Run run;
  report::write_banner(io);
  read_data(io, run);
  ask_for_files(io, run);
  ask_for_spearman(io, run);
  if (run.nclass == 0) {
    run.nclass = std::get<std::int32_t>(run::class_count(run.tables->units_view(), {}, 0));
  }
  if (run.pair_class_file) {
    check_pair_classes(io, run.n, run.nclass, run.tables->route().read_classes(),
                       run.lowest_pair_class_written);
  }
  report::write_results(io, computed_results(io, run));
  close_optional_files(io, run);
  io.pause(" -- Press the RETURN key to terminate the program.");
  io.stop("");
}

}  // namespace sacorr::driver
