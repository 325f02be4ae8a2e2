// The report: the banner before the dialogue and the results after it, each a whole number of
// fixed-field lines on standard output.
#pragma once

#include <cstdint>

#include "textio/textio.h"

namespace sacorr::report {

// The seven banner lines: title, attribution, empty lines.
void write_banner(textio::TextLayer& io);

// The title block of the Moran's I table and one row per class 1 to nclass: class, card,
// upper limit and Moran's I of both variables. moran is ncmax x 2, column by column.
void write_moran_table(textio::TextLayer& io, std::int32_t nclass, const std::int32_t* card,
                       const double* upper, const double* moran, std::int32_t ncmax);

// An empty line, then the coefficient, df, F and its probability on one 70-character line.
void write_pearson_line(textio::TextLayer& io, double r, double df, double f, double prob);
void write_spearman_line(textio::TextLayer& io, double rs, double df, double f, double prob);

}  // namespace sacorr::report
