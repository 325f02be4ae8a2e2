// The dialogue and the run it asks for: its questions (the data file, the number of units, the
// optional files, a Spearman coefficient) in their order, the tables reserved once the number
// of units is known, and the computation from a run's answers to its results, which a run from
// options calls too: the class scheme, the correlograms and df, each pair's test and Holm's
// correction, the class tests; then the report and the end of the run.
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
  return "Not enough memory: " + std::to_string(asked) + " bytes asked for the tables of " +
         std::to_string(n) + " units.";
}

namespace {

report::Coefficient tested(double x, double df) {
  const stats::CorrectedTest test = stats::corrected_test(x, df);
  return {x, df, test.f, test.prob, stats::exact_test(x, df).p_value};
}

// Each variable's class tests, when its correlogram was computed from its values.
void test_classes(const stats::Units& units, Run& run) {
  run.moran_tests.assign(units.variables.size(), {});
  if (run.moran_file) return;
  const stats::Correlograms& c = run.computed;
  const std::vector<std::int64_t> squares = stats::partner_squares(c);
  for (std::size_t v = 0; v < run.moran_tests.size(); ++v) {
    for (const stats::MoranTest& t :
         stats::moran_class_tests(units.variables[v], c.moran[v], c.card, squares)) {
      run.moran_tests[v].push_back(
          {t.expected, t.variance_normal, t.variance_randomised, t.z, t.p, t.p_holm});
    }
  }
}

// The class scheme of the run's answers: the classes of every pair when a file gives them, the
// limits when a file gives them, else equal frequencies or equal widths, up to the maximum
// distance when there is one.
stats::ClassScheme class_scheme(Run& run) {
  RunTables& tables = *run.tables;
  const auto classes = static_cast<std::size_t>(run.nclass);
  const std::span<const double> limits = tables.limits().first(run.limits_file ? classes : 0);
  if (run.pair_class_file) {
    return stats::GivenPairClasses{&tables.route().read_classes(), run.nclass,
                                   tables.limits().first(classes)};
  }
  if (run.limits_file) return stats::ClassLimits{limits};
  if (run.equal_frequency) return stats::EqualFrequencyClasses{run.nclass, run.max_distance};
  return stats::EqualWidthClasses{run.nclass, run.max_distance};
}

// Holm's correction of the exact probabilities that `test` picks from each pair's tests.
template <class Test>
std::vector<double> holm_over_pairs(const std::vector<report::PairTest>& pairs, Test test) {
  std::vector<double> p_values;
  for (const report::PairTest& pair : pairs) p_values.push_back(test(pair).p_value);
  return stats::holm_adjusted(p_values);
}

// The corrected test of every pair of a run of more than two variables, r from the pair's columns
// and df from the counts, but for variables 0 and 1, whose df the route has computed; r's test
// on n - 2 df; and, when the run ranks the data, the pair's Spearman coefficient tested on the
// same df. Holm's correction then goes over the pairs, of Pearson's and Spearman's tests apart.
void test_pairs(const stats::Units& units, Run& run) {
  const stats::Correlograms& c = run.computed;
  run.pair_tests.clear();
  for (std::size_t a = 0; a < units.variables.size(); ++a) {
    for (std::size_t b = a + 1; b < units.variables.size(); ++b) {
      const stats::Column va = units.variables[a];
      const stats::Column vb = units.variables[b];
      const double r = stats::pearson_correlation(va, vb);
      const double df = a == 0 && b == 1 ? c.df : stats::pair_degrees_of_freedom(run.n, c, a, b);
      const stats::ExactTest naive = stats::uncorrected_test(r, run.n);
      std::optional<report::Coefficient> spearman;
      if (run.rank) spearman = tested(stats::spearman_correlation(va, vb), df);
      run.pair_tests.push_back({a, b, tested(r, df), stats::effective_sample_size(df), 0.0,
                                {naive.df, naive.f, naive.p_value}, spearman, report::no_value});
    }
  }
  const std::vector<double> pearson =
      holm_over_pairs(run.pair_tests, [](const report::PairTest& p) { return p.pearson; });
  for (std::size_t p = 0; p < pearson.size(); ++p) run.pair_tests[p].p_holm = pearson[p];
  if (!run.rank) return;
  const std::vector<double> spearman =
      holm_over_pairs(run.pair_tests, [](const report::PairTest& p) { return *p.spearman; });
  for (std::size_t p = 0; p < spearman.size(); ++p) run.pair_tests[p].spearman_p_holm = spearman[p];
}

// The unit the run's distances are measured in, as the results name it: none for planar
// coordinates, whose unit the data do not say.
std::string distance_unit(const Run& run) {
  return std::string(run.distance == stats::DistanceKind::great_circle ? report::great_circle_unit
                                                                       : "");
}

report::Results many_variables_results(const stats::Units& units, Run& run) {
  test_pairs(units, run);
  const stats::Correlograms& c = run.computed;
  report::Results results{run.n, run.npair(), c.card, c.upper, {}, {}, {}, {}};
  results.mean_distance = c.mean_distance;
  results.names = run.variable_names;
  results.correlograms = c.moran;
  if (run.class_tests) {
    test_classes(units, run);
    results.class_tests = run.moran_tests;
  }
  results.pairs = run.pair_tests;
  results.distance_unit = distance_unit(run);
  return results;
}

}  // namespace

report::Results compute_results(Run& run, stats::Progress progress) {
  RunTables& tables = *run.tables;
  stats::Units units = tables.units_view();
  units.distance = run.distance;
  const auto classes = static_cast<std::size_t>(run.nclass);
  const std::array<stats::Column, 2> given_moran{tables.moran(0).first(classes),
                                                 tables.moran(1).first(classes)};
  stats::Request request{class_scheme(run), {}, progress};
  if (run.moran_file) request.given_moran = given_moran;
  request.partner_products = run.class_tests || run.variables() > 2;
  request.mean_distances = run.mean_distances;
  run.computed = stats::correlograms_and_df(units, request, tables.route());
  if (run.variables() > 2) return many_variables_results(units, run);
  const double r = stats::pearson_correlation(units.variables[0], units.variables[1]);
  const stats::Correlograms& c = run.computed;
  report::Results results{run.n, run.npair(), c.card, c.upper, c.moran[0], c.moran[1],
                          tested(r, c.df), {}};
  if (run.rank) run.spearman = stats::spearman_correlation(units.variables[0], units.variables[1]);
  if (run.spearman) results.spearman = tested(*run.spearman, c.df);
  results.spearman_from_data = run.rank;
  results.effective_n = stats::effective_sample_size(c.df);
  const stats::ExactTest naive = stats::uncorrected_test(r, run.n);
  results.naive = {naive.df, naive.f, naive.p_value};
  results.mean_distance = c.mean_distance;
  results.variable_names = {run.variable_names[0], run.variable_names[1]};
  results.distance_unit = distance_unit(run);
  if (run.class_tests) {
    test_classes(units, run);
    results.moran_tests = {run.moran_tests[0], run.moran_tests[1]};
  }
  return results;
}

}  // namespace detail

namespace {

// The progress of a long run's pair passes on the error stream while it is a terminal: shown
// once the computations have taken a second, rewritten at most a few times a second, cleared
// when they end.
class ProgressLine {
 public:
  explicit ProgressLine(TextLayer& io) : io_(io), next_(Clock::now() + std::chrono::seconds(1)) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { io_.clear_status(); }

  stats::Progress sink() { return {&ProgressLine::report, this}; }

 private:
  using Clock = std::chrono::steady_clock;
  static void report(void* line, double done) { static_cast<ProgressLine*>(line)->show(done); }
  void show(double done) {
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(250);
    const auto percent = static_cast<int>(done * 100.0);
    std::string text = " Computing the correlograms and df: ";
    text.append(std::to_string(percent)).push_back('%');
    io_.status_line(text);
  }

  TextLayer& io_;
  Clock::time_point next_;
};

}  // namespace

report::Results detail::compute_results_with_progress(TextLayer& io, Run& run) {
  ProgressLine progress(io);
  return compute_results(run, progress.sink());
}

namespace {

report::Results computed_results(TextLayer& io, Run& run) {
  try {
    return detail::compute_results_with_progress(io, run);
  } catch (const std::bad_alloc&) {
    refuse_for_memory(io, stats::pair_pass_bytes(run.n, run.nclass, 0, run.variables()), run.n);
  }
}

}  // namespace

void run(TextLayer& io) {
  Run run;
  report::write_banner(io);
  read_data(io, run);
  ask_for_files(io, run);
  ask_for_spearman(io, run);
  if (run.nclass == 0) run.nclass = stats::sturges_class_count(run.npair());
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
