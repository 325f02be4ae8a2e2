// The banner and the results as fixed-field lines: the layouts, each with its text as a fatal
// report tells it, and the writers that fill them.
#include "report/report.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "report/widths.h"

namespace sacorr::report {

namespace {

using textio::Element;
using Kind = textio::Element::Kind;

// The element views the text without copying it, so the characters must outlive the element.
// String literals do; a heading built at run time has to stay alive and unchanged until the write
// is done.
constexpr Element literal(std::string_view text) { return {Kind::literal, text}; }
constexpr Element line_end() { return {Kind::line_separator}; }
// The number of blanks travels in the member that holds the width for the fields.
constexpr Element skip(int places) { return {Kind::blank_skip, {}, places}; }
constexpr Element integer_field(int width) { return {Kind::integer_field, {}, width}; }
// With `repeat` above 1 a single element takes that many consecutive values, all in the same width
// and decimals.
constexpr Element fixed_field(int width, int decimals, int repeat = 1) {
  return {Kind::fixed_field, {}, width, decimals, repeat};
}

// SACORR_VERSION must expand to a string literal, since it is joined to its neighbours at compile
// time. Two line ends in a row make a blank line.
constexpr std::array banner_elements{
    literal(" t-test for a Pearson correlation coefficient corrected"), line_end(),
    literal(" for spatial autocorrelation following Dutilleul (1993)"), line_end(), line_end(),
    literal(" sacorr " SACORR_VERSION ", a console program for spatial statistics"), line_end(),
    literal(" Moran's I correlograms over distance classes give the corrected df"), line_end(),
    literal(" Documentation: README.md and the manual page sacorr(1)"), line_end()};
constexpr textio::Layout banner{"(banner)", banner_elements};

constexpr std::array moran_title_elements{
    line_end(), literal(" Moran's I table"), line_end(), line_end(),
    literal(" D_class   Card  UpperLimit  I(var.1)  I(var.2)"), line_end()};
// The text restates the elements above and has to be changed together with them: a slash for each
// line end, and the apostrophe doubled inside the quotes.
constexpr textio::Layout moran_title{
    "(/' Moran''s I table'//' D_class   Card  UpperLimit  I(var.1)  I(var.2)'/)",
    moran_title_elements};

constexpr std::array moran_row_elements{integer_field(5), integer_field(10), skip(2),
                                        fixed_field(10, 5, 3)};
constexpr textio::Layout moran_row{"(i5,i10,2x,3f10.5)", moran_row_elements};

// The title block, then row(k) for every class k from 1 to nclass.
template <class Row>
void write_table(textio::TextLayer& io, std::int32_t nclass, Row row) {
  io.fixed_write(moran_title, {});
  for (std::int32_t k = 1; k <= nclass; ++k) {
    // Five values for four fields, because the last field repeats three times: class, card, then
    // the upper limit and both coefficients.
    const std::array<textio::FieldValue, 5> values = row(k);
    io.fixed_write(moran_row, values);
  }
}

// The Pearson and Spearman lines share one layout and differ only in their label.
constexpr std::array<Element, 9> coefficient_elements(std::string_view label) {
  return {line_end(),         literal(label),    fixed_field(8, 5),  literal("  df ="),
          fixed_field(10, 5), literal("   F ="), fixed_field(10, 5), literal("   Prob ="),
          fixed_field(8, 5)};
}

// The two blanks before r make this label as long as the Spearman one, 13 places, so the numbers
// of the two lines stand under each other.
constexpr auto pearson_elements = coefficient_elements(" Pearson  r =");
constexpr textio::Layout pearson{
    "(/' Pearson  r =',f8.5,'  df =',f10.5,'   F =',f10.5,'   Prob =',f8.5)", pearson_elements};

constexpr auto spearman_elements = coefficient_elements(" Spearman r =");
constexpr textio::Layout spearman{
    "(/' Spearman r =',f8.5,'  df =',f10.5,'   F =',f10.5,'   Prob =',f8.5)", spearman_elements};

}  // namespace

void write_banner(textio::TextLayer& io) { io.fixed_write(banner, {}); }

// `moran` holds the two variables' coefficients one column after the other, each
// moran_column_length long, which may be more than nclass. With a length of 20, class 3 of the
// second variable is at 3 - 1 + 20 = 22.
void write_moran_table(textio::TextLayer& io, std::int32_t nclass, const std::int32_t* card,
                       const double* upper, const double* moran, std::int32_t moran_column_length) {
  write_table(io, nclass, [&](std::int32_t k) -> std::array<textio::FieldValue, 5> {
    return {k, card[k - 1], upper[k - 1], moran[k - 1], moran[k - 1 + moran_column_length]};
  });
}

void write_pearson_line(textio::TextLayer& io, double r, double df, double f, double prob) {
  io.fixed_write(pearson, {r, df, f, prob});
}

void write_spearman_line(textio::TextLayer& io, double rs, double df, double f, double prob) {
  io.fixed_write(spearman, {rs, df, f, prob});
}

// The results in the fixed widths of the dialogue. Needs two correlograms as long as `card` and at
// least one pair; the number of classes is the size of `card`.
void write_results(textio::TextLayer& io, const Results& results) {
  const auto nclass = static_cast<std::int32_t>(results.card.size());
  write_table(io, nclass, [&](std::int32_t k) -> std::array<textio::FieldValue, 5> {
    const auto at = static_cast<std::size_t>(k - 1);
    return {k, results.card[at], results.upper[at], results.correlograms[0][at],
            results.correlograms[1][at]};
  });
  const Coefficient& r = results.pairs.front().pearson;
  write_pearson_line(io, r.value, r.df, r.f, r.prob);
  // Without a Spearman test no line is written for it.
  if (const std::optional<Coefficient>& rs = results.pairs.front().spearman) {
    write_spearman_line(io, rs->value, rs->df, rs->f, rs->prob);
  }
}

namespace {

using detail::Widths;

// The widths of a run of two variables: a column of Moran's I for each.
Widths fitting_widths(const Results& results) {
  // The widths start from the table's columns and are then widened for both coefficient lines, so
  // Pearson and Spearman share one set and stay aligned even when just one of them has a long
  // value.
  Widths w = detail::class_widths(results, 2);
  const PairTest& pair = results.pairs.front();
  detail::widen_for(w, pair.pearson);
  if (pair.spearman) detail::widen_for(w, *pair.spearman);
  return w;
}

// The edit descriptor of a field of five decimals in `width` places, as a layout's text writes it.
std::string f_edit(int width) {
  // A width of 12 gives f12.5. The .5 has to match the decimals passed to fixed_field in the
  // elements.
  std::string edit(1, 'f');
  return edit.append(std::to_string(width)).append(".5");
}

// The heading after `before` blanks.
void put_heading(std::string& headings, int before, std::string_view heading) {
  // `before` must not be negative: the cast would turn it into an enormous count.
  headings.append(static_cast<std::size_t>(before), ' ').append(heading);
}

// Each heading ends where its column ends, as in the dialogue's title.
void write_fitted_title(textio::TextLayer& io, const Widths& w) {
  std::string headings(" D_class");
  // The class field and the card field together end at 5 + card; the text so far takes 8 places
  // and Card takes 4, which leaves card - 7 blanks. The others follow likewise, UpperLimit
  // counting the 2 skipped places. Widths of 10 give 3, 2, 2 and 2 blanks, the dialogue's title.
  put_heading(headings, w.card - 7, "Card");
  put_heading(headings, w.upper - 8, "UpperLimit");
  put_heading(headings, w.moran[0] - 8, "I(var.1)");
  put_heading(headings, w.moran[1] - 8, "I(var.2)");
  // Built after the last heading is appended, because the literal views `headings` and a later
  // append could move its characters.
  const std::array elements{line_end(), literal(" Moran's I table"), line_end(), line_end(),
                            literal(headings), line_end()};
  const std::string text = "(/' Moran''s I table'//'" + headings + "'/)";
  io.fixed_write({text, elements}, {});
}

void write_fitted_rows(textio::TextLayer& io, const Widths& w, const Results& results) {
  const std::array elements{integer_field(5),         integer_field(w.card),
                            skip(2),                    fixed_field(w.upper, 5),
                            fixed_field(w.moran[0], 5), fixed_field(w.moran[1], 5)};
  // Card 10, limit 12 and coefficients 10 and 10 give (i5,i10,2x,f12.5,f10.5,f10.5). The
  // coefficients have a descriptor each, as their widths may differ.
  const std::string text = "(i5,i" + std::to_string(w.card) + ",2x," + f_edit(w.upper) + "," +
                           f_edit(w.moran[0]) + "," + f_edit(w.moran[1]) + ")";
  for (std::size_t at = 0; at < results.card.size(); ++at) {
    const std::array<textio::FieldValue, 5> values{static_cast<std::int32_t>(at + 1),
                                                   results.card[at], results.upper[at],
                                                   results.correlograms[0][at],
                                                   results.correlograms[1][at]};
    io.fixed_write({text, elements}, values);
  }
}

void write_fitted_coefficient(textio::TextLayer& io, std::string_view label, const Widths& w,
                              const Coefficient& c) {
  const std::array elements{line_end(),          literal(label),       fixed_field(w.r, 5),
                            literal("  df ="),   fixed_field(w.df, 5), literal("   F ="),
                            fixed_field(w.f, 5), literal("   Prob ="), fixed_field(w.prob, 5)};
  // The label goes between quotes as it is, so it must not contain an apostrophe, which would have
  // to be doubled there.
  const std::string text = "(/'" + std::string(label) + "'," + f_edit(w.r) + ",'  df =',"  +
                           f_edit(w.df) + ",'   F =',"  + f_edit(w.f) + ",'   Prob =',"  +
                           f_edit(w.prob) + ")";
  io.fixed_write({text, elements}, {c.value, c.df, c.f, c.prob});
}

}  // namespace

// The same lines as write_results, in widths taken from the values. They are worked out once,
// before anything is written, because the title has to fit rows that come after it.
void write_results_fitted(textio::TextLayer& io, const Results& results) {
  const Widths w = fitting_widths(results);
  write_fitted_title(io, w);
  write_fitted_rows(io, w, results);
  const PairTest& pair = results.pairs.front();
  write_fitted_coefficient(io, " Pearson  r =", w, pair.pearson);
  if (pair.spearman) write_fitted_coefficient(io, " Spearman r =", w, *pair.spearman);
}

}  // namespace sacorr::report
