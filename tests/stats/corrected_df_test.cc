/*
 * Checks the corrected degrees of freedom, tr(A C1) tr(A C2) / tr(A C1 A C2) - 1, where A is the
 * centering matrix and C1 and C2 hold each variable's coefficient for the class of every pair.
 * Small cases are compared with traces worked by hand, and others with each other where a change
 * of input must not matter. Random cases are compared with two separate calculations: one in long
 * double through doubly-centred matrices, within a tolerance, and one that repeats the steps with
 * plain triple loops and must agree to the last bit.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "reference_product.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

// One computation of the corrected df by the matrix products, in the route's tables for n
// units; card has room past the classes, with sentinels, so that a count written out of place
// shows.
class Dutilleul {
 public:
  static constexpr std::int32_t ncmax = 9;
  static constexpr std::int64_t spare_card = -5;

  // The call sits in the body because it writes into card_, which is declared after tables_ and
  // has its size and sentinels only once all members are initialised. nclass must not exceed ncmax
  // or the length of either coefficient list, as first() takes that many entries.
  Dutilleul(std::int32_t n, std::vector<std::int32_t> dclass, std::int32_t nclass,
            const std::vector<double>& moran1, const std::vector<double>& moran2)
      : tables_(n, 0) {
    const auto count = static_cast<std::size_t>(nclass);
    df_ = corrected_degrees_of_freedom(dclass, std::span(moran1).first(count),
                                       std::span(moran2).first(count),
                                       std::span(card_).first(count), tables_);
  }

  double df() const { return df_; }
  // k counts from 1; k = nclass + 1 reads the first sentinel, provided nclass is below ncmax.
  std::int64_t card(std::int32_t k) const { return card_[static_cast<std::size_t>(k - 1)]; }

 private:
  RouteTables tables_;
  std::vector<std::int64_t> card_ = std::vector<std::int64_t>(ncmax, spare_card);
  double df_;
};

constexpr double eps = std::numeric_limits<double>::epsilon();

// Puts every pair into class k, or outside all classes for k = 0; ten units give 45 entries.
std::vector<std::int32_t> all_pairs(std::int32_t n, std::int32_t k) {
  return std::vector<std::int32_t>(static_cast<std::size_t>(n * (n - 1) / 2), k);
}

TEST(CorrectedDegreesOfFreedom, WithoutAutocorrelationDfIsNMinusTwo) {
  // With no pair in a class both correlation matrices are the identity. A times A is A, whose
  // trace is n - 1, so the result is 9 * 9 / 9 - 1 = 8 whatever the coefficients.
  const Dutilleul outside(10, all_pairs(10, 0), 2, {0.7, -0.3}, {0.5, 0.2});
  EXPECT_NEAR(outside.df(), 8.0, 64 * eps);
  // An empty class has to be written as 0, not left at the sentinel; the entry after the last
  // class has to keep it.
  EXPECT_EQ(outside.card(1), 0);
  EXPECT_EQ(outside.card(2), 0);
  EXPECT_EQ(outside.card(3), Dutilleul::spare_card);
  // The same identity matrices reached another way: all 45 pairs are in class 2, whose coefficient
  // is 0, so they count in card but add nothing to the matrices.
  const Dutilleul zero(10, all_pairs(10, 2), 2, {0.7, 0.0}, {0.5, 0.0});
  EXPECT_NEAR(zero.df(), 8.0, 64 * eps);
  EXPECT_EQ(zero.card(2), 45);
  EXPECT_NEAR(Dutilleul(3, all_pairs(3, 0), 1, {0.4}, {0.4}).df(), 1.0, 16 * eps);
}

TEST(CorrectedDegreesOfFreedom, TwoUnitsLeaveNoDegreeOfFreedom) {
  // By hand: tr(A C1) = 0.4, tr(A C2) = 1.2, tr(A C1 A C2) = 0.48.
  const Dutilleul two(2, {1}, 1, {0.6}, {-0.2});
  // For two units the centering matrix has rank one, so the trace of the product equals the
  // product of the traces, 0.4 * 1.2 = 0.48, and the result is 0 up to rounding.
  EXPECT_NEAR(two.df(), 0.4 * 1.2 / 0.48 - 1.0, 16 * eps);
  EXPECT_EQ(two.card(1), 1);
}

TEST(CorrectedDegreesOfFreedom, FourUnitsInThreeClasses) {
  // The first trace is 4 minus the sum of all entries over 4. The pairs add 3 * 0.3 - 2 * 0.1 -
  // 0.4 = 0.3, counted twice with the diagonal of 4 that is 4.6, and 4 - 1.15 = 2.85.
  const Dutilleul four(4, {1, 2, 3, 1, 2, 1}, 3, {0.3, -0.1, -0.4}, {0.2, 0.1, -0.3});
  EXPECT_EQ(four.card(1), 3);
  EXPECT_EQ(four.card(2), 2);
  EXPECT_EQ(four.card(3), 1);
  // By hand: tr(A C1) = 2.85, tr(A C2) = 2.75, tr(A C1 A C2) = 2.9475.
  EXPECT_NEAR(four.df(), 2.85 * 2.75 / 2.9475 - 1.0, 64 * eps);
}

TEST(CorrectedDegreesOfFreedom, FiveUnitsWithAPairOutsideEveryClass) {
  // The 0 is the seventh pair, units 2 and 5: it keeps a 0 in both matrices and is missing from
  // the counts, which add up to 9 of the 10 pairs.
  const Dutilleul five(5, {1, 1, 2, 2, 1, 2, 0, 1, 2, 1}, 2, {0.25, -0.15}, {0.4, -0.05});
  EXPECT_EQ(five.card(1), 5);
  EXPECT_EQ(five.card(2), 4);
  // By hand: tr(A C1) = 3.74, tr(A C2) = 3.28, tr(A C1 A C2) = 3.7802.
  EXPECT_NEAR(five.df(), 3.74 * 3.28 / 3.7802 - 1.0, 64 * eps);
}

TEST(CorrectedDegreesOfFreedom, AClassWithoutPairsHasNoInfluence) {
  // The pairs of the five-unit case above with its class 2 renumbered to 3, so that an empty class
  // lies between two used ones.
  const std::vector<std::int32_t> dclass{1, 1, 3, 3, 1, 3, 0, 1, 3, 1};
  const Dutilleul one(5, dclass, 3, {0.25, 0.9, -0.15}, {0.4, -0.8, -0.05});
  const Dutilleul other(5, dclass, 3, {0.25, -0.6, -0.15}, {0.4, 0.3, -0.05});
  EXPECT_EQ(one.card(2), 0);
  // Exact equality, since the coefficients of class 2, 0.9 against -0.6 and -0.8 against 0.3,
  // reach no entry and the matrices are the same bit for bit.
  EXPECT_EQ(one.df(), other.df());
}

TEST(CorrectedDegreesOfFreedom, AZeroCoefficientActsAsClassZeroButCounts) {
  const Dutilleul zero(5, {1, 1, 2, 2, 1, 2, 2, 1, 2, 1}, 2, {0.25, 0.0}, {0.4, 0.0});
  const Dutilleul outside(5, {1, 1, 0, 0, 1, 0, 0, 1, 0, 1}, 2, {0.25, 0.0}, {0.4, 0.0});
  EXPECT_EQ(zero.card(2), 5);
  EXPECT_EQ(outside.card(2), 0);
  // A coefficient of 0 and a pair outside all classes put the same 0 into the matrices, so the
  // results agree exactly although the counts differ.
  EXPECT_EQ(zero.df(), outside.df());
}

// df from the same correlation matrices by another route, in long double: with the centering
// matrix A, tr(A C) = tr(C) - (sum of all entries of C) / n, and since A is symmetric and
// idempotent, tr(A C1 A C2) is the sum of the elementwise products of the doubly-centred
// A C1 A and A C2 A.
using Matrix = std::vector<std::vector<long double>>;

// Fills both triangles from the pair list, first unit varying slowest. Class 0 leaves the 0 in
// place, and class k takes entry k - 1 of the coefficients.
Matrix correlations(std::int32_t n, const std::vector<std::int32_t>& dclass,
                    const std::vector<double>& moran) {
  const auto size = static_cast<std::size_t>(n);
  Matrix c(size, std::vector<long double>(size, 0.0L));
  std::size_t p = 0;
  for (std::size_t i = 0; i < size; ++i) {
    c[i][i] = 1.0L;
    for (std::size_t j = i + 1; j < size; ++j, ++p) {
      if (dclass[p] == 0) continue;
      c[i][j] = moran[static_cast<std::size_t>(dclass[p] - 1)];
      c[j][i] = c[i][j];
    }
  }
  return c;
}

// For the two units above with coefficient 0.6, the diagonal sums to 2 and all entries to 3.2,
// which gives 2 - 3.2 / 2 = 0.4.
long double centred_trace(const Matrix& c) {
  long double diagonal = 0;
  long double total = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    diagonal += c[i][i];
    for (long double entry : c[i]) total += entry;
  }
  return diagonal - total / static_cast<long double>(c.size());
}

Matrix doubly_centred(const Matrix& c) {
  const std::size_t n = c.size();
  std::vector<long double> row_mean(n, 0.0L);
  long double grand_mean = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (long double entry : c[i]) row_mean[i] += entry;
    // Adds the row's sum, so it has to come before the division on the next line; the total is
    // divided by n * n only after the loop.
    grand_mean += row_mean[i];
    row_mean[i] /= static_cast<long double>(n);
  }
  grand_mean /= static_cast<long double>(n * n);
  Matrix b = c;
  // c is symmetric: its column means are its row means.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) b[i][j] = c[i][j] - row_mean[i] - row_mean[j] + grand_mean;
  }
  return b;
}

long double df_by_centring(std::int32_t n, const std::vector<std::int32_t>& dclass,
                           const std::vector<double>& moran1, const std::vector<double>& moran2) {
  const Matrix c1 = correlations(n, dclass, moran1);
  const Matrix c2 = correlations(n, dclass, moran2);
  const Matrix b1 = doubly_centred(c1);
  const Matrix b2 = doubly_centred(c2);
  long double t3 = 0;
  for (std::size_t i = 0; i < b1.size(); ++i) {
    for (std::size_t j = 0; j < b1.size(); ++j) t3 += b1[i][j] * b2[i][j];
  }
  return centred_trace(c1) * centred_trace(c2) / t3 - 1.0L;
}

// Correlograms that fade with the class, as real ones do, keep t3 well away from 0.
std::vector<double> fading_correlogram(std::mt19937& generator, std::int32_t nclass) {
  // Entry k lies between -0.2 / (k + 1) and 0.5 / (k + 1): up to 0.5 in the first class, but at
  // most about 0.071 in the seventh.
  std::uniform_real_distribution<double> coefficient(-0.2, 0.5);
  std::vector<double> moran(static_cast<std::size_t>(nclass));
  for (std::size_t k = 0; k < moran.size(); ++k) {
    moran[k] = coefficient(generator) / static_cast<double>(k + 1);
  }
  return moran;
}

// The seeds also set the sizes, 23, 37 and 60 units. Classes and both correlograms are drawn from
// one generator, so changing the order of the draws changes the data of the case.
TEST(CorrectedDegreesOfFreedom, AgreesWithTracesThroughCentredMatrices) {
  for (const unsigned seed : {3U, 17U, 40U}) {
    std::mt19937 generator(seed);
    const auto n = static_cast<std::int32_t>(20 + seed);
    constexpr std::int32_t nclass = 7;
    // Both ends are included, so some pairs can fall into class 0, outside every class.
    std::uniform_int_distribution<std::int32_t> pair_class(0, nclass);
    std::vector<std::int32_t> dclass(static_cast<std::size_t>(n * (n - 1) / 2));
    for (std::int32_t& k : dclass) k = pair_class(generator);
    const std::vector<double> moran1 = fading_correlogram(generator, nclass);
    const std::vector<double> moran2 = fading_correlogram(generator, nclass);
    const double expected = static_cast<double>(df_by_centring(n, dclass, moran1, moran2));
    const Dutilleul computed(n, dclass, nclass, moran1, moran2);
    // The tolerance is relative and much wider than in the hand-worked cases, as the two
    // calculations round in different places.
    EXPECT_NEAR(computed.df(), expected, 1e-9 * std::fabs(expected)) << "seed " << seed;
    for (std::int32_t k = 1; k <= nclass; ++k) {
      EXPECT_EQ(computed.card(k), std::count(dclass.begin(), dclass.end(), k)) << "class " << k;
    }
  }
}

// df to the last bit as the steps define it: three full products by the triple loop, the third
// one's trace summed from its diagonal; a leading dimension above n.
double df_by_triple_loops(std::int32_t n, std::int32_t nmax, const std::vector<std::int32_t>& dclass,
                          const std::vector<double>& moran1, const std::vector<double>& moran2) {
  // Storage by columns with nmax entries each, the layout that reference::product is given through
  // its last two arguments.
  const auto at = [nmax](std::int32_t i, std::int32_t j) {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(nmax);
  };
  const std::size_t size = at(0, nmax);
  // The zeros matter: pairs of class 0 are skipped below and keep them.
  std::vector<double> a(size), c1(size, 0.0), c2(size, 0.0);
  const double h = 1.0 / static_cast<double>(n);
  std::size_t p = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    // h is rounded once and used for both kinds of entry; writing -1/n or (n - 1)/n in another
    // form could change the last bits.
    for (std::int32_t j = 0; j < n; ++j) a[at(i, j)] = i == j ? 1.0 - h : -h;
    c1[at(i, i)] = c2[at(i, i)] = 1.0;
    for (std::int32_t j = i + 1; j < n; ++j, ++p) {
      if (dclass[p] == 0) continue;
      c1[at(i, j)] = c1[at(j, i)] = moran1[static_cast<std::size_t>(dclass[p] - 1)];
      c2[at(i, j)] = c2[at(j, i)] = moran2[static_cast<std::size_t>(dclass[p] - 1)];
    }
  }
  const auto multiply = [&](const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> z(size);
    reference::product(x.data(), y.data(), z.data(), n, n, n, nmax, nmax);
    return z;
  };
  // Adds the diagonal from the first unit to the last, starting at 0. Floating-point sums depend
  // on their order, so it has to stay this way for the comparison of bits.
  const auto trace = [&](const std::vector<double>& m) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) sum = sum + m[at(i, i)];
    return sum;
  };
  const std::vector<double> ac1 = multiply(a, c1);
  const std::vector<double> ac2 = multiply(a, c2);
  // Evaluated from left to right: the product of the two traces first, then the division, then the
  // subtraction. Another grouping could round differently.
  return trace(ac1) * trace(ac2) / trace(multiply(ac1, ac2)) - 1.0;
}

TEST(CorrectedDegreesOfFreedom, EqualsTheTripleLoopStepsToTheBit) {
  for (const std::int32_t n : {3, 97, 400}) {
    std::mt19937 generator(static_cast<unsigned>(n));
    // Three units have three pairs for 17 classes, so the smallest case also covers many empty
    // classes.
    constexpr std::int32_t nclass = 17;
    // The reference works with three unused rows and columns, while the tables are made for n
    // units; the padding must not show in the result.
    const std::int32_t nmax = n + 3;
    std::uniform_int_distribution<std::int32_t> pair_class(0, nclass);
    std::vector<std::int32_t> dclass(static_cast<std::size_t>(n * (n - 1) / 2));
    for (std::int32_t& k : dclass) k = pair_class(generator);
    const std::vector<double> moran1 = fading_correlogram(generator, nclass);
    const std::vector<double> moran2 = fading_correlogram(generator, nclass);
    RouteTables tables(n, 0);
    std::vector<std::int64_t> card(nclass);
    const double df = corrected_degrees_of_freedom(dclass, moran1, moran2, card, tables);
    const double expected = df_by_triple_loops(n, nmax, dclass, moran1, moran2);
    // Compares the bytes, which is stricter than ==: zeros of different sign would fail, and
    // identical not-a-numbers would pass.
    EXPECT_EQ(0, std::memcmp(&df, &expected, sizeof df)) << n << " units: " << df << " "
                                                          << expected;
  }
}

}  // namespace
}  // namespace sacorr::stats
