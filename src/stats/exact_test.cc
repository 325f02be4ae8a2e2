// The F test of a coefficient with its exact probability at fractional degrees of freedom.
//
// Method: Boost.Math's F distribution, whose upper tail is the regularised incomplete beta
// function I_x(df2/2, df1/2) at x = df2 / (df2 + df1 f), computed in long double and rounded to
// double: within a few units in the last place down to the smallest normal double, 0 below the
// range of doubles (an underflow is no error here). Every error of the library is turned into
// not-a-number instead of an exception, and the arguments that have no probability are refused
// before it is called.
#include <cmath>
#include <limits>

#include <boost/math/distributions/fisher_f.hpp>

#include "stats/stats.h"

namespace sacorr::stats {

namespace {

using Quiet = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::denorm_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
    boost::math::policies::rounding_error<boost::math::policies::ignore_error>,
    boost::math::policies::indeterminate_result_error<boost::math::policies::ignore_error>>;

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();

bool usable_df(double df) { return std::isfinite(df) && df > 0.0; }

}  // namespace

double exact_f_upper_tail(double f, double df1, double df2) {
  if (!usable_df(df1) || !usable_df(df2) || std::isnan(f) || f < 0.0) return no_value;
  if (f == std::numeric_limits<double>::infinity()) return 0.0;
  if (f == 0.0) return 1.0;
  const boost::math::fisher_f_distribution<double, Quiet> distribution(df1, df2);
  return boost::math::cdf(boost::math::complement(distribution, f));
}

ExactTest exact_test(double x, double df) {
  const double square = x * x;
  const double f = square * df / (1.0 - square);
  return {df, f, exact_f_upper_tail(f, 1.0, df)};
}

ExactTest uncorrected_test(double x, std::int32_t units) {
  return exact_test(x, static_cast<double>(units) - 2.0);
}

}  // namespace sacorr::stats
