// Double-double arithmetic for the sums of the pair passes, internal to the stats module: a
// value hi + lo of about 106 bits, whose sums and products of doubles are exact (Knuth's two-sum,
// Dekker's product with Veltkamp's split, no fused multiply-add needed). The corrected df of the
// pair passes is a small difference of large terms when both variables are strongly
// autocorrelated; carried this way, the terms lose nothing that double rounding would.
#pragma once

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

}  // namespace sacorr::stats::detail
