// The report: the banner before the dialogue and the results after it, each a whole number of
// fixed-field lines on standard output; and the results as JSON and as an SVG drawing. It reads
// the run layer's outcome types, which it shows; it computes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"
#include "textio/textio.h"

namespace sacorr::report {

inline constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

// The report shows the run layer's values as they are: a tested coefficient, the test of a pair
// of variables, and a class's test of its Moran's I (stats::MoranTest).
using Coefficient = run::Coefficient;
using PairTest = run::PairTest;

// The most variables whose correlograms the plot draws, each in a colour of its own.
inline constexpr std::size_t plotted_variables = 8;

// What a run has computed, as every writer of results receives it, for any number of variables:
// a view of the run layer's outcome. The spans of classes hold one entry per class, class 1 first;
// names and correlograms one entry per variable; class_tests one list per variable (none when the
// run did not test the classes, an empty list for a variable not tested); pairs the test of every
// pair in the order (0,1), (0,2), ..., (1,2), .... An empty span means that the run did not
// compute it. Each writer lays a run of two variables out its own way.
struct Results {
  std::int32_t n;
  std::int64_t npair;
  std::span<const std::int64_t> card;
  std::span<const double> upper;
  std::span<const std::string> names;
  std::span<const std::vector<double>> correlograms;
  std::span<const PairTest> pairs;
  std::span<const double> mean_distance{};
  std::span<const std::vector<stats::MoranTest>> class_tests{};
  // Whether the Spearman coefficient was computed from the data rather than given.
  bool spearman_from_data = false;
  // The unit of the distances, the limits and the mean distances ("km" for great-circle
  // distances); empty when the data do not say (planar coordinates in the user's own unit).
  std::string distance_unit{};
  // A multiple correlation's run: its test, and the names of its predictors; names then holds the
  // response's and the fitted values' (the two correlograms), and pairs is empty.
  std::optional<stats::MultipleTest> multiple{};
  std::span<const std::string> predictors{};
  // The permutations of the units behind the class tests' p_sim (0: none).
  std::int32_t permutations = 0;

  bool many_variables() const { return names.size() > 2; }
  // Variable v's class tests: empty when not computed.
  std::span<const stats::MoranTest> tests_of(std::size_t v) const {
    return v < class_tests.size() ? std::span<const stats::MoranTest>(class_tests[v])
                                  : std::span<const stats::MoranTest>();
  }
};

// The unit of great-circle distances.
inline constexpr std::string_view great_circle_unit = "km";

// The seven banner lines: the title over two lines, an empty line, the program's name and
// version, what it computes, where its documentation is, and an empty line.
void write_banner(textio::TextLayer& io);

// The title block of the Moran's I table and one row per class 1 to nclass: class, card,
// upper limit and Moran's I of both variables. moran holds both variables' columns, each
// moran_column_length values long, one after the other.
void write_moran_table(textio::TextLayer& io, std::int32_t nclass, const std::int32_t* card,
                       const double* upper, const double* moran, std::int32_t moran_column_length);

// An empty line, then the coefficient, df, F and its probability on one 70-character line.
void write_pearson_line(textio::TextLayer& io, double r, double df, double f, double prob);
void write_spearman_line(textio::TextLayer& io, double rs, double df, double f, double prob);

// The Moran's I table, the Pearson line and, when it was tested, the Spearman line.
void write_results(textio::TextLayer& io, const Results& results);
// The same lines, for runs that may hold values too large for the dialogue's fields: where every
// value fits, byte for byte write_results; a value that does not fit widens its column in every
// row of the table, and its field on both coefficient lines, to the places it needs, the
// headings moved along, so that no field is ever asterisks.
void write_results_fitted(textio::TextLayer& io, const Results& results);

// The text results of a run of more than two variables: each variable's Moran's I table (class,
// card, upper limit, Moran's I), then the table of the pairs (their names, r, df, F, the
// interpolated probability Prob, the exact one and the exact one after Holm's correction), and
// when the pairs have Spearman tests a second such table of them; each field of the dialogue's
// places, or more where a value needs them, but the exact probabilities in the exponent form of
// --tests; a name's column as wide as the longest name; a control character of a name is shown as
// an escape (\t, \n, \xHH).
std::string pairs_text(const Results& results);

// The text results of a multiple correlation: the Moran's I tables of the response and of its
// fitted values, laid out as pairs_text's, then the line of the modified F test: R, the effective
// sample size n', F, its two df and its exact probability.
std::string multiple_text(const Results& results);

// What --tests adds after the text results, as lines of text: the corrected and the uncorrected
// test of the correlation (and of the Spearman coefficient) with their exact probabilities and
// the effective sample size, or with more than two variables every pair's uncorrected test; then
// for each variable a table of its classes' tests: Moran's I, its expected value, its variance
// under randomisation, z, p and Holm's p (nan where a test has no value), and when the run
// permuted the units the permutation test's p and its Holm's correction. A multiple
// correlation's tests are the class tests of the response and of the fitted values.
std::string tests_text(const Results& results);

// The results as one JSON object: "units", "pairs", "variables" (the two names), "classes" (an array of objects with "class",
// "card", "upper_limit", "moran1", "moran2", "mean_distance" and "moran_tests", one object per
// variable with "expected", "variance_normal", "variance_randomised", "z", "p" and "p_holm"),
// "pearson" and "spearman" (objects with "r", "df", "f", "prob" and "p_value"; "pearson" has
// "effective_n" too, "spearman" "from_data", and is null when no Spearman coefficient was
// tested), and "naive" (the uncorrected test: "df", "f", "p_value"). Every double is written in
// the shortest form that reads back to the same bits; NaN and infinities as null, and so is each
// value that the run did not compute. A run of more than two variables has instead "units",
// "unit_pairs", "variables" (the names), "classes" (objects with "class", "card", "upper_limit"
// and "mean_distance"), "correlograms" (one object per variable: "variable", "moran", an array of
// a value per class, and "moran_tests", an array of the class tests' objects) and "pairs" (one
// object per pair: "a", "b", the pearson object's fields, "p_holm", "naive" (the uncorrected test's
// object) and "spearman": null, or when the run ranks the data the pearson object's fields and
// "p_holm" for the pair's Spearman coefficient).
// Both forms have "distance_unit" after the numbers of units and pairs: the results'
// distance_unit, null when it is empty. Each class test's object has "p_sim" and "p_sim_holm"
// too, the permutation test's, null unless the run permuted the units. A multiple correlation's
// object has "units", "unit_pairs", "distance_unit", "response" (its name), "predictors" (their
// names), "classes" (as the layout of more variables has them), "correlograms" ("response" and
// "fitted", each an object with "variable", "moran" and "moran_tests") and "multiple" ("r",
// "r_squared", "predictors", "effective_n", "f", "df1", "df2", "p_value").
// The Python package writes two more layouts of the same objects: a variable's correlogram alone
// (one name: "units", "pairs", "distance_unit" and "classes", objects with "class", "card",
// "upper_limit", "moran", "mean_distance" and "moran_tests", the one class test's object), and
// the layout of more than two variables for a test of every pair of two.
enum class JsonLayout { of_the_run, every_pair };
std::string json_results(const Results& results, JsonLayout layout = JsonLayout::of_the_run);

// The objects within the JSON, each as json_results writes it there, for a program that shows
// them alone (the Python package's result objects): a coefficient ("r", "df", "f", "prob",
// "p_value", then "from_data" when given), the uncorrected test's object, a class test's object,
// and a pair's object of the layout of more variables, its variables named a and b.
std::string json_coefficient(const Coefficient& c, std::optional<bool> from_data = std::nullopt);
std::string json_uncorrected_test(const stats::ExactTest& test);
std::string json_class_test(const stats::MoranTest& test, bool permuted);
std::string json_pair_test(const PairTest& pair, std::string_view a, std::string_view b);

// An SVG drawing of both correlograms (or of the first plotted_variables of more): Moran's I
// against the mean distance of each class's pairs, else its upper limit, else (when a limit is not
// a finite number) its number, the distance axis titled with its unit ("distance" when the results
// have none); a marked line per variable broken where a class has no coefficient, a legend, the
// line I = 0, round-numbered ticks, the test results in the title with exact probabilities, and
// each class's pairs as a bar with its count (thinned where counts would overlap). The vertical
// range is at most twice as tall as the classes of at least 30 pairs need; a point of a class of
// fewer pairs beyond it stands on the frame, marked, with its value.
std::string svg_correlograms(const Results& results, double alpha = 0.05);

}  // namespace sacorr::report
