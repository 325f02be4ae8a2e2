// The tests that option runs add after the text results when asked: the correlation's tests side
// by side with their exact probabilities, then a table of the class tests of each variable. The
// probabilities take the exponent form, which keeps the small ones that Prob's five decimals
// show as 0.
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
  const Coefficient& r = results.pearson;
  std::string out = "\n Tests of the correlation       r          df             F  Prob (exact)\n";
  out += test_row("Pearson, corrected", r.value, r.df, r.f, r.p_value);
  out += test_row("Pearson, uncorrected", r.value, results.naive.df, results.naive.f,
                  results.naive.p_value);
  if (const std::optional<Coefficient>& rs = results.spearman) {
    out += test_row(results.spearman_from_data ? "Spearman, from the data" : "Spearman, as given",
                    rs->value, rs->df, rs->f, rs->p_value);
  }
  out += formatted(" Effective sample size (df + 2): %.5f\n", results.effective_n);
  return out;
}

std::string class_tests(const Results& results, std::size_t v) {
  std::string out = formatted("\n Moran's I of %s against no autocorrelation, class by class\n",
                              results.variable_names[v].c_str());
  const std::span<const ClassTest> tests = results.moran_tests[v];
  if (tests.empty()) return out + " (not tested: the coefficients were given, not computed)\n";
  out += " (z under randomisation, two-sided p, Holm's correction over the classes with a p)\n";
  out += " D_class   Card         I      E(I)    Var(I)         z           p      p_Holm\n";
  for (std::size_t at = 0; at < tests.size(); ++at) {
    const double moran = (v == 0 ? results.moran1 : results.moran2)[at];
    const ClassTest& t = tests[at];
    out += formatted("%5zu%10lld%10.5f%10.5f%10.6f%10.5f%12.4e%12.4e\n", at + 1,
                     static_cast<long long>(results.card[at]), moran, t.expected,
                     t.variance_randomised, t.z, t.p, t.p_holm);
  }
  return out;
}

}  // namespace

std::string tests_text(const Results& results) {
  std::string out = correlation_tests(results);
  for (std::size_t v = 0; v < results.moran_tests.size(); ++v) out += class_tests(results, v);
  return out;
}

}  // namespace sacorr::report
