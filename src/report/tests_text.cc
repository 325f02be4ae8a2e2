// The tests that option runs add after the text results when asked: the correlation's tests side
// by side with their exact probabilities (with more than two variables, every pair's uncorrected
// test), then a table of the class tests of each variable. The
// probabilities take the exponent form, which keeps the small ones that Prob's five decimals
// show as 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "report/report.h"

namespace sacorr::report {

namespace {

template <class... Values>
std::string formatted(const char* format, Values... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string test_row(std::string_view label, double r, double df, double f, double p) {
  return formatted(" %-24.*s%8.5f%12.5f%14.5f%14.5e\n", static_cast<int>(label.size()),
                   label.data(), r, df, f, p);
}

std::string correlation_tests(const Results& results) {
  const PairTest& pair = results.pairs.front();
  const Coefficient& r = pair.pearson;
  std::string out = "\n Tests of the correlation       r          df             F  Prob (exact)\n";
  out += test_row("Pearson, corrected", r.value, r.df, r.f, r.p_value);
  out += test_row("Pearson, uncorrected", r.value, pair.uncorrected.df, pair.uncorrected.f,
                  pair.uncorrected.p_value);
  if (const std::optional<Coefficient>& rs = pair.spearman) {
    out += test_row(results.spearman_from_data ? "Spearman, from the data" : "Spearman, as given",
                    rs->value, rs->df, rs->f, rs->p_value);
  }
  out += formatted(" Effective sample size (df + 2): %.5f\n", pair.effective_n);
  return out;
}

// The table of one variable's class tests, its Moran's I beside them.
std::string class_tests(std::string_view name, std::span<const double> moran,
                        std::span<const stats::MoranTest> tests,
                        std::span<const std::int64_t> card, std::int32_t permutations) {
  std::string out = "\n Moran's I of ";
  out.append(name).append(" against no autocorrelation, class by class\n");
  if (tests.empty()) return out + " (not tested: the coefficients were given, not computed)\n";
  out += " (z under randomisation, two-sided p, Holm's correction over the classes with a p)\n";
  const bool permuted = permutations > 0;
  if (permuted) {
    out += " (p_sim: of " + std::to_string(permutations) +
           " permutations of the units, two-sided, with Holm's correction)\n";
  }
  out += " D_class   Card         I      E(I)    Var(I)         z           p      p_Holm";
  out += permuted ? "       p_sim  p_sim_Holm\n" : "\n";
  for (std::size_t at = 0; at < tests.size(); ++at) {
    const stats::MoranTest& t = tests[at];
    out += formatted("%5zu%10lld%10.5f%10.5f%10.6f%10.5f%12.4e%12.4e", at + 1,
                     static_cast<long long>(card[at]), moran[at], t.expected,
                     t.variance_randomised, t.z, t.p, t.p_holm);
    out += permuted ? formatted("%12.4e%12.4e\n", t.p_sim, t.p_sim_holm) : "\n";
  }
  return out;
}

// The text left-aligned in `width` places after `gap` spaces.
void put_name(std::string& out, std::size_t gap, std::string_view text, std::size_t width) {
  out.append(gap, ' ').append(text).append(width - std::min(width, text.size()), ' ');
}

// Every pair's Pearson coefficient tested on n - 2 df, in the layout of the correlation's tests,
// a name's column as wide as the longest name.
std::string uncorrected_pairs(const Results& results) {
  std::size_t width = std::string_view("Variable a").size();
  for (const std::string& name : results.names) {
    width = std::max(width, textio::printable(name).size());
  }
  std::string out = "\n Pearson's r of each pair, uncorrected: tested on n - 2 df as if the units"
                    " were\n independent, with its exact probability\n\n";
  put_name(out, 1, "Variable a", width);
  put_name(out, 2, "Variable b", width);
  out += "         r          df             F  Prob (exact)\n\n";
  for (const PairTest& pair : results.pairs) {
    put_name(out, 1, textio::printable(results.names[pair.a]), width);
    put_name(out, 2, textio::printable(results.names[pair.b]), width);
    out += formatted("%10.5f%12.5f%14.5f%14.5e\n", pair.pearson.value, pair.uncorrected.df,
                     pair.uncorrected.f, pair.uncorrected.p_value);
  }
  return out;
}

std::string many_variables_tests(const Results& results) {
  std::string out = uncorrected_pairs(results);
  for (std::size_t v = 0; v < results.names.size(); ++v) {
    out += class_tests(textio::printable(results.names[v]), results.correlograms[v],
                       results.tests_of(v), results.card, results.permutations);
  }
  return out;
}

}  // namespace

std::string tests_text(const Results& results) {
  if (results.many_variables()) return many_variables_tests(results);
  if (results.multiple) {
    std::string out;
    for (std::size_t v = 0; v < 2; ++v) {
      out += class_tests(textio::printable(results.names[v]), results.correlograms[v],
                         results.tests_of(v), results.card, results.permutations);
    }
    return out;
  }
  std::string out = correlation_tests(results);
  for (std::size_t v = 0; v < 2; ++v) {
    out += class_tests(results.names[v], results.correlograms[v], results.tests_of(v),
                       results.card, results.permutations);
  }
  return out;
}

}  // namespace sacorr::report
