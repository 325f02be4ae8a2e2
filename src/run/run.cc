// The rules of a run, in the order compute() follows them.
#include "run/run.h"

#include <limits>
#include <new>
#include <string>
#include <utility>

namespace sacorr::run {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Coefficient tested(double x, double df) {
  const stats::CorrectedTest test = stats::corrected_test(x, df);
  return {x, df, test.f, test.prob, stats::exact_test(x, df).p_value};
}

// Whether the grid route takes a run: a grid given, planar distances, more units than the
// matrix products take, and classes from the distances.
bool grid_route_takes(const stats::Units& units, const ClassOptions& classes,
                      const std::optional<stats::Grid>& grid) {
  return grid.has_value() && units.distance == stats::DistanceKind::planar &&
         units.count() > stats::matrix_product_route_limit && classes.pair_classes == nullptr;
}

bool limits_given(const ClassOptions& classes) {
  return classes.pair_classes == nullptr && !classes.limits.empty();
}

// The engine's scheme of the options: the classes of every pair when given (the limits, when
// given too, only shown), the limits given, else equal frequencies or equal widths, up to the
// maximum distance when there is one.
stats::ClassScheme class_scheme(const ClassOptions& classes, std::int32_t count) {
  if (classes.pair_classes != nullptr) {
    return stats::GivenPairClasses{classes.pair_classes, count, classes.limits};
  }
  if (!classes.limits.empty()) return stats::ClassLimits{classes.limits};
  if (classes.equal_frequency) return stats::EqualFrequencyClasses{count, classes.max_distance};
  return stats::EqualWidthClasses{count, classes.max_distance};
}

// The Spearman coefficient of variables a and b that the options ask for: from their ranks, or
// the one given for the two variables of a run of two.
std::optional<double> spearman_of(const Options& options, const stats::Units& units,
                                  std::size_t a, std::size_t b) {
  if (std::holds_alternative<FromRanks>(options.spearman)) {
    return stats::spearman_correlation(units.variables[a], units.variables[b]);
  }
  const double* given = std::get_if<double>(&options.spearman);
  if (given != nullptr && units.variables.size() == 2) return *given;
  return std::nullopt;
}

// Holm's correction of the exact probabilities that `pick` gives of each pair's tests.
template <class Pick>
std::vector<double> holm_over_pairs(const std::vector<PairTest>& tests, Pick pick) {
  std::vector<double> p_values;
  for (const PairTest& test : tests) p_values.push_back(pick(test));
  return stats::holm_adjusted(p_values);
}

// Every pair's test: r from the pair's columns on the pair's df (the route's for variables 0 and
// 1, each other pair's from the counts), r on n - 2 df, the Spearman coefficient when asked for
// on the same df; then Holm's correction over the pairs, of Pearson's and Spearman's tests apart.
std::vector<PairTest> pair_tests(const stats::Units& units, const Options& options,
                                 const stats::Correlograms& c) {
  std::vector<PairTest> tests;
  const std::int32_t n = units.count();
  for (std::size_t a = 0; a < units.variables.size(); ++a) {
    for (std::size_t b = a + 1; b < units.variables.size(); ++b) {
      const double r = stats::pearson_correlation(units.variables[a], units.variables[b]);
      const double df = a == 0 && b == 1 ? c.df : stats::pair_degrees_of_freedom(n, c, a, b);
      std::optional<Coefficient> spearman;
      if (const std::optional<double> rs = spearman_of(options, units, a, b)) {
        spearman = tested(*rs, df);
      }
      tests.push_back({a, b, tested(r, df), stats::effective_sample_size(df), 0.0,
                       stats::uncorrected_test(r, n), spearman, no_value});
    }
  }
  const std::vector<double> pearson =
      holm_over_pairs(tests, [](const PairTest& t) { return t.pearson.p_value; });
  for (std::size_t p = 0; p < tests.size(); ++p) tests[p].p_holm = pearson[p];
  if (tests.empty() || !tests.front().spearman) return tests;
  const std::vector<double> spearman =
      holm_over_pairs(tests, [](const PairTest& t) { return t.spearman->p_value; });
  for (std::size_t p = 0; p < tests.size(); ++p) tests[p].spearman_p_holm = spearman[p];
  return tests;
}

// The variables whose classes are tested: the correlogram's alone, else every one.
std::size_t tested_variables(const stats::Units& units, const Options& options) {
  return options.correlogram_only ? 1 : units.variables.size();
}

bool permuted(const Options& options) {
  return options.permutations > 0 && options.class_tests && options.given_moran.empty();
}

// The permuted columns of the tested variables, variable by variable, each permutation of the
// units in turn (the same permutations for every variable), and the columns of the units'
// variables followed by them.
struct PermutedColumns {
  std::vector<double> values;
  std::vector<stats::Column> columns;
};

PermutedColumns permuted_columns(const stats::Units& units, const Options& options) {
  PermutedColumns out;
  out.columns.assign(units.variables.begin(), units.variables.end());
  if (!permuted(options)) return out;
  const auto n = static_cast<std::size_t>(units.count());
  const auto count = static_cast<std::size_t>(options.permutations);
  const std::vector<std::int32_t> orders =
      stats::unit_permutations(options.seed, options.permutations, units.count());
  const std::size_t tested = tested_variables(units, options);
  out.values.resize(tested * count * n);
  for (std::size_t v = 0; v < tested; ++v) {
    for (std::size_t p = 0; p < count; ++p) {
      double* column = out.values.data() + (v * count + p) * n;
      for (std::size_t i = 0; i < n; ++i) {
        column[i] = units.variables[v][static_cast<std::size_t>(orders[p * n + i])];
      }
    }
  }
  for (std::size_t c = 0; c < tested * count; ++c) {
    out.columns.emplace_back(out.values.data() + c * n, n);
  }
  return out;
}

// Each class's pseudo p-value of a variable among its permuted correlograms, and their Holm's
// correction over the classes.
void add_permutation_tests(std::vector<stats::MoranTest>& tests, std::span<const double> moran,
                           std::span<const std::vector<double>> permuted_moran) {
  std::vector<double> p(tests.size());
  std::vector<double> values(permuted_moran.size());
  for (std::size_t k = 0; k < tests.size(); ++k) {
    for (std::size_t c = 0; c < permuted_moran.size(); ++c) values[c] = permuted_moran[c][k];
    p[k] = stats::permutation_p(moran[k], values);
    tests[k].p_sim = p[k];
  }
  const std::vector<double> adjusted = stats::holm_adjusted(p);
  for (std::size_t k = 0; k < tests.size(); ++k) tests[k].p_sim_holm = adjusted[k];
}

// Each variable's class tests, when its correlogram was computed from its values; with the
// permutation tests when the run permuted the units (the correlograms beyond the units'
// variables, `count` for each tested variable).
std::vector<std::vector<stats::MoranTest>> class_tests(const stats::Units& units,
                                                       const Options& options,
                                                       const stats::Correlograms& c) {
  std::vector<std::vector<stats::MoranTest>> tests;
  if (!options.class_tests || !options.given_moran.empty()) return tests;
  const std::vector<stats::PartnerProduct> squares = stats::partner_squares(c);
  const auto count = static_cast<std::size_t>(options.permutations);
  for (std::size_t v = 0; v < tested_variables(units, options); ++v) {
    tests.push_back(stats::moran_class_tests(units.variables[v], c.moran[v], c.card, squares));
    if (!permuted(options)) continue;
    const std::span<const std::vector<double>> permuted_moran =
        std::span(c.moran).subspan(units.variables.size() + v * count, count);
    add_permutation_tests(tests.back(), c.moran[v], permuted_moran);
  }
  return tests;
}

// The checks of the classes formed. Pairs that fall in no class are left out of the correlograms
// and df: told when the classes come from limits, given or computed (the classes of every pair
// put pairs in class 0 by choice, and so does a maximum distance), refused when no class holds a
// pair at all. Equal-frequency limits that coincide leave fewer classes than asked for: told, or
// refused when Moran's I is given for each class asked for.
std::optional<Refusal> check_classes(const Options& options, const Outcome& outcome,
                                     std::vector<Notice>& notices) {
  const ClassOptions& classes = options.classes;
  std::int64_t held = 0;
  for (const std::int64_t card : outcome.correlograms.card) held += card;
  if (classes.max_distance) {
    if (held == 0) return NoPairWithin{*classes.max_distance};
  } else if (classes.pair_classes == nullptr && held != outcome.pairs) {
    if (limits_given(classes) && held == 0) return NoPairWithinLimits{};
    notices.push_back(PairsLeftOut{outcome.pairs - held, outcome.pairs, limits_given(classes)});
  }
  const auto formed = static_cast<std::int32_t>(outcome.correlograms.card.size());
  if (!classes.equal_frequency || formed == outcome.classes_asked) return std::nullopt;
  if (!options.given_moran.empty()) return MergedWithGivenMoran{outcome.classes_asked, formed};
  notices.push_back(ClassesMerged{outcome.classes_asked, formed});
  return std::nullopt;
}

// The engine's progress sink of a run's: reports passed on, and its asking to stop.
stats::Progress engine_progress(Progress* progress) {
  if (progress == nullptr) return {};
  return {[](void* sink, double done) { static_cast<Progress*>(sink)->report(done); }, progress,
          [](void* sink) { return static_cast<Progress*>(sink)->stop_asked(); }};
}

}  // namespace

std::optional<ConflictingSchemes> conflicting_schemes(const ClassOptions& classes) {
  const bool formed = classes.equal_frequency || classes.max_distance.has_value();
  const bool given = classes.pair_classes != nullptr || !classes.limits.empty();
  if (!formed || !given) return std::nullopt;
  return ConflictingSchemes{classes.equal_frequency ? Option::equal_frequency : Option::max_distance,
                            classes.pair_classes != nullptr ? Option::pair_classes : Option::limits};
}

std::optional<Untestable> untestable(const stats::Units& units, bool correlogram_only,
                                     bool multiple) {
  const std::optional<stats::Untestable> found = stats::check_testable(units);
  if (!found) return std::nullopt;
  double value = 0.0;
  if (found->reason == stats::Untestable::Reason::longitude_outside) value = units.x[found->unit];
  if (found->reason == stats::Untestable::Reason::latitude_outside) value = units.y[found->unit];
  return Untestable{*found, units.x.size(), value, correlogram_only, multiple};
}

std::variant<std::int32_t, NoPairWithin, Stopped> class_count(const stats::Units& units,
                                                              const ClassOptions& classes,
                                                              int threads, Progress* progress) {
  return class_count(units, classes, threads, std::nullopt, progress);
}

std::variant<std::int32_t, NoPairWithin, Stopped> class_count(
    const stats::Units& units, const ClassOptions& classes, int threads,
    const std::optional<stats::Grid>& grid, Progress* progress) {
  if (classes.count) return *classes.count;
  if (!classes.max_distance) return stats::sturges_class_count(stats::pair_count(units.count()));
  std::int64_t pairs = 0;
  try {
    pairs = grid_route_takes(units, classes, grid)
                ? stats::grid_pairs_within(*grid, *classes.max_distance, threads)
                : stats::pairs_within(units, *classes.max_distance, threads,
                                      engine_progress(progress));
  } catch (const stats::Stopped&) {
    return Stopped{};
  }
  if (pairs == 0) return NoPairWithin{*classes.max_distance};
  return stats::sturges_class_count(pairs);
}

namespace {

// The bytes that the grid route asked for: with as many class transforms at once as the budget
// let it run.
std::size_t grid_bytes_asked(const stats::Grid& grid, std::int32_t classes, int threads,
                             std::int32_t variables, std::size_t budget) {
  return stats::grid_route_bytes(
      grid.rows(), grid.columns(), classes,
      stats::grid_class_transforms(grid.rows(), grid.columns(), classes, threads, variables, budget),
      variables);
}

// The correlograms and df by the route that the run takes: the grid route for the cells of a
// grid above the matrix products' limit, else the route of the tables.
stats::Correlograms correlograms_by_route(const stats::Units& units, const Options& options,
                                          const stats::Request& request,
                                          stats::RouteTables& tables,
                                          std::vector<Notice>& notices) {
  if (!grid_route_takes(units, options.classes, options.grid)) {
    return stats::correlograms_and_df(units, request, tables);
  }
  stats::Correlograms correlograms = stats::grid_route(*options.grid, request, tables.threads());
  if (!stats::grid_lags_exact(*options.grid)) notices.push_back(InexactGrid{});
  return correlograms;
}

}  // namespace

OutOfMemory memory_refusal(std::int32_t units, std::int32_t classes, std::int32_t variables) {
  return {stats::pair_pass_bytes(units, classes, 0, variables), units};
}

namespace {

// The run from its class count on: the correlograms and df of the units' variables (and of the
// permuted columns, when asked for, in the same pass), the pairs' tests (none for a correlogram
// alone or a multiple correlation) and each class's, and the checks of the classes formed.
void compute_checked(const stats::Units& units, const Options& options, stats::RouteTables& tables,
                     Progress* progress, Result& result) {
  const std::variant<std::int32_t, NoPairWithin, Stopped> count =
      class_count(units, options.classes, tables.threads(), options.grid, progress);
  if (const auto* none = std::get_if<NoPairWithin>(&count)) {
    result.outcome = Refusal{*none};
    return;
  }
  if (std::holds_alternative<Stopped>(count)) return;
  Outcome outcome;
  outcome.units = units.count();
  outcome.pairs = stats::pair_count(units.count());
  outcome.classes_asked = std::get<std::int32_t>(count);
  stats::Request request{class_scheme(options.classes, outcome.classes_asked),
                         options.given_moran, engine_progress(progress)};
  request.partner_products = options.class_tests || units.variables.size() > 2;
  request.mean_distances = options.mean_distances;
  // The grid route runs no more class transforms at once than three quarters of the memory
  // available at the start can hold: the rest is the run's tables and what others use meanwhile.
  request.memory_budget = stats::available_memory() / 4 * 3;
  const std::size_t permuted_count =
      permuted(options) ? tested_variables(units, options) * std::size_t(options.permutations) : 0;
  const auto variables = static_cast<std::int32_t>(units.variables.size() + permuted_count);
  try {
    const PermutedColumns columns = permuted_columns(units, options);
    stats::Units all = units;
    all.variables = columns.columns;
    outcome.correlograms = correlograms_by_route(all, options, request, tables, result.notices);
  } catch (const std::bad_alloc&) {
    result.outcome =
        Refusal{grid_route_takes(units, options.classes, options.grid)
                    ? OutOfMemory{grid_bytes_asked(*options.grid, outcome.classes_asked,
                                                   tables.threads(), variables,
                                                   request.memory_budget),
                                  units.count()}
                    : memory_refusal(units.count(), outcome.classes_asked, variables)};
    return;
  } catch (const stats::Stopped&) {
    return;
  }
  if (!options.correlogram_only && !options.multiple) {
    outcome.pair_tests = pair_tests(units, options, outcome.correlograms);
  }
  outcome.class_tests = class_tests(units, options, outcome.correlograms);
  outcome.correlograms.moran.resize(units.variables.size());
  outcome.spearman_from_data = std::holds_alternative<FromRanks>(options.spearman);
  if (options.checked) {
    if (std::optional<Refusal> refused = check_classes(options, outcome, result.notices)) {
      result.outcome = std::move(*refused);
      return;
    }
  }
  result.outcome = std::move(outcome);
}

// A multiple correlation's run: the fit of the response on its predictors, the correlograms of
// the response and of its fitted values, and the F test of R on their effective sample size.
void compute_multiple(const stats::Units& units, const Options& options,
                      stats::RouteTables& tables, Progress* progress, Result& result) {
  if (units.variables.size() < 2) {
    result.outcome = Refusal{NoPredictor{}};
    return;
  }
  const auto predictors = units.variables.subspan(1);
  std::variant<stats::LeastSquaresFit, stats::DependentPredictor> fit =
      stats::least_squares_fit(units.variables[0], predictors);
  if (const auto* dependent = std::get_if<stats::DependentPredictor>(&fit)) {
    result.outcome = Refusal{UnusablePredictor{dependent->predictor + 1, dependent->constant}};
    return;
  }
  stats::LeastSquaresFit& fitted = std::get<stats::LeastSquaresFit>(fit);
  // The fitted values' correlogram and R from their deviations, the same but for the shift that
  // neither sees, and without the rounding of raw sums about a large mean.
  const std::array<stats::Column, 2> columns{units.variables[0], fitted.deviations};
  stats::Units response_and_fitted = units;
  response_and_fitted.variables = columns;
  compute_checked(response_and_fitted, options, tables, progress, result);
  auto* outcome = std::get_if<Outcome>(&result.outcome);
  if (outcome == nullptr) return;
  const double r = stats::pearson_correlation(columns[0], columns[1]);
  const auto q = static_cast<std::int32_t>(predictors.size());
  const stats::MultipleTest test =
      stats::multiple_test(r, q, stats::effective_sample_size(outcome->correlograms.df));
  if (options.checked && !(test.df2 > 0.0)) {
    result.outcome = Refusal{TooFewEffective{test.effective_n, q}};
    return;
  }
  outcome->multiple = test;
  outcome->fitted = std::move(fitted.fitted);
}

}  // namespace

Result compute(const stats::Units& units, const Options& options, stats::RouteTables& tables,
               Progress* progress) {
  Result result{Stopped{}, {}};
  if (options.checked) {
    if (const std::optional<ConflictingSchemes> conflict = conflicting_schemes(options.classes)) {
      result.outcome = Refusal{*conflict};
      return result;
    }
    if (const std::optional<Untestable> refused =
            untestable(units, options.correlogram_only, options.multiple)) {
      result.outcome = Refusal{*refused};
      return result;
    }
  }
  // The grid's cells hold the data's own variables: a run of other columns (the permuted ones,
  // the fitted values) takes the pair passes.
  Options route = options;
  if (options.multiple || permuted(options)) route.grid.reset();
  if (options.multiple) {
    compute_multiple(units, route, tables, progress, result);
  } else {
    compute_checked(units, route, tables, progress, result);
  }
  return result;
}

namespace {

std::string classes_text(std::int32_t count) {
  return std::to_string(count) + (count == 1 ? " class" : " classes");
}

std::string untestable_words(const Untestable& refused, const Naming& naming) {
  const std::string data = naming.data();
  const std::string where = data.empty() ? "" : data + ": ";
  using Reason = stats::Untestable::Reason;
  switch (refused.found.reason) {
    case Reason::too_many_units:
      return where + std::to_string(refused.units) + " units; at most " +
             std::to_string(stats::unit_limit) + " are taken, the most the engine counts exactly";
    case Reason::too_few_units:
      return where + std::to_string(refused.units) + " units; at least " +
             std::to_string(stats::minimum_units) + " are needed";
    case Reason::longitude_outside:
    case Reason::latitude_outside: {
      const bool longitude = refused.found.reason == Reason::longitude_outside;
      const std::string bound =
          number_text(longitude ? stats::largest_longitude : stats::largest_latitude);
      return where + naming.coordinate(refused.found.unit, longitude ? 0 : 1) + ": " +
             (longitude ? "longitude " : "latitude ") + number_text(refused.value) +
             " is outside [-" + bound + ", " + bound + "]";
    }
    case Reason::constant_variable:
      if (refused.multiple) {
        return where + (refused.found.variable == 0 ? "the response " : "predictor ") +
               naming.variable(refused.found.variable) +
               " has the same value at every unit; it has no multiple correlation to test";
      }
      return where + "variable " + naming.variable(refused.found.variable) +
             " has the same value at every unit; it has no " +
             (refused.correlogram_only ? "correlogram" : "correlation to test");
    case Reason::one_place:
      break;
  }
  return where + "every unit is at the same place; no distance separates them";
}

std::string not_a_grid_words(const NotAGrid& refused, const Naming& naming) {
  const std::string data = naming.data();
  const std::string where = data.empty() ? "" : data + ": ";
  const std::string none = "; the units do not form a grid";
  switch (refused.reason) {
    case NotAGrid::Reason::off_the_columns:
    case NotAGrid::Reason::off_the_rows: {
      const bool x = refused.reason == NotAGrid::Reason::off_the_columns;
      return where + naming.coordinate(refused.unit, x ? 0 : 1) + ": " + (x ? "x " : "y ") +
             number_text(refused.value) + " is not a whole number of steps of " +
             number_text(refused.step) + " from " + number_text(refused.start) + none;
    }
    case NotAGrid::Reason::same_cell:
      return where + naming.coordinate(refused.unit, 0) + ": the unit is in the cell of the one at " +
             naming.coordinate(refused.other, 0) + none;
    case NotAGrid::Reason::mostly_empty:
      break;
  }
  return where + "the units' coordinates span a grid of " + std::to_string(refused.cells) +
         " cells, more than " + std::to_string(most_grid_cells_per_unit) + " for each unit" + none;
}

}  // namespace

std::string option_name(Option option) {
  switch (option) {
    case Option::limits: return "limits";
    case Option::moran: return "moran";
    case Option::pair_classes: return "pair_classes";
    case Option::max_distance: return "max_distance";
    case Option::equal_frequency: break;
  }
  return "equal_frequency";
}

std::string words(const Refusal& refusal, const Naming& naming) {
  return std::visit(
      Overloaded{
          [&](const Untestable& r) { return untestable_words(r, naming); },
          [&](const ConflictingSchemes& r) {
            return naming.option(r.formed) + " and " + naming.option(r.given) +
                   " both make the classes; give one of them";
          },
          [&](const NoPairWithin& r) {
            return naming.option_value(Option::max_distance, r.max_distance) +
                   ": no pair of units is that close; no class holds a pair";
          },
          [&](const NoPairWithinLimits&) {
            return naming.input(Option::limits) +
                   ": every pair is farther apart than the largest limit; no class holds a pair";
          },
          [&](const MergedWithGivenMoran& r) {
            return naming.input(Option::moran) + ": coefficients for " +
                   std::to_string(r.asked) +
                   " classes, but equal-frequency limits coincide and leave " +
                   classes_text(r.formed);
          },
          [&](const OutOfMemory& r) { return words(r); },
          [&](const NoPredictor&) {
            return std::string("a multiple correlation needs at least one predictor beside the "
                               "response");
          },
          [&](const UnusablePredictor& r) {
            const std::string predictor = "predictor " + naming.variable(r.variable);
            if (r.constant) {
              return predictor + " has the same value at every unit; the fit cannot use it";
            }
            return predictor +
                   " is a linear combination of the intercept and the predictors before it; "
                   "the fit cannot tell their effects apart";
          },
          [&](const TooFewEffective& r) {
            return "the effective sample size n' = " + number_text(r.effective_n) + " with " +
                   std::to_string(r.predictors) +
                   (r.predictors == 1 ? " predictor" : " predictors") +
                   " leaves the F test no degrees of freedom (n' - q - 1 <= 0)";
          },
          [&](const NotAGrid& r) { return not_a_grid_words(r, naming); }},
      refusal);
}

std::string words(const OutOfMemory& refusal) {
  return "Not enough memory: " + std::to_string(refusal.bytes) + " bytes asked for the tables of " +
         std::to_string(refusal.units) + " units.";
}

std::string words(const Notice& notice, const Naming& naming) {
  return std::visit(
      Overloaded{
          [&](const PairsLeftOut& n) {
            const std::string pairs =
                std::to_string(n.left_out) + " of " + std::to_string(n.pairs) + " pairs";
            if (n.beyond_given_limits) {
              return naming.input(Option::limits) + ": " + pairs +
                     " are farther apart than the largest limit and belong to no class; they are "
                     "left out of the correlograms and df";
            }
            return "the rounding of the computed class limits leaves " + pairs +
                   " beyond the largest; they belong to no class and are left out of the "
                   "correlograms and df";
          },
          [&](const ClassesMerged& n) {
            return std::to_string(n.asked - n.formed) + " of the " + std::to_string(n.asked) +
                   " equal-frequency limits coincide with the one below (many pairs at the same "
                   "distance): their classes are merged, leaving " +
                   classes_text(n.formed);
          },
          [&](const InexactGrid&) -> std::string {
            return "the grid's coordinates are not exact in binary (a difference of two "
                   "centres depends on more than their lag): each lag's distance is taken from "
                   "the lag and the cell size, and a pair within rounding of a class limit may "
                   "fall on the other side of it than its own distance puts it";
          }},
      notice);
}

}  // namespace sacorr::run
