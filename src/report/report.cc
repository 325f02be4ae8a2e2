// The banner and the results as fixed-field lines: the layouts, each with its text as a fatal
// report tells it, and the writers that fill them.
#include "report/report.h"

#include <array>

namespace sacorr::report {

namespace {

using textio::Element;
using Kind = textio::Element::Kind;

constexpr Element literal(std::string_view text) { return {Kind::literal, text}; }
constexpr Element line_end() { return {Kind::line_separator}; }
constexpr Element skip(int places) { return {Kind::blank_skip, {}, places}; }
constexpr Element integer_field(int width) { return {Kind::integer_field, {}, width}; }
constexpr Element fixed_field(int width, int decimals, int repeat = 1) {
  return {Kind::fixed_field, {}, width, decimals, repeat};
}

constexpr std::array banner_elements{
    literal(" t-test for a Pearson correlation coefficient corrected"), line_end(),
    literal(" for spatial autocorrelation following Dutilleul (1993)"), line_end(), line_end(),
    literal(" sacorr 1.0.0, a console program for spatial statistics"), line_end(),
    literal(" Moran's I correlograms over distance classes give the corrected df"), line_end(),
    literal(" Documentation: README.md and the manual page sacorr(1)"), line_end()};
constexpr textio::Layout banner{"(banner)", banner_elements};

constexpr std::array moran_title_elements{
    line_end(), literal(" Moran's I table"), line_end(), line_end(),
    literal(" D_class   Card  UpperLimit  I(var.1)  I(var.2)"), line_end()};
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

constexpr auto pearson_elements = coefficient_elements(" Pearson  r =");
constexpr textio::Layout pearson{
    "(/' Pearson  r =',f8.5,'  df =',f10.5,'   F =',f10.5,'   Prob =',f8.5)", pearson_elements};

constexpr auto spearman_elements = coefficient_elements(" Spearman r =");
constexpr textio::Layout spearman{
    "(/' Spearman r =',f8.5,'  df =',f10.5,'   F =',f10.5,'   Prob =',f8.5)", spearman_elements};

}  // namespace

void write_banner(textio::TextLayer& io) { io.fixed_write(banner, {}); }

void write_moran_table(textio::TextLayer& io, std::int32_t nclass, const std::int32_t* card,
                       const double* upper, const double* moran, std::int32_t ncmax) {
  write_table(io, nclass, [&](std::int32_t k) -> std::array<textio::FieldValue, 5> {
    return {k, card[k - 1], upper[k - 1], moran[k - 1], moran[k - 1 + ncmax]};
  });
}

void write_pearson_line(textio::TextLayer& io, double r, double df, double f, double prob) {
  io.fixed_write(pearson, {r, df, f, prob});
}

void write_spearman_line(textio::TextLayer& io, double rs, double df, double f, double prob) {
  io.fixed_write(spearman, {rs, df, f, prob});
}

void write_results(textio::TextLayer& io, const Results& results) {
  const auto nclass = static_cast<std::int32_t>(results.card.size());
  write_table(io, nclass, [&](std::int32_t k) -> std::array<textio::FieldValue, 5> {
    const auto at = static_cast<std::size_t>(k - 1);
    return {k, results.card[at], results.upper[at], results.moran1[at], results.moran2[at]};
  });
  const Coefficient& r = results.pearson;
  write_pearson_line(io, r.value, r.df, r.f, r.prob);
  if (const std::optional<Coefficient>& rs = results.spearman) {
    write_spearman_line(io, rs->value, rs->df, rs->f, rs->prob);
  }
}

}  // namespace sacorr::report
