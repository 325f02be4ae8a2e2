// sacorr._sacorr: the engine's calls for the Python package. The package checks and converts
// the user's data first (python/sacorr/_inputs.py); these calls take contiguous float64 columns
// of one length and return the engine's own values, as the command line's runs compute them.
// The computations run with the interpreter's lock released, so that other Python threads go
// on meanwhile; the columns stay alive, since the caller holds them for the whole call.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "stats/stats.h"

namespace py = pybind11;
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

// The message of the command line's runs that the memory refused.
std::string memory_refusal(std::size_t asked, std::int32_t units) {
  return "Not enough memory: " + std::to_string(asked) + " bytes asked for the tables of " +
         std::to_string(units) + " units.";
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

// The class scheme of a call's options, as the command line's run forms it: the class of every
// pair given (its classes from 0 to `classes`, the limits, when given, only shown), the limits
// given, or else equal frequencies or equal widths, up to the maximum distance when there is one.
stats::ClassScheme class_scheme(std::int32_t classes, stats::Column limits,
                                const stats::PairClassTable* pair_classes, bool equal_frequency,
                                std::optional<double> max_distance) {
  if (pair_classes != nullptr) return stats::GivenPairClasses{pair_classes, classes, limits};
  if (!limits.empty()) return stats::ClassLimits{limits};
  if (equal_frequency) return stats::EqualFrequencyClasses{classes, max_distance};
  return stats::EqualWidthClasses{classes, max_distance};
}

// The corrected df of every pair of variables (a, b), a < b, in the order (0,1), (0,2), ...,
// (1,2), ...: the route's df for variables 0 and 1, each other pair's from the counts, as the
// command line's run of many variables tests them.
std::vector<double> pair_dfs(std::int32_t units, const stats::Correlograms& computed) {
  std::vector<double> dfs;
  const std::size_t variables = computed.moran.size();
  for (std::size_t a = 0; a < variables; ++a) {
    for (std::size_t b = a + 1; b < variables; ++b) {
      dfs.push_back(a == 0 && b == 1 ? computed.df
                                     : stats::pair_degrees_of_freedom(units, computed, a, b));
    }
  }
  return dfs;
}

// The correlograms of every variable (two or more) and the corrected df of each pair of them:
// the classes of the scheme that the options give (class_scheme), on the plane or along the
// earth (`great_circle`); with Moran's I given (two variables only), those coefficients.
// `class_tests` asks for what the tests of the classes need besides: each class's mean distance
// (none when the classes of the pairs are given) and its partner squares.
py::dict correlograms(const Values& x, const Values& y, const std::vector<Values>& variables,
                      std::int32_t classes, const std::optional<Values>& limits,
                      const std::optional<std::vector<Values>>& moran,
                      const std::optional<PairClasses>& pair_classes, bool equal_frequency,
                      std::optional<double> max_distance, bool great_circle, int threads,
                      bool class_tests) {
  if (variables.size() < 2) throw py::value_error("the corrected df takes two variables or more");
  if (moran && variables.size() != 2) {
    throw py::value_error("moran: Moran's I is given for two variables");
  }
  const UnitsView view(x, y, variables, great_circle);
  const stats::Units units = view.units();
  const std::int32_t n = units.count();
  const std::size_t count = static_cast<std::size_t>(classes);
  stats::Column upper;
  if (limits) {
    require_length(*limits, count, "limits");
    upper = column(*limits);
  }
  std::array<stats::Column, 2> given_moran;
  if (moran) {
    for (std::size_t v = 0; v < 2; ++v) {
      require_length(moran->at(v), count, "moran");
      given_moran[v] = column(moran->at(v));
    }
  }
  if (pair_classes && pair_classes->size() != stats::pair_count(n)) {
    throw py::value_error("pair_classes: one class per pair is needed");
  }

  stats::Correlograms computed;
  std::vector<double> dfs;
  std::optional<std::size_t> refused;
  {
    const py::gil_scoped_release unlocked;
    std::size_t asking = stats::RouteTables::bytes(n);
    try {
      stats::RouteTables tables(n, threads);
      const stats::PairClassTable* read_classes = nullptr;
      if (pair_classes) {
        asking = stats::RouteTables::read_classes_bytes(n);
        store_pair_classes(*pair_classes, tables.reserve_read_classes());
        read_classes = &tables.read_classes();
      }
      stats::Request request{
          class_scheme(classes, upper, read_classes, equal_frequency, max_distance), {}, {}};
      if (moran) request.given_moran = given_moran;
      request.partner_products = class_tests || variables.size() > 2;
      request.mean_distances = class_tests;
      asking = stats::pair_pass_bytes(n, classes, 0, static_cast<std::int32_t>(variables.size()));
      computed = stats::correlograms_and_df(units, request, tables);
      dfs = pair_dfs(n, computed);
    } catch (const std::bad_alloc&) {
      refused = asking;
    }
  }
  if (refused) raise_memory_error(memory_refusal(*refused, n));

  std::vector<std::int64_t> squares = stats::partner_squares(computed);
  py::list moran_out;
  for (std::vector<double>& correlogram : computed.moran) moran_out.append(array_of(std::move(correlogram)));
  py::dict out;
  out["card"] = array_of(std::move(computed.card));
  out["upper"] = array_of(std::move(computed.upper));
  out["moran"] = moran_out;
  out["mean_distance"] = array_of(std::move(computed.mean_distance));
  out["partner_squares"] = array_of(std::move(squares));
  out["df"] = computed.df;
  out["pair_df"] = array_of(std::move(dfs));
  return out;
}

// The number of pairs of units at most `max_distance` apart, as Sturges' rule counts them for
// classes up to that distance.
std::int64_t pairs_within(const Values& x, const Values& y, double max_distance,
                          bool great_circle, int threads) {
  const UnitsView view(x, y, {}, great_circle);
  const stats::Units units = view.units();
  const py::gil_scoped_release unlocked;
  return stats::pairs_within(units, max_distance, threads);
}

// The tests of one variable's classes, each a row of six: expected value, variance under
// normality and under randomisation, z, p and Holm's p.
py::array_t<double> moran_class_tests(const Values& values, const Values& moran,
                                      const py::array_t<std::int64_t, py::array::c_style>& card,
                                      const py::array_t<std::int64_t, py::array::c_style>& squares) {
  const std::size_t count = static_cast<std::size_t>(moran.size());
  if (values.ndim() != 1 || moran.ndim() != 1 || card.ndim() != 1 || squares.ndim() != 1 ||
      static_cast<std::size_t>(card.size()) != count ||
      static_cast<std::size_t>(squares.size()) != count) {
    throw py::value_error("moran, card and squares: one value per class is needed");
  }
  const stats::Column values_in = column(values);
  const stats::Column moran_in = column(moran);
  const std::span<const std::int64_t> card_in(card.data(), count);
  const std::span<const std::int64_t> squares_in(squares.data(), count);
  std::vector<double> rows;
  {
    const py::gil_scoped_release unlocked;
    for (const stats::MoranTest& t :
         stats::moran_class_tests(values_in, moran_in, card_in, squares_in)) {
      rows.insert(rows.end(),
                  {t.expected, t.variance_normal, t.variance_randomised, t.z, t.p, t.p_holm});
    }
  }
  return array_of(std::move(rows)).reshape({static_cast<py::ssize_t>(count), py::ssize_t{6}});
}

// Why the data cannot give a test, as the engine says it: None, or the reason and, for a
// constant variable, which one, for a longitude or latitude out of range, which unit (from 0).
py::object untestable(const Values& x, const Values& y, const std::vector<Values>& variables,
                      bool great_circle) {
  const UnitsView view(x, y, variables, great_circle);
  const std::optional<stats::Untestable> found = stats::check_testable(view.units());
  if (!found) return py::none();
  switch (found->reason) {
    case stats::Untestable::Reason::too_many_units:
      return py::make_tuple("too_many_units", 0);
    case stats::Untestable::Reason::too_few_units:
      return py::make_tuple("too_few_units", 0);
    case stats::Untestable::Reason::longitude_outside:
      return py::make_tuple("longitude_outside", found->unit);
    case stats::Untestable::Reason::latitude_outside:
      return py::make_tuple("latitude_outside", found->unit);
    case stats::Untestable::Reason::constant_variable:
      return py::make_tuple("constant_variable", found->variable);
    case stats::Untestable::Reason::one_place:
      break;
  }
  return py::make_tuple("one_place", 0);
}

// A number as the command line's messages show it: the shortest text that reads back as the
// same double, in the form std::to_chars chooses (400, 1e+20), not Python's (400.0).
std::string number_text(double value) {
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return {text.data(), end};
}

double pearson_correlation(const Values& a, const Values& b) {
  require_length(b, static_cast<std::size_t>(a.size()), "b");
  const stats::Column first = column(a);
  const stats::Column second = column(b);
  const py::gil_scoped_release unlocked;
  return stats::pearson_correlation(first, second);
}

double spearman_correlation(const Values& a, const Values& b) {
  require_length(b, static_cast<std::size_t>(a.size()), "b");
  const stats::Column first = column(a);
  const stats::Column second = column(b);
  const py::gil_scoped_release unlocked;
  return stats::spearman_correlation(first, second);
}

py::tuple corrected_test(double x, double df) {
  const stats::CorrectedTest test = stats::corrected_test(x, df);
  return py::make_tuple(test.f, test.prob);
}

py::tuple exact_test(double x, double df) {
  const stats::ExactTest test = stats::exact_test(x, df);
  return py::make_tuple(test.df, test.f, test.p_value);
}

py::tuple uncorrected_test(double x, std::int32_t units) {
  const stats::ExactTest test = stats::uncorrected_test(x, units);
  return py::make_tuple(test.df, test.f, test.p_value);
}

py::array_t<double> holm_adjusted(const Values& p) {
  return array_of(stats::holm_adjusted(column(p)));
}

}  // namespace

PYBIND11_MODULE(_sacorr, module) {
  module.doc() = "The sacorr engine's calls, for the sacorr package (use sacorr, not this).";
  module.attr("version") = SACORR_VERSION;
  module.attr("minimum_units") = stats::minimum_units;
  module.attr("unit_limit") = stats::unit_limit;
  module.attr("class_limit") = stats::pair_pass_class_limit;
  module.def("usable_processors", &stats::usable_processors,
             "Every processor that this process may use.");
  module.def("sturges_class_count", &stats::sturges_class_count, py::arg("pairs"),
             "Sturges' rule on the number of pairs, as the command line applies it.");
  module.attr("largest_longitude") = stats::largest_longitude;
  module.attr("largest_latitude") = stats::largest_latitude;
  module.def("untestable", &untestable, py::arg("x"), py::arg("y"), py::arg("variables"),
             py::arg("great_circle"));
  module.def("number_text", &number_text, py::arg("value"));
  module.def("correlograms", &correlograms, py::arg("x"), py::arg("y"), py::arg("variables"),
             py::arg("classes"), py::arg("limits"), py::arg("moran"), py::arg("pair_classes"),
             py::arg("equal_frequency"), py::arg("max_distance"), py::arg("great_circle"),
             py::arg("threads"), py::arg("class_tests"));
  module.def("pairs_within", &pairs_within, py::arg("x"), py::arg("y"), py::arg("max_distance"),
             py::arg("great_circle"), py::arg("threads"));
  module.def("holm_adjusted", &holm_adjusted, py::arg("p"));
  module.def("moran_class_tests", &moran_class_tests, py::arg("values"), py::arg("moran"),
             py::arg("card"), py::arg("squares"));
  module.def("pearson_correlation", &pearson_correlation, py::arg("a"), py::arg("b"));
  module.def("spearman_correlation", &spearman_correlation, py::arg("a"), py::arg("b"));
  module.def("corrected_test", &corrected_test, py::arg("x"), py::arg("df"));
  module.def("exact_test", &exact_test, py::arg("x"), py::arg("df"));
  module.def("uncorrected_test", &uncorrected_test, py::arg("x"), py::arg("units"));
  module.def("effective_sample_size", &stats::effective_sample_size, py::arg("df"));
}
