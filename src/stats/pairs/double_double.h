// Double-double arithmetic for the sums of the pair passes, internal to the stats module: a
// value hi + lo of about 106 bits, whose sums and products of doubles are exact (Knuth's two-sum,
// Dekker's product with Veltkamp's split, no fused multiply-add needed). The corrected df of the
// pair passes is a small difference of large terms when both variables are strongly
// autocorrelated; carried this way, the terms lose nothing that double rounding would.
#pragma once

#include <cmath>

#include "stats/pairs/arcsine_coefficients.h"

namespace sacorr::stats::detail {

struct DoubleDouble {
  double hi = 0.0;
  double lo = 0.0;

  double value() const { return hi + lo; }
};

// a + b exactly, for any a and b.
inline DoubleDouble two_sum(double a, double b) {
  const double s = a + b;
  const double b_part = s - a;
  const double a_part = s - b_part;
  return {s, (a - a_part) + (b - b_part)};
}

// a + b exactly, for |a| >= |b|.
inline DoubleDouble fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a * b exactly (barring overflow): each factor split into two halves of 26 bits.
inline DoubleDouble two_product(double a, double b) {
  constexpr double splitter = 134217729.0;  // 2^27 + 1
  const double sa = splitter * a;
  const double a_hi = sa - (sa - a);
  const double a_lo = a - a_hi;
  const double sb = splitter * b;
  const double b_hi = sb - (sb - b);
  const double b_lo = b - b_hi;
  const double p = a * b;
  return {p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo};
}

inline DoubleDouble operator+(DoubleDouble a, DoubleDouble b) {
  DoubleDouble s = two_sum(a.hi, b.hi);
  const DoubleDouble t = two_sum(a.lo, b.lo);
  s = fast_two_sum(s.hi, s.lo + t.hi);
  return fast_two_sum(s.hi, s.lo + t.lo);
}

inline DoubleDouble operator-(DoubleDouble a) { return {-a.hi, -a.lo}; }
inline DoubleDouble operator-(DoubleDouble a, DoubleDouble b) { return a + -b; }

inline DoubleDouble operator*(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble p = two_product(a.hi, b.hi);
  return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DoubleDouble operator/(DoubleDouble a, DoubleDouble b) {
  const double q1 = a.hi / b.hi;
  const DoubleDouble r1 = a - b * DoubleDouble{q1};
  const double q2 = r1.hi / b.hi;
  const DoubleDouble r2 = r1 - b * DoubleDouble{q2};
  return fast_two_sum(q1, q2) + DoubleDouble{r2.hi / b.hi};
}

inline DoubleDouble& operator+=(DoubleDouble& a, DoubleDouble b) { return a = a + b; }

// A double-double written as its two parts.
inline DoubleDouble double_double(const double (&parts)[2]) { return {parts[0], parts[1]}; }

// The sine and the cosine of an angle of degrees, to some 1e-30, with double arithmetic only (the
// same bits on every processor and library): the degrees brought within half a turn exactly, then
// within 45 of a multiple k of 90 (exact by Sterbenz' lemma: the multiple is within a factor of
// two of the degrees), their radians a double-double product, and the Taylor series of both in
// double-double (the terms beyond x^28 are below 1e-31 for x up to pi/4); the quarter turns k
// turn the pair.
struct SineCosine {
  DoubleDouble sine;
  DoubleDouble cosine;
};
inline SineCosine sine_cosine_of_degrees(double degrees) {
  namespace c = arcsine_constants;
  const double turned = std::remainder(degrees, 360.0);
  const double quarters = std::nearbyint(turned / 90.0);
  const double rest = turned - 90.0 * quarters;
  const DoubleDouble radians_per_degree = double_double(c::radians_per_degree);
  const DoubleDouble x = two_product(rest, radians_per_degree.hi) +
                         DoubleDouble{rest * radians_per_degree.lo};
  const DoubleDouble x2 = x * x;
  constexpr int sine_terms = static_cast<int>(sizeof c::sine / sizeof c::sine[0]);
  constexpr int cosine_terms = static_cast<int>(sizeof c::cosine / sizeof c::cosine[0]);
  DoubleDouble sine = double_double(c::sine[sine_terms - 1]);
  for (int k = sine_terms - 2; k >= 0; --k) sine = sine * x2 + double_double(c::sine[k]);
  sine = sine * x;
  DoubleDouble cosine = double_double(c::cosine[cosine_terms - 1]);
  for (int k = cosine_terms - 2; k >= 0; --k) cosine = cosine * x2 + double_double(c::cosine[k]);
  switch ((static_cast<int>(quarters) % 4 + 4) % 4) {
    case 1:
      return {cosine, -sine};
    case 2:
      return {-sine, -cosine};
    case 3:
      return {-cosine, sine};
    default:
      return {sine, cosine};
  }
}

// The point of the unit sphere at a longitude and a latitude in degrees, in double-double: its
// coordinates on the axes through longitudes 0 and 90 and the pole.
struct DoubleDoublePoint {
  DoubleDouble x;
  DoubleDouble y;
  DoubleDouble z;
};
inline DoubleDoublePoint sphere_point(double longitude, double latitude) {
  const SineCosine lon = sine_cosine_of_degrees(longitude);
  const SineCosine lat = sine_cosine_of_degrees(latitude);
  return {lat.cosine * lon.cosine, lat.cosine * lon.sine, lat.sine};
}

// What a double point's coordinate lacks of the double-double's, to the double nearest: hi + lo
// then stands for the double-double's coordinate to some 1e-32 where hi is within a unit in the
// last place of it.
inline double low_part(DoubleDouble exact, double hi) {
  const DoubleDouble gap = two_sum(exact.hi, -hi);
  return gap.hi + (gap.lo + exact.lo);
}

}  // namespace sacorr::stats::detail
