// The text results of a run of more than two variables: a Moran's I table for each variable, then
// one table of the corrected tests of every pair, and a second of their Spearman tests when the
// run ranks the data. Numbers take the dialogue's fixed fields of five decimals, widened where a
// value needs more places, as the fitted text of a run of two does; the exact probabilities take
// the exponent form of --tests.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "report/report.h"
#include "report/widths.h"

namespace sacorr::report {

namespace {

using detail::decimals;
using detail::Widths;

// The coefficients of a pair's table: Pearson's, or Spearman's where the run ranked the data.
enum class Kind { pearson, spearman };

const Coefficient* coefficient_of(const PairTest& pair, Kind kind) {
  if (kind == Kind::pearson) return &pair.pearson;
  return pair.spearman ? &*pair.spearman : nullptr;
}

double holm_of(const PairTest& pair, Kind kind) {
  return kind == Kind::pearson ? pair.p_holm : pair.spearman_p_holm;
}

// The widths of a run of more variables: one column of Moran's I for them all, each table's.
Widths fitting_widths(const Results& results) {
  Widths w = detail::class_widths(results, 1);
  for (const PairTest& pair : results.pairs) {
    for (const Kind kind : {Kind::pearson, Kind::spearman}) {
      if (const Coefficient* c = coefficient_of(pair, kind)) detail::widen_for(w, *c);
    }
  }
  return w;
}

// The places of a variable's name: the longest name's, at least those of the heading.
int name_width(const Results& results) {
  int width = static_cast<int>(std::string_view("Variable a").size());
  for (const std::string& name : results.names) {
    width = std::max(width, static_cast<int>(textio::printable(name).size()));
  }
  return width;
}

// The text right-aligned in `width` places, as a heading ends where its column ends.
std::string right(std::string_view text, int width) {
  std::string out(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), ' ');
  return out.append(text);
}

std::string left(std::string_view text, int width) {
  std::string out(text);
  return out.append(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), ' ');
}

std::string fixed(double value, int width) { return textio::render_fixed(value, width, decimals); }

// An exact probability as --tests prints it: five decimals of the exponent form in 14 places, so
// that one far below 0.00001 still reads as what it is.
constexpr int exact_width = 14;

std::string exponent(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%*.5e", exact_width, value);
  return text;
}

std::string moran_table(const Results& results, const Widths& w, std::size_t v) {
  std::string out = "\n Moran's I table: " + textio::printable(results.names[v]) + "\n\n D_class" +
                    right("Card", w.card - 3) + right("UpperLimit", w.upper + 2) +
                    right("I", w.moran[0]) + "\n\n";
  for (std::size_t at = 0; at < results.card.size(); ++at) {
    out += right(std::to_string(at + 1), 5) + right(std::to_string(results.card[at]), w.card) +
           "  " + fixed(results.upper[at], w.upper) + fixed(results.correlograms[v][at], w.moran[0]) +
           "\n";
  }
  return out;
}

std::string pair_heading(Kind kind, std::size_t pairs) {
  const std::string over = std::to_string(pairs) + (pairs == 1 ? " pair" : " pairs");
  if (kind == Kind::pearson) {
    return "\n Pearson's r of each pair, tested on the corrected df: F, its probability"
           " interpolated\n (Prob) and exact (P_exact), and the exact probability"
           " after Holm's correction\n over the " + over + " (P_Holm)\n\n";
  }
  return "\n Spearman's coefficient of each pair (r_s), from the data, tested on the pair's"
         " corrected\n df: F, its probability interpolated (Prob) and exact (P_exact), and the"
         " exact\n probability after Holm's correction over the " + over + " (P_Holm)\n\n";
}

std::string pair_table(const Results& results, const Widths& w, Kind kind) {
  const int name = name_width(results);
  std::string out = pair_heading(kind, results.pairs.size());
  out.append(" ").append(left("Variable a", name)).append("  ").append(left("Variable b", name));
  out.append(right(kind == Kind::pearson ? "r" : "r_s", w.r + 2)).append(right("df", w.df + 2));
  out.append(right("F", w.f + 2)).append(right("Prob", w.prob + 2));
  out.append(right("P_exact", exact_width)).append(right("P_Holm", exact_width)).append("\n\n");
  for (const PairTest& pair : results.pairs) {
    const Coefficient& c = *coefficient_of(pair, kind);
    out.append(" ").append(left(textio::printable(results.names[pair.a]), name)).append("  ");
    out.append(left(textio::printable(results.names[pair.b]), name));
    for (const auto& [value, width] : {std::pair{c.value, w.r}, std::pair{c.df, w.df},
                                       std::pair{c.f, w.f}, std::pair{c.prob, w.prob}}) {
      out.append("  ").append(fixed(value, width));
    }
    out.append(exponent(c.p_value)).append(exponent(holm_of(pair, kind))).append("\n");
  }
  return out;
}

std::string multiple_line(const stats::MultipleTest& t) {
  std::string out =
      "\n Multiple correlation, modified F test on the effective sample size n'\n"
      " (df1 = q, df2 = n' - q - 1)\n\n"
      "            R           n'             F          df1          df2  P_exact\n";
  char row[2048];
  std::snprintf(row, sizeof row, " %12.5f %12.5f %13.5f %12.5f %12.5f %.5e\n", t.r,
                t.effective_n, t.f, t.df1, t.df2, t.p_value);
  return out + row;
}

}  // namespace

std::string multiple_text(const Results& results) {
  const Widths w = fitting_widths(results);
  std::string out;
  for (std::size_t v = 0; v < results.names.size(); ++v) out += moran_table(results, w, v);
  return out + multiple_line(*results.multiple);
}

std::string pairs_text(const Results& results) {
  const Widths w = fitting_widths(results);
  std::string out;
  for (std::size_t v = 0; v < results.names.size(); ++v) out += moran_table(results, w, v);
  out += pair_table(results, w, Kind::pearson);
  if (results.pairs.front().spearman) out += pair_table(results, w, Kind::spearman);
  return out;
}

}  // namespace sacorr::report
