/*
 * Checks, byte for byte, the text that the report writers put on an in-memory text layer.
 * Fixed-width writers are held to literal expected lines: banner, class table, then the Pearson
 * and Spearman lines, first one by one and then in sequence on one layer. The last two tests turn
 * to the writer that widens fields, comparing it with the fixed-width one where every value fits
 * and with literal text where some do not.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "report/report.h"
#include "textio/layer_harness.h"

namespace sacorr::report {
namespace {

// The sign of a NaN matters here: the tables expect "nan" for this value and "-nan" for its
// negation.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();
// Both the largest class count tested and the distance between the two variables' columns in the
// flat coefficient arrays, whatever number of classes is in use.
constexpr std::int32_t ncmax = 17;

// A text layer whose standard output is kept for the test to read.
using MemoryLayer = textio::testing::Harness;

// Shared by the tests whose columns keep their fixed widths; the widening test spells out its own
// heading, because there UpperLimit moves.
const std::string title_block =
    "\n"
    " Moran's I table\n"
    "\n"
    " D_class   Card  UpperLimit  I(var.1)  I(var.2)\n"
    "\n";

TEST(Banner, IsSevenLinesWithTheTitleFirst) {
  MemoryLayer io;
  write_banner(io.layer());
  EXPECT_EQ(io.out(),
            " t-test for a Pearson correlation coefficient corrected\n"
            " for spatial autocorrelation following Dutilleul (1993)\n"
            "\n"
            " sacorr " SACORR_VERSION ", a console program for spatial statistics\n"
            " Moran's I correlograms over distance classes give the corrected df\n"
            " Documentation: README.md and the manual page sacorr(1)\n"
            "\n");
}

// One class of the table; moran (k, 2) sits ncmax places after moran (k, 1).
struct ClassRow {
  std::int32_t card;
  double upper;
  double moran1;
  double moran2;
};

// The name becomes part of the generated test's name, so it must be unique in its suite and made
// of letters and digits.
struct TableCase {
  const char* name;
  std::vector<ClassRow> rows;
  std::string expected_rows;
};

class MoranTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(MoranTable, IsTheTitleBlockThenOneRowPerClass) {
  const TableCase& c = GetParam();
  std::array<std::int32_t, ncmax> card{};
  std::array<double, ncmax> upper{};
  std::array<double, 2 * ncmax> moran{};
  moran.fill(-777.0);  // a row must never take a value from beyond its class
  // Only the first rows.size() places of each column are filled, so a case may hold at most ncmax
  // rows. With one row, variable 2's value goes to index 17 and index 1 keeps the -777 filler,
  // which would show in the output if the writer stepped by the row count instead of ncmax.
  for (std::size_t k = 0; k < c.rows.size(); ++k) {
    card[k] = c.rows[k].card;
    upper[k] = c.rows[k].upper;
    moran[k] = c.rows[k].moran1;
    moran[k + ncmax] = c.rows[k].moran2;
  }
  MemoryLayer io;
  write_moran_table(io.layer(), static_cast<std::int32_t>(c.rows.size()), card.data(),
                    upper.data(), moran.data(), ncmax);
  EXPECT_EQ(io.out(), title_block + c.expected_rows);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MoranTable,
    ::testing::Values(
        TableCase{"NoClassesIsTheTitleBlockAlone", {}, ""},
        TableCase{"OrdinaryClasses",
                  {{43, 12.34567, 0.23456, -0.12345}, {79800, 9999.99999, -0.000004, -1.0}},
                  "    1        43    12.34567   0.23456  -0.12345\n"
                  "    2     79800  9999.99999   0.00000  -1.00000\n"},
        TableCase{"EmptyClassGivesNotANumber",
                  {{0, 25.0, nan_value, -nan_value}},
                  "    1         0    25.00000       nan      -nan\n"},
        TableCase{"OverflowsAndInfinitiesKeepTheWidth",
                  {{123456, 10000.0, infinity, -infinity},
                   {-2147483647 - 1, -1000.0, 1e300, -1e300}},
                  "    1    123456  **********       inf      -inf\n"
                  "    2**********  ******************************\n"}),
    [](const ::testing::TestParamInfo<TableCase>& case_info) { return case_info.param.name; });

// The whole table for the largest count of classes: seventeen rows, the class number in
// columns 1 to 5.
TEST(MoranTableClasses, NumbersEveryClassInOrder) {
  std::array<std::int32_t, ncmax> card{};
  std::array<double, ncmax> upper{};
  std::array<double, 2 * ncmax> moran{};
  MemoryLayer io;
  write_moran_table(io.layer(), ncmax, card.data(), upper.data(), moran.data(), ncmax);
  std::string expected = title_block;
  for (int k = 1; k <= ncmax; ++k) {
    // The padding drops from four blanks to three at class 10, which keeps the number
    // right-aligned in five columns.
    expected += (k < 10 ? "    " : "   ") + std::to_string(k) +
                "         0     0.00000   0.00000   0.00000\n";
  }
  EXPECT_EQ(io.out(), expected);
}

struct CoefficientCase {
  const char* name;
  bool spearman;
  double coefficient;
  double df;
  double f;
  double prob;
  std::string expected_line;
};

class CoefficientLine : public ::testing::TestWithParam<CoefficientCase> {};

// One body serves both writers, with the flag choosing between them, so the two lines are held to
// the same layout: the label is padded to equal length and the numbers start in the same columns.
TEST_P(CoefficientLine, IsAnEmptyLineThenSeventyCharacters) {
  const CoefficientCase& c = GetParam();
  MemoryLayer io;
  if (c.spearman) {
    write_spearman_line(io.layer(), c.coefficient, c.df, c.f, c.prob);
  } else {
    write_pearson_line(io.layer(), c.coefficient, c.df, c.f, c.prob);
  }
  EXPECT_EQ(io.out(), "\n" + c.expected_line + "\n");
}

// The coefficient and Prob have eight characters, df and F ten. So 100.00000 and -10.00000, nine
// characters each, overflow in the outer fields, though they would fit in the inner ones.
INSTANTIATE_TEST_SUITE_P(
    Lines, CoefficientLine,
    ::testing::Values(
        CoefficientCase{"Pearson", false, 0.5, 23.25, 8.0, 0.01,
                        " Pearson  r = 0.50000  df =  23.25000   F =   8.00000   Prob = 0.01000"},
        CoefficientCase{"Spearman", true, -0.25, 9999.99999, 4.5, 0.0425,
                        " Spearman r =-0.25000  df =9999.99999   F =   4.50000   Prob = 0.04250"},
        CoefficientCase{"PerfectCorrelation", false, -1.0, 98.0, infinity, 0.0,
                        " Pearson  r =-1.00000  df =  98.00000   F =       inf   Prob = 0.00000"},
        CoefficientCase{"ConstantVariable", false, nan_value, nan_value, -nan_value, nan_value,
                        " Pearson  r =     nan  df =       nan   F =      -nan   Prob =     nan"},
        CoefficientCase{"Overflows", true, 100.0, -1000.0, 123456.0, -10.0,
                        " Spearman r =********  df =**********   F =**********   Prob =********"},
        CoefficientCase{"NegativeRoundingToZero", true, -0.000004, -0.0, 0.000004, 1.0,
                        " Spearman r = 0.00000  df =   0.00000   F =   0.00000   Prob = 1.00000"}),
    [](const ::testing::TestParamInfo<CoefficientCase>& case_info) {
      return case_info.param.name;
    });

// The writers one after another, as a run with two classes and a Spearman test gives them:
// each ends its own lines, so the blocks follow each other without gaps or joins.
TEST(Results, FollowEachOtherAsWholeLines) {
  // The places after the first two are zero, and the count of 2 passed to the writer must keep
  // them out of the table.
  const std::array<std::int32_t, ncmax> card{10, 12};
  const std::array<double, ncmax> upper{1.5, 3.0};
  std::array<double, 2 * ncmax> moran{};
  moran[0] = 0.25;
  moran[1] = -0.125;
  moran[ncmax] = 0.5;
  moran[ncmax + 1] = nan_value;
  MemoryLayer io;
  write_moran_table(io.layer(), 2, card.data(), upper.data(), moran.data(), ncmax);
  write_pearson_line(io.layer(), 0.5, 20.0, 6.0, 0.02);
  write_spearman_line(io.layer(), 0.4, 20.0, 3.5, 0.07);
  const std::string results =
      "    1        10     1.50000   0.25000   0.50000\n"
      "    2        12     3.00000  -0.12500       nan\n"
      "\n"
      " Pearson  r = 0.50000  df =  20.00000   F =   6.00000   Prob = 0.02000\n"
      "\n"
      " Spearman r = 0.40000  df =  20.00000   F =   3.50000   Prob = 0.07000\n";
  EXPECT_EQ(io.out(), title_block + results);
}

// The results of a run of two variables over tables that the test owns: the correlograms and
// the pair's Pearson and Spearman tests.
struct TwoVariables {
  std::vector<std::vector<double>> moran;
  Coefficient pearson;
  std::optional<Coefficient> spearman;
  std::vector<std::string> names{"Variable 1", "Variable 2"};
  // Built from pearson and spearman, so it must stay declared after them: members are initialised
  // in declaration order. The tests give only the first three members in braces and leave names
  // and pairs to these defaults.
  std::vector<PairTest> pairs{{0, 1, pearson, nan_value, nan_value, {}, spearman}};

  // The spans own nothing, so the caller's vectors must outlive the use of the result.
  Results results(std::int32_t n, std::int64_t npair, std::span<const std::int64_t> card,
                  std::span<const double> upper) const {
    return {n, npair, card, upper, names, moran, pairs};
  }
};

// The fitted writer of runs from options: where every value fits, the dialogue's bytes.
TEST(FittedResults, AreTheDialoguesWhereEveryValueFits) {
  // Values chosen to fill their fields exactly: 9999999999 has ten digits though it exceeds 32
  // bits, and 9999.999994 rounds down to 9999.99999, ten characters.
  const std::vector<std::int64_t> card{2147483647, 0, 9999999999};
  const std::vector<double> upper{9999.999994, -999.999994, nan_value};
  const std::vector<double> moran1{-0.999996, -nan_value, infinity};
  const std::vector<double> moran2{1e-300, -infinity, 12.5};
  const TwoVariables two{{moran1, moran2},
                         {-0.99999, 9999.99999, -infinity, -0.000004},
                         Coefficient{1.5, 9999.99999, -999.99999, nan_value}};
  const Results results = two.results(60, 1770, card, upper);
  MemoryLayer dialogue;
  write_results(dialogue.layer(), results);
  MemoryLayer fitted;
  write_results_fitted(fitted.layer(), results);
  EXPECT_EQ(fitted.out(), dialogue.out());
  // Equality alone would also hold if both writers printed asterisks, so their absence is checked
  // separately.
  EXPECT_EQ(fitted.out().find('*'), std::string::npos) << fitted.out();
}

// A value too large for its field widens its column in every row, the headings moved along,
// and its field on both coefficient lines.
TEST(FittedResults, WidenAColumnForAValueThatDoesNotFit) {
  // 115000.50000 takes twelve characters, so the column grows by two and the heading shifts by
  // two. 9999.999996 is below 10000 but rounds up to 10000.00000, eleven characters: width has to
  // be judged on the rounded text.
  const std::vector<std::int64_t> card{49, 1234};
  const std::vector<double> upper{115000.5, 9999.999996};
  const std::vector<double> moran1{0.5, nan_value};
  const std::vector<double> moran2{-0.25, 1.0};
  const TwoVariables two{{moran1, moran2},
                         {0.5, 19998.5, 123.25, 0.01},
                         Coefficient{0.4, 19998.5, 123456.5, 0.5}};
  const Results results = two.results(2000, 1999000, card, upper);
  MemoryLayer io;
  write_results_fitted(io.layer(), results);
  // Spearman's F of 123456.50000 needs twelve characters, and Pearson's 123.25000 is padded to the
  // same twelve, so the Prob fields of the two lines stay aligned.
  EXPECT_EQ(io.out(),
            "\n"
            " Moran's I table\n"
            "\n"
            " D_class   Card    UpperLimit  I(var.1)  I(var.2)\n"
            "\n"
            "    1        49  115000.50000   0.50000  -0.25000\n"
            "    2      1234   10000.00000       nan   1.00000\n"
            "\n"
            " Pearson  r = 0.50000  df =19998.50000   F =   123.25000   Prob = 0.01000\n"
            "\n"
            " Spearman r = 0.40000  df =19998.50000   F =123456.50000   Prob = 0.50000\n");
}

}  // namespace
}  // namespace sacorr::report
