// The pair passes against the product route on the same data, and against a long-double
// evaluation of the traces on strongly autocorrelated data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "stats/pairs/count_stripes.h"
#include "stats/recorded_progress.h"
#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

enum class Pattern { random, clustered, autocorrelated, constant };

// A seeded survey of n units: coordinates in a 100 x 100 square (or in a few tight clusters, with
// repeated points), two variables of the given pattern.
std::vector<double> survey(std::int32_t n, Pattern pattern, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> square(0.0, 100.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const auto rows = static_cast<std::size_t>(n);
  std::vector<double> data(rows * 4);
  std::vector<std::pair<double, double>> centres(6);
  for (auto& c : centres) c = {square(rng), square(rng)};
  for (std::size_t i = 0; i < rows; ++i) {
    double x = square(rng);
    double y = square(rng);
    if (pattern == Pattern::clustered) {
      const auto& c = centres[i % centres.size()];
      // Coordinates on a coarse grid around the centre: many pairs at equal distances.
      x = c.first + std::round(noise(rng) * 4.0) / 2.0;
      y = c.second + std::round(noise(rng) * 4.0) / 2.0;
    }
    const double trend = std::sin(x / 20.0) + std::cos(y / 25.0);
    double v1 = noise(rng);
    double v2 = noise(rng);
    if (pattern == Pattern::autocorrelated) {
      // Smooth surfaces with a trace of noise: Moran's I near 1 at short distances.
      v1 = 50.0 + 10.0 * trend + 0.01 * noise(rng);
      v2 = -20.0 + 4.0 * trend + 2.0 * std::sin(y / 30.0) + 0.01 * noise(rng);
    } else if (pattern == Pattern::clustered) {
      v1 += 3.0 * trend;
      v2 += 2.0 * trend;
    } else if (pattern == Pattern::constant) {
      v2 = 5.0;
    }
    data[i] = x;
    data[i + rows] = y;
    data[i + 2 * rows] = v1;
    data[i + 3 * rows] = v2;
  }
  return data;
}

struct Files {
  bool limits = false;
  bool moran = false;
  bool classes = false;
};

// One run's results by either route.
struct Results {
  std::vector<double> upper;
  std::vector<double> moran;  // nclass x 2
  std::vector<std::int64_t> card;
  std::vector<PartnerProduct> partner_products;
  std::vector<double> mean_distance;
  double df = 0.0;
};

// The inputs of a run, with the optional files made from the data in the way a user might:
// limits narrow at short distances, coefficients of a smooth correlogram, classes of pairs by
// the order of the units (unrelated to distances), with some pairs in class 0.
class Survey {
 public:
  Survey(std::int32_t n, Pattern pattern, Files files, unsigned seed = 7)
      : Survey(n, survey(n, pattern, seed), files) {}

  // Units of one's own, n rows column by column, and the limits of the file when not empty.
  Survey(std::int32_t n, std::vector<double> data, Files files, std::vector<double> limits = {})
      : n_(n), files_(files), data_(std::move(data)), limits_(std::move(limits)) {
    const std::int64_t npair = static_cast<std::int64_t>(n) * (n - 1) / 2;
    nclass_ = limits_.empty() ? sturges_class_count(npair)
                              : static_cast<std::int32_t>(limits_.size());
    if (limits_.empty()) {
      limits_.resize(static_cast<std::size_t>(nclass_));
      for (std::int32_t k = 0; k < nclass_; ++k) {
        limits_[static_cast<std::size_t>(k)] = 140.0 * std::pow((k + 1.0) / nclass_, 1.5);
      }
    }
    moran_.resize(static_cast<std::size_t>(nclass_) * 2);
    for (std::int32_t k = 0; k < nclass_; ++k) {
      moran_[static_cast<std::size_t>(k)] = 0.8 - 1.5 * k / nclass_;
      moran_[static_cast<std::size_t>(k + nclass_)] = 0.6 - 1.1 * k / nclass_;
    }
    const auto classes = static_cast<std::size_t>(nclass_);
    given_moran_ = {Column(moran_).first(classes), Column(moran_).subspan(classes)};
    variables_ = {column(2), column(3)};
    classes_.resize(static_cast<std::size_t>(npair));
    for (std::size_t p = 0; p < classes_.size(); ++p) {
      classes_[p] =
          static_cast<std::uint8_t>((p * 7 + p / 13) % static_cast<std::size_t>(nclass_ + 1));
    }
  }

  Units units() const { return {column(0), column(1), variables_}; }

  Results by_products() const {
    RouteTables tables(n_, 0, Route::matrix_products);
    Request asked = request(tables);
    asked.partner_products = true;
    asked.mean_distances = true;
    return results(product_route(units(), asked, tables));
  }

  Results by_pairs(int threads, Progress progress = {}, bool mean_distances = false,
                   VectorSet set = widest_vector_set()) const {
    RouteTables tables(n_, threads, Route::pair_passes);
    Request asked = request(tables);
    asked.progress = progress;
    asked.mean_distances = mean_distances;
    return results(pair_passes(units(), asked, threads, set));
  }

  std::int32_t nclass() const { return nclass_; }

 private:
  Column column(std::size_t c) const {
    const auto n = static_cast<std::size_t>(n_);
    return Column(data_).subspan(c * n, n);
  }
  // The run's request, the classes of the pairs stored in the tables when they are given.
  Request request(RouteTables& tables) const {
    Request r{EqualWidthClasses{nclass_}, {}, {}};
    if (files_.limits) r.classes = ClassLimits{limits_};
    if (files_.classes) {
      PairClassTable& read = tables.reserve_read_classes();
      for (std::size_t p = 0; p < classes_.size(); ++p) {
        read.store(static_cast<std::int64_t>(p), classes_[p]);
      }
      const std::span<const double> shown = files_.limits ? limits_ : std::span<const double>();
      r.classes = GivenPairClasses{&tables.read_classes(), nclass_, shown};
    }
    if (files_.moran) r.given_moran = given_moran_;
    return r;
  }
  static Results results(const Correlograms& c) {
    Results r{c.upper, c.moran[0], c.card, c.partner_products, c.mean_distance, c.df};
    r.moran.insert(r.moran.end(), c.moran[1].begin(), c.moran[1].end());
    return r;
  }

  std::int32_t n_;
  Files files_;
  std::vector<double> data_;
  std::int32_t nclass_;
  std::vector<double> limits_;
  std::vector<double> moran_;
  std::array<Column, 2> given_moran_;
  std::array<Column, 2> variables_;
  std::vector<std::uint8_t> classes_;
};

// Equal values (infinities too) agree; else relative agreement, absolute near zero;
// not-a-number agrees only with not-a-number.
testing::AssertionResult agree(double a, double b) {
  if (a == b) return testing::AssertionSuccess();
  if (std::isnan(a) || std::isnan(b)) {
    if (std::isnan(a) && std::isnan(b)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << a << " against " << b;
  }
  const double gap = std::abs(a - b);
  if (gap <= 1e-12 || gap <= 1e-9 * std::max(std::abs(a), std::abs(b))) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << a << " against " << b << " (gap " << gap << ")";
}

void expect_same_results(const Results& pairs, const Results& products) {
  EXPECT_EQ(pairs.card, products.card);
  EXPECT_EQ(pairs.partner_products, products.partner_products);
  // Both routes form the limits by the same steps.
  for (std::size_t k = 0; k < products.upper.size(); ++k) {
    if (!std::isnan(products.upper[k])) {
      EXPECT_EQ(pairs.upper[k], products.upper[k]) << k;
    }
  }
  for (std::size_t k = 0; k < products.moran.size(); ++k) {
    EXPECT_TRUE(agree(pairs.moran[k], products.moran[k])) << "Moran's I entry " << k;
  }
  EXPECT_TRUE(agree(pairs.df, products.df)) << "df";
  if (pairs.mean_distance.empty()) return;
  ASSERT_EQ(pairs.mean_distance.size(), products.mean_distance.size());
  for (std::size_t k = 0; k < products.mean_distance.size(); ++k) {
    EXPECT_TRUE(agree(pairs.mean_distance[k], products.mean_distance[k])) << "mean distance " << k;
  }
}

struct Case {
  const char* name;
  std::int32_t n;
  Pattern pattern;
  Files files;
};

class RoutesAgree : public testing::TestWithParam<Case> {};

TEST_P(RoutesAgree, InCardMoransIAndDf) {
  const Case& c = GetParam();
  const Survey run(c.n, c.pattern, c.files);
  const Results products = run.by_products();
  const Results pairs = run.by_pairs(3, {}, true);
  expect_same_results(pairs, products);
  // The data are meant to exercise the comparison: a finite df unless a variable is constant.
  if (c.pattern == Pattern::constant && !c.files.moran) {
    EXPECT_TRUE(std::isnan(products.df));
  } else {
    EXPECT_TRUE(std::isfinite(products.df)) << products.df;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Surveys, RoutesAgree,
    testing::Values(Case{"random401", 401, Pattern::random, {}},
                    Case{"clustered401", 401, Pattern::clustered, {}},
                    Case{"autocorrelated401", 401, Pattern::autocorrelated, {}},
                    Case{"constant401", 401, Pattern::constant, {}},
                    Case{"random1000", 1000, Pattern::random, {}},
                    Case{"clustered1000", 1000, Pattern::clustered, {}},
                    Case{"autocorrelated1200", 1200, Pattern::autocorrelated, {}},
                    Case{"limits", 700, Pattern::random, {true, false, false}},
                    Case{"moran", 650, Pattern::clustered, {false, true, false}},
                    Case{"classes", 600, Pattern::autocorrelated, {false, false, true}},
                    Case{"classesAndMoran", 500, Pattern::random, {false, true, true}},
                    Case{"limitsAndMoran", 450, Pattern::constant, {true, true, false}},
                    Case{"autocorrelated3000", 3000, Pattern::autocorrelated, {}}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Surveys whose coordinates the tiles must take as they come: every unit on a line (boxes without
// height), on a circle (the farthest pair is then seldom among the units at the extremes of x, y,
// x + y and x - y), every unit at one place (no distance but 0), coordinates so large that the
// squares of most distances overflow to infinity, and units with coordinates that are not finite
// (not a number, or infinite: their pairs have no box), some of them side by side, or at every
// unit.
enum class Odd { line, circle, one_place, overflowing, not_finite, no_coordinates };

std::vector<double> odd_survey(std::int32_t n, Odd odd) {
  std::vector<double> data = survey(n, Pattern::clustered, 5);
  const auto rows = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < rows; ++i) {
    double& x = data[i];
    double& y = data[i + rows];
    if (odd == Odd::line) y = 3.0;
    if (odd == Odd::circle) {
      const double angle = std::fmod(x * 7.3 + y, 6.283185307179586);
      x = 50.0 * std::cos(angle);
      y = 50.0 * std::sin(angle);
    }
    if (odd == Odd::one_place) x = 1.5, y = -2.0;
    if (odd == Odd::overflowing) x *= 1e153, y *= -1e153;
    if (odd == Odd::no_coordinates) x = std::nan("");
    if (odd != Odd::not_finite) continue;
    if (i % 97 == 3 || i % 97 == 4) x = INFINITY;
    if (i % 89 == 5) y = -INFINITY;
    if (i % 101 == 7) x = std::nan("");
  }
  return data;
}

// Limits in the survey's scale, out of order, one of them negative (it takes no pair).
std::vector<double> odd_limits(Odd odd, std::int32_t nclass) {
  const double scale = odd == Odd::overflowing ? 1e153 : 1.0;
  std::vector<double> limits;
  for (std::int32_t k = 0; k < nclass; ++k) limits.push_back(scale * 8.0 * (k + 1));
  std::swap(limits[1], limits[4]);
  limits[3] = -1.0;
  return limits;
}

struct OddCase {
  const char* name;
  Odd odd;
  Files files;
};

class OddSurveys : public testing::TestWithParam<OddCase> {};

TEST_P(OddSurveys, AgreeWithTheMatrixProducts) {
  const OddCase& c = GetParam();
  constexpr std::int32_t n = 620;
  const std::int32_t nclass = sturges_class_count(pair_count(n));
  const Survey run(n, odd_survey(n, c.odd), c.files, odd_limits(c.odd, nclass));
  const Results products = run.by_products();
  if (c.files.limits) {
    ASSERT_EQ(products.card[3], 0) << "the negative limit takes no pair";
  }
  expect_same_results(run.by_pairs(3, {}, true), products);
}

INSTANTIATE_TEST_SUITE_P(
    Coordinates, OddSurveys,
    testing::Values(OddCase{"line", Odd::line, {}}, OddCase{"circle", Odd::circle, {}},
                    OddCase{"lineLimits", Odd::line, {true, false, false}},
                    OddCase{"onePlace", Odd::one_place, {}},
                    OddCase{"overflowing", Odd::overflowing, {}},
                    OddCase{"overflowingLimits", Odd::overflowing, {true, false, false}},
                    OddCase{"notFinite", Odd::not_finite, {}},
                    OddCase{"notFiniteLimits", Odd::not_finite, {true, false, false}},
                    OddCase{"notFiniteMoran", Odd::not_finite, {true, true, false}},
                    OddCase{"noCoordinates", Odd::no_coordinates, {}}),
    [](const testing::TestParamInfo<OddCase>& param) { return std::string(param.param.name); });

std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> b;
  for (double v : values) b.push_back(std::bit_cast<std::uint64_t>(v));
  return b;
}

// Units and limits made so that pairs fall exactly on the edges of the classes: a pair whose
// squared distance lies one unit in the last place above limit^2 but whose root rounds to the
// limit (the distance step puts it in that class), pairs beyond the last limit, repeated points, and one
// unit without coordinates, whose pairs have no distance and no class.
struct EdgeSurvey {
  static constexpr std::int32_t n = 401;
  std::vector<double> data = std::vector<double>(4 * n);
  std::vector<double> limits;

  explicit EdgeSurvey(bool increasing) {
    const double limit = limit_with_a_root_just_above();
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> square(0.0, 3.0 * limit);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (std::int32_t i = 0; i < n; ++i) {
      x(i) = std::round(square(rng) / 1e5) * 1e5;  // a coarse grid: many equal distances
      y(i) = std::round(square(rng) / 1e5) * 1e5;
      data[static_cast<std::size_t>(i + 2 * n)] = x(i) / limit + noise(rng);
      data[static_cast<std::size_t>(i + 3 * n)] = y(i) / limit + noise(rng);
    }
    x(0) = 0.0;
    y(0) = 0.0;
    x(1) = limit;
    y(1) = std::sqrt(ulp(limit * limit));
    x(2) = x(3);
    y(2) = y(3);
    x(4) = std::nan("");
    for (int k = 1; k <= 17; ++k) limits.push_back(limit * k / 5.0);
    limits[4] = limit;
    if (!increasing) std::swap(limits[2], limits[9]);
  }

  static double ulp(double v) { return std::nextafter(v, INFINITY) - v; }
  // A limit of 2^21 or more (which the offset leaves as it is) such that the square one unit in
  // the last place above limit^2 has limit as its root, and that unit is an even power of two.
  static double limit_with_a_root_just_above() {
    for (double limit = 3e6;; limit += 0.25) {
      const double square = limit * limit;
      const double root_of_next = std::sqrt(std::nextafter(square, INFINITY));
      const int exponent = std::ilogb(ulp(square));
      if (root_of_next == limit && exponent % 2 == 0) return limit;
    }
  }
  double& x(std::int32_t i) { return data[static_cast<std::size_t>(i)]; }
  double& y(std::int32_t i) { return data[static_cast<std::size_t>(i + n)]; }
};

// The matrix products' route's steps: the class of every pair from its distance.
std::vector<std::int32_t> classes_by_distances(Column x, Column y, std::span<const double> upper) {
  std::vector<double> d(x.size() * (x.size() - 1) / 2);
  std::vector<std::int32_t> dclass(d.size());
  pair_distances(x, y, d);
  classify_pairs(d, upper, dclass);
  return dclass;
}

TEST(PairPasses, ClassesAtTheirEdgesAsTheDistanceStep) {
  for (bool increasing : {true, false}) {
    EdgeSurvey survey(increasing);
    constexpr std::int32_t n = EdgeSurvey::n;
    const std::int32_t nclass = 17;
    const auto column = [&](std::size_t c) {
      return Column(survey.data).subspan(c * n, n);
    };
    const std::array<Column, 2> variables{column(2), column(3)};
    const Units units{column(0), column(1), variables};
    const std::size_t npair = n * (n - 1) / 2;
    const std::vector<double> upper = offset_limits(survey.limits);
    const std::vector<std::int32_t> dclass = classes_by_distances(units.x, units.y, upper);
    ASSERT_EQ(dclass[0], increasing ? 5 : 3) << "the pair on the edge of class 5";
    std::vector<std::int64_t> expected(nclass);
    for (std::int32_t k : dclass) {
      if (k > 0) ++expected[static_cast<std::size_t>(k - 1)];
    }
    ASSERT_LT(std::accumulate(expected.begin(), expected.end(), std::int64_t{0}),
              static_cast<std::int64_t>(npair) - (n - 1))
        << "some pairs beyond the last limit";

    const Correlograms pairs = pair_passes(units, {ClassLimits{survey.limits}, {}, {}}, 2);
    EXPECT_EQ(pairs.upper, upper);
    EXPECT_EQ(pairs.card, expected) << (increasing ? "increasing" : "unsorted") << " limits";
  }
}

// The thread count decides only which thread adds up which block of rows.
TEST(PairPasses, SameBitsOnAnyNumberOfThreads) {
  for (const Files files : {Files{}, Files{false, false, true}}) {
    const Survey run(1100, Pattern::clustered, files);
    const Results one = run.by_pairs(1);
    for (int threads : {2, 7, 64}) {
      const Results many = run.by_pairs(threads);
      EXPECT_EQ(many.card, one.card) << threads;
      EXPECT_EQ(bits(many.upper), bits(one.upper)) << threads;
      EXPECT_EQ(bits(many.moran), bits(one.moran)) << threads;
      EXPECT_EQ(bits({many.df}), bits({one.df})) << threads;
    }
  }
}

// The kernel of each instruction set that the processor runs gives the baseline's bits: the
// lanes of a vector hold the same sums in every set.
TEST(PairPasses, EveryVectorSetGivesTheSameBits) {
  const std::int32_t n = 1300;
  const std::int32_t nclass = sturges_class_count(pair_count(n));
  for (const Files files : {Files{}, Files{true, false, false}}) {
    for (const Odd odd : {Odd::line, Odd::not_finite}) {
      const Survey run(n, odd == Odd::line ? survey(n, Pattern::autocorrelated, 9)
                                           : odd_survey(n, odd),
                       files, odd_limits(odd, nclass));
      const Results baseline = run.by_pairs(3, {}, true, VectorSet::baseline);
      for (const VectorSet set : every_vector_set) {
        if (!runs_here(set)) continue;
        SCOPED_TRACE(testing::Message() << "set " << static_cast<int>(set) << ", limits "
                                        << files.limits << ", odd " << static_cast<int>(odd));
        const Results wide = run.by_pairs(3, {}, true, set);
        EXPECT_EQ(wide.card, baseline.card);
        EXPECT_EQ(wide.partner_products, baseline.partner_products);
        EXPECT_EQ(bits(wide.moran), bits(baseline.moran));
        EXPECT_EQ(bits(wide.mean_distance), bits(baseline.mean_distance));
        EXPECT_EQ(bits({wide.df}), bits({baseline.df}));
      }
    }
  }
}

// df straight from its definition, in long double with compensated sums: (A R)_ij = R_ij - c_j / n,
// so trace(A R) = n - sum_j c_j / n and trace(A R1 A R2) = sum_ij (A R1)_ij (A R2)_ji.
class LongDoubleDf {
 public:
  LongDoubleDf(std::int32_t n, const std::vector<std::int32_t>& dclass,
               const std::vector<double>& moran, std::int32_t nclass)
      : n_(n), dclass_(dclass), moran_(moran), nclass_(nclass) {}

  long double df() const {
    std::vector<long double> c1(static_cast<std::size_t>(n_)), c2(c1.size());
    for (std::int32_t i = 0; i < n_; ++i) {
      for (std::int32_t j = 0; j < n_; ++j) {
        c1[static_cast<std::size_t>(i)] += entry(i, j, 0);
        c2[static_cast<std::size_t>(i)] += entry(i, j, 1);
      }
    }
    const long double n = n_;
    Sum s1, s2, t3;
    for (std::int32_t i = 0; i < n_; ++i) {
      s1.add(c1[static_cast<std::size_t>(i)]);
      s2.add(c2[static_cast<std::size_t>(i)]);
      for (std::int32_t j = 0; j < n_; ++j) {
        t3.add((entry(i, j, 0) - c1[static_cast<std::size_t>(j)] / n) *
               (entry(j, i, 1) - c2[static_cast<std::size_t>(i)] / n));
      }
    }
    return (n - s1.value / n) * (n - s2.value / n) / t3.value - 1.0L;
  }

 private:
  struct Sum {
    long double value = 0.0L;
    long double lost = 0.0L;
    void add(long double x) {
      const long double y = x - lost;
      const long double t = value + y;
      lost = (t - value) - y;
      value = t;
    }
  };
  long double entry(std::int32_t i, std::int32_t j, int v) const {
    if (i == j) return 1.0L;
    const std::int64_t a = std::min(i, j);
    const std::int64_t b = std::max(i, j);
    const std::int32_t k =
        dclass_[static_cast<std::size_t>(a * n_ - a * (a + 1) / 2 + (b - a - 1))];
    return k == 0 ? 0.0L : moran_[static_cast<std::size_t>(k - 1 + v * nclass_)];
  }

  std::int32_t n_;
  const std::vector<std::int32_t>& dclass_;
  const std::vector<double>& moran_;
  std::int32_t nclass_;
};

// With coefficients near 1 in every class, the terms of trace(A R1 A R2) are some 10^4 times the
// trace at 3,000 units (and grow with n): added in plain doubles they lose some 3e-11 of df.
TEST(PairPasses, DfAccurateUnderStrongAutocorrelation) {
  constexpr std::int32_t n = 3000;
  const Survey run(n, Pattern::autocorrelated, {false, true, false});
  const Results pairs = run.by_pairs(4);
  const std::int32_t nclass = run.nclass();
  const Units units = run.units();
  std::vector<double> d(static_cast<std::size_t>(n) * (n - 1) / 2);
  const double largest = pair_distances(units.x, units.y, d);
  const std::vector<std::int32_t> dclass =
      classes_by_distances(units.x, units.y, equal_width_limits(largest, nclass));
  const long double reference = LongDoubleDf(n, dclass, pairs.moran, nclass).df();
  EXPECT_NEAR(pairs.df, static_cast<double>(reference),
              1e-15 * std::abs(static_cast<double>(reference)));
  EXPECT_EQ(std::accumulate(pairs.card.begin(), pairs.card.end(), std::int64_t{0}),
            static_cast<std::int64_t>(dclass.size()));
}

// The offset every class limit gets, held in single precision as the rules hold it.
constexpr double limit_offset = static_cast<double>(1.0e-10f);

// The value of a limits file that becomes `effective` once the offset is added; the caller
// checks that it does, since not every effective limit can be reached.
double file_limit_for(double effective) {
  double limit = effective - limit_offset;
  while (limit + limit_offset < effective) limit = std::nextafter(limit, INFINITY);
  while (limit + limit_offset > effective) limit = std::nextafter(limit, -INFINITY);
  return limit;
}

// The squared distance of two units as the distance step forms it: the x term added to 0 first, then the
// y term; and its root, the distance.
double squared_distance(const Units& units, std::int32_t i, std::int32_t j) {
  const double dx = units.x[static_cast<std::size_t>(i)] - units.x[static_cast<std::size_t>(j)];
  const double dy = units.y[static_cast<std::size_t>(i)] - units.y[static_cast<std::size_t>(j)];
  const double square = 0.0 + dx * dx;
  return square + dy * dy;
}
double distance(const Units& units, std::int32_t i, std::int32_t j) {
  return std::sqrt(squared_distance(units, i, j));
}

// The cards by a plain loop over the pairs: each pair in the first class whose limit its
// distance does not exceed, whatever the order of the limits.
std::vector<std::int64_t> cards_by_loop(const Units& units, const std::vector<double>& upper) {
  std::vector<std::int64_t> card(upper.size());
  for (std::int32_t i = 0; i < units.count(); ++i) {
    for (std::int32_t j = i + 1; j < units.count(); ++j) {
      const double d = distance(units, i, j);
      const auto first = std::find_if(upper.begin(), upper.end(), [d](double u) { return d <= u; });
      if (first != upper.end()) ++card[static_cast<std::size_t>(first - upper.begin())];
    }
  }
  return card;
}

// The largest distance between two units, by a plain loop over the pairs that have one.
double largest_by_loop(const Units& units) {
  double largest = 0.0;
  for (std::int32_t i = 0; i < units.count(); ++i) {
    for (std::int32_t j = i + 1; j < units.count(); ++j) {
      const double d = distance(units, i, j);
      if (!std::isnan(d)) largest = std::max(largest, d);
    }
  }
  return largest;
}

// Units on a side x side grid of whole coordinates: every squared distance is a whole number,
// exact, and shared by many pairs. The variables follow the coordinates, with noise.
std::vector<double> grid_survey(std::int32_t side, unsigned seed) {
  const auto n = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
  const auto width = static_cast<std::size_t>(side);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> data(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    data[i] = static_cast<double>(i % width);
    data[i + n] = static_cast<double>(i / width);
    data[i + 2 * n] = data[i] / 4.0 + noise(rng);
    data[i + 3 * n] = data[i + n] / 4.0 + noise(rng);
  }
  return data;
}

// Class limits of a file for the grid, each with a squared distance of the grid exactly at its
// edge: the limit is the root of that square, and the next double above the square has a
// larger root, so the square is the largest whose root stays within the limit. Classes 3 and 4
// are swapped, so the limits are out of order and class 4 is left empty.
struct GridEdges {
  std::vector<double> file;
  std::vector<double> effective;
  std::vector<double> squares;  // the square at each class's edge
};

GridEdges grid_edges(std::int32_t side, std::int32_t nclass) {
  std::vector<bool> occurs(static_cast<std::size_t>(2 * (side - 1) * (side - 1) + 1));
  for (std::int32_t a = 0; a < side; ++a) {
    for (std::int32_t b = 0; b < side; ++b) occurs[static_cast<std::size_t>(a * a + b * b)] = true;
  }
  const auto at_an_edge = [](double square) {
    const double root = std::sqrt(square);
    return std::sqrt(std::nextafter(square, INFINITY)) > root &&
           file_limit_for(root) + limit_offset == root;
  };
  GridEdges edges;
  std::size_t square = 1;
  for (std::int32_t k = 1; k <= nclass; ++k) {
    square = std::max(square, occurs.size() * static_cast<std::size_t>(k) /
                                  static_cast<std::size_t>(nclass + 2));
    while (!occurs.at(square) || !at_an_edge(static_cast<double>(square))) ++square;
    const double root = std::sqrt(static_cast<double>(square));
    edges.file.push_back(file_limit_for(root));
    edges.effective.push_back(root);
    edges.squares.push_back(static_cast<double>(square));
    ++square;
  }
  for (auto* limits : {&edges.file, &edges.effective, &edges.squares}) {
    std::swap((*limits)[2], (*limits)[3]);
  }
  return edges;
}

// Pairs exactly at the edge of the class they belong to.
std::int64_t pairs_on_their_edges(const Units& units, const GridEdges& edges) {
  std::int64_t on_edges = 0;
  const std::vector<double>& upper = edges.effective;
  for (std::int32_t i = 0; i < units.count(); ++i) {
    for (std::int32_t j = i + 1; j < units.count(); ++j) {
      const double square = squared_distance(units, i, j);
      const double d = std::sqrt(square);
      const auto first = std::find_if(upper.begin(), upper.end(), [d](double u) { return d <= u; });
      if (first == upper.end()) continue;
      if (square == edges.squares[static_cast<std::size_t>(first - upper.begin())]) ++on_edges;
    }
  }
  return on_edges;
}

// Out of order, the limits are searched class by class: a pair whose squared distance is the
// largest square within a limit belongs to that class, as a distance equal to a limit does.
TEST(PairPasses, UnsortedLimitsKeepThePairsOnTheirEdges) {
  for (std::int32_t side : {20, 24}) {
    const std::int32_t n = side * side;
    const GridEdges edges = grid_edges(side, 17);
    const Survey run(n, grid_survey(side, 5), {true, false, false}, edges.file);
    ASSERT_GT(pairs_on_their_edges(run.units(), edges), n) << "the grid puts pairs on the edges";
    const Results pairs = run.by_pairs(3);
    EXPECT_EQ(pairs.upper, edges.effective) << "the file's limits plus the offset";
    EXPECT_EQ(pairs.card, cards_by_loop(run.units(), edges.effective))
        << n << " units: a pair at the edge of an unsorted limit must stay in that class";
    if (route_for(n) == Route::matrix_products) expect_same_results(pairs, run.by_products());
  }
}

// A class without pairs has no Moran's I (0 / 0), and must take no part in df.
TEST(PairPasses, EmptyClassTakesNoPartInDf) {
  constexpr std::int32_t nclass = 17;
  constexpr std::size_t empty = 6;
  std::vector<double> increasing(nclass);
  for (std::size_t k = 0; k < increasing.size(); ++k) {
    increasing[k] = 140.0 * std::pow(static_cast<double>(k + 1) / nclass, 1.5);
  }
  std::vector<double> repeated = increasing;
  repeated[empty] = repeated[empty - 1];
  std::vector<double> unsorted = increasing;
  unsorted[empty] = unsorted[2];
  for (const std::vector<double>& limits : {repeated, unsorted}) {
    for (std::int32_t n : {400, 600}) {
      const Survey run(n, survey(n, Pattern::autocorrelated, 7), {true, false, false}, limits);
      const Results pairs = run.by_pairs(3);
      ASSERT_EQ(pairs.card[empty], 0) << "class " << empty + 1 << " is empty";
      ASSERT_GT(pairs.card[empty - 1], 0);
      EXPECT_TRUE(std::isfinite(pairs.df)) << n << " units, df " << pairs.df
                                           << " with an empty class";
      if (route_for(n) == Route::matrix_products) {
        expect_same_results(pairs, run.by_products());
        continue;
      }
      const long double reference =
          LongDoubleDf(n, classes_by_distances(run.units().x, run.units().y, offset_limits(limits)), pairs.moran, nclass).df();
      EXPECT_NEAR(pairs.df, static_cast<double>(reference),
                  1e-12 * std::abs(static_cast<double>(reference)));
    }
  }
}

// The survey's units without one of them.
std::vector<double> without_unit(const std::vector<double>& data, std::int32_t n,
                                 std::int32_t unit) {
  std::vector<double> rest;
  for (std::int32_t column = 0; column < 4; ++column) {
    for (std::int32_t i = 0; i < n; ++i) {
      if (i != unit) rest.push_back(data[static_cast<std::size_t>(i + column * n)]);
    }
  }
  return rest;
}

// A unit without a coordinate has no distance: its pairs are passed over when the largest
// distance is found (as the distance step's test of each distance does) and belong to no class. The last
// unit is in a pair of every row, so every block of rows meets it.
TEST(PairPasses, MissingCoordinateLeavesTheLargestDistanceOfTheOthers) {
  struct Missing {
    const char* name;
    std::int32_t unit;  // from the end when negative
    std::int32_t column;
  };
  for (const Missing missing : {Missing{"x of the last unit", -1, 0},
                                Missing{"y of the last unit", -1, 1},
                                Missing{"x of unit 218", 217, 0}}) {
    for (std::int32_t n : {400, 450}) {
      SCOPED_TRACE(testing::Message() << missing.name << " missing, " << n << " units");
      const std::int32_t unit = missing.unit < 0 ? n + missing.unit : missing.unit;
      std::vector<double> data = survey(n, Pattern::random, 3);
      data[static_cast<std::size_t>(unit + missing.column * n)] = std::nan("");
      const Survey run(n, data, {});
      const Results pairs = run.by_pairs(3);
      EXPECT_NEAR(pairs.upper.back(), largest_by_loop(run.units()) + limit_offset, 1e-11)
          << "the last limit: the largest distance of the pairs that have one";
      if (route_for(n) == Route::matrix_products) {
        expect_same_results(pairs, run.by_products());
        continue;
      }
      const Survey others(n - 1, without_unit(data, n, unit), {});
      ASSERT_EQ(others.nclass(), run.nclass());
      const Results rest = others.by_pairs(3);
      EXPECT_EQ(bits(pairs.upper), bits(rest.upper)) << "the limits without the unit";
      EXPECT_EQ(pairs.card, rest.card) << "the cards without the unit";
    }
  }
}

// A survey of 100 units in two tiles, as the tiles halve the units at the median of the wider
// side of their box (here x: the box is a square) down to at most 64 units: the 56 units of
// lowest x, then the other 44. Its widest pair, (-38, -92) and (38, 92), lies in the first tile,
// and neither end is an extreme of x, y, x + y or x - y: those are the units at the eight
// points of radius 99 on the axes and the diagonals, and every other unit lies within that
// circle, so no other pair is as wide. The units are listed from unit `first` of the list on,
// round to its start: the order of the units within a tile follows the order of the list.
std::vector<double> widest_pair_inside_a_tile(std::size_t first) {
  std::vector<std::pair<double, double>> points{{-38.0, -92.0}, {38.0, 92.0}};
  for (const auto& [x, y] : {std::pair{-99.0, 0.0}, {0.0, 99.0}, {0.0, -99.0}, {-70.0, 70.0},
                             {-70.0, -70.0}, {99.0, 0.0}, {70.0, 70.0}, {70.0, -70.0}}) {
    points.emplace_back(x, y);
  }
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) points.emplace_back(-60.0 + 15.0 * i, -48.0 + 16.0 * j);
  }
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 9; ++j) points.emplace_back(45.0 + 10.0 * i, -60.0 + 15.0 * j);
  }
  for (int j = 0; j < 5; ++j) points.emplace_back(85.0, -30.0 + 15.0 * j);
  std::rotate(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(first), points.end());
  const std::size_t n = points.size();
  std::vector<double> data(4 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [x, y] = points[i];
    data[i] = x;
    data[i + n] = y;
    data[i + 2 * n] = 0.05 * x + std::sin(y / 20.0) + 0.1 * static_cast<double>(i % 7);
    data[i + 3 * n] = std::cos(x / 25.0) + 0.03 * y + 0.1 * static_cast<double>(i % 5);
  }
  return data;
}

// The largest distance, and with it every equal-width limit, comes from the widest pair even when
// it lies inside one tile and the units at the extremes miss it, wherever in its tile the pair's
// units are.
TEST(PairPasses, WidestPairInsideATileGivesTheLargestDistance) {
  constexpr std::int32_t n = 100;
  const double widest = std::sqrt(0.0 + 76.0 * 76.0 + 184.0 * 184.0);
  for (std::size_t first = 0; first < n; ++first) {
    SCOPED_TRACE(testing::Message() << "the units listed from unit " << first + 1 << " on");
    const std::vector<double> data = widest_pair_inside_a_tile(first);
    ASSERT_EQ(data.size(), 4u * n);
    const Survey run(n, data, {});
    ASSERT_EQ(largest_by_loop(run.units()), widest) << "the fixture's widest pair";
    const Results products = run.by_products();
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const Results pairs = run.by_pairs(threads);
      EXPECT_NEAR(pairs.upper.back(), widest + limit_offset, 1e-11)
          << "the last limit: the distance of the widest pair, inside one tile";
      expect_same_results(pairs, products);
    }
    if (HasFailure()) return;  // one order that shows a fault is enough
  }
}

using checks::Fractions;

// The progress counts every pass of the run in its total: the largest-distance pass when the
// limits are not given, the counting pass, and the distances' pass when mean distances are
// asked for. Only the calling thread reports, so on one
// thread every block is reported and the last report is the whole run.
TEST(PairPasses, ProgressStaysWithinTheWholeRun) {
  struct Passes {
    const char* name;
    Files files;
    bool mean_distances = false;
  };
  for (const Passes passes : {Passes{"largest distance and counting", {}},
                              Passes{"Moran's I given", {false, true, false}},
                              Passes{"limits given", {true, false, false}},
                              Passes{"classes given", {false, false, true}},
                              Passes{"and the mean distances", {}, true}}) {
    const Survey run(1000, Pattern::random, passes.files);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << passes.name << ", " << threads << " threads");
      Fractions fractions;
      run.by_pairs(threads, fractions.sink(), passes.mean_distances);
      const std::vector<double>& seen = fractions.seen;
      if (seen.empty()) {
        EXPECT_GT(threads, 1) << "one thread reports every block";
        continue;
      }
      EXPECT_GE(seen.front(), 0.0);
      EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 1.0)
          << "a fraction above 1: a pass left out of the total";
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the progress went back";
      if (threads == 1) {
        EXPECT_EQ(seen.back(), 1.0) << "the last block ends the run";
      }
    }
  }
}

// Each class's mean pair distance against long-double sums of the distances by a plain loop;
// none when the classes of the pairs are given, since no distance is formed.
TEST(PairPasses, MeanDistancesOfTheClasses) {
  for (const std::int32_t n : {300, 700}) {
    for (const Files files : {Files{}, Files{true, false, false}, Files{false, false, true}}) {
      const Survey run(n, Pattern::clustered, files);
      const Results pairs = run.by_pairs(4, {}, true);
      const Results products = run.by_products();
      if (files.classes) {
        EXPECT_TRUE(pairs.mean_distance.empty());
        EXPECT_TRUE(products.mean_distance.empty());
        continue;
      }
      const Units units = run.units();
      std::vector<long double> sums(pairs.upper.size());
      std::vector<std::int64_t> counts(pairs.upper.size());
      for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = i + 1; j < n; ++j) {
          // The class from the distance as the program forms it; the sum in long double.
          const double d = distance(units, i, j);
          const auto first = std::find_if(pairs.upper.begin(), pairs.upper.end(),
                                          [d](double u) { return d <= u; });
          if (first == pairs.upper.end()) continue;
          const auto k = static_cast<std::size_t>(first - pairs.upper.begin());
          sums[k] += d;
          ++counts[k];
        }
      }
      ASSERT_EQ(pairs.mean_distance.size(), sums.size());
      for (std::size_t k = 0; k < sums.size(); ++k) {
        SCOPED_TRACE(testing::Message() << n << " units, class " << k + 1);
        if (counts[k] == 0) {
          EXPECT_TRUE(std::isnan(pairs.mean_distance[k]));
          EXPECT_TRUE(std::isnan(products.mean_distance[k]));
          continue;
        }
        const double expected = static_cast<double>(sums[k] / static_cast<long double>(counts[k]));
        EXPECT_NEAR(pairs.mean_distance[k], expected, 1e-12 * expected);
        EXPECT_NEAR(products.mean_distance[k], expected, 1e-12 * expected);
      }
    }
  }
}

}  // namespace
}  // namespace sacorr::stats

namespace sacorr::stats {
namespace {

// The mean distances of a survey large enough that most tile pairs, and most pairs of a unit and
// a tile, fall in one class whole (their distances only summed): within 1e-13 of long-double sums
// of every pair's distance, with the same bits on any number of threads and in every vector set.
TEST(PairPasses, MeanDistancesOfWholeTilesAgreeWithLongDoubleSums) {
  const std::int32_t n = 4000;
  // Wide classes over the 100 x 100 square, whose tiles of 64 units are some 12 across.
  const Survey run(n, survey(n, Pattern::random, 7), Files{true, false, false}, {15.0, 40.0, 150.0});
  const Units units = run.units();
  const Results first = run.by_pairs(1, {}, true, VectorSet::baseline);
  std::vector<long double> sums(first.upper.size());
  std::vector<std::int64_t> counts(first.upper.size());
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = i + 1; j < n; ++j) {
      const double d = distance(units, i, j);
      const auto k = static_cast<std::size_t>(
          std::find_if(first.upper.begin(), first.upper.end(), [d](double u) { return d <= u; }) -
          first.upper.begin());
      if (k == first.upper.size()) continue;
      sums[k] += d;
      ++counts[k];
    }
  }
  ASSERT_EQ(first.mean_distance.size(), sums.size());
  for (std::size_t k = 0; k < sums.size(); ++k) {
    ASSERT_GT(counts[k], 0) << "class " << k + 1 << " of the survey has no pair";
    const double expected = static_cast<double>(sums[k] / static_cast<long double>(counts[k]));
    EXPECT_NEAR(first.mean_distance[k], expected, 1e-13 * expected) << "class " << k + 1;
  }
  for (const VectorSet set : every_vector_set) {
    if (!runs_here(set)) continue;
    for (const int threads : {1, 6}) {
      SCOPED_TRACE(testing::Message() << "set " << static_cast<int>(set) << ", " << threads
                                      << " threads");
      const Results again = run.by_pairs(threads, {}, true, set);
      EXPECT_EQ(bits(again.mean_distance), bits(first.mean_distance));
      EXPECT_EQ(again.card, first.card);
    }
  }
}

}  // namespace
}  // namespace sacorr::stats

namespace sacorr::stats {
namespace {

// Every result of a run to the last bit: limits, cards, each variable's correlogram, the
// partners' products, the mean distances and df.
std::vector<std::uint64_t> every_bit(const Correlograms& c) {
  std::vector<double> values = c.upper;
  for (const std::vector<double>& moran : c.moran) values.insert(values.end(), moran.begin(), moran.end());
  values.insert(values.end(), c.mean_distance.begin(), c.mean_distance.end());
  values.push_back(c.df);
  std::vector<std::uint64_t> out = bits(values);
  for (const std::int64_t card : c.card) out.push_back(static_cast<std::uint64_t>(card));
  for (const PartnerProduct m : c.partner_products) out.push_back(static_cast<std::uint64_t>(m));
  return out;
}

// The threads keep the column units' counts for one stripe of column tiles at a time: stripes of
// one tile, or of a few, give the bits of a run in one stripe, on any number of threads, with
// the sums of variables beyond two, units without a box (which count after the stripes) and
// tile pairs that one class takes whole.
TEST(PairPasses, StripesOfColumnTilesGiveTheBitsOfOneStripe) {
  struct StripeSurvey {
    const char* name;
    std::int32_t n;
    std::vector<double> data;
    std::vector<double> limits;
  };
  const std::vector<StripeSurvey> surveys{
      {"wide classes", 3000, survey(3000, Pattern::random, 3), {15.0, 40.0, 150.0}},
      {"not finite", 1300, odd_survey(1300, Odd::not_finite), odd_limits(Odd::not_finite, 12)}};
  for (const StripeSurvey& s : surveys) {
    const auto rows = static_cast<std::size_t>(s.n);
    const Column all(s.data);
    std::vector<double> more(rows * 3);
    for (std::size_t i = 0; i < rows; ++i) {
      more[i] = s.data[i + 2 * rows] + s.data[i + 3 * rows];
      more[i + rows] = std::sin(s.data[i + 2 * rows]);
      more[i + 2 * rows] = 0.5 * s.data[i + 3 * rows] - 1.0;
    }
    const std::vector<Column> variables{all.subspan(2 * rows, rows), all.subspan(3 * rows, rows),
                                        Column(more).first(rows), Column(more).subspan(rows, rows),
                                        Column(more).subspan(2 * rows, rows)};
    for (const std::size_t count : {std::size_t{2}, variables.size()}) {
      const Units units{all.first(rows), all.subspan(rows, rows),
                        std::span<const Column>(variables).first(count)};
      Request request{ClassLimits{s.limits}, {}, {}};
      request.mean_distances = true;
      request.partner_products = true;
      const std::vector<std::uint64_t> one_stripe = every_bit(
          detail::pair_passes_in_stripes(units, request, 1, VectorSet::baseline, SIZE_MAX));
      for (const std::size_t stripe_bytes : {std::size_t{1}, std::size_t{40000}}) {
        for (const int threads : {1, 4}) {
          SCOPED_TRACE(testing::Message() << s.name << ", " << count << " variables, stripes of "
                                          << stripe_bytes << " bytes, " << threads << " threads");
          EXPECT_EQ(every_bit(detail::pair_passes_in_stripes(units, request, threads,
                                                             VectorSet::baseline, stripe_bytes)),
                    one_stripe);
        }
      }
    }
  }
}

}  // namespace
}  // namespace sacorr::stats

namespace sacorr::stats {
namespace {

// Beyond 2^21 units an entry of the partners' products passes 64 bits: 2^21 + 1 units at one
// place (every pair of the one class, taken tile pair by tile pair) give M = n (n - 1)^2,
// 2^63 + 2^42, exactly.
TEST(PairPasses, PartnerProductsBeyondSixtyFourBitsStayExact) {
  const std::int32_t n = (1 << 21) + 1;
  const auto rows = static_cast<std::size_t>(n);
  std::vector<double> place(rows, 0.0);
  std::vector<double> values(rows);
  for (std::size_t i = 0; i < rows; ++i) values[i] = static_cast<double>(i % 7);
  const std::array<Column, 2> variables{values, values};
  const std::vector<double> limits{1.0};
  Request request{ClassLimits{limits}, {}, {}};
  request.partner_products = true;
  const Correlograms c = pair_passes({place, place, variables}, request, 4);
  ASSERT_EQ(c.card.size(), 1u);
  EXPECT_EQ(c.card[0], std::int64_t{n} * (n - 1) / 2);
  ASSERT_EQ(c.partner_products.size(), 1u);
  const auto units = static_cast<unsigned __int128>(n);
  const unsigned __int128 expected = units * (units - 1) * (units - 1);
  ASSERT_GT(expected, static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()));
  EXPECT_TRUE(c.partner_products[0] >= 0 &&
              static_cast<unsigned __int128>(c.partner_products[0]) == expected)
      << "M is " << static_cast<double>(c.partner_products[0]) << ", not "
      << static_cast<double>(expected);
}

}  // namespace
}  // namespace sacorr::stats
