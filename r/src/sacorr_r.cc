// The run layer's calls for the R package. The package checks and converts the user's data first
// (R/inputs.R); these calls take numeric vectors of one length, hand them to the run layer
// (run::compute) as the command line's runs do, and return its values, its refusals and its
// notices in its words. R's interrupt stops a call: the
// run's progress sink asks R, on R's own thread (the one that called compute()), whether one is
// pending, and the call then ends with R's interrupt condition.
#include <R_ext/Rdynload.h>
#include <Rcpp.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "run/run.h"
#include "stats/stats.h"

namespace run = sacorr::run;
namespace stats = sacorr::stats;

namespace {

stats::Column column(const Rcpp::NumericVector& values) {
  return {values.begin(), static_cast<std::size_t>(values.size())};
}

// The engine indexes every column by unit: a column of another length would be read past its
// end, so the calls refuse it even though the package never passes one.
void require_length(const Rcpp::NumericVector& values, std::size_t units, const char* name) {
  if (static_cast<std::size_t>(values.size()) != units) {
    Rcpp::stop(std::string(name) + ": one value per unit is needed");
  }
}

std::optional<double> optional_number(SEXP value) {
  if (Rf_isNull(value)) return std::nullopt;
  return Rcpp::as<double>(value);
}

// The units' coordinates and variables as the engine takes them, and how their distances are
// measured: on the plane, or along the earth with x and y the longitude and latitude.
class UnitsView {
 public:
  UnitsView(const Rcpp::NumericVector& x, const Rcpp::NumericVector& y,
            const Rcpp::List& variables, bool great_circle)
      : x_(column(x)), y_(column(y)),
        distance_(great_circle ? stats::DistanceKind::great_circle : stats::DistanceKind::planar) {
    require_length(y, x_.size(), "y");
    for (R_xlen_t v = 0; v < variables.size(); ++v) {
      const auto values = Rcpp::as<Rcpp::NumericVector>(variables[v]);
      require_length(values, x_.size(), "variable");
      variables_.push_back(column(values));
    }
  }
  stats::Units units() const { return {x_, y_, variables_, distance_}; }

 private:
  stats::Column x_;
  stats::Column y_;
  std::vector<stats::Column> variables_;
  stats::DistanceKind distance_;
};

// How the package's messages name the places of the run layer's: a unit's coordinate by its
// position (from 1) in the data given and its column's label, a variable by its label, an option
// by its argument's name.
class PackageNaming : public run::Naming {
 public:
  PackageNaming(Rcpp::IntegerVector positions, Rcpp::CharacterVector coordinates,
                Rcpp::CharacterVector labels)
      : positions_(std::move(positions)), coordinates_(std::move(coordinates)),
        labels_(std::move(labels)) {}
  std::string data() const override { return ""; }
  std::string coordinate(std::size_t unit, int column) const override {
    return "position " + std::to_string(positions_[static_cast<R_xlen_t>(unit)]) + ", column " +
           Rcpp::as<std::string>(coordinates_[column]);
  }
  std::string variable(std::size_t v) const override {
    return Rcpp::as<std::string>(labels_[static_cast<R_xlen_t>(v)]);
  }
  std::string option(run::Option option) const override { return run::option_name(option); }
  std::string option_value(run::Option option, double value) const override {
    return this->option(option) + " = " + run::number_text(value);
  }
  std::string input(run::Option option) const override { return this->option(option); }

 private:
  Rcpp::IntegerVector positions_;
  Rcpp::CharacterVector coordinates_;
  Rcpp::CharacterVector labels_;
};

PackageNaming unnamed() { return {Rcpp::IntegerVector(), Rcpp::CharacterVector(), Rcpp::CharacterVector()}; }

// The words of the options' conflict, or NULL: the package checks it before it reads any data,
// as the command line does.
SEXP scheme_conflict(bool equal_frequency, SEXP max_distance, bool limits, bool pair_classes) {
  // Stand for the limits and the classes given, whose presence alone the rule reads.
  static const stats::PairClassTable given_classes;
  static constexpr double given_limit = 0.0;
  run::ClassOptions classes;
  classes.equal_frequency = equal_frequency;
  classes.max_distance = optional_number(max_distance);
  if (limits) classes.limits = {&given_limit, 1};
  if (pair_classes) classes.pair_classes = &given_classes;
  const std::optional<run::ConflictingSchemes> conflict = run::conflicting_schemes(classes);
  if (!conflict) return R_NilValue;
  return Rcpp::wrap(run::words(run::Refusal{*conflict}, unnamed()));
}

// The progress sink of a call: R's interrupt stops the run. Every 50 ms at most it asks R, on
// the thread that called compute() (R's own), whether an interrupt is pending; R_ToplevelExec
// keeps R's jump at an interrupt inside the question, so that the engine's frames unwind as the
// run returns, and the call then raises R's interrupt condition itself.
class Interruptible : public run::Progress {
 public:
  void report(double) override {}
  bool stop_asked() override {
    const Clock::time_point now = Clock::now();
    if (now < next_) return false;
    next_ = now + std::chrono::milliseconds(50);
    return R_ToplevelExec(check_interrupt, nullptr) == FALSE;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static void check_interrupt(void*) { R_CheckUserInterrupt(); }
  Clock::time_point next_ = Clock::now();
};


// Every pair's tests, a column each: a and b (from 1), Pearson's test, the effective sample size,
// Holm's probability, the uncorrected test, and Spearman's when the run has one.
Rcpp::List pair_tests(const std::vector<run::PairTest>& tests) {
  const auto count = static_cast<R_xlen_t>(tests.size());
  Rcpp::IntegerVector a(count), b(count);
  Rcpp::NumericVector r(count), df(count), f(count), prob(count), p_value(count), effective_n(count),
      p_holm(count), naive_df(count), naive_f(count), naive_p(count);
  bool ranked = count > 0 && tests.front().spearman.has_value();
  Rcpp::NumericVector s_r(ranked ? count : 0), s_df(ranked ? count : 0), s_f(ranked ? count : 0),
      s_prob(ranked ? count : 0), s_p(ranked ? count : 0), s_holm(ranked ? count : 0);
  for (R_xlen_t k = 0; k < count; ++k) {
    const run::PairTest& t = tests[static_cast<std::size_t>(k)];
    a[k] = static_cast<int>(t.a) + 1;
    b[k] = static_cast<int>(t.b) + 1;
    r[k] = t.pearson.value;
    df[k] = t.pearson.df;
    f[k] = t.pearson.f;
    prob[k] = t.pearson.prob;
    p_value[k] = t.pearson.p_value;
    effective_n[k] = t.effective_n;
    p_holm[k] = t.p_holm;
    naive_df[k] = t.uncorrected.df;
    naive_f[k] = t.uncorrected.f;
    naive_p[k] = t.uncorrected.p_value;
    if (ranked) {
      s_r[k] = t.spearman->value;
      s_df[k] = t.spearman->df;
      s_f[k] = t.spearman->f;
      s_prob[k] = t.spearman->prob;
      s_p[k] = t.spearman->p_value;
      s_holm[k] = t.spearman_p_holm;
    }
  }
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("a") = a, Rcpp::Named("b") = b, Rcpp::Named("r") = r, Rcpp::Named("df") = df,
      Rcpp::Named("f") = f, Rcpp::Named("prob") = prob, Rcpp::Named("p_value") = p_value,
      Rcpp::Named("effective_n") = effective_n, Rcpp::Named("p_holm") = p_holm,
      Rcpp::Named("naive_df") = naive_df, Rcpp::Named("naive_f") = naive_f,
      Rcpp::Named("naive_p_value") = naive_p);
  if (ranked) {
    out["spearman"] = Rcpp::List::create(
        Rcpp::Named("r") = s_r, Rcpp::Named("df") = s_df, Rcpp::Named("f") = s_f,
        Rcpp::Named("prob") = s_prob, Rcpp::Named("p_value") = s_p, Rcpp::Named("p_holm") = s_holm);
  }
  return out;
}

// Each variable's class tests, a list of columns: expected value, variances under normality and
// under randomisation, z, p and Holm's p; with permutations, the permutation test's p and its
// Holm's correction too.
Rcpp::List class_tests(const std::vector<std::vector<stats::MoranTest>>& per_variable,
                       bool permuted) {
  Rcpp::List out(static_cast<R_xlen_t>(per_variable.size()));
  for (std::size_t v = 0; v < per_variable.size(); ++v) {
    const std::vector<stats::MoranTest>& tests = per_variable[v];
    const auto count = static_cast<R_xlen_t>(tests.size());
    Rcpp::NumericVector expected(count), normal(count), randomised(count), z(count), p(count),
        holm(count), p_sim(permuted ? count : 0), p_sim_holm(permuted ? count : 0);
    for (R_xlen_t k = 0; k < count; ++k) {
      const stats::MoranTest& t = tests[static_cast<std::size_t>(k)];
      expected[k] = t.expected;
      normal[k] = t.variance_normal;
      randomised[k] = t.variance_randomised;
      z[k] = t.z;
      p[k] = t.p;
      holm[k] = t.p_holm;
      if (permuted) {
        p_sim[k] = t.p_sim;
        p_sim_holm[k] = t.p_sim_holm;
      }
    }
    Rcpp::List columns = Rcpp::List::create(
        Rcpp::Named("expected") = expected, Rcpp::Named("variance_normal") = normal,
        Rcpp::Named("variance_randomised") = randomised, Rcpp::Named("z") = z,
        Rcpp::Named("p") = p, Rcpp::Named("p_holm") = holm);
    if (permuted) {
      columns["p_sim"] = p_sim;
      columns["p_sim_holm"] = p_sim_holm;
    }
    out[static_cast<R_xlen_t>(v)] = columns;
  }
  return out;
}

// A multiple correlation's test: R, R^2, q, n', F, its two df and the exact p.
Rcpp::List multiple_of(const stats::MultipleTest& t) {
  return Rcpp::List::create(
      Rcpp::Named("r") = t.r, Rcpp::Named("r_squared") = t.r_squared,
      Rcpp::Named("predictors") = t.predictors, Rcpp::Named("effective_n") = t.effective_n,
      Rcpp::Named("f") = t.f, Rcpp::Named("df1") = t.df1, Rcpp::Named("df2") = t.df2,
      Rcpp::Named("p_value") = t.p_value);
}

Rcpp::List outcome_of(const run::Outcome& outcome, bool permuted) {
  const stats::Correlograms& c = outcome.correlograms;
  Rcpp::List moran(static_cast<R_xlen_t>(c.moran.size()));
  for (std::size_t v = 0; v < c.moran.size(); ++v) moran[static_cast<R_xlen_t>(v)] = Rcpp::wrap(c.moran[v]);
  // The counts of pairs as doubles: R's integers hold at most 2^31 - 1, a class of a run of a
  // million units many more; a double holds every count of the engine's 2,097,152 units exactly.
  const std::vector<double> card(c.card.begin(), c.card.end());
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("units") = outcome.units, Rcpp::Named("pairs") = static_cast<double>(outcome.pairs),
      Rcpp::Named("card") = card, Rcpp::Named("upper") = c.upper, Rcpp::Named("moran") = moran,
      Rcpp::Named("mean_distance") = c.mean_distance,
      Rcpp::Named("class_tests") = class_tests(outcome.class_tests, permuted),
      Rcpp::Named("tests") = pair_tests(outcome.pair_tests));
  if (outcome.multiple) {
    out["multiple"] = multiple_of(*outcome.multiple);
    out["fitted"] = outcome.fitted;
  }
  return out;
}

// The seed of the permutations, given as its decimal digits: R's doubles hold whole numbers
// exactly only up to 2^53, the seeds run to 2^64 - 1. The package has checked the digits.
std::uint64_t seed_of(SEXP seed) {
  const std::string digits = Rcpp::as<std::string>(seed);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    Rcpp::stop("seed: a whole number from 0 to 18446744073709551615 is needed");
  }
  return value;
}

Rcpp::List notices_of(const std::vector<run::Notice>& notices, const run::Naming& naming) {
  Rcpp::CharacterVector kinds, messages;
  for (const run::Notice& notice : notices) {
    kinds.push_back(std::holds_alternative<run::ClassesMerged>(notice) ? "merged" : "left_out");
    messages.push_back(run::words(notice, naming));
  }
  return Rcpp::List::create(Rcpp::Named("kind") = kinds, Rcpp::Named("message") = messages);
}

Rcpp::List refused(const std::string& message, bool memory) {
  return Rcpp::List::create(Rcpp::Named("refused") = message, Rcpp::Named("memory") = memory);
}

// The run's options from the call's arguments; the limits and Moran's I given stay the caller's.
run::Options options_of(int classes, const Rcpp::Nullable<Rcpp::NumericVector>& limits,
                        std::array<stats::Column, 2>& given_moran, SEXP moran,
                        bool equal_frequency, SEXP max_distance, SEXP spearman,
                        bool correlogram_only) {
  run::Options options;
  const auto count = static_cast<std::size_t>(classes);
  options.classes.count = classes;
  options.classes.equal_frequency = equal_frequency;
  options.classes.max_distance = optional_number(max_distance);
  if (limits.isNotNull()) {
    const Rcpp::NumericVector upper(limits.get());
    require_length(upper, count, "limits");
    options.classes.limits = column(upper);
  }
  if (!Rf_isNull(moran)) {
    const Rcpp::List pair(moran);
    for (R_xlen_t v = 0; v < 2; ++v) {
      const auto values = Rcpp::as<Rcpp::NumericVector>(pair[v]);
      require_length(values, count, "moran");
      given_moran[static_cast<std::size_t>(v)] = column(values);
    }
    options.given_moran = given_moran;
  }
  if (Rf_isString(spearman)) {
    options.spearman = run::FromRanks{};
  } else if (!Rf_isNull(spearman)) {
    options.spearman = Rcpp::as<double>(spearman);
  }
  options.class_tests = true;
  options.mean_distances = true;
  options.correlogram_only = correlogram_only;
  return options;
}

// A routine as R's table of them holds it: by way of void (*)(), which any function type may be
// cast to.
template <class Function>
DL_FUNC routine(Function* function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

extern "C" {

SEXP sacorr_scheme_conflict(SEXP equal_frequency, SEXP max_distance, SEXP limits,
                            SEXP pair_classes) {
  BEGIN_RCPP
  return scheme_conflict(Rcpp::as<bool>(equal_frequency), max_distance, Rcpp::as<bool>(limits),
                         Rcpp::as<bool>(pair_classes));
  END_RCPP
}

// Why the data cannot give a test, or NULL: c(reason, words), the reason "too_few_units" or
// "other"; of a multiple correlation, the response and its predictors.
SEXP sacorr_refusal_of_units(SEXP x, SEXP y, SEXP variables, SEXP great_circle,
                             SEXP correlogram_only, SEXP positions, SEXP coordinates,
                             SEXP labels, SEXP multiple) {
  BEGIN_RCPP
  const UnitsView view(x, y, variables, Rcpp::as<bool>(great_circle));
  const std::optional<run::Untestable> found = run::untestable(
      view.units(), Rcpp::as<bool>(correlogram_only), Rcpp::as<bool>(multiple));
  if (!found) return R_NilValue;
  const bool too_few = found->found.reason == stats::Untestable::Reason::too_few_units;
  const PackageNaming naming(positions, coordinates, labels);
  return Rcpp::CharacterVector::create(too_few ? "too_few_units" : "other",
                                       run::words(run::Refusal{*found}, naming));
  END_RCPP
}

// The class count of Sturges' rule on the pairs within the maximum distance (every pair without
// one), as the command line settles it; a character string when no pair lies within it. R's
// interrupt stops the count of the pairs within, as it stops the run.
SEXP sacorr_class_count(SEXP x, SEXP y, SEXP max_distance, SEXP great_circle, SEXP threads) {
  BEGIN_RCPP
  const UnitsView view(x, y, Rcpp::List(), Rcpp::as<bool>(great_circle));
  run::ClassOptions classes;
  classes.max_distance = optional_number(max_distance);
  Interruptible progress;
  const auto count = run::class_count(view.units(), classes, Rcpp::as<int>(threads), &progress);
  if (const auto* none = std::get_if<run::NoPairWithin>(&count)) {
    return Rcpp::wrap(run::words(run::Refusal{*none}, unnamed()));
  }
  if (std::holds_alternative<run::Stopped>(count)) {
    throw Rcpp::internal::InterruptedException();
  }
  return Rcpp::wrap(std::get<std::int32_t>(count));
  END_RCPP
}

// The words of a multiple correlation without predictors, which the package refuses before it
// reads the units.
SEXP sacorr_no_predictor() {
  BEGIN_RCPP
  return Rcpp::wrap(run::words(run::Refusal{run::NoPredictor{}}, unnamed()));
  END_RCPP
}

// The run of the package's calls: the variables (two or more; one given twice for a correlogram
// alone), the class count settled, the limits, Moran's I (two variables) or the class of every
// pair when given, the Spearman coefficient given or "rank" for Spearman's from the data; naming:
// list(positions, coordinates, labels), how messages name the units' places and the variables;
// the permutations (0: none) and their seed (decimal digits); multiple: the multiple correlation
// of the first variable with the others instead of the pairs' tests.
// Returns the outcome with its notices (kind and words), or list(refused, memory) in the
// package's words; R's interrupt ends it with R's interrupt condition.
SEXP sacorr_compute(SEXP x, SEXP y, SEXP variables, SEXP classes, SEXP limits, SEXP moran,
                    SEXP pair_classes, SEXP equal_frequency, SEXP max_distance, SEXP great_circle,
                    SEXP threads, SEXP spearman, SEXP correlogram_only, SEXP naming,
                    SEXP permutations, SEXP seed, SEXP multiple) {
  BEGIN_RCPP
  const Rcpp::List variable_list(variables);
  const Rcpp::List names(naming);
  if (variable_list.size() < 2) Rcpp::stop("the corrected df takes two variables or more");
  if (!Rf_isNull(moran) && variable_list.size() != 2) {
    Rcpp::stop("moran: Moran's I is given for two variables");
  }
  const UnitsView view(x, y, variable_list, Rcpp::as<bool>(great_circle));
  const stats::Units units = view.units();
  const std::int32_t n = units.count();
  std::array<stats::Column, 2> given_moran;
  run::Options options = options_of(Rcpp::as<int>(classes), limits, given_moran, moran,
                                    Rcpp::as<bool>(equal_frequency), max_distance, spearman,
                                    Rcpp::as<bool>(correlogram_only));
  options.permutations = Rcpp::as<std::int32_t>(permutations);
  options.seed = seed_of(seed);
  options.multiple = Rcpp::as<bool>(multiple);
  std::optional<Rcpp::IntegerVector> given_classes;
  if (!Rf_isNull(pair_classes)) {
    given_classes = Rcpp::IntegerVector(pair_classes);
    if (given_classes->size() != stats::pair_count(n)) {
      Rcpp::stop("pair_classes: one class per pair is needed");
    }
  }
  const PackageNaming named(names["positions"], names["coordinates"], names["labels"]);
  run::Result result{run::Stopped{}, {}};
  std::size_t asking = stats::RouteTables::bytes(n);
  try {
    stats::RouteTables tables(n, Rcpp::as<int>(threads));
    if (given_classes) {
      asking = stats::RouteTables::read_classes_bytes(n);
      stats::PairClassTable& table = tables.reserve_read_classes();
      const int* value = given_classes->begin();
      for (std::int64_t pair = 0; pair < table.size(); ++pair) table.store(pair, value[pair]);
      options.classes.pair_classes = &tables.read_classes();
    }
    Interruptible progress;
    result = run::compute(units, options, tables, &progress);
  } catch (const std::bad_alloc&) {
    return refused(run::words(run::OutOfMemory{asking, n}), true);
  }
  if (const auto* refusal = std::get_if<run::Refusal>(&result.outcome)) {
    if (const auto* memory = std::get_if<run::OutOfMemory>(refusal)) {
      return refused(run::words(*memory), true);
    }
    return refused(run::words(*refusal, named), false);
  }
  if (std::holds_alternative<run::Stopped>(result.outcome)) {
    throw Rcpp::internal::InterruptedException();
  }
  Rcpp::List out = outcome_of(std::get<run::Outcome>(result.outcome), options.permutations > 0);
  out["notices"] = notices_of(result.notices, named);
  return out;
  END_RCPP
}

// The engine's limits that the package's checks name.
SEXP sacorr_constants() {
  BEGIN_RCPP
  return Rcpp::List::create(Rcpp::Named("class_limit") = stats::pair_pass_class_limit);
  END_RCPP
}

static const R_CallMethodDef calls[] = {
    {"sacorr_scheme_conflict", routine(&sacorr_scheme_conflict), 4},
    {"sacorr_refusal_of_units", routine(&sacorr_refusal_of_units), 9},
    {"sacorr_class_count", routine(&sacorr_class_count), 5},
    {"sacorr_compute", routine(&sacorr_compute), 17},
    {"sacorr_no_predictor", routine(&sacorr_no_predictor), 0},
    {"sacorr_constants", routine(&sacorr_constants), 0},
    {nullptr, nullptr, 0}};

void R_init_sacorr(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, calls, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
