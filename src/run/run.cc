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

// Each variable's class tests, when its correlogram was computed from its values.
std::vector<std::vector<stats::MoranTest>> class_tests(const stats::Units& units,
                                                       const Options& options,
                                                       const stats::Correlograms& c) {
  std::vector<std::vector<stats::MoranTest>> tests;
  if (!options.class_tests || !options.given_moran.empty()) return tests;
  const std::vector<std::int64_t> squares = stats::partner_squares(c);
  const std::size_t variables = options.correlogram_only ? 1 : units.variables.size();
  for (std::size_t v = 0; v < variables; ++v) {
    tests.push_back(stats::moran_class_tests(units.variables[v], c.moran[v], c.card, squares));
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

std::optional<Untestable> untestable(const stats::Units& units, bool correlogram_only) {
  const std::optional<stats::Untestable> found = stats::check_testable(units);
  if (!found) return std::nullopt;
  double value = 0.0;
  if (found->reason == stats::Untestable::Reason::longitude_outside) value = units.x[found->unit];
  if (found->reason == stats::Untestable::Reason::latitude_outside) value = units.y[found->unit];
  return Untestable{*found, units.x.size(), value, correlogram_only};
}

std::variant<std::int32_t, NoPairWithin> class_count(const stats::Units& units,
                                                     const ClassOptions& classes, int threads) {
  if (classes.count) return *classes.count;
  if (!classes.max_distance) return stats::sturges_class_count(stats::pair_count(units.count()));
  const std::int64_t pairs = stats::pairs_within(units, *classes.max_distance, threads);
  if (pairs == 0) return NoPairWithin{*classes.max_distance};
  return stats::sturges_class_count(pairs);
}

OutOfMemory memory_refusal(std::int32_t units, std::int32_t classes, std::int32_t variables) {
  return {stats::pair_pass_bytes(units, classes, 0, variables), units};
}

Result compute(const stats::Units& units, const Options& options, stats::RouteTables& tables,
               Progress* progress) {
  Result result{Stopped{}, {}};
  if (options.checked) {
    if (const std::optional<ConflictingSchemes> conflict = conflicting_schemes(options.classes)) {
      result.outcome = Refusal{*conflict};
      return result;
    }
    if (const std::optional<Untestable> refused = untestable(units, options.correlogram_only)) {
      result.outcome = Refusal{*refused};
      return result;
    }
  }
  const std::variant<std::int32_t, NoPairWithin> count =
      class_count(units, options.classes, tables.threads());
  if (const auto* none = std::get_if<NoPairWithin>(&count)) {
    result.outcome = Refusal{*none};
    return result;
  }
  Outcome outcome;
  outcome.units = units.count();
  outcome.pairs = stats::pair_count(units.count());
  outcome.classes_asked = std::get<std::int32_t>(count);
  stats::Request request{class_scheme(options.classes, outcome.classes_asked),
                         options.given_moran, engine_progress(progress)};
  request.partner_products = options.class_tests || units.variables.size() > 2;
  request.mean_distances = options.mean_distances;
  const auto variables = static_cast<std::int32_t>(units.variables.size());
  try {
    outcome.correlograms = stats::correlograms_and_df(units, request, tables);
  } catch (const std::bad_alloc&) {
    result.outcome = Refusal{memory_refusal(units.count(), outcome.classes_asked, variables)};
    return result;
  } catch (const stats::Stopped&) {
    return result;
  }
  if (!options.correlogram_only) outcome.pair_tests = pair_tests(units, options, outcome.correlograms);
  outcome.class_tests = class_tests(units, options, outcome.correlograms);
  outcome.spearman_from_data = std::holds_alternative<FromRanks>(options.spearman);
  if (options.checked) {
    if (std::optional<Refusal> refused = check_classes(options, outcome, result.notices)) {
      result.outcome = std::move(*refused);
      return result;
    }
  }
  result.outcome = std::move(outcome);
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
      return where + "variable " + naming.variable(refused.found.variable) +
             " has the same value at every unit; it has no " +
             (refused.correlogram_only ? "correlogram" : "correlation to test");
    case Reason::one_place:
      break;
  }
  return where + "every unit is at the same place; no distance separates them";
}

}  // namespace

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
          [&](const OutOfMemory& r) { return words(r); }},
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
          }},
      notice);
}

}  // namespace sacorr::run
