// The JSON and SVG writers of the results.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "report/report.h"

namespace sacorr::report {
namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The results of a run of two variables as a test sets them, field by field, and the writers'
// view of them: the run layer's test of the pair (0, 1) and each variable's correlogram and
// class tests, kept in the object for as long as the view is used.
struct TwoVariables {
  std::int32_t n;
  std::int64_t npair;
  std::span<const std::int64_t> card;
  std::span<const double> upper;
  std::span<const double> moran1;
  std::span<const double> moran2;
  Coefficient pearson;
  std::optional<Coefficient> spearman;
  double effective_n = no_value;
  stats::ExactTest naive{no_value, no_value, no_value};
  bool spearman_from_data = false;
  std::span<const double> mean_distance{};
  std::array<std::span<const stats::MoranTest>, 2> moran_tests{};
  std::array<std::string, 2> variable_names{"Variable 1", "Variable 2"};
  std::string distance_unit{};

  operator Results() const {
    names_.assign(variable_names.begin(), variable_names.end());
    moran_ = {{moran1.begin(), moran1.end()}, {moran2.begin(), moran2.end()}};
    pairs_ = {{0, 1, pearson, effective_n, no_value, naive, spearman}};
    tests_.clear();
    if (!moran_tests[0].empty() || !moran_tests[1].empty()) {
      for (const std::span<const stats::MoranTest> tests : moran_tests) {
        tests_.emplace_back(tests.begin(), tests.end());
      }
    }
    Results view{n, npair, card, upper, names_, moran_, pairs_};
    view.mean_distance = mean_distance;
    view.class_tests = tests_;
    view.spearman_from_data = spearman_from_data;
    view.distance_unit = distance_unit;
    return view;
  }

  // What the view shows, made when it is taken.
  mutable std::vector<std::string> names_{};
  mutable std::vector<std::vector<double>> moran_{};
  mutable std::vector<PairTest> pairs_{};
  mutable std::vector<std::vector<stats::MoranTest>> tests_{};
};

// Results over tables that the test owns.
struct Tables {
  std::vector<std::int64_t> card;
  std::vector<double> upper;
  std::vector<double> moran1;
  std::vector<double> moran2;
  TwoVariables results(std::optional<Coefficient> spearman = std::nullopt) const {
    return {60, 1770, card, upper, moran1, moran2, {0.5, 3.25, 1.0, 0.375}, spearman};
  }
};

// The number after `"key": ` at the n-th place the key occurs.
std::string value_text(const std::string& json, const std::string& key, int nth = 0) {
  // The added 4 covers the two quotes, the colon and the blank, so the position lands on the value
  // and the next round searches on from there. The key has to occur at least nth + 1 times. The
  // value ends at the first comma or brace, which suits numbers and null but not arrays or text
  // holding a comma.
  std::size_t at = 0;
  for (int i = 0; i <= nth; ++i) at = json.find("\"" + key + "\": ", at) + key.size() + 4;
  return json.substr(at, json.find_first_of(",}", at) - at);
}

TEST(Json, OneClassWithoutSpearman) {
  const Tables t{{49}, {9.5}, {0.25}, {-0.125}};
  EXPECT_EQ(json_results(t.results()),
            "{\n"
            "  \"units\": 60,\n"
            "  \"pairs\": 1770,\n"
            "  \"distance_unit\": null,\n"
            "  \"variables\": [\"Variable 1\", \"Variable 2\"],\n"
            "  \"classes\": [\n"
            "    {\"class\": 1, \"card\": 49, \"upper_limit\": 9.5, \"moran1\": 0.25, \"moran2\": -0.125, "
            "\"mean_distance\": null, \"moran_tests\": ["
            "{\"expected\": null, \"variance_normal\": null, \"variance_randomised\": null, \"z\": null, "
            "\"p\": null, \"p_holm\": null}, "
            "{\"expected\": null, \"variance_normal\": null, \"variance_randomised\": null, \"z\": null, "
            "\"p\": null, \"p_holm\": null}]}\n"
            "  ],\n"
            "  \"pearson\": {\"r\": 0.5, \"df\": 3.25, \"f\": 1, \"prob\": 0.375, \"p_value\": null, "
            "\"effective_n\": null},\n"
            "  \"naive\": {\"df\": null, \"f\": null, \"p_value\": null},\n"
            "  \"spearman\": null\n"
            "}\n");
}

// A run of three variables over two classes: every variable's correlogram, the tests of the
// first one's classes, and the three pairs' tests, the first with a p far below 0.00001.
struct ManyTables {
  std::vector<std::int64_t> card{49, 3};
  std::vector<double> upper{9.5, 19.0};
  std::vector<std::string> names{"pH", "say \"a\"\\b", "tab\there"};
  std::vector<std::vector<double>> moran{{0.25, -0.5}, {0.125, nan_value}, {-1.0, 0.75}};
  std::vector<std::vector<stats::MoranTest>> tests{{{-0.0625, 0.01, 0.02, 1.5, 0.125, 0.25},
                                             {-0.0625, 0.5, 0.75, -0.5, 0.5, 0.5}}};
  std::vector<PairTest> pairs{
      {0, 1, {0.5, 3.25, 1.0, 0.375, 7.6e-11}, 5.25, 2.28e-10, {58.0, 19.25, 1.5e-5}},
      {0, 2, {-0.25, 123456.5, 2.5, 0.0625, 0.0625}, 123458.5, 0.1875, {58.0, 3.875, 0.05}},
      {1, 2, {0.75, 2.0, 3.0, 0.5, 0.25}, 4.0, 0.375, {58.0, 74.5, 1e-300}}};
  Results results() const {
    Results r{60, 1770, card, upper, names, moran, pairs};
    r.class_tests = tests;
    return r;
  }
};

TEST(Json, ManyVariablesNamedAndEveryPair) {
  EXPECT_EQ(json_results(ManyTables{}.results()),
            "{\n"
            "  \"units\": 60,\n"
            "  \"unit_pairs\": 1770,\n"
            "  \"distance_unit\": null,\n"
            "  \"variables\": [\"pH\", \"say \\\"a\\\"\\\\b\", \"tab\\u0009here\"],\n"
            "  \"classes\": [\n"
            "    {\"class\": 1, \"card\": 49, \"upper_limit\": 9.5, \"mean_distance\": null},\n"
            "    {\"class\": 2, \"card\": 3, \"upper_limit\": 19, \"mean_distance\": null}\n"
            "  ],\n"
            "  \"correlograms\": [\n"
            "    {\"variable\": \"pH\", \"moran\": [0.25, -0.5], \"moran_tests\": ["
            "{\"expected\": -0.0625, \"variance_normal\": 0.01, \"variance_randomised\": 0.02, "
            "\"z\": 1.5, \"p\": 0.125, \"p_holm\": 0.25}, "
            "{\"expected\": -0.0625, \"variance_normal\": 0.5, \"variance_randomised\": 0.75, "
            "\"z\": -0.5, \"p\": 0.5, \"p_holm\": 0.5}]},\n"
            "    {\"variable\": \"say \\\"a\\\"\\\\b\", \"moran\": [0.125, null], \"moran_tests\": []},\n"
            "    {\"variable\": \"tab\\u0009here\", \"moran\": [-1, 0.75], \"moran_tests\": []}\n"
            "  ],\n"
            "  \"pairs\": [\n"
            "    {\"a\": \"pH\", \"b\": \"say \\\"a\\\"\\\\b\", \"r\": 0.5, \"df\": 3.25, \"f\": 1, "
            "\"prob\": 0.375, \"p_value\": 7.6e-11, \"effective_n\": 5.25, \"p_holm\": 2.28e-10, "
            "\"naive\": {\"df\": 58, \"f\": 19.25, \"p_value\": 1.5e-05}, \"spearman\": null},\n"
            "    {\"a\": \"pH\", \"b\": \"tab\\u0009here\", \"r\": -0.25, \"df\": 123456.5, \"f\": 2.5, "
            "\"prob\": 0.0625, \"p_value\": 0.0625, \"effective_n\": 123458.5, \"p_holm\": 0.1875, "
            "\"naive\": {\"df\": 58, \"f\": 3.875, \"p_value\": 0.05}, \"spearman\": null},\n"
            "    {\"a\": \"say \\\"a\\\"\\\\b\", \"b\": \"tab\\u0009here\", \"r\": 0.75, \"df\": 2, "
            "\"f\": 3, \"prob\": 0.5, \"p_value\": 0.25, \"effective_n\": 4, \"p_holm\": 0.375, "
            "\"naive\": {\"df\": 58, \"f\": 74.5, \"p_value\": 1e-300}, \"spearman\": null}\n"
            "  ]\n"
            "}\n");
}

// The names' column as wide as the longest name, a tab of a name shown as \t, and the df column
// widened for a df of six integer places, its heading moved along.
TEST(PairsText, TablesOfEachVariableThenThePairs) {
  ManyTables t;
  t.names = {"pH", "moisture_long", "c\td"};
  EXPECT_EQ(pairs_text(t.results()),
            "\n Moran's I table: pH\n\n"
            " D_class   Card  UpperLimit         I\n\n"
            "    1        49     9.50000   0.25000\n"
            "    2         3    19.00000  -0.50000\n"
            "\n Moran's I table: moisture_long\n\n"
            " D_class   Card  UpperLimit         I\n\n"
            "    1        49     9.50000   0.12500\n"
            "    2         3    19.00000       nan\n"
            "\n Moran's I table: c\\td\n\n"
            " D_class   Card  UpperLimit         I\n\n"
            "    1        49     9.50000  -1.00000\n"
            "    2         3    19.00000   0.75000\n"
            "\n Pearson's r of each pair, tested on the corrected df: F, its probability interpolated\n"
            " (Prob) and exact (P_exact), and the exact probability after Holm's correction\n"
            " over the 3 pairs (P_Holm)\n\n"
            " Variable a     Variable b            r            df           F      Prob       P_exact        P_Holm\n\n"
            " pH             moisture_long   0.50000       3.25000     1.00000   0.37500   7.60000e-11   2.28000e-10\n"
            " pH             c\\td           -0.25000  123456.50000     2.50000   0.06250   6.25000e-02   1.87500e-01\n"
            " moisture_long  c\\td            0.75000       2.00000     3.00000   0.50000   2.50000e-01   3.75000e-01\n");
}

// Pairs tested by their Spearman coefficients too: a second table of them, after the first, its
// fields widened for its own values (an F of six integer places) and its own Holm's p.
struct RankedTables : ManyTables {
  RankedTables() {
    const std::vector<Coefficient> spearman{{0.625, 3.25, 1.5, 0.3125, 2.5e-7},
                                            {-0.125, 123456.5, 654321.5, 0.875, 0.75},
                                            {0.8125, 2.0, 4.0, 0.1875, 0.125}};
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      pairs[p].spearman = spearman[p];
      pairs[p].spearman_p_holm = std::min(1.0, 3.0 * spearman[p].p_value);
    }
  }
};

TEST(PairsText, RankedPairsAddTheSpearmanTable) {
  RankedTables t;
  t.names = {"pH", "moisture_long", "c\td"};
  const std::string text = pairs_text(t.results());
  const std::string spearman =
      "\n Spearman's coefficient of each pair (r_s), from the data, tested on the pair's corrected\n"
      " df: F, its probability interpolated (Prob) and exact (P_exact), and the exact\n"
      " probability after Holm's correction over the 3 pairs (P_Holm)\n\n"
      " Variable a     Variable b          r_s            df             F      Prob       P_exact        P_Holm\n\n"
      " pH             moisture_long   0.62500       3.25000       1.50000   0.31250   2.50000e-07   7.50000e-07\n"
      " pH             c\\td           -0.12500  123456.50000  654321.50000   0.87500   7.50000e-01   1.00000e+00\n"
      " moisture_long  c\\td            0.81250       2.00000       4.00000   0.18750   1.25000e-01   3.75000e-01\n";
  ASSERT_GE(text.size(), spearman.size());
  EXPECT_EQ(text.substr(text.size() - spearman.size()), spearman);
  // The Pearson table before it, its F column as wide as the Spearman table's.
  EXPECT_NE(text.find(" pH             moisture_long   0.50000       3.25000       1.00000   0.37500   "
                      "7.60000e-11   2.28000e-10\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(pairs_text(ManyTables{}.results()).find("Spearman"), std::string::npos);
}

TEST(Json, RankedPairsHaveTheirSpearmanObject) {
  const std::string json = json_results(RankedTables{}.results());
  EXPECT_NE(json.find("\"p_holm\": 2.28e-10, \"naive\": {\"df\": 58, \"f\": 19.25, \"p_value\": "
                      "1.5e-05}, \"spearman\": {\"r\": 0.625, \"df\": 3.25, \"f\": 1.5, \"prob\": "
                      "0.3125, \"p_value\": 2.5e-07, \"effective_n\": 5.25, \"p_holm\": 7.5e-07}},\n"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"spearman\": {\"r\": -0.125, \"df\": 123456.5, \"f\": 654321.5, \"prob\": "
                      "0.875, \"p_value\": 0.75, \"effective_n\": 123458.5, \"p_holm\": 1}},\n"),
            std::string::npos)
      << json;
}

// --tests of a run of more than two variables: every pair's uncorrected test, then each
// variable's class tests, a variable whose tests were not computed said so.
TEST(TestsText, ManyVariablesEveryPairUncorrectedThenEachVariablesClasses) {
  ManyTables t;
  t.names = {"pH", "moisture_long", "c\td"};
  EXPECT_EQ(tests_text(t.results()),
            "\n Pearson's r of each pair, uncorrected: tested on n - 2 df as if the units were\n"
            " independent, with its exact probability\n\n"
            " Variable a     Variable b            r          df             F  Prob (exact)\n\n"
            " pH             moisture_long   0.50000    58.00000      19.25000   1.50000e-05\n"
            " pH             c\\td           -0.25000    58.00000       3.87500   5.00000e-02\n"
            " moisture_long  c\\td            0.75000    58.00000      74.50000  1.00000e-300\n"
            "\n Moran's I of pH against no autocorrelation, class by class\n"
            " (z under randomisation, two-sided p, Holm's correction over the classes with a p)\n"
            " D_class   Card         I      E(I)    Var(I)         z           p      p_Holm\n"
            "    1        49   0.25000  -0.06250  0.020000   1.50000  1.2500e-01  2.5000e-01\n"
            "    2         3  -0.50000  -0.06250  0.750000  -0.50000  5.0000e-01  5.0000e-01\n"
            "\n Moran's I of moisture_long against no autocorrelation, class by class\n"
            " (not tested: the coefficients were given, not computed)\n"
            "\n Moran's I of c\\td against no autocorrelation, class by class\n"
            " (not tested: the coefficients were given, not computed)\n");
}

// Great-circle distances are in km, which both forms say beside the numbers of units and pairs;
// planar ones are in the coordinates' unit, which the data do not say (null above).
TEST(Json, TheDistanceUnitWhenTheDataSayIt) {
  const Tables t{{49}, {9.5}, {0.25}, {-0.125}};
  TwoVariables two = t.results();
  two.distance_unit = "km";
  EXPECT_NE(json_results(two).find("  \"pairs\": 1770,\n  \"distance_unit\": \"km\",\n"
                                   "  \"variables\": ["),
            std::string::npos)
      << json_results(two);
  const ManyTables m;
  Results many = m.results();
  many.distance_unit = "km";
  EXPECT_NE(json_results(many).find("  \"unit_pairs\": 1770,\n  \"distance_unit\": \"km\",\n"
                                    "  \"variables\": ["),
            std::string::npos)
      << json_results(many);
}

// With no classes the array closes on its own line instead of spanning several. The Coefficient
// has only four values, so its exact p_value is null, and from_data is false unless the results
// set it.
TEST(Json, NoClassesAndASpearmanTest) {
  const Tables t;
  const std::string json = json_results(t.results(Coefficient{-0.75, 2.0, 0.5, 0.25}));
  EXPECT_NE(json.find("  \"classes\": [],\n"), std::string::npos) << json;
  EXPECT_NE(json.find("  \"spearman\": {\"r\": -0.75, \"df\": 2, \"f\": 0.5, \"prob\": 0.25, "
                      "\"p_value\": null, \"from_data\": false}\n}"),
            std::string::npos)
      << json;
}

// The list has values with no short exact decimal, such as 1.0 / 3.0, the smallest subnormal
// 5e-324, the largest finite double and -0.0. Comparing bits rather than values matters for the
// last one, since -0.0 == 0.0 would hide a lost sign.
TEST(Json, EveryDoubleReadsBackToTheSameBits) {
  const std::vector<double> values = {0.1,      1.0 / 3.0, 5e-324,  -2.5e-310, 1.7976931348623157e308,
                                      -0.0,     1e22,      2.0 / 3e20, 123456789.98765433, 0.8999439523541862};
  for (double value : values) {
    // moran2 gets the negated value, so both signs of each number make the round trip.
    const Tables t{{1}, {value}, {value}, {-value}};
    const std::string json = json_results(t.results());
    for (const char* key : {"upper_limit", "moran1", "moran2"}) {
      const std::string text = value_text(json, key);
      const double read = std::strtod(text.c_str(), nullptr);
      // Making a string of one side compares the characters; two char pointers would compare
      // addresses.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(read),
                std::bit_cast<std::uint64_t>(key == std::string("moran2") ? -value : value))
          << key << " " << text;
    }
  }
}

TEST(Json, NotANumberAndInfinitiesAreNull) {
  const Tables t{{0, 3}, {nan_value, infinity}, {-infinity, 0.5}, {nan_value, -nan_value}};
  TwoVariables results = t.results();
  results.pearson = {nan_value, infinity, -infinity, nan_value};
  const std::string json = json_results(results);
  EXPECT_EQ(value_text(json, "upper_limit", 0), "null");
  EXPECT_EQ(value_text(json, "upper_limit", 1), "null");
  EXPECT_EQ(value_text(json, "moran1", 0), "null");
  EXPECT_EQ(value_text(json, "moran1", 1), "0.5");
  EXPECT_EQ(value_text(json, "moran2", 1), "null");
  EXPECT_NE(json.find("\"pearson\": {\"r\": null, \"df\": null, \"f\": null, \"prob\": null, "
                      "\"p_value\": null, \"effective_n\": null}"),
            std::string::npos);
  EXPECT_EQ(json.find("nan"), std::string::npos);
  EXPECT_EQ(json.find("inf"), std::string::npos);
}

TEST(Json, TheTestsBesideTheCorrectedOneAndEachClassTest) {
  const Tables t{{49, 0}, {9.5, 19.0}, {0.25, nan_value}, {-0.125, nan_value}};
  const std::vector<double> mean_distance{6.25, nan_value};
  const std::vector<stats::MoranTest> tests1{{-0.5, 0.125, 0.25, 1.5, 0.0625, 0.125},
                                      {nan_value, nan_value, nan_value, nan_value, nan_value,
                                       nan_value}};
  const std::vector<stats::MoranTest> tests2{{-0.5, 0.125, 0.375, -0.75, 1e-300, 2e-300}, tests1[1]};
  TwoVariables results = t.results(Coefficient{0.625, 3.25, 2.0, 0.25, 0.1875});
  results.pearson.p_value = 0.3125;
  results.effective_n = 5.25;
  results.naive = {58.0, 12.5, 7.5e-4};
  results.spearman_from_data = true;
  results.mean_distance = mean_distance;
  results.moran_tests = {tests1, tests2};
  const std::string json = json_results(results);
  for (const std::string line : {
           "\"mean_distance\": 6.25, \"moran_tests\": [{\"expected\": -0.5, \"variance_normal\": "
           "0.125, \"variance_randomised\": 0.25, \"z\": 1.5, \"p\": 0.0625, \"p_holm\": 0.125}, "
           "{\"expected\": -0.5, \"variance_normal\": 0.125, \"variance_randomised\": 0.375, "
           "\"z\": -0.75, \"p\": 1e-300, \"p_holm\": 2e-300}]}",
           "\"class\": 2, \"card\": 0, \"upper_limit\": 19, \"moran1\": null, \"moran2\": null, "
           "\"mean_distance\": null, \"moran_tests\": [{\"expected\": null,",
           "\"prob\": 0.375, \"p_value\": 0.3125, \"effective_n\": 5.25},\n"
           "  \"naive\": {\"df\": 58, \"f\": 12.5, \"p_value\": 0.00075},\n"
           "  \"spearman\": {\"r\": 0.625, \"df\": 3.25, \"f\": 2, \"prob\": 0.25, \"p_value\": "
           "0.1875, \"from_data\": true}\n}\n"}) {
    EXPECT_NE(json.find(line), std::string::npos) << line << "\nin\n" << json;
  }
}

// The parts of a drawing that depend on the values.
int count_of(const std::string& text, const std::string& part) {
  // The search moves on by one character, so overlapping occurrences would count separately.
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> paths(const std::string& svg) {
  // Collects the path data of each path element that has d as its first attribute. The 9 is the
  // length of the searched text, which puts the start just after the opening quote.
  std::vector<std::string> found;
  for (std::size_t at = svg.find("<path d=\""); at != std::string::npos;
       at = svg.find("<path d=\"", at + 1)) {
    found.push_back(svg.substr(at + 9, svg.find('"', at + 9) - at - 9));
  }
  return found;
}

TEST(Svg, ALineAndAMarkerPerClassOfEachVariable) {
  const Tables t{{5, 9, 7}, {10, 20, 30}, {0.8, 0.2, -0.4}, {0.6, 0.1, -0.3}};
  TwoVariables results = t.results();
  results.pearson.p_value = 0.3125;
  const std::string svg = svg_correlograms(results);
  EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  const std::vector<std::string> lines = paths(svg);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& d : lines) {
    EXPECT_EQ(count_of(d, "M"), 1) << d;
    EXPECT_EQ(count_of(d, "L"), 2) << d;
  }
  EXPECT_EQ(count_of(svg, "<circle "), 3 + 1);  // and the legend's
  EXPECT_NE(svg.find(">Upper limit of the distance class (distance)<"), std::string::npos);
  EXPECT_NE(svg.find(">Pearson  r = 0.50000,  df = 3.25000,  F = 1.00000,  "
                     "Prob (exact) = 3.12500e-01<"),
            std::string::npos)
      << svg;
}

// Variable 1 has a coefficient in classes 1, 3 and 4: the first point is an M by itself, then M
// and L for the other two. Variable 2 is missing only the last class and gives M, L, L. Its class
// 2 is drawn although the card is 0, so the coefficient decides on a gap and not the card.
TEST(Svg, AClassWithoutACoefficientIsAGap) {
  const Tables t{{5, 0, 7, 4}, {10, 20, 30, 40}, {0.8, nan_value, -0.4, -0.5}, {0.6, 0.1, -0.3, nan_value}};
  const std::vector<std::string> lines = paths(svg_correlograms(t.results()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(count_of(lines[0], "M"), 2) << lines[0];
  EXPECT_EQ(count_of(lines[0], "L"), 1) << lines[0];
  EXPECT_EQ(count_of(lines[1], "M"), 1) << lines[1];
  EXPECT_EQ(count_of(lines[1], "L"), 2) << lines[1];
}

// With no limit usable as a position, the axis falls back to class numbers and its title has to
// change with it.
TEST(Svg, LimitsThatAreNotNumbersGiveClassNumbers) {
  const Tables t{{5, 9}, {nan_value, nan_value}, {0.8, 0.2}, {0.6, 0.1}};
  const std::string svg = svg_correlograms(t.results());
  EXPECT_NE(svg.find(">Distance class<"), std::string::npos);
  EXPECT_EQ(svg.find(">Upper limit"), std::string::npos);
}

// The name and value of every attribute in a drawing, in order.
std::vector<std::pair<std::string, std::string>> attributes(const std::string& svg) {
  std::vector<std::pair<std::string, std::string>> found;
  // An attribute is found by its equals sign and quote; its name reaches back to the nearest
  // blank, bracket or line end. The position then moves to the closing quote, so text inside a
  // value is not taken for another attribute.
  for (std::size_t at = svg.find("=\""); at != std::string::npos; at = svg.find("=\"", at)) {
    const std::size_t name = svg.find_last_of(" <\n", at) + 1;
    const std::size_t value = at + 2;
    at = svg.find('"', value);
    found.emplace_back(svg.substr(name, value - 2 - name), svg.substr(value, at - value));
  }
  return found;
}

// Every number that places something in a drawing: the values of its position and size
// attributes, path data, viewBox and the rotation, without the path commands, the word
// rotate and a percent sign.
std::vector<std::string> placing_numbers(const std::string& svg) {
  // Attributes outside this set, such as colours or font names, are not coordinates and would fail
  // the number check.
  const std::set<std::string> placing = {"x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "r",
                                         "width", "height", "d", "viewBox", "transform"};
  std::vector<std::string> found;
  for (const auto& [name, value] : attributes(svg)) {
    if (!placing.contains(name)) continue;
    // Splits a value at blanks, commas and parentheses. The position advances before the word
    // rotate is skipped, so the continue cannot loop on the same token. At the last token the end
    // is held to the length of the value, and the next search then finds nothing and ends the
    // loop.
    for (std::size_t at = value.find_first_not_of(" ,()"); at != std::string::npos;) {
      const std::size_t end = std::min(value.find_first_of(" ,()", at), value.size());
      std::string number = value.substr(at, end - at);
      at = value.find_first_not_of(" ,()", end);
      if (number == "rotate") continue;
      // The command letter is joined to its first coordinate, so M12.5 must lose the M before it
      // reads as a number.
      if (number.starts_with('M') || number.starts_with('L')) number.erase(0, 1);
      if (number.ends_with('%')) number.pop_back();
      found.push_back(number);
    }
  }
  return found;
}

bool finite_number(const std::string& text) {
  // strtod accepts nan and inf as complete numbers, so reaching the end of the text is not enough
  // and isfinite must hold too. The end check rejects a number followed by other characters.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

// A limit that is not a finite number cannot be placed on the x axis: no coordinate of the
// drawing may come out as nan or inf, whatever the axis is then made of.
TEST(Svg, LimitsOfWhichOnlySomeAreFiniteGiveNoCoordinateThatIsNotANumber) {
  // The first three cases put an infinity or a nan first, in the middle or last among ordinary
  // limits. In the fourth all limits are finite, but one is near the top of the double range,
  // where scaling can overflow.
  const std::vector<std::vector<double>> cases = {
      {10, 30, infinity}, {-infinity, 20, 30}, {10, nan_value, 30}, {10, 20, 1e305}};
  for (const std::vector<double>& upper : cases) {
    const Tables t{{5, 9, 7}, upper, {0.8, 0.2, -0.4}, {0.6, 0.1, -0.3}};
    const std::string svg = svg_correlograms(t.results());
    const std::vector<std::string> numbers = placing_numbers(svg);
    // An empty list would pass the loop below without checking anything, so a minimum count shows
    // that the coordinates were really found.
    EXPECT_GT(numbers.size(), 40u) << svg;
    std::string not_finite;
    for (const std::string& number : numbers) {
      if (!finite_number(number)) not_finite += " " + number;
    }
    EXPECT_EQ(not_finite, "") << "coordinates that are not finite numbers, limits " << upper[0]
                              << " " << upper[1] << " " << upper[2] << ":\n" << svg;
  }
}

// With every limit finite the points stand at their limits: uneven limits, uneven gaps.
TEST(Svg, FiniteLimitsPlaceThePoints) {
  const Tables t{{5, 9, 7}, {10, 20, 70}, {0.8, 0.2, -0.4}, {0.6, 0.1, -0.3}};
  const std::string svg = svg_correlograms(t.results());
  std::vector<double> x;
  std::string cx;
  // Attributes arrive in document order, so a cx is remembered until the fill of the same element
  // shows whether it is variable 1's blue. Clearing it at each fill keeps a centre from being
  // credited to a later element.
  for (const auto& [name, value] : attributes(svg)) {
    if (name == "cx") cx = value;
    if (name == "fill" && value == "#1f77b4" && !cx.empty()) x.push_back(std::stod(cx));
    if (name == "fill") cx.clear();
  }
  ASSERT_EQ(x.size(), 3u + 1) << svg;  // and the legend's
  // The limits 10, 20 and 70 leave gaps of 10 and 50, so the second step must be five times the
  // first. A ratio needs no knowledge of the plot's margins or scale; the tolerance allows for
  // rounded coordinates.
  EXPECT_NEAR((x[2] - x[1]) / (x[1] - x[0]), 5.0, 0.01) << svg;
}

// Whatever the values, every coordinate is a number and the tick labels are few.
TEST(Svg, ExtremeValuesStillGiveADrawing) {
  const double huge = 1.7976931348623157e308;
  const std::vector<Tables> cases = {
      {{}, {}, {}, {}},
      {{1}, {0.0}, {nan_value}, {nan_value}},
      {{1, 1}, {5, 5}, {0.5, 0.5}, {0.5, 0.5}},
      {{1, 1}, {-huge, huge}, {-huge, huge}, {infinity, -infinity}},
      {{1, 1}, {1e-300, 2e-300}, {1e-310, -1e-310}, {0.0, 0.0}},
      {{1, 1}, {1e15, 1e15 + 1}, {1e12, -1e12}, {3.0, 4.0}},
  };
  for (const Tables& t : cases) {
    TwoVariables results = t.results();
    results.pearson = {nan_value, infinity, -huge, 1e300};
    const std::string svg = svg_correlograms(results);
    for (const char* bad : {"nan", "inf", "\"-\"", "e+"}) {
      const std::string quoted_number = std::string("=\"") + bad;
      EXPECT_EQ(svg.find(quoted_number), std::string::npos) << bad << "\n" << svg;
    }
    EXPECT_LE(count_of(svg, "<text "), 40) << svg;
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
  }
}

// The title's coefficient lines widen a field as the text results of a run from options do,
// rather than showing asterisks.
TEST(Svg, TheTitleShowsValuesTooLargeForTheDialoguesFields) {
  const Tables t{{1}, {5.0}, {0.5}, {0.5}};
  TwoVariables results = t.results(Coefficient{0.75, 19998.5, 123456.5, 1e-6, 1e-7});
  results.pearson = {0.5, 19998.5, 123.25, 0.01, 0.0099};
  const std::string svg = svg_correlograms(results);
  EXPECT_NE(svg.find(">Pearson  r = 0.50000,  df = 19998.50000,  F = 123.25000,  "
                     "Prob (exact) = 9.90000e-03<"),
            std::string::npos) << svg;
  EXPECT_NE(svg.find(">Spearman r = 0.75000,  df = 19998.50000,  F = 123456.50000,  "
                     "Prob (exact) = 1.00000e-07<"),
            std::string::npos) << svg;
  EXPECT_EQ(svg.find('*'), std::string::npos) << svg;
}

// The title of a run of many variables names the pair of the smallest Holm-adjusted p, the first
// of equals; a pair in the middle of the list, so that neither the first nor the last pair nor
// the largest p can stand for it.
TEST(Svg, TheTitleNamesThePairOfTheSmallestHolmP) {
  struct Case {
    const char* name;
    std::vector<double> p_holm;  // of pairs (pH, moisture), (pH, sand), (moisture, sand)
    const char* title_pair;
  };
  const std::vector<Case> cases{
      {"the smallest in the middle", {0.4, 0.09506, 1.0}, "pH and sand"},
      {"the smallest last, the largest first", {1.0, 0.5, 0.02}, "moisture and sand"},
      {"equals: the first of them", {0.3, 0.06, 0.06}, "pH and sand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManyTables t;
    t.names = {"pH", "moisture", "sand"};
    for (std::size_t p = 0; p < t.pairs.size(); ++p) t.pairs[p].p_holm = c.p_holm[p];
    const std::string svg = svg_correlograms(t.results());
    const std::string lead = ">Smallest P_Holm of the 3 pairs: ";
    const std::size_t at = svg.find(lead);
    ASSERT_NE(at, std::string::npos) << svg;
    const std::size_t names = at + lead.size();
    EXPECT_EQ(svg.substr(names, svg.find(", P_Holm = ", names) - names), c.title_pair)
        << "the title's pair must be the one of the smallest P_Holm:\n" << svg;
  }
}

// The markers of variable 1 in drawing order: their centre and whether they are filled.
struct Marker {
  double x;
  double y;
  // True for any fill but white, as an open marker is drawn with a white one.
  bool filled;
};
// Relies on circles being used for variable 1 and the legend only, with the legend's drawn last.
// That one is always there, so the pop_back has an element to remove even when no class has a
// marker.
std::vector<Marker> circles(const std::string& svg) {
  std::vector<Marker> found;
  for (std::size_t at = svg.find("<circle "); at != std::string::npos;
       at = svg.find("<circle ", at + 1)) {
    const std::string element = svg.substr(at, svg.find("/>", at) - at);
    const auto value = [&](const std::string& name) {
      // The blank before the name keeps a short name from matching the end of a longer one. The 3
      // covers that blank, the equals sign and the quote.
      const std::size_t start = element.find(" " + name + "=\"") + name.size() + 3;
      return element.substr(start, element.find('"', start) - start);
    };
    found.push_back({std::stod(value("cx")), std::stod(value("cy")), value("fill") != "white"});
  }
  found.pop_back();  // the legend's
  return found;
}

// A run with its class tests: the mean distances and Holm's p of variable 1 given.
struct TestedTables : Tables {
  std::vector<double> mean_distance;
  std::vector<stats::MoranTest> tests1;
  std::vector<stats::MoranTest> tests2;
  TestedTables(Tables t, std::vector<double> distances, const std::vector<double>& p_holm)
      : Tables(std::move(t)), mean_distance(std::move(distances)) {
    for (double p : p_holm) {
      tests1.push_back({-0.02, 0.01, 0.01, 1.0, p / 2, p});
      tests2.push_back({-0.02, 0.01, 0.01, 1.0, 0.5, 1.0});
    }
  }
  TwoVariables tested() const {
    TwoVariables r = results();
    r.mean_distance = mean_distance;
    r.moran_tests = {tests1, tests2};
    return r;
  }
};

TEST(Svg, SignificantClassesAfterHolmAreFilledTheOthersOpen) {
  const TestedTables t({{5, 9, 7, 4}, {10, 20, 30, 40}, {0.8, 0.2, -0.4, -0.1}, {0.6, 0.1, -0.3, 0}},
                       {6, 14, 27, 33}, {0.001, 0.05, 0.0500001, no_value});
  struct Case {
    double alpha;
    std::vector<bool> filled;
  };
  // The level itself counts as significant: 0.05 is filled at alpha 0.05 and 0.0500001 is not. A
  // class with no_value stays open even at 0.5, where the other three are filled.
  for (const Case& c : std::vector<Case>{{0.05, {true, true, false, false}},
                                         {0.01, {true, false, false, false}},
                                         {0.5, {true, true, true, false}}}) {
    std::vector<bool> filled;
    for (const Marker& m : circles(svg_correlograms(t.tested(), c.alpha))) filled.push_back(m.filled);
    EXPECT_EQ(filled, c.filled) << "alpha " << c.alpha;
  }
  // Without tests, every marker is drawn as before: filled.
  for (const Marker& m : circles(svg_correlograms(t.results()))) EXPECT_TRUE(m.filled);
}

TEST(Svg, PointsAtTheMeanDistancesWithTheExpectedValueAndThePairs) {
  const TestedTables t({{5, 0, 9, 7}, {10, 20, 30, 70}, {0.8, nan_value, 0.2, -0.4},
                        {0.6, nan_value, 0.1, -0.3}},
                       {4, nan_value, 24, 64}, {0.5, no_value, 0.5, 0.5});
  const std::string svg = svg_correlograms(t.tested());
  const std::vector<Marker> points = circles(svg);
  ASSERT_EQ(points.size(), 3u) << svg;
  EXPECT_NEAR((points[2].x - points[1].x) / (points[1].x - points[0].x), 2.0, 0.01) << svg;
  EXPECT_NE(svg.find(">Mean distance of the class's pairs (distance)<"), std::string::npos);
  EXPECT_NE(svg.find(">E(I) = -0.0200<"), std::string::npos) << svg;
  EXPECT_EQ(count_of(svg, "stroke=\"#2ca02c\""), 2);  // the line and its legend
  // A bar and a label per class with pairs, the tallest for the most pairs.
  EXPECT_EQ(count_of(svg, "fill=\"#bbbbbb\""), 3);
  for (const char* label : {">5<", ">9<", ">7<"}) EXPECT_NE(svg.find(label), std::string::npos);
  EXPECT_NE(svg.find("height=\"40.00\" fill=\"#bbbbbb\""), std::string::npos) << svg;
}

TEST(Svg, NoMarkerOnTheFrameWhateverTheRange) {
  // The coefficients lie at both ends of the usual range, at zero and -1 only, and beyond 1. The
  // axis has to take in the largest and smallest value with room to spare in each case.
  const std::vector<Tables> cases{{{5, 9}, {10, 20}, {1.0, -1.0}, {0.5, -0.5}},
                                  {{5, 9}, {10, 20}, {0.0, -1.0}, {-0.5, -1.0}},
                                  {{5, 9}, {10, 20}, {2.0, 1.0}, {1.0, 1.5}}};
  for (const Tables& t : cases) {
    for (const Marker& m : circles(svg_correlograms(t.results()))) {
      // The y of an SVG grows downwards, so the lower bound guards the top edge at 90, where large
      // coefficients lie, and the upper bound the bottom edge at 410. A centre must stay more than
      // 4 inside both.
      EXPECT_GT(m.y, 90.0 + 4.0) << "a marker at I = " << t.moran1[0] << " or " << t.moran1[1];
      EXPECT_LT(m.y, 410.0 - 4.0) << "a marker at I = " << t.moran1[0] << " or " << t.moran1[1];
    }
  }
}

TEST(Svg, SeriesNamedAfterTheVariablesAsText) {
  const Tables t{{5}, {10}, {0.8}, {0.6}};
  TwoVariables results = t.results();
  results.variable_names = {"moisture & salt", "cover <5 m \"dense\">"};
  const std::string svg = svg_correlograms(results);
  EXPECT_NE(svg.find(">moisture &amp; salt<"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">cover &lt;5 m &quot;dense&quot;&gt;<"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">Moran's I correlograms of moisture &amp; salt and cover &lt;5 m "
                     "&quot;dense&quot;&gt;<"),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.find("Variable 1"), std::string::npos);
}

// The exact probability in the titles, as --tests writes it: a tiny p reads as such, where the
// interpolated Prob's five decimals show 0.00000; Holm's p of a run of many variables likewise.
TEST(Svg, TheTitlesShowTheExactProbability) {
  const Tables t{{5, 9}, {10, 20}, {0.8, 0.2}, {0.6, 0.1}};
  TwoVariables two = t.results(Coefficient{0.75, 12.5, 30.0, 0.0, 2.5e-300});
  two.pearson = {0.875, 12.5, 40.0, 0.0, 7.6e-11};
  const std::string svg = svg_correlograms(two);
  EXPECT_NE(svg.find(">Pearson  r = 0.87500,  df = 12.50000,  F = 40.00000,  "
                     "Prob (exact) = 7.60000e-11<"),
            std::string::npos) << svg;
  EXPECT_NE(svg.find(">Spearman r = 0.75000,  df = 12.50000,  F = 30.00000,  "
                     "Prob (exact) = 2.50000e-300<"),
            std::string::npos) << svg;
  EXPECT_EQ(svg.find("0.00000<"), std::string::npos) << svg;

  ManyTables m;
  m.pairs[1].pearson.p_value = 2.5e-11;
  m.pairs[1].p_holm = 7.6e-11;
  const std::string many = svg_correlograms(m.results());
  EXPECT_NE(many.find(">Smallest P_Holm of the 3 pairs: pH and tab\there, P_Holm = 7.60000e-11<"),
            std::string::npos) << many;
  EXPECT_NE(many.find(">Pearson  r = -0.25000,  df = 123456.50000,  F = 2.50000,  "
                      "Prob (exact) = 2.50000e-11<"),
            std::string::npos) << many;
}

// A distance axis says its unit: km for great-circle distances, "distance" when the data do not
// say; an axis of class numbers has none.
TEST(Svg, TheDistanceAxisNamesItsUnit) {
  struct Case {
    std::string unit;
    std::vector<double> upper;
    std::vector<double> mean_distance;
    std::string title;
  };
  const std::vector<Case> cases{
      {"", {10, 20}, {}, ">Upper limit of the distance class (distance)<"},
      {"km", {10, 20}, {}, ">Upper limit of the distance class (km)<"},
      {"km", {10, 20}, {6, 14}, ">Mean distance of the class's pairs (km)<"},
      {"", {10, 20}, {6, 14}, ">Mean distance of the class's pairs (distance)<"},
      {"km", {nan_value, nan_value}, {}, ">Distance class<"},
  };
  for (const Case& c : cases) {
    const Tables t{{5, 9}, c.upper, {0.8, 0.2}, {0.6, 0.1}};
    TwoVariables results = t.results();
    results.distance_unit = c.unit;
    results.mean_distance = c.mean_distance;
    const std::string svg = svg_correlograms(results);
    EXPECT_NE(svg.find(c.title), std::string::npos) << c.title << " in\n" << svg;
    EXPECT_EQ(count_of(svg, "distance class") + count_of(svg, "class's pairs") +
                  count_of(svg, "Distance class"),
              1)
        << svg;
  }
}

// The text elements of a drawing that hold a number only, in the font of the pair counts: their
// x, y and whether they are turned on end.
struct CountLabel {
  double x;
  double y;
  bool on_end;
  std::string text;
};
std::vector<CountLabel> count_labels(const std::string& svg) {
  std::vector<CountLabel> found;
  for (std::size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
    const std::size_t close = svg.find('>', at);
    const std::string element = svg.substr(at, close - at);
    const std::string content = svg.substr(close + 1, svg.find('<', close) - close - 1);
    const bool number = !content.empty() && content.find_first_not_of("0123456789") == std::string::npos;
    if (!number || element.find("font-size=\"9\"") == std::string::npos) continue;
    const auto value = [&](const std::string& name) {
      const std::size_t start = element.find(" " + name + "=\"") + name.size() + 3;
      return std::stod(element.substr(start, element.find('"', start) - start));
    };
    found.push_back({value("x"), value("y"), element.find("rotate(-90") != std::string::npos, content});
  }
  return found;
}

// The bars' centres, in the order drawn.
std::vector<double> bar_centres(const std::string& svg) {
  std::vector<double> found;
  double x = 0;
  double width = 0;
  for (const auto& [name, value] : attributes(svg)) {
    if (name == "x") x = std::stod(value);
    if (name == "width") width = std::stod(value);
    if (name == "fill" && value == "#bbbbbb") found.push_back(x + width / 2);
  }
  return found;
}

// However many classes and however bunched, no two pair counts overlap: side by side with room
// between them, or turned on end at least a font's height apart, each under its own bar, the
// last class's kept, a note where some are left out, and the drawing tall enough for them.
TEST(Svg, PairCountsNeverOverlap) {
  struct Case {
    const char* name;
    std::vector<double> upper;
  };
  std::vector<double> even;
  std::vector<double> bunched;
  for (int k = 1; k <= 64; ++k) even.push_back(k);
  for (int k = 1; k <= 40; ++k) bunched.push_back(k <= 30 ? 0.5 * k : 15.0 + 10.0 * (k - 30));
  const std::vector<Case> cases{{"64 even classes", even}, {"40 bunched classes", bunched}};
  for (const Case& c : cases) {
    Tables t;
    for (std::size_t k = 0; k < c.upper.size(); ++k) {
      t.card.push_back(k == c.upper.size() - 1 ? 7 : static_cast<std::int64_t>(10000 + 997 * k));
      t.moran1.push_back(0.5 - 0.01 * static_cast<double>(k));
      t.moran2.push_back(0.25);
    }
    t.upper = c.upper;
    const std::string svg = svg_correlograms(t.results());
    const std::vector<CountLabel> labels = count_labels(svg);
    const std::vector<double> bars = bar_centres(svg);
    ASSERT_EQ(bars.size(), c.upper.size()) << c.name;
    ASSERT_GE(labels.size(), 2u) << c.name << "\n" << svg;
    for (std::size_t i = 1; i < labels.size(); ++i) {
      EXPECT_TRUE(labels[i].on_end) << c.name;
      EXPECT_GE(labels[i].x - labels[i - 1].x, 9.0)
          << c.name << ": counts " << labels[i - 1].text << " and " << labels[i].text << " overlap";
    }
    for (const CountLabel& label : labels) {
      const bool under_a_bar = std::any_of(bars.begin(), bars.end(), [&](double bar) {
        return std::fabs(label.x - 3.0 - bar) < 0.5;
      });
      EXPECT_TRUE(under_a_bar) << c.name << ": count " << label.text << " at " << label.x;
    }
    EXPECT_EQ(labels.back().text, "7") << c.name << ": the last class's count";
    EXPECT_LT(labels.size(), c.upper.size()) << c.name;
    EXPECT_NE(svg.find(">some counts left out for room<"), std::string::npos) << c.name;
    const std::size_t at = svg.find("height=\"") + 8;
    const double height = std::stod(svg.substr(at));
    for (const CountLabel& label : labels) {
      EXPECT_LE(label.y + 0.64 * 9 * static_cast<double>(label.text.size()), height)
          << c.name << ": count " << label.text << " below the drawing";
    }
  }
  // With room for all, every count stands upright above its bar.
  const Tables few{{4000, 90000, 12345, 7}, {10, 20, 30, 40}, {0.5, 0.2, -0.1, -0.3}, {0.4, 0.1, 0, 0}};
  const std::vector<CountLabel> labels = count_labels(svg_correlograms(few.results()));
  ASSERT_EQ(labels.size(), 4u);
  for (const CountLabel& label : labels) EXPECT_FALSE(label.on_end) << label.text;
}

// A point of a class of few pairs whose Moran's I would stretch the range more than twofold
// stands on the frame, a triangle pointing out with its value beside it, and the other points
// keep the height the classes of at least 30 pairs give them; within that stretch, or when no
// class has 30 pairs, it is drawn as any point.
TEST(Svg, AClassOfFewPairsCannotSquashTheOthers) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> card;
    double last;
    const char* edge;  // the triangle's tip, or none
  };
  const std::vector<Case> cases{
      {"above", {500, 800, 600, 21}, 6.32, "90.00"},
      {"below", {500, 800, 600, 21}, -6.32, "410.00"},
      {"within the stretch", {500, 800, 600, 21}, 1.2, nullptr},
      {"30 pairs set the range", {500, 800, 600, 30}, 6.32, nullptr},
      {"no class of 30 pairs", {25, 28, 20, 2}, 6.32, nullptr},
  };
  for (const Case& c : cases) {
    const Tables t{c.card, {10, 20, 30, 40}, {0.6, 0.1, -0.4, c.last}, {0.5, 0.05, -0.3, -0.2}};
    const std::string svg = svg_correlograms(t.results());
    const std::vector<Marker> markers = circles(svg);
    if (c.edge == nullptr) {
      EXPECT_EQ(markers.size(), 4u) << c.name;
      EXPECT_EQ(svg.find("<polygon "), std::string::npos) << c.name << "\n" << svg;
      EXPECT_EQ(svg.find("on the frame"), std::string::npos) << c.name;
      continue;
    }
    ASSERT_EQ(markers.size(), 3u) << c.name << "\n" << svg;
    // I = 0.6 in the top third, -0.4 in the bottom third: the range is about theirs.
    EXPECT_LT(markers[0].y, 90.0 + (410.0 - 90.0) / 3) << c.name << "\n" << svg;
    EXPECT_GT(markers[2].y, 410.0 - (410.0 - 90.0) / 3) << c.name << "\n" << svg;
    // The last class's limit, 40, is the axis's end, at x = 560.
    const std::string triangle = std::string("<polygon points=\"560.00,") + c.edge + " ";
    EXPECT_NE(svg.find(triangle), std::string::npos) << c.name << ": " << triangle << "\n" << svg;
    EXPECT_NE(svg.find(c.last > 0 ? ">6.32<" : ">-6.32<"), std::string::npos) << c.name;
    EXPECT_NE(svg.find(">on the frame: I<"), std::string::npos) << c.name;
    EXPECT_NE(svg.find(">of a class of &lt; 30 pairs<"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace sacorr::report
