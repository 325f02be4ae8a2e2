// The great-circle distances of the sphere's tiled pass, internal to the stats module: one formula
// of a pair's two points, written once for a vector of pairs and for one pair, with the same
// operations in the same order, so that a pair's distance has the same bits in every instruction
// set and wherever the pass takes it.
//
// Each point is kept in two parts, the Sphere's double point (hi) and what it lacks of the point in
// double-double (lo, low_part). The differences of the coordinates, (hi_i - hi_j) + (lo_i - lo_j),
// keep every digit of a short pair's chord (hi_i - hi_j is exact there), which the plain points'
// chord loses: a pair ten metres apart would be off by some 1e-10. Half the angle between the
// points is asin(c / 2) from the chord c, and for pairs more than a quarter turn apart
// pi/2 - asin(a / 2) from the chord a to the antipode of the other point (the sum of the points),
// so that the arcsine's argument stays within 1/sqrt(2), where it is well conditioned. The arcsine
// is a polynomial of the script's (arcsine_coefficients.h), of fewer terms for shorter arcs: the
// squared chord m that it takes chooses it, m up to 0.04, up to 0.5, or above. The roots are IEEE
// square roots, correctly rounded in every set; no library function and no fused multiply-add.
//
// A range of pairs whose squared chords all take one branch and one polynomial computes only
// those (an Arc); the others compute every one and choose lane by lane, with the same bits.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "stats/machine/vector_lanes.h"
#include "stats/pairs/arcsine_coefficients.h"
#include "stats/stats.h"

namespace sacorr::stats::detail {

// The squared chords (of a branch: the chord's, or the antipode's) that take the short and the
// middle polynomial: m at most these; and the chords' branch, squared chords at most 2.
inline constexpr double short_arc_top = 0.04;
inline constexpr double middle_arc_top = 0.5;
inline constexpr double near_top = 2.0;

enum class Branch { near, far, either };
enum class Tier { short_arc, middle_arc, full_arc, any };

// What a range of pairs computes: its branch and polynomial, or each pair its own (either, any).
enum class Arc {
  near_short,
  near_middle,
  near_full,
  near_any,
  far_short,
  far_middle,
  far_full,
  far_any,
  either
};
constexpr Branch branch_of(Arc arc) {
  if (arc == Arc::either) return Branch::either;
  return arc < Arc::far_short ? Branch::near : Branch::far;
}
constexpr Tier tier_of(Arc arc) {
  switch (arc) {
    case Arc::near_short:
    case Arc::far_short:
      return Tier::short_arc;
    case Arc::near_middle:
    case Arc::far_middle:
      return Tier::middle_arc;
    case Arc::near_full:
    case Arc::far_full:
      return Tier::full_arc;
    default:
      return Tier::any;
  }
}

// The arc of pairs whose squared chords (of the plain points, as chord2 rounds them) lie within
// bounds. The squares of the two-part chords, and 4 less those of the antipodes' chords, differ
// from them by some 1e-15, far below the margin.
inline constexpr double arc_margin = 1e-6;
inline Tier tier_within(double low, double high) {
  if (high <= short_arc_top - arc_margin) return Tier::short_arc;
  if (low >= short_arc_top + arc_margin && high <= middle_arc_top - arc_margin) {
    return Tier::middle_arc;
  }
  if (low >= middle_arc_top + arc_margin) return Tier::full_arc;
  return Tier::any;
}
inline Arc arc_of(double low, double high) {
  constexpr Arc near[] = {Arc::near_short, Arc::near_middle, Arc::near_full, Arc::near_any};
  constexpr Arc far[] = {Arc::far_short, Arc::far_middle, Arc::far_full, Arc::far_any};
  if (high <= near_top - arc_margin) return near[static_cast<int>(tier_within(low, high))];
  if (low >= near_top + arc_margin) {
    return far[static_cast<int>(tier_within(4.0 - high, 4.0 - low))];
  }
  return Arc::either;
}

// Vectors go out through references here: a function that returns one has an ABI of its own set.

// a where the mask is set, else b: for vectors on the lanes' bits (a select would be taken lane
// by lane), for one pair a plain choice.
template <class D, class M>
[[gnu::always_inline]] inline void choose(D& out, const M& mask, const D& a, const D& b) {
  if constexpr (std::is_same_v<D, double>) {
    out = mask ? a : b;
  } else {
    out = (D)(((M)a & mask) | ((M)b & ~mask));
  }
}

// The square roots lane by lane, through memory, so that the comparisons of the squares are not
// taken apart lane by lane with them; std::sqrt for one pair.
template <class D>
[[gnu::always_inline]] inline void lane_roots(D& roots, const D& squares) {
  if constexpr (std::is_same_v<D, double>) {
    roots = std::sqrt(squares);
  } else {
    constexpr std::ptrdiff_t width = sizeof(D) / sizeof(double);
    alignas(64) double lane[width];
    store(lane, squares);
    for (std::ptrdiff_t l = 0; l < width; ++l) lane[l] = std::sqrt(lane[l]);
    load(roots, lane);
  }
}

// The polynomials P(u) of arcsine_coefficients.h by Estrin's scheme, as the script checks them:
// the terms in pairs c_k + c_(k+1) u, then pairs of those with u^2, u^4, u^8 and u^16, each level
// adding the odd term times the power. Their chains of dependent operations are a few products
// and sums long, not Horner's one a term, so that the vectors of a tile run side by side.
template <class D>
[[gnu::always_inline]] inline void short_polynomial(D& p, const D& u) {
  constexpr const double* c = arcsine_constants::arcsine_short;
  static_assert(sizeof arcsine_constants::arcsine_short / sizeof(double) == 5, "degree 4");
  const D u2 = u * u;
  const D u4 = u2 * u2;
  const D a0 = c[0] + c[1] * u;
  const D a1 = c[2] + c[3] * u;
  const D b0 = a0 + a1 * u2;
  p = b0 + c[4] * u4;
}
template <class D>
[[gnu::always_inline]] inline void middle_polynomial(D& p, const D& u) {
  constexpr const double* c = arcsine_constants::arcsine_middle;
  static_assert(sizeof arcsine_constants::arcsine_middle / sizeof(double) == 9, "degree 8");
  const D u2 = u * u;
  const D u4 = u2 * u2;
  const D u8 = u4 * u4;
  const D a0 = c[0] + c[1] * u;
  const D a1 = c[2] + c[3] * u;
  const D a2 = c[4] + c[5] * u;
  const D a3 = c[6] + c[7] * u;
  const D b0 = a0 + a1 * u2;
  const D b1 = a2 + a3 * u2;
  const D d0 = b0 + b1 * u4;
  p = d0 + c[8] * u8;
}
template <class D>
[[gnu::always_inline]] inline void full_polynomial(D& p, const D& u) {
  constexpr const double* c = arcsine_constants::arcsine_full;
  static_assert(sizeof arcsine_constants::arcsine_full / sizeof(double) == 18, "degree 17");
  const D u2 = u * u;
  const D u4 = u2 * u2;
  const D u8 = u4 * u4;
  const D u16 = u8 * u8;
  const D a0 = c[0] + c[1] * u;
  const D a1 = c[2] + c[3] * u;
  const D a2 = c[4] + c[5] * u;
  const D a3 = c[6] + c[7] * u;
  const D a4 = c[8] + c[9] * u;
  const D a5 = c[10] + c[11] * u;
  const D a6 = c[12] + c[13] * u;
  const D a7 = c[14] + c[15] * u;
  const D a8 = c[16] + c[17] * u;
  const D b0 = a0 + a1 * u2;
  const D b1 = a2 + a3 * u2;
  const D b2 = a4 + a5 * u2;
  const D b3 = a6 + a7 * u2;
  const D d0 = b0 + b1 * u4;
  const D d1 = b2 + b3 * u4;
  const D e0 = d0 + d1 * u8;
  p = e0 + a8 * u16;
}

// asin(x) for x = sqrt(m) / 2, 0 <= m <= 2 (a squared chord): x + x u P(u), u = m / 4, P the
// polynomial of m's tier.
template <Tier tier, class D>
[[gnu::always_inline]] inline void arcsine_of_half_root(D& angle, const D& m) {
  D x;
  lane_roots(x, m);
  x = x * 0.5;
  const D u = m * 0.25;
  D p;
  if constexpr (tier == Tier::short_arc) {
    short_polynomial(p, u);
  } else if constexpr (tier == Tier::middle_arc) {
    middle_polynomial(p, u);
  } else if constexpr (tier == Tier::full_arc) {
    full_polynomial(p, u);
  } else {
    D short_p, middle_p, full_p;
    short_polynomial(short_p, u);
    middle_polynomial(middle_p, u);
    full_polynomial(full_p, u);
    D longer;
    choose(longer, m <= middle_arc_top, middle_p, full_p);
    choose(p, m <= short_arc_top, short_p, longer);
  }
  angle = x + x * (u * p);
}

// Half the angle between two points from the squares of their chord and of their sum: the
// arcsine of half the chord, or pi/2 less that of half the sum.
template <Arc arc, class D>
[[gnu::always_inline]] inline void half_angle(D& angle, const D& chord2, const D& anti2) {
  namespace c = arcsine_constants;
  constexpr Branch branch = branch_of(arc);
  constexpr Tier tier = tier_of(arc);
  if constexpr (branch == Branch::near) {
    arcsine_of_half_root<tier>(angle, chord2);
  } else if constexpr (branch == Branch::far) {
    arcsine_of_half_root<tier>(angle, anti2);
    angle = (c::half_pi[0] - angle) + c::half_pi[1];
  } else {
    const auto near = chord2 <= near_top;
    D m;
    choose(m, near, chord2, anti2);
    D taken;
    arcsine_of_half_root<tier>(taken, m);
    const D far = (c::half_pi[0] - taken) + c::half_pi[1];
    choose(angle, near, taken, far);
  }
}

// The great-circle distance of point i and points j (one, or a vector of them) from their
// coordinates' parts (x, y, z: hi, then lo), in km; not a number where a point is not one
// (padding).
template <Arc arc, class D>
[[gnu::always_inline]] inline void sphere_distance(D& distance, const double (&i)[3][2],
                                                   const D (&j)[3][2]) {
  D chord2{};
  D anti2{};
  for (int c = 0; c < 3; ++c) {
    const D d = (i[c][0] - j[c][0]) + (i[c][1] - j[c][1]);
    chord2 = c == 0 ? d * d : chord2 + d * d;
    if constexpr (branch_of(arc) != Branch::near) {
      const D a = (i[c][0] + j[c][0]) + (i[c][1] + j[c][1]);
      anti2 = c == 0 ? a * a : anti2 + a * a;
    }
  }
  D angle;
  half_angle<arc>(angle, chord2, anti2);
  distance = (2.0 * earth_radius_km) * angle;
}

}  // namespace sacorr::stats::detail
