// sacorr._sacorr: the run layer's calls for the Python package. The package checks and converts
// the user's data first (python/sacorr/_inputs.py); these calls take contiguous float64 columns
// of one length and return the run layer's values, refusals and notices in its words, as the
// command line's runs compute them, with the report's JSON of the outcome. The computations run
// with the interpreter's lock released, so that other Python threads go on meanwhile, and stop
// at Ctrl-C; the columns stay alive, since the caller holds them for the whole call.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "report/report.h"
#include "run/run.h"
#include "stats/stats.h"

namespace py = pybind11;
namespace run = sacorr::run;
namespace stats = sacorr::stats;

namespace {

using Values = py::array_t<double, py::array::c_style>;
using PairClasses = py::array_t<std::int32_t, py::array::c_style>;

stats::Column column(const Values& values) {
  return {values.data(), static_cast<std::size_t>(values.size())};
}

// The engine indexes every column by unit: a column of another length would be read past its
// end, so the calls refuse it even though the package never passes one.
void require_length(const Values& values, std::size_t units, const char* name) {
  if (values.ndim() != 1 || static_cast<std::size_t>(values.size()) != units) {
    throw py::value_error(std::string(name) + ": one value per unit is needed");
  }
}

stats::DistanceKind distance_kind(bool great_circle) {
  return great_circle ? stats::DistanceKind::great_circle : stats::DistanceKind::planar;
}

// The units' coordinates and variables as the engine takes them, and how their distances are
// measured: on the plane, or along the earth with x and y the longitude and latitude.
class UnitsView {
 public:
  UnitsView(const Values& x, const Values& y, const std::vector<Values>& variables,
            bool great_circle)
      : x_(column(x)), y_(column(y)), distance_(distance_kind(great_circle)) {
    require_length(y, x_.size(), "y");
    for (const Values& v : variables) {
      require_length(v, x_.size(), "variable");
      variables_.push_back(column(v));
    }
  }
  stats::Units units() const { return {x_, y_, variables_, distance_}; }

 private:
  stats::Column x_;
  stats::Column y_;
  std::vector<stats::Column> variables_;
  stats::DistanceKind distance_;
};

// A vector handed over to a numpy array, which frees it with itself: no copy of the values.
template <class T>
py::array_t<T> array_of(std::vector<T>&& values) {
  auto* kept = new std::vector<T>(std::move(values));
  const py::capsule owner(kept, [](void* held) { delete static_cast<std::vector<T>*>(held); });
  return py::array_t<T>(static_cast<py::ssize_t>(kept->size()), kept->data(), owner);
}

[[noreturn]] void raise_memory_error(const std::string& message) {
  PyErr_SetString(PyExc_MemoryError, message.c_str());
  throw py::error_already_set();
}

// The classes given for every pair, into the tables' room for them.
void store_pair_classes(const PairClasses& given, stats::PairClassTable& table) {
  const std::int32_t* value = given.data();
  for (std::int64_t pair = 0; pair < table.size(); ++pair) table.store(pair, value[pair]);
}

// How the package's messages name the places of the run layer's: a unit's coordinate by its
// position in the data given and its column's label (`where`, the package's own function), a
// variable by its label, an option by its keyword, an input by the keyword that gives it.
class PackageNaming : public run::Naming {
 public:
  PackageNaming(const py::object& where, const std::vector<std::string>& labels)
      : where_(where), labels_(labels) {}
  std::string data() const override { return ""; }
  std::string coordinate(std::size_t unit, int column) const override {
    return py::str(where_(unit, column));
  }
  std::string variable(std::size_t v) const override { return labels_.at(v); }
  std::string option(run::Option option) const override { return run::option_name(option); }
  std::string option_value(run::Option option, double value) const override {
    return this->option(option) + "=" + run::number_text(value);
  }
  std::string input(run::Option option) const override { return this->option(option); }

 private:
  py::object where_;
  std::vector<std::string> labels_;
};

// The words of the options' conflict, if they have one: the package checks it before it reads
// any data, as the command line does.
py::object scheme_conflict(bool equal_frequency, std::optional<double> max_distance, bool limits,
                           bool pair_classes) {
  // Stand for the limits and the classes given, whose presence alone the rule reads.
  static const stats::PairClassTable given_classes;
  static constexpr double given_limit = 0.0;
  run::ClassOptions classes;
  classes.equal_frequency = equal_frequency;
  classes.max_distance = max_distance;
  if (limits) classes.limits = {&given_limit, 1};
  if (pair_classes) classes.pair_classes = &given_classes;
  const std::optional<run::ConflictingSchemes> conflict = run::conflicting_schemes(classes);
  if (!conflict) return py::none();
  return py::str(run::words(run::Refusal{*conflict}, PackageNaming(py::none(), {})));
}

// Why the data cannot give a test, if they cannot: the reason's name and the words.
py::object refusal_of_units(const Values& x, const Values& y, const std::vector<Values>& variables,
                            bool great_circle, bool correlogram_only, const py::object& where,
                            const std::vector<std::string>& labels, bool multiple) {
  const UnitsView view(x, y, variables, great_circle);
  const std::optional<run::Untestable> found =
      run::untestable(view.units(), correlogram_only, multiple);
  if (!found) return py::none();
  const bool too_few = found->found.reason == stats::Untestable::Reason::too_few_units;
  return py::make_tuple(too_few ? "too_few_units" : "other",
                        run::words(run::Refusal{*found}, PackageNaming(where, labels)));
}

// The run's progress sink: Ctrl-C stops the run. Every 50 ms at most it takes the
// interpreter's lock and lets Python run its signal handlers; a handler that raises (SIGINT's
// raises KeyboardInterrupt) leaves its exception set and asks the run to stop.
class Interruptible : public run::Progress {
 public:
  void report(double) override {}
  bool stop_asked() override {
    const Clock::time_point now = Clock::now();
    if (now < next_) return false;
    next_ = now + std::chrono::milliseconds(50);
    const py::gil_scoped_acquire locked;
    return PyErr_CheckSignals() != 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_ = Clock::now();
};

// A stopped call ends with the exception that the signal's handler raised (KeyboardInterrupt for
// SIGINT's), or with KeyboardInterrupt when none is set.
[[noreturn]] void raise_interrupted() {
  if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  throw py::error_already_set();
}

// The class count of Sturges' rule on the pairs within the maximum distance (every pair
// without one), as the command line settles it; Ctrl-C stops the count of the pairs within.
std::int32_t class_count(const Values& x, const Values& y, std::optional<double> max_distance,
                         bool great_circle, int threads) {
  const UnitsView view(x, y, {}, great_circle);
  run::ClassOptions classes;
  classes.max_distance = max_distance;
  std::variant<std::int32_t, run::NoPairWithin, run::Stopped> count;
  {
    const py::gil_scoped_release unlocked;
    Interruptible progress;
    count = run::class_count(view.units(), classes, threads, &progress);
  }
  if (const auto* none = std::get_if<run::NoPairWithin>(&count)) {
    throw py::value_error(run::words(run::Refusal{*none}, PackageNaming(py::none(), {})));
  }
  if (std::holds_alternative<run::Stopped>(count)) raise_interrupted();
  return std::get<std::int32_t>(count);
}

py::tuple coefficient(const run::Coefficient& c) {
  return py::make_tuple(c.value, c.df, c.f, c.prob, c.p_value);
}

py::list pair_tests(const std::vector<run::PairTest>& tests) {
  py::list out;
  for (const run::PairTest& t : tests) {
    const py::object spearman = t.spearman ? py::object(coefficient(*t.spearman)) : py::none();
    const py::object spearman_holm = t.spearman ? py::object(py::float_(t.spearman_p_holm))
                                                : py::none();
    out.append(py::make_tuple(t.a, t.b, coefficient(t.pearson), t.effective_n, t.p_holm,
                              py::make_tuple(t.uncorrected.df, t.uncorrected.f,
                                             t.uncorrected.p_value),
                              spearman, spearman_holm));
  }
  return out;
}

// Each variable's class tests as a (classes, 6) array: expected value, variance under normality
// and under randomisation, z, p and Holm's p.
// With permutations, two columns more: the permutation test's p and its Holm's correction.
py::list class_tests(std::vector<std::vector<stats::MoranTest>>& per_variable, bool permuted) {
  py::list out;
  for (const std::vector<stats::MoranTest>& tests : per_variable) {
    std::vector<double> rows;
    for (const stats::MoranTest& t : tests) {
      rows.insert(rows.end(),
                  {t.expected, t.variance_normal, t.variance_randomised, t.z, t.p, t.p_holm});
      if (permuted) rows.insert(rows.end(), {t.p_sim, t.p_sim_holm});
    }
    out.append(array_of(std::move(rows))
                   .reshape({static_cast<py::ssize_t>(tests.size()),
                             py::ssize_t{permuted ? 8 : 6}}));
  }
  return out;
}

// How the package's results show the run: the variables' names, the unit of the distances,
// and whether a test of two variables takes the layout of every pair's.
struct Shown {
  std::vector<std::string> names;
  std::string distance_unit;
  bool every_pair;
  std::int32_t permutations;
};

// The report's JSON of the outcome (a correlogram alone, one pair's test or every pair's), and
// with every pair's that of each variable's correlogram: the package's to_dict().
void put_json(py::dict& out, const run::Outcome& outcome, const Shown& shown) {
  const stats::Correlograms& c = outcome.correlograms;
  sacorr::report::Results results{outcome.units, outcome.pairs, c.card, c.upper, shown.names,
                                  c.moran, outcome.pair_tests};
  results.mean_distance = c.mean_distance;
  results.class_tests = outcome.class_tests;
  results.spearman_from_data = outcome.spearman_from_data;
  results.distance_unit = shown.distance_unit;
  results.permutations = shown.permutations;
  // A multiple correlation's names: the response's, its fitted values', then the predictors'.
  if (outcome.multiple) {
    results.multiple = outcome.multiple;
    results.names = std::span(shown.names).first(2);
    results.predictors = std::span(shown.names).subspan(2);
  }
  const auto layout = shown.every_pair ? sacorr::report::JsonLayout::every_pair
                                       : sacorr::report::JsonLayout::of_the_run;
  out["json"] = sacorr::report::json_results(results, layout);
  if (!shown.every_pair) return;
  py::list each;
  for (std::size_t v = 0; v < shown.names.size(); ++v) {
    sacorr::report::Results variable = results;
    variable.names = results.names.subspan(v, 1);
    variable.correlograms = results.correlograms.subspan(v, 1);
    variable.class_tests = v < results.class_tests.size() ? results.class_tests.subspan(v, 1)
                                                          : variable.class_tests.first(0);
    each.append(sacorr::report::json_results(variable));
  }
  out["variable_json"] = each;
}

// The run's outcome as the package's results take it.
py::dict outcome_of(run::Outcome& outcome, bool permuted) {
  stats::Correlograms& computed = outcome.correlograms;
  py::list moran_out;
  for (std::vector<double>& correlogram : computed.moran) moran_out.append(array_of(std::move(correlogram)));
  py::dict out;
  out["class_tests"] = class_tests(outcome.class_tests, permuted);
  if (outcome.multiple) {
    const stats::MultipleTest& t = *outcome.multiple;
    out["multiple"] = py::make_tuple(t.r, t.r_squared, t.predictors, t.effective_n, t.f, t.df1,
                                     t.df2, t.p_value);
    out["fitted"] = array_of(std::move(outcome.fitted));
  }
  out["card"] = array_of(std::move(computed.card));
  out["upper"] = array_of(std::move(computed.upper));
  out["moran"] = moran_out;
  out["mean_distance"] = array_of(std::move(computed.mean_distance));
  out["pairs"] = pair_tests(outcome.pair_tests);
  return out;
}

// The run of the package's calls, by the run layer: the variables (two or more; one given twice
// for a correlogram alone), the class count settled, the limits, Moran's I (two variables) or
// the class of every pair when given, the Spearman coefficient given, or "rank" for Spearman's
// from the data. Returns the outcome and the notices, each its kind and words; a refusal raises
// ValueError (MemoryError for want of memory) in the package's words, Ctrl-C KeyboardInterrupt.
py::dict compute(const Values& x, const Values& y, const std::vector<Values>& variables,
                 std::int32_t classes, const std::optional<Values>& limits,
                 const std::optional<std::vector<Values>>& moran,
                 const std::optional<PairClasses>& pair_classes, bool equal_frequency,
                 std::optional<double> max_distance, bool great_circle, int threads,
                 const py::object& spearman, bool correlogram_only, const py::object& where,
                 const std::vector<std::string>& labels, const std::vector<std::string>& names,
                 const std::string& distance_unit, bool every_pair, std::int32_t permutations,
                 std::uint64_t seed, bool multiple) {
  if (variables.size() < 2) throw py::value_error("the corrected df takes two variables or more");
  if (moran && variables.size() != 2) {
    throw py::value_error("moran: Moran's I is given for two variables");
  }
  const UnitsView view(x, y, variables, great_circle);
  const stats::Units units = view.units();
  const std::int32_t n = units.count();
  const std::size_t count = static_cast<std::size_t>(classes);
  run::Options options;
  options.classes.count = classes;
  options.classes.equal_frequency = equal_frequency;
  options.classes.max_distance = max_distance;
  if (limits) {
    require_length(*limits, count, "limits");
    options.classes.limits = column(*limits);
  }
  std::array<stats::Column, 2> given_moran;
  if (moran) {
    for (std::size_t v = 0; v < 2; ++v) {
      require_length(moran->at(v), count, "moran");
      given_moran[v] = column(moran->at(v));
    }
    options.given_moran = given_moran;
  }
  if (pair_classes && pair_classes->size() != stats::pair_count(n)) {
    throw py::value_error("pair_classes: one class per pair is needed");
  }
  if (py::isinstance<py::str>(spearman)) {
    options.spearman = run::FromRanks{};
  } else if (!spearman.is_none()) {
    options.spearman = spearman.cast<double>();
  }
  options.class_tests = true;
  options.mean_distances = true;
  options.correlogram_only = correlogram_only;
  options.permutations = permutations;
  options.seed = seed;
  options.multiple = multiple;

  run::Result result{run::Stopped{}, {}};
  std::optional<std::size_t> refused;
  {
    const py::gil_scoped_release unlocked;
    std::size_t asking = stats::RouteTables::bytes(n);
    try {
      stats::RouteTables tables(n, threads);
      if (pair_classes) {
        asking = stats::RouteTables::read_classes_bytes(n);
        store_pair_classes(*pair_classes, tables.reserve_read_classes());
        options.classes.pair_classes = &tables.read_classes();
      }
      Interruptible progress;
      result = run::compute(units, options, tables, &progress);
    } catch (const std::bad_alloc&) {
      refused = asking;
    }
  }
  if (refused) raise_memory_error(run::words(run::OutOfMemory{*refused, n}));
  const PackageNaming naming(where, labels);
  if (const auto* refusal = std::get_if<run::Refusal>(&result.outcome)) {
    if (const auto* memory = std::get_if<run::OutOfMemory>(refusal)) {
      raise_memory_error(run::words(*memory));
    }
    throw py::value_error(run::words(*refusal, naming));
  }
  if (std::holds_alternative<run::Stopped>(result.outcome)) raise_interrupted();
  run::Outcome& outcome = std::get<run::Outcome>(result.outcome);
  py::dict out;
  put_json(out, outcome, {names, distance_unit, every_pair, permutations});
  out.attr("update")(outcome_of(outcome, permutations > 0));
  py::list notices;
  for (const run::Notice& notice : result.notices) {
    const char* kind = std::holds_alternative<run::ClassesMerged>(notice) ? "merged" : "left_out";
    notices.append(py::make_tuple(kind, run::words(notice, naming)));
  }
  out["notices"] = notices;
  return out;
}

// The JSON writer's objects of the package's result objects, from their fields as Python holds
// them: a coefficient is (value, df, f, prob, p_value), a test (df, f, p_value), a class test its
// six fields.
using CoefficientFields = std::array<double, 5>;
using TestFields = std::array<double, 3>;
// Six fields, or eight with the permutation test's.
using ClassTestFields = std::vector<double>;

run::Coefficient coefficient_of(const CoefficientFields& c) { return {c[0], c[1], c[2], c[3], c[4]}; }

std::string coefficient_json(const CoefficientFields& c, std::optional<bool> from_data) {
  return sacorr::report::json_coefficient(coefficient_of(c), from_data);
}

std::string uncorrected_test_json(const TestFields& t) {
  return sacorr::report::json_uncorrected_test({t[0], t[1], t[2]});
}

std::string class_test_json(const ClassTestFields& t) {
  const bool permuted = t.size() == 8;
  if (!permuted && t.size() != 6) throw py::value_error("a class test has 6 or 8 fields");
  stats::MoranTest test{t[0], t[1], t[2], t[3], t[4], t[5]};
  if (permuted) {
    test.p_sim = t[6];
    test.p_sim_holm = t[7];
  }
  return sacorr::report::json_class_test(test, permuted);
}

std::string pair_test_json(const std::string& a, const std::string& b,
                           const CoefficientFields& pearson, double effective_n, double p_holm,
                           const TestFields& naive, std::optional<CoefficientFields> spearman,
                           std::optional<double> spearman_p_holm) {
  run::PairTest pair{0, 1, coefficient_of(pearson), effective_n, p_holm,
                     {naive[0], naive[1], naive[2]}};
  if (spearman) pair.spearman = coefficient_of(*spearman);
  pair.spearman_p_holm = spearman_p_holm.value_or(run::no_value);
  return sacorr::report::json_pair_test(pair, a, b);
}

}  // namespace

PYBIND11_MODULE(_sacorr, module) {
  module.doc() = "The sacorr run layer's calls, for the sacorr package (use sacorr, not this).";
  module.attr("version") = SACORR_VERSION;
  module.attr("class_limit") = stats::pair_pass_class_limit;
  module.def("usable_processors", &stats::usable_processors,
             "Every processor that this process may use.");
  module.def("scheme_conflict", &scheme_conflict, py::arg("equal_frequency"),
             py::arg("max_distance"), py::arg("limits"), py::arg("pair_classes"));
  module.def("refusal_of_units", &refusal_of_units, py::arg("x"), py::arg("y"),
             py::arg("variables"), py::arg("great_circle"), py::arg("correlogram_only"),
             py::arg("where"), py::arg("labels"), py::arg("multiple") = false);
  module.def("class_count", &class_count, py::arg("x"), py::arg("y"), py::arg("max_distance"),
             py::arg("great_circle"), py::arg("threads"));
  module.def("compute", &compute, py::arg("x"), py::arg("y"), py::arg("variables"),
             py::arg("classes"), py::arg("limits"), py::arg("moran"), py::arg("pair_classes"),
             py::arg("equal_frequency"), py::arg("max_distance"), py::arg("great_circle"),
             py::arg("threads"), py::arg("spearman"), py::arg("correlogram_only"),
             py::arg("where"), py::arg("labels"), py::arg("names"), py::arg("distance_unit"),
             py::arg("every_pair"), py::arg("permutations") = 0,
             py::arg("seed") = stats::default_permutation_seed, py::arg("multiple") = false);
  module.def("coefficient_json", &coefficient_json, py::arg("coefficient"), py::arg("from_data"));
  module.def("uncorrected_test_json", &uncorrected_test_json, py::arg("test"));
  module.def("class_test_json", &class_test_json, py::arg("test"));
  module.def("pair_test_json", &pair_test_json, py::arg("a"), py::arg("b"), py::arg("pearson"),
             py::arg("effective_n"), py::arg("p_holm"), py::arg("naive"), py::arg("spearman"),
             py::arg("spearman_p_holm"));
}
