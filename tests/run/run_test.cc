// The run layer: each refusal and notice with its words, the stop of a run, and the outcome's
// tests of every pair against computations of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "run/run.h"

namespace sacorr::run {
namespace {

// Names every place so that a message shows which fact went where.
class TestNaming : public Naming {
 public:
  // The refusals in cases() that concern the survey itself begin with this text, so changing it
  // means changing those expected strings.
  std::string data() const override { return "data.csv"; }
  // Units are counted from 0, and column 0 is x, column 1 is y: the bad latitude put in y[2] is
  // expected as "unit 2 column 1".
  std::string coordinate(std::size_t unit, int column) const override {
    return std::string("unit ").append(std::to_string(unit)).append(" column ").append(
        std::to_string(column));
  }
  // The index counts from 0 through Survey::values, so values[1] is expected as 'v1' in the
  // messages.
  std::string variable(std::size_t v) const override {
    return std::string("'v").append(std::to_string(v)).append("'");
  }
  std::string option(Option option) const override {
    return std::string("<").append(name(option)).append(">");
  }
  // The parameter hides the member function option(), so the call needs this->. For a maximum
  // distance of 0.5 the text is "<max_distance>=0.5".
  std::string option_value(Option option, double value) const override {
    return this->option(option).append("=").append(number_text(value));
  }
  // Square brackets set the place of an option's contents apart from the option itself, which
  // option() puts in angle brackets. A message that asked for the wrong one of the two would fail
  // its case.
  std::string input(Option option) const override {
    return std::string("[").append(name(option)).append("]");
  }

 private:
  // The switch has no default, so a compiler can warn when an enumerator is added. The last
  // enumerator breaks out to the return below, which gives every path a value.
  static std::string name(Option option) {
    switch (option) {
      case Option::limits: return "limits";
      case Option::moran: return "moran";
      case Option::pair_classes: return "pair_classes";
      case Option::max_distance: return "max_distance";
      case Option::equal_frequency: break;
    }
    return "equal_frequency";
  }
};

// A survey's columns and the units that view them.
struct Survey {
  // With great-circle distance, x holds longitudes and y latitudes; index i is the same unit in
  // both and in each vector of values.
  std::vector<double> x, y;
  std::vector<std::vector<double>> values;
  // Filled by units(), not by whoever makes the survey. The default lets the braced surveys below
  // stop after x, y and values.
  std::vector<stats::Column> columns{};
  stats::DistanceKind distance = stats::DistanceKind::planar;

  // The columns are rebuilt from values on each call, so call this after the last change to the
  // survey, and keep the survey alive and unchanged while the units are in use. It can't be const
  // because of that rebuilding.
  stats::Units units() {
    columns.assign(values.begin(), values.end());
    return {x, y, columns, distance};
  }
};

// Four units on a line, 1 apart: pair distances 1, 1, 1, 2, 2, 3.
Survey line_of_four() { return {{0, 1, 2, 3}, {0, 0, 0, 0}, {{1, 3, 2, 5}, {2, 1, 4, 3}}}; }

// One run and what it must say. The survey is held by value, so a case keeps its own data when
// cases() goes on to alter the survey it was copied from.
struct Case {
  const char* name;
  Survey survey;
  Options options;
  // The words of the refusal, or "" for an outcome; the words of the notices.
  std::string refusal;
  // Compared whole and in order for refusals too, so an empty list beside a refusal also requires
  // that the refusal came with no notice.
  std::vector<std::string> notices;
};

// These stand at namespace scope so that they outlive the cases returned by cases(), whether an
// option copies them or only views them.
const std::vector<double> one_limit_between{1.5};
const std::vector<double> one_limit_below{0.5};
const std::vector<double> six_coefficients{0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
// Six coefficients for each of the two variables of line_of_four(), to go with the six classes
// asked for in the merged cases. It must be defined after six_coefficients, since constants in one
// file are initialised in order.
const std::vector<stats::Column> moran_of_six{six_coefficients, six_coefficients};

// Each push_back copies the survey and options as they are at that moment, so a block can change
// one survey step by step and push it several times. The order of the changes therefore matters
// within a block.
std::vector<Case> cases() {
  std::vector<Case> all;
  {
    Survey two{{0, 1}, {0, 0}, {{1, 2}, {2, 1}}};
    all.push_back({"too few units", two, {}, "data.csv: 2 units; at least 3 are needed", {}});
  }
  {
    Survey far = line_of_four();
    far.distance = stats::DistanceKind::great_circle;
    far.y[2] = 95.5;
    all.push_back({"latitude outside", far, {},
                   "data.csv: unit 2 column 1: latitude 95.5 is outside [-90, 90]", {}});
    // The latitude is put right first, so that the longitude of unit 3 is the only value left to
    // refuse.
    far.y[2] = 0.0;
    far.x[3] = -400.0;
    all.push_back({"longitude outside", far, {},
                   "data.csv: unit 3 column 0: longitude -400 is outside [-360, 360]", {}});
  }
  {
    Survey constant = line_of_four();
    constant.values[1].assign(4, 7.0);
    all.push_back({"constant variable", constant, {},
                   "data.csv: variable 'v1' has the same value at every unit; it has no "
                   "correlation to test",
                   {}});
    Options alone;
    alone.correlogram_only = true;
    // Both variables are now constant, and the expected refusal names v0, the first of them. With
    // correlogram_only set the words speak of a correlogram instead of a correlation.
    constant.values[0] = constant.values[1];
    all.push_back({"constant variable of a correlogram", constant, alone,
                   "data.csv: variable 'v0' has the same value at every unit; it has no "
                   "correlogram",
                   {}});
  }
  {
    Survey one_place = line_of_four();
    // The y values are all 0 already, so equal x values make all six distances 0.
    one_place.x.assign(4, 2.0);
    all.push_back({"one place", one_place, {},
                   "data.csv: every unit is at the same place; no distance separates them", {}});
  }
  Options conflict;
  conflict.classes.equal_frequency = true;
  conflict.classes.limits = one_limit_between;
  all.push_back({"conflicting schemes", line_of_four(), conflict,
                 "<equal_frequency> and <limits> both make the classes; give one of them", {}});
  Options close;
  // The closest units are 1 apart, so a maximum of 0.5 leaves none of the six pairs.
  close.classes.max_distance = 0.5;
  all.push_back({"no pair within the maximum distance", line_of_four(), close,
                 "<max_distance>=0.5: no pair of units is that close; no class holds a pair", {}});
  Options below;
  // The same emptiness as with the maximum distance, reached through a limit: 0.5 lies below the
  // smallest distance, 1. The message points to the contents of the limits, hence the square
  // brackets.
  below.classes.limits = one_limit_below;
  all.push_back({"no pair within the limits", line_of_four(), below,
                 "[limits]: every pair is farther apart than the largest limit; no class holds a "
                 "pair",
                 {}});
  Options between;
  // The three pairs at distance 1 fall within 1.5; those at 2, 2 and 3 lie beyond it, which gives
  // the "3 of 6" of the notice. The run still has an outcome.
  between.classes.limits = one_limit_between;
  all.push_back({"pairs beyond the limits", line_of_four(), between, "",
                 {"[limits]: 3 of 6 pairs are farther apart than the largest limit and belong to "
                  "no class; they are left out of the correlograms and df"}});
  // Six equal-frequency limits of the distances 1, 1, 1, 2, 2, 3 are 1, 1, 1, 2, 2, 3.
  Options merged;
  merged.classes.equal_frequency = true;
  merged.classes.count = 6;
  // The second and third 1 and the second 2 each repeat the limit below them, which makes 3
  // coinciding limits and leaves the classes ending at 1, 2 and 3.
  all.push_back({"merged classes", line_of_four(), merged, "",
                 {"3 of the 6 equal-frequency limits coincide with the one below (many pairs at "
                  "the same distance): their classes are merged, leaving 3 classes"}});
  // The same options with coefficients added: six per variable no longer fit the three classes
  // left after merging, so what was a notice becomes a refusal.
  merged.given_moran = moran_of_six;
  all.push_back({"merged classes with Moran's I given", line_of_four(), merged,
                 "[moran]: coefficients for 6 classes, but equal-frequency limits coincide and "
                 "leave 3 classes",
                 {}});
  Options multiple;
  multiple.multiple = true;
  {
    Survey alone = line_of_four();
    // The first variable is the response and the rest are predictors, so one variable leaves no
    // predictor.
    alone.values.resize(1);
    all.push_back({"a multiple correlation without predictors", alone, multiple,
                   "a multiple correlation needs at least one predictor beside the response", {}});
    Survey constant = line_of_four();
    // Added as the third variable, hence 'v2'; the response v0 and the predictor v1 still vary.
    constant.values.push_back({4, 4, 4, 4});
    all.push_back({"a constant predictor", constant, multiple,
                   "data.csv: predictor 'v2' has the same value at every unit; it has no multiple "
                   "correlation to test",
                   {}});
    // Here the constant is in first place, so the refusal speaks of the response and not of a
    // predictor.
    constant.values = {{4, 4, 4, 4}, {1, 3, 2, 5}};
    all.push_back({"a constant response", constant, multiple,
                   "data.csv: the response 'v0' has the same value at every unit; it has no "
                   "multiple correlation to test",
                   {}});
    Survey combination = line_of_four();
    combination.values.push_back({4, 1, 10, 7});  // 3 times v1 less 2
    all.push_back({"a predictor that is a linear combination", combination, multiple,
                   "predictor 'v2' is a linear combination of the intercept and the predictors "
                   "before it; the fit cannot tell their effects apart",
                   {}});
  }
  return all;
}

TEST(RunRules, EachRefusalAndNoticeInItsWords) {
  const TestNaming naming;
  // The reference isn't const because units() refills the survey's columns.
  for (Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const stats::Units units = c.survey.units();
    // The case of two units gets tables for three, so that it gets as far as compute(), whose
    // refusal is the one under test.
    stats::RouteTables tables(std::max(units.count(), 3), 1);
    const Result result = compute(units, c.options, tables);
    std::vector<std::string> notices;
    for (const Notice& notice : result.notices) notices.push_back(words(notice, naming));
    EXPECT_EQ(notices, c.notices);
    // An empty refusal stands for an expected outcome, so a run that is refused or stopped fails
    // here. The branches below tell a refusal with the wrong words from a run that wasn't refused
    // at all.
    if (c.refusal.empty()) {
      EXPECT_TRUE(std::holds_alternative<Outcome>(result.outcome)) << "refused or stopped";
    } else if (const auto* refused = std::get_if<Refusal>(&result.outcome)) {
      EXPECT_EQ(words(*refused, naming), c.refusal);
    } else {
      ADD_FAILURE() << "not refused: " << c.refusal;
    }
  }
}

TEST(RunRules, TheDialogueIsNeverRefusedForItsData) {
  Survey constant = line_of_four();
  constant.values[1].assign(4, 7.0);
  // In cases() this same constant variable is refused under default options; with checked off, the
  // run must go through to an outcome.
  Options unchecked;
  unchecked.checked = false;
  const stats::Units units = constant.units();
  stats::RouteTables tables(units.count(), 1);
  EXPECT_TRUE(std::holds_alternative<Outcome>(compute(units, unchecked, tables).outcome));
}

TEST(RunRules, TheMemoryRefusalSaysTheBytesAndUnits) {
  // The refusal is built by hand, so the words are tested without a run that exhausts memory.
  EXPECT_EQ(words(Refusal{OutOfMemory{123456, 7000}}, TestNaming{}),
            "Not enough memory: 123456 bytes asked for the tables of 7000 units.");
}

TEST(RunRules, SturgesRuleCountsThePairsWithinTheMaximumDistance) {
  Survey line = line_of_four();
  const stats::Units units = line.units();
  // With no count, limits or maximum given, the number of classes comes from the number of pairs:
  // four units make 4 * 3 / 2 = 6. std::get throws if class_count() gives a refusal instead of a
  // number.
  ClassOptions classes;
  EXPECT_EQ(std::get<std::int32_t>(class_count(units, classes, 1)),
            stats::sturges_class_count(6));
  // Three pairs lie exactly at this distance and must be counted as within it, so the rule gets 3
  // pairs instead of 6.
  classes.max_distance = 1.0;
  EXPECT_EQ(std::get<std::int32_t>(class_count(units, classes, 1)),
            stats::sturges_class_count(3));
}

// A spiral of units with three variables.
Survey spiral(std::int32_t n) {
  Survey s;
  s.values.resize(3);
  for (std::int32_t i = 0; i < n; ++i) {
    // Unit i lies at radius i + 1 from the origin, so no two units share a place and no distance
    // is 0.
    const double k = i + 1.0;
    s.x.push_back(k * std::cos(0.1 * k));
    s.y.push_back(k * std::sin(0.1 * k));
    // Values of little autocorrelation, so that every pair's df and p have a value.
    for (int v = 0; v < 3; ++v) {
      const double noise = std::sin(k * 12.9898 + v * 78.233) * 43758.5453;
      // Subtracting the floor keeps the fractional part, in [0, 1), which jumps about from unit to
      // unit yet is the same on each run. The last term adds a slight trend to the second and
      // third variables: for v = 2 it grows by 0.002 a unit.
      s.values[static_cast<std::size_t>(v)].push_back(noise - std::floor(noise) + 0.001 * v * k);
    }
  }
  return s;
}

// Asks the run to stop at its first report, and counts the reports.
class StopAtOnce : public Progress {
 public:
  void report(double) override { ++reports; }
  bool stop_asked() override { return stop; }
  // Set to false, the same class lets a run finish and counts its reports, as a measure to hold a
  // stopped run against.
  bool stop = true;
  int reports = 0;
};

TEST(RunStop, ARunAskedToStopIsStoppedWithNoOutcome) {
  Survey s = spiral(3000);
  const stats::Units units = s.units();
  // The stop is tested on the route of pair passes. If the choice of route by size changes, this
  // fails at once instead of letting the test quietly cover another route.
  ASSERT_EQ(stats::route_for(units.count()), stats::Route::pair_passes);
  stats::RouteTables tables(units.count(), 2);
  StopAtOnce asking;
  const Result stopped = compute(units, {}, tables, &asking);
  EXPECT_TRUE(std::holds_alternative<Stopped>(stopped.outcome)) << "the run went on";
  // A stopped run hands back nothing at all, not even the notices it may have gathered.
  EXPECT_TRUE(stopped.notices.empty());
  StopAtOnce never;
  never.stop = false;
  // The whole run uses the tables that the stopped run left behind, so it also shows that they can
  // be used again. Its count of reports is what the stopped run must stay below.
  const Result whole = compute(units, {}, tables, &never);
  EXPECT_TRUE(std::holds_alternative<Outcome>(whole.outcome));
  EXPECT_GT(never.reports, asking.reports) << "the stopped run did as much work";
}

// Asks the run to stop the first time it is asked, and tells whether the run's passes had told
// of any share done before that, and how many reports came after.
class StopAtFirstAsking : public Progress {
 public:
  // The conditional picks one of the two counters, and += adds to the one picked. Which one
  // depends on asked, which is set once by stop_asked() and stays set.
  void report(double) override { (asked ? reports_after : reports_before) += 1; }
  bool stop_asked() override {
    asked = true;
    return true;
  }
  bool asked = false;
  int reports_before = 0;
  int reports_after = 0;
};

// A spiral of units within longitudes and latitudes.
Survey spiral_on_the_globe(std::int32_t n) {
  Survey s = spiral(n);
  // A spiral of 3000 units reaches radius 3000, so these factors keep x within 150 and y within 75
  // of zero. Past 3600 units the latitudes could leave [-90, 90].
  for (double& x : s.x) x *= 0.05;
  for (double& y : s.y) y *= 0.025;
  s.distance = stats::DistanceKind::great_circle;
  return s;
}

// The searches before the counting pass that tell no share done: equal-frequency limits (planar
// by tiled counts, great-circle by passes that narrow each rank) and the pairs within a maximum
// distance that Sturges' rule counts. Each hears the stop before its first block's end and
// leaves the tables fit for the next run, which gives what a run of fresh tables gives.
TEST(RunStop, TheSearchesBeforeTheCountingPassStopWhenAsked) {
  struct SearchCase {
    const char* name;
    bool great_circle;
    ClassOptions classes;
  };
  ClassOptions frequencies;
  frequencies.equal_frequency = true;
  frequencies.count = 12;
  // A maximum distance without a count makes the run count the pairs within it before it can
  // choose the number of classes, and that search is what the stop has to reach.
  ClassOptions within;
  within.max_distance = 400.0;
  // The globe survey has its own maximum, since its distances are great-circle ones and not those
  // of the plane's coordinates.
  ClassOptions within_on_the_globe;
  within_on_the_globe.max_distance = 2000.0;
  const std::vector<SearchCase> searches{{"planar equal frequencies", false, frequencies},
                                         {"planar pairs within", false, within},
                                         {"great-circle equal frequencies", true, frequencies},
                                         {"great-circle pairs within", true, within_on_the_globe}};
  for (const SearchCase& c : searches) {
    SCOPED_TRACE(c.name);
    Survey s = c.great_circle ? spiral_on_the_globe(3000) : spiral(3000);
    const stats::Units units = s.units();
    // Both surveys have 3000 units, so both must take the pair passes whose searches are tested
    // here.
    ASSERT_EQ(stats::route_for(units.count()), stats::Route::pair_passes);
    Options options;
    options.classes = c.classes;
    stats::RouteTables tables(units.count(), 2);
    StopAtFirstAsking asking;
    const Result stopped = compute(units, options, tables, &asking);
    EXPECT_TRUE(std::holds_alternative<Stopped>(stopped.outcome)) << "the run went on";
    EXPECT_TRUE(asking.asked);
    // No report before the first asking means that the stop was heard in a search, as the searches
    // report no share. A search that never asked would pass the question on to the counting pass,
    // after reports had begun.
    EXPECT_EQ(asking.reports_before, 0) << "the stop was first asked in the counting pass";
    EXPECT_EQ(asking.reports_after, 0) << "passes went on after the stop";

    // This run has no progress object and so can't be stopped. It reuses the tables of the
    // interrupted search, and anything left in them would show against the fresh tables below.
    const Result next = compute(units, options, tables);
    stats::RouteTables fresh_tables(units.count(), 2);
    const Result fresh = compute(units, options, fresh_tables);
    ASSERT_TRUE(std::holds_alternative<Outcome>(next.outcome));
    ASSERT_TRUE(std::holds_alternative<Outcome>(fresh.outcome));
    const stats::Correlograms& got = std::get<Outcome>(next.outcome).correlograms;
    const stats::Correlograms& want = std::get<Outcome>(fresh.outcome).correlograms;
    // Limits, cards, coefficients and df are compared exactly: the two runs do the same work on
    // the same data, so there is no rounding to allow for.
    EXPECT_EQ(got.upper, want.upper);
    EXPECT_EQ(got.card, want.card);
    EXPECT_EQ(got.moran, want.moran);
    EXPECT_EQ(got.df, want.df);
  }
}

// Pearson's r by the two-pass definition in long double.
double pearson_long(const std::vector<double>& a, const std::vector<double>& b) {
  long double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  // The means must be complete before the second loop takes deviations from them. The sums there
  // aren't divided by n, because that factor cancels in the ratio.
  ma /= a.size(), mb /= b.size();
  long double sab = 0, saa = 0, sbb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb), saa += (a[i] - ma) * (a[i] - ma),
        sbb += (b[i] - mb) * (b[i] - mb);
  }
  return static_cast<double>(sab / std::sqrt(saa * sbb));
}

// Holm's step-down correction written out: sorted p, (m - j) p_(j), running maximum, at most 1.
std::vector<double> holm_by_hand(const std::vector<double>& p) {
  std::vector<std::size_t> order(p.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts the indices and leaves p alone, so each adjusted value can be written back to the place
  // of its own p-value.
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return p[i] < p[j]; });
  std::vector<double> adjusted(p.size());
  double running = 0.0;
  for (std::size_t j = 0; j < order.size(); ++j) {
    // For p = 0.04, 0.01, 0.03 the sorted products are 3 * 0.01 = 0.03, 2 * 0.03 = 0.06 and 1 *
    // 0.04 = 0.04. The running maximum lifts the last to 0.06, and in the given order the result
    // is 0.06, 0.03, 0.06.
    running = std::max(running, static_cast<double>(p.size() - j) * p[order[j]]);
    adjusted[order[j]] = std::min(1.0, running);
  }
  return adjusted;
}

TEST(RunOutcome, EveryPairIsTestedOnItsOwnDfWithHolmOverThePairs) {
  // The two sizes lie on either side of 400 units, where the route changes, so the pair tests are
  // checked on both routes.
  for (const std::int32_t n : {300, 700}) {
    SCOPED_TRACE(n);
    Survey s = spiral(n);
    const stats::Units units = s.units();
    stats::RouteTables tables(n, 1);
    Options options;
    options.spearman = FromRanks{};
    const Result result = compute(units, options, tables);
    ASSERT_TRUE(std::holds_alternative<Outcome>(result.outcome));
    const Outcome& outcome = std::get<Outcome>(result.outcome);
    ASSERT_EQ(outcome.pair_tests.size(), 3u);
    std::vector<double> p;
    for (const PairTest& t : outcome.pair_tests) {
      SCOPED_TRACE(std::to_string(t.a) + "," + std::to_string(t.b));
      // The df of the first pair is kept in the correlograms themselves; that of the other pairs
      // is worked out from them on request.
      const double df = t.a == 0 && t.b == 1
                            ? outcome.correlograms.df
                            : stats::pair_degrees_of_freedom(n, outcome.correlograms, t.a, t.b);
      EXPECT_EQ(t.pearson.df, df);
      // A tolerance is needed because the reference sums in long double, while the df above must
      // be the very same number.
      EXPECT_NEAR(t.pearson.value, pearson_long(s.values[t.a], s.values[t.b]), 1e-12);
      // The effective sample size is defined through the df of the t-test, df = n' - 2, just as
      // the uncorrected test has n - 2.
      EXPECT_EQ(t.effective_n, df + 2.0);
      EXPECT_EQ(t.uncorrected.df, n - 2.0);
      ASSERT_TRUE(t.spearman.has_value());
      EXPECT_EQ(t.spearman->df, df);
      // Gathered in the order of pair_tests, so that index k of the Holm values below belongs to
      // pair k.
      p.push_back(t.pearson.p_value);
    }
    const std::vector<double> holm = holm_by_hand(p);
    for (std::size_t k = 0; k < holm.size(); ++k) {
      EXPECT_DOUBLE_EQ(outcome.pair_tests[k].p_holm, holm[k]);
    }
  }
}

// The example survey, and spdep's moran.test of its classes (tests/stats/fixtures).
Survey sites() {
  Survey s;
  s.values.resize(2);
  std::ifstream in(std::string(SACORR_SOURCE_DIR) + "/examples/sites.txt");
  // An EXPECT, since the fatal ASSERT macros can't be used in a function that returns a value.
  // Without the file the survey comes back empty.
  EXPECT_TRUE(in) << "cannot read examples/sites.txt";
  // The extraction is the loop's condition, so reading ends at the first row without four numbers.
  // No header is skipped: a line of names at the top would end the loop at once.
  for (double x, y, a, b; in >> x >> y >> a >> b;) {
    s.x.push_back(x), s.y.push_back(y), s.values[0].push_back(a), s.values[1].push_back(b);
  }
  return s;
}

TEST(RunOutcome, TheClassTestsOfSturgesClassesAreSpdeps) {
  Survey s = sites();
  const stats::Units units = s.units();
  stats::RouteTables tables(units.count(), 1);
  Options options;
  options.class_tests = true;
  const Result result = compute(units, options, tables);
  ASSERT_TRUE(std::holds_alternative<Outcome>(result.outcome));
  const Outcome& outcome = std::get<Outcome>(result.outcome);
  // 1770 pairs are those of 60 units, 60 * 59 / 2. The fixture's rows are for 12 classes, so
  // another count would make the comparisons below meaningless.
  ASSERT_EQ(outcome.classes_asked, 12) << "Sturges' rule on 1770 pairs";
  std::ifstream in(std::string(SACORR_SOURCE_DIR) + "/tests/stats/fixtures/spdep_moran.csv");
  ASSERT_TRUE(in) << "cannot read spdep_moran.csv";
  std::string line;
  // Takes the header off, so that the loop sees only rows of data.
  std::getline(in, line);
  int compared = 0;
  while (std::getline(in, line)) {
    // With the commas turned to spaces, >> can split the row. This holds as long as no field is
    // empty or has a space in it.
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    std::string data;
    std::size_t variable = 0, klass = 0;
    std::int64_t card = 0;
    double moran, expected, variance_normal, z_normal, p_normal, variance_randomised, z, p, holm;
    fields >> data >> variable >> klass >> card >> moran >> expected >> variance_normal >>
        z_normal >> p_normal >> variance_randomised >> z >> p >> holm;
    // The fixture holds rows of other data sets as well; only those of this survey are compared.
    if (data != "sites") continue;
    SCOPED_TRACE(line);
    // The fixture counts variables and classes from 1, the outcome from 0. at() throws on an index
    // out of range, such as that of a class the run didn't make.
    const stats::MoranTest& t = outcome.class_tests.at(variable - 1).at(klass - 1);
    EXPECT_EQ(outcome.correlograms.card[klass - 1], card);
    // The tolerance is relative to the expected value, so small and large figures are held to the
    // same number of digits.
    EXPECT_NEAR(t.z, z, 1e-10 * std::fabs(z));
    EXPECT_NEAR(t.p_holm, holm, 1e-10 * holm);
    ++compared;
  }
  // Two variables by twelve classes. Without this count, a fixture with no matching row would pass
  // with nothing compared.
  EXPECT_EQ(compared, 2 * 12);
}

// ---- The permutation tests and the multiple correlation ----

Outcome outcome_of(const stats::Units& units, const Options& options, int threads,
                   stats::Route route) {
  // The route is given here instead of being chosen from the number of units, so one survey can be
  // run on both routes.
  stats::RouteTables tables(units.count(), threads, route);
  Result result = compute(units, options, tables);
  EXPECT_TRUE(std::holds_alternative<Outcome>(result.outcome)) << "refused or stopped";
  // After a failed expectation the caller gets an empty outcome, as ASSERT can't be used where a
  // value is returned.
  return std::holds_alternative<Outcome>(result.outcome) ? std::get<Outcome>(result.outcome)
                                                         : Outcome{};
}

std::vector<double> p_sims(const Outcome& outcome) {
  std::vector<double> p;
  for (const std::vector<stats::MoranTest>& tests : outcome.class_tests) {
    // The values lie variable by variable, then class by class, with p_sim first and its Holm
    // value after it: with 8 classes, class k of variable v starts at 2 * (8 * v + k), counting
    // both from 0.
    for (const stats::MoranTest& t : tests) p.insert(p.end(), {t.p_sim, t.p_sim_holm});
  }
  return p;
}

// A seed gives the same pseudo p-values on either route and any number of threads, and the
// permuted columns leave the run's own results as they are without them.
TEST(RunPermutations, ASeedGivesTheSameTestsOnEveryRouteAndThreadCount) {
  Survey s = spiral(250);
  // Autocorrelated values beside the noise, so that some classes' p_sim are small.
  for (std::size_t i = 0; i < s.x.size(); ++i) s.values[2][i] = std::sin(s.x[i] / 40.0);
  const stats::Units units = s.units();
  Options options;
  options.class_tests = true;
  options.classes.count = 8;
  // The reference without permutations: the coefficients, df and p-value compared below must not
  // move by a single bit once permutations are asked for.
  const Outcome plain = outcome_of(units, options, 1, stats::Route::matrix_products);
  options.permutations = 199;
  options.seed = 2027;
  const Outcome permuted = outcome_of(units, options, 1, stats::Route::matrix_products);
  EXPECT_EQ(permuted.correlograms.moran, plain.correlograms.moran);
  EXPECT_EQ(permuted.correlograms.df, plain.correlograms.df);
  ASSERT_EQ(permuted.pair_tests.size(), plain.pair_tests.size());
  EXPECT_EQ(permuted.pair_tests[2].pearson.p_value, plain.pair_tests[2].pearson.p_value);
  const std::vector<double> expected = p_sims(permuted);
  ASSERT_EQ(expected.size(), 3u * 8u * 2u);
  // NaN is unequal to itself, so a single one would make the equal comparisons below fail and the
  // test of another seed pass for no reason.
  EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](double p) { return std::isnan(p); }),
            0);
  // Index 32 follows two variables of 8 classes with 2 values each. The 200 is the 199
  // permutations and the observed arrangement.
  EXPECT_EQ(expected[2 * 16], 2.0 / 200.0) << "the first class of the autocorrelated variable";
  // The reference was run on one thread by matrix products; these are the other three combinations
  // of 1 or 4 threads and the two routes.
  for (const auto& [threads, route] : {std::pair{4, stats::Route::matrix_products},
                                       std::pair{1, stats::Route::pair_passes},
                                       std::pair{4, stats::Route::pair_passes}}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(p_sims(outcome_of(units, options, threads, route)), expected);
  }
  // Another seed must change at least one value; otherwise the equalities above could hold for a
  // run that ignored the seed.
  options.seed = 2028;
  EXPECT_NE(p_sims(outcome_of(units, options, 1, stats::Route::matrix_products)), expected);
  // Each variable's tests are its own permuted columns': the autocorrelated variable first in
  // another run has the same p_sim.
  options.seed = 2027;
  // The columns copied from s are replaced when units() is called on the copy, after its values
  // have been put in their new order.
  Survey reordered = s;
  reordered.values = {s.values[2], s.values[0]};
  const Outcome first = outcome_of(reordered.units(), options, 1, stats::Route::matrix_products);
  ASSERT_EQ(first.class_tests.size(), 2u);
  for (std::size_t k = 0; k < 8; ++k) {
    // Position 0 of the reordered run is variable 2 of the first one, and position 1 is variable
    // 0. Leaving out a variable mustn't change the others' values either.
    EXPECT_EQ(first.class_tests[0][k].p_sim, permuted.class_tests[2][k].p_sim) << "class " << k + 1;
    EXPECT_EQ(first.class_tests[1][k].p_sim, permuted.class_tests[0][k].p_sim) << "class " << k + 1;
  }
}

// With one predictor, R is |r| and n' the pair test's effective sample size, on either route.
TEST(RunMultiple, OnePredictorGivesThePairTestsFigures) {
  for (const std::int32_t n : {300, 700}) {
    SCOPED_TRACE(n);
    Survey s = spiral(n);
    // Leaves the response and one predictor, which are also the only pair of the plain run.
    s.values.resize(2);
    const stats::Units units = s.units();
    stats::RouteTables pair_tables(n, 0);
    const Result pair = compute(units, Options{}, pair_tables);
    ASSERT_TRUE(std::holds_alternative<Outcome>(pair.outcome));
    const PairTest& test = std::get<Outcome>(pair.outcome).pair_tests.front();
    Options options;
    options.multiple = true;
    stats::RouteTables tables(n, 0);
    const Result multiple = compute(units, options, tables);
    ASSERT_TRUE(std::holds_alternative<Outcome>(multiple.outcome));
    const Outcome& outcome = std::get<Outcome>(multiple.outcome);
    ASSERT_TRUE(outcome.multiple.has_value());
    // A multiple run gives its result in place of the pair tests, not beside them.
    EXPECT_TRUE(outcome.pair_tests.empty());
    EXPECT_NEAR(outcome.multiple->r, std::fabs(test.pearson.value), 1e-12);
    EXPECT_NEAR(outcome.multiple->effective_n, test.effective_n, 1e-12 * test.effective_n);
    EXPECT_EQ(outcome.multiple->df1, 1.0);
    EXPECT_EQ(outcome.correlograms.moran[0], std::get<Outcome>(pair.outcome).correlograms.moran[0]);
    // F on 1 and n' - 2 df is the pair test's t-test squared.
    EXPECT_NEAR(outcome.multiple->p_value, test.pearson.p_value, 1e-9 * test.pearson.p_value);
  }
}

// An effective sample size that leaves no df for q predictors is refused with n' and q: smooth
// trends along a line, whose effective sample size is a few units.
TEST(RunMultiple, TooFewEffectiveUnitsForThePredictors) {
  Survey s;
  // The first variable is the response and the other four the predictors, hence the 4 in the
  // refusal.
  s.values.resize(5);
  for (int i = 0; i < 40; ++i) {
    const double t = i;
    s.x.push_back(t);
    s.y.push_back(0.0);
    const double noise = std::sin(t * 12.9898) * 43758.5453;
    // The noise, below 0.5, roughens the response's straight trend only a little, so neighbouring
    // units still tell nearly the same thing.
    s.values[0].push_back(t + 0.5 * (noise - std::floor(noise)));
    s.values[1].push_back(std::sin(t / 13.0));
    s.values[2].push_back(std::cos(t / 17.0));
    s.values[3].push_back(t * t);
    s.values[4].push_back(std::sqrt(t));
  }
  const stats::Units units = s.units();
  Options options;
  options.multiple = true;
  stats::RouteTables tables(units.count(), 1);
  const Result result = compute(units, options, tables);
  const auto* refused = std::get_if<Refusal>(&result.outcome);
  ASSERT_NE(refused, nullptr) << "outcome " << result.outcome.index();
  // The position of TooFewEffective among the refusal's alternatives, counted from 0; moving or
  // inserting an alternative before it changes this number.
  ASSERT_EQ(refused->index(), 8u);
  const auto* few = std::get_if<TooFewEffective>(refused);
  ASSERT_NE(few, nullptr);
  EXPECT_EQ(few->predictors, 4);
  // With q = 4, n' - q - 1 <= 0 means an effective sample size of at most 5 out of the 40 units.
  EXPECT_LE(few->effective_n - 4 - 1, 0.0);
  EXPECT_EQ(words(*refused, TestNaming()),
            "the effective sample size n' = " + number_text(few->effective_n) +
                " with 4 predictors leaves the F test no degrees of freedom (n' - q - 1 <= 0)");
}

}  // namespace
}  // namespace sacorr::run

namespace sacorr::run {
namespace {

// Units at the given centres, two variables that follow them.
struct Centres {
  std::vector<double> x, y, a, b;
  std::vector<stats::Column> variables;
  Centres(std::vector<double> xs, std::vector<double> ys) : x(std::move(xs)), y(std::move(ys)) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The sine and cosine terms keep the two variables from being exact linear functions of the
      // place.
      a.push_back(x[i] + 2.0 * y[i] + std::sin(static_cast<double>(i)));
      b.push_back(x[i] - y[i] + std::cos(static_cast<double>(3 * i)));
    }
    // The columns are made last because they view a and b, whose storage may move while push_back
    // is still adding to them.
    variables = {stats::Column(a), stats::Column(b)};
  }
  stats::Units units() const { return {x, y, variables}; }
};

TEST(GridLayout, CellsOfTheUnitsInAnyOrderWithEmptyColumns) {
  // Columns at 1, 1.5, (2 empty), 2.5 and rows at -1, 1: steps of 0.5 and 2.
  const Centres c({2.5, 1.0, 1.5, 1.0, 2.5}, {1.0, -1.0, -1.0, 1.0, -1.0});
  std::variant<GridLayout, NotAGrid> found = grid_layout(c.units());
  ASSERT_TRUE(std::holds_alternative<GridLayout>(found));
  const GridLayout& layout = std::get<GridLayout>(found);
  // The smallest gap, 0.5, sets the step, so 2.0 gets a column although no unit lies there. The
  // extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(layout.column_x, (std::vector<double>{1.0, 1.5, 2.0, 2.5}));
  EXPECT_EQ(layout.row_y, (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ((std::pair{layout.cell_width, layout.cell_height}), (std::pair{0.5, 2.0}));
  // Cells run along each row from the lowest y up, so cell = row * 4 + column. The first four are
  // the row at -1, with its gap at x = 2; in the row at 1 only the end columns hold a unit.
  EXPECT_EQ(layout.present, (std::vector<std::uint8_t>{1, 1, 0, 1, 1, 0, 0, 1}));
  // Unit 0 at (2.5, 1) is cell 7; unit 3 at (1, 1) cell 4.
  EXPECT_EQ(layout.values[0][7], c.a[0]);
  EXPECT_EQ(layout.values[1][4], c.b[3]);
  const stats::Grid grid = layout.grid();
  EXPECT_EQ(grid.cells(), 8);
  // The grid points into the layout's own values and copies nothing, so the layout has to outlive
  // it.
  EXPECT_EQ(grid.variables[0].data(), layout.values[0].data());
}

TEST(GridLayout, RefusalsNameTheUnitThatBreaksTheGrid) {
  struct OffGrid {
    const char* name;
    std::vector<double> x, y;
    NotAGrid::Reason reason;
    // The index of the unit that breaks the grid, or 0 where no single unit does, as when most
    // cells are empty.
    std::size_t unit;
  };
  // With a step of 1, x = 3.3 falls between columns; with a step of 0.4, y = 1.0 is 2.5 steps up.
  // The fourth unit of the next case repeats the second one's place. Units at 0, 1 and 100 would
  // need 101 columns for 3 units. NaN fits no column and is expected to be refused as such.
  const std::vector<OffGrid> off_grids{
      {"off the columns", {0, 1, 2, 3.3}, {0, 0, 0, 0}, NotAGrid::Reason::off_the_columns, 3},
      {"off the rows", {0, 0, 0}, {0, 0.4, 1.0}, NotAGrid::Reason::off_the_rows, 2},
      {"one cell twice", {0, 1, 0, 1}, {0, 0, 1, 0}, NotAGrid::Reason::same_cell, 3},
      {"mostly empty", {0, 1, 100}, {0, 0, 0}, NotAGrid::Reason::mostly_empty, 0},
      {"not a number", {0, 1, std::nan("")}, {0, 0, 0}, NotAGrid::Reason::off_the_columns, 2},
  };
  for (const OffGrid& c : off_grids) {
    SCOPED_TRACE(c.name);
    const Centres centres(c.x, c.y);
    const std::variant<GridLayout, NotAGrid> found = grid_layout(centres.units());
    ASSERT_TRUE(std::holds_alternative<NotAGrid>(found));
    EXPECT_EQ(std::get<NotAGrid>(found).reason, c.reason);
    EXPECT_EQ(std::get<NotAGrid>(found).unit, c.unit);
  }
}

// The grid route takes a grid's run above 400 units, the classes from the distances: the same
// cards and partner products as the tables' route, the notice only off a dyadic grid; a file of
// pair classes keeps the tables' route.
TEST(GridLayout, RunsAboveTheProductsLimitTakeTheGridRoute) {
  // 0.5 is exact in binary and 0.1 isn't, so with 0.1 the coordinates are rounded, and the grid
  // run is expected to give its one notice.
  for (const double step : {0.5, 0.1}) {
    SCOPED_TRACE(step);
    std::vector<double> x, y;
    // 21 rows of 22 columns make 462 units, just above the 400 at which the grid route begins.
    for (int r = 0; r < 21; ++r) {
      for (int col = 0; col < 22; ++col) {
        x.push_back(col * step);
        y.push_back(r * step);
      }
    }
    const Centres c(x, y);
    const stats::Units units = c.units();
    std::variant<GridLayout, NotAGrid> found = grid_layout(units);
    // Refers into found, and options.grid points into this layout, so found must last until the
    // grid run is over. std::get throws if the centres weren't taken for a grid.
    const GridLayout& layout = std::get<GridLayout>(found);
    Options options;
    options.classes.count = 7;
    options.class_tests = true;
    stats::RouteTables tables(units.count(), 2);
    // Must come before options.grid is set, as this is the run by the tables' route that the grid
    // run is compared with.
    const Result by_pairs = compute(units, options, tables);
    options.grid = layout.grid();
    const Result by_grid = compute(units, options, tables);
    const Outcome& pairs = std::get<Outcome>(by_pairs.outcome);
    const Outcome& grid = std::get<Outcome>(by_grid.outcome);
    // The cards and partner products must agree exactly, while the df gets a relative tolerance.
    EXPECT_EQ(grid.correlograms.card, pairs.correlograms.card);
    EXPECT_EQ(grid.correlograms.partner_products, pairs.correlograms.partner_products);
    EXPECT_NEAR(grid.correlograms.df, pairs.correlograms.df, 1e-9 * pairs.correlograms.df);
    EXPECT_TRUE(by_pairs.notices.empty());
    EXPECT_EQ(by_grid.notices.size(), step == 0.5 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace sacorr::run
