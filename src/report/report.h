// The report: the banner before the dialogue and the results after it, each a whole number of
// fixed-field lines on standard output; and the results as JSON and as an SVG drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "textio/textio.h"

namespace sacorr::report {

// One tested coefficient: its value, the corrected df, F and the probability of F.
struct Coefficient {
  double value;
  double df;
  double f;
  double prob;
};

// What a run has computed, as every writer of results receives it. The spans hold one entry per
// class, class 1 first.
struct Results {
  std::int32_t n;
  std::int64_t npair;
  std::span<const std::int64_t> card;
  std::span<const double> upper;
  std::span<const double> moran1;
  std::span<const double> moran2;
  Coefficient pearson;
  std::optional<Coefficient> spearman;
};

// The seven banner lines: the title over two lines, an empty line, the program's name and
// version, what it computes, where its documentation is, and an empty line.
void write_banner(textio::TextLayer& io);

// The title block of the Moran's I table and one row per class 1 to nclass: class, card,
// upper limit and Moran's I of both variables. moran is ncmax x 2, column by column.
void write_moran_table(textio::TextLayer& io, std::int32_t nclass, const std::int32_t* card,
                       const double* upper, const double* moran, std::int32_t ncmax);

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

// The results as one JSON object: "units", "pairs", "classes" (an array of objects with "class",
// "card", "upper_limit", "moran1" and "moran2"), "pearson" and "spearman" (objects with "r",
// "df", "f" and "prob"; "spearman" is null when no Spearman coefficient was tested). Every double
// is written in the shortest form that reads back to the same bits; NaN and infinities as null.
std::string json_results(const Results& results);

// An SVG drawing of both correlograms: Moran's I against the upper limit of each class (against
// the class number when a limit is not a finite number), a marked line per variable broken where
// a class has no coefficient, a legend, the line I = 0, round-numbered ticks, and the test
// results in the title.
std::string svg_correlograms(const Results& results);

}  // namespace sacorr::report
