// The t-test of a correlation coefficient with the corrected degrees of freedom.
#include <cstdint>
#include <limits>

#include "stats/stats.h"

namespace sacorr::stats {

namespace {

// The next degree of freedom in 32-bit arithmetic that wraps around: the largest ndf gives the
// most negative one, whose probability is 1, rather than an overflow.
std::int32_t next_df(std::int32_t ndf) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ndf) + 1U);
}

}  // namespace

std::int32_t truncate_df(double df) {
  // Exactly the doubles whose truncation toward zero fits 32 bits pass; comparisons with a
  // not-a-number are false, so it takes the fallback too.
  if (df > -2147483649.0 && df < 2147483648.0) return static_cast<std::int32_t>(df);
  return std::numeric_limits<std::int32_t>::min();
}

CorrectedTest corrected_test(double x, double df) {
  CorrectedTest test{};
  const double square = x * x;
  test.f = square * df / (1.0 - square);
  test.ndf = truncate_df(df);
  test.p1 = f_upper_tail(test.f, 1, test.ndf);
  test.p2 = f_upper_tail(test.f, 1, next_df(test.ndf));
  // Linear interpolation between the integer degrees of freedom that enclose df.
  test.prob = test.p1 - (test.p1 - test.p2) * (df - static_cast<double>(test.ndf));
  return test;
}

}  // namespace sacorr::stats
