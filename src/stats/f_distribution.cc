// Upper tail of the F distribution for integer degrees of freedom.
//
// Method: the lower tail P(F(df1, df2) <= f) from the classical finite series for integer degrees
// of freedom (start values by the parities of df1 and df2, a series over df2, then a series over
// df1), clamped to [0, 1], and returned as 1 minus it. The series are exact; the one departure
// is 1/pi, held in single precision, as the program has always held it, so that probabilities
// keep their every bit. It makes the lower tail 4.034e-8 too small in relative terms when both
// degrees of freedom are odd. Otherwise the result is exact to within rounding.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "stats/stats.h"

namespace sacorr::stats {

namespace {

// Constants held in single precision and used as doubles, so that probabilities keep their
// every bit: the threshold below which F counts as 0, and 1/pi.
constexpr double threshold = static_cast<double>(1.0e-6f);
constexpr double c = static_cast<double>(static_cast<float>(1.0 / std::numbers::pi));
constexpr double two_c = c + c;

// The running lower tail p and the series term q.
struct Series {
  double p;
  double q;
};

std::int32_t parity(std::int32_t df) { return df % 2 == 1 ? 1 : 2; }

Series start_values(std::int32_t m1, std::int32_t m2, double w, double z) {
  if (m1 == 1 && m2 == 1) {
    const double s = std::sqrt(w);
    return {two_c * std::atan(s), c * z / s};
  }
  if (m1 == 1) {
    const double p = std::sqrt(w * z);
    return {p, 0.5 * p * z / w};
  }
  if (m2 == 1) {
    const double s = std::sqrt(z);
    return {1.0 - s, 0.5 * z * s};
  }
  return {w * z, z * z};
}

// The counters are 64-bit so that a step past a 32-bit df2 near its maximum cannot overflow.
void over_denominator(Series& s, std::int32_t m1, std::int32_t m2, std::int32_t df2, double w,
                      double z) {
  const double y = 2.0 * w / z;
  for (std::int64_t j = m2 + 2; j <= df2; j += 2) {
    s.q = s.q * z * (1.0 + static_cast<double>(m1) / static_cast<double>(j - 2));
    if (m1 == 1) {
      s.p = s.p + s.q * y / static_cast<double>(j - 1);
    } else {
      s.p = (s.p + w) * z;
    }
  }
}

void over_numerator(Series& s, std::int32_t m1, std::int32_t df1, std::int32_t df2, double w,
                    double z) {
  const double y = w * z;
  const double twice_inverse = 2.0 / z;
  for (std::int64_t i = m1 + 2; i <= df1; i += 2) {
    const double j = static_cast<double>(i + df2 - 2);
    s.q = s.q * y * j / static_cast<double>(i - 2);
    s.p = s.p - twice_inverse * s.q / j;
  }
}

// Not-a-number passes through.
double clamp_probability(double p) {
  if (p < 0.0) return 0.0;
  if (p > 1.0) return 1.0;
  return p;
}

}  // namespace

double f_upper_tail(double f, std::int32_t df1, std::int32_t df2) {
  // A not-a-number f is not below the threshold and goes on into the series.
  if (f < threshold) return 1.0;
  // The upper tail at infinity is 0 whatever the degrees of freedom, so that a coefficient of
  // exactly 1 or -1 gets probability 0 for every df above 0, below 1 included; the series would
  // form infinity times zero.
  if (f == std::numeric_limits<double>::infinity()) return 0.0;
  if (df1 <= 0) return 1.0;
  if (df2 <= 0) return 1.0;
  const std::int32_t m1 = parity(df1);
  const std::int32_t m2 = parity(df2);
  const double w = static_cast<double>(df1) * f / static_cast<double>(df2);
  const double z = 1.0 / (1.0 + w);
  Series s = start_values(m1, m2, w, z);
  over_denominator(s, m1, m2, df2, w, z);
  over_numerator(s, m1, df1, df2, w, z);
  return 1.0 - clamp_probability(s.p);
}

}  // namespace sacorr::stats
