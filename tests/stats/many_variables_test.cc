// A run of many variables against the run of two variables of each of its pairs: the same
// classes and cards, each variable's correlogram to the bit, and each pair's df from the counts
// to the bit on the pair passes, within pair_df_agreement of the matrix products' df.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

enum class Scheme { equal_widths, limits, given_classes };

struct Case {
  std::string name;
  Route route;
  Scheme scheme;
  std::int32_t units;
  bool mean_distances = false;
  // Units at an infinite x: the pair passes keep them out of the tiles, and the last of the
  // limits, infinite, takes their pairs with the others.
  std::int32_t without_place = 0;
};

// A seeded survey of k variables over a 100 x 100 square, some clustered on a coarse grid (pairs at
// equal distances): smooth surfaces of different scales with a little noise, pure noise, a
// variable near a constant with one outlier, and a copy of the first one scaled (each variable's
// correlogram must not depend on its neighbours).
class Survey {
 public:
  Survey(std::int32_t n, std::int32_t without_place, unsigned seed) : n_(n) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> square(0.0, 100.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    columns_.assign(2 + variables, std::vector<double>(static_cast<std::size_t>(n)));
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      double x = square(rng);
      double y = square(rng);
      if (i % 3 == 0) {
        x = 30.0 + std::round(noise(rng) * 6.0) / 2.0;
        y = 60.0 + std::round(noise(rng) * 6.0) / 2.0;
      }
      if (static_cast<std::int32_t>(i) < without_place) x = std::numeric_limits<double>::infinity();
      columns_[0][i] = x;
      columns_[1][i] = y;
      const double trend = std::sin(x / 20.0) + std::cos(y / 25.0);
      columns_[2][i] = 50.0 + 10.0 * trend + 0.01 * noise(rng);
      columns_[3][i] = noise(rng);
      columns_[4][i] = std::sin(y / 7.0) + 0.3 * noise(rng);
      columns_[5][i] = i == 5 ? 1e3 : 1.0 + 1e-3 * noise(rng);
      columns_[6][i] = -4.0 * columns_[2][i] + 0.5 * trend * noise(rng);
      columns_[7][i] = 3.0 * trend + noise(rng);
    }
    for (std::size_t v = 0; v < variables; ++v) all_.push_back(columns_[2 + v]);
  }

  static constexpr std::size_t variables = 6;

  Units units(std::span<const Column> chosen) const { return {columns_[0], columns_[1], chosen}; }
  std::span<const Column> all() const { return all_; }
  std::int32_t count() const { return n_; }

 private:
  std::int32_t n_;
  std::vector<std::vector<double>> columns_;
  std::vector<Column> all_;
};

// A run of the case's route and classes, M asked for.
class Runner {
 public:
  Runner(const Case& c, std::int32_t nclass) : case_(c), nclass_(nclass) {
    for (std::int32_t k = 0; k < nclass; ++k) limits_.push_back(140.0 * std::pow((k + 1.0) / nclass, 1.5));
    limits_.back() = std::numeric_limits<double>::infinity();
    const std::int64_t pairs = pair_count(c.units);
    classes_.resize(static_cast<std::size_t>(pairs));
    for (std::size_t p = 0; p < classes_.size(); ++p) {
      classes_[p] = static_cast<std::int32_t>((p * 7 + p / 13) % static_cast<std::size_t>(nclass + 1));
    }
  }

  Correlograms run(const Units& units, VectorSet set = widest_vector_set()) const {
    RouteTables tables(case_.units, 0, case_.route);
    Request request{EqualWidthClasses{nclass_}, {}, {}};
    if (case_.scheme == Scheme::limits) request.classes = ClassLimits{limits_};
    if (case_.scheme == Scheme::given_classes) {
      PairClassTable& read = tables.reserve_read_classes();
      for (std::size_t p = 0; p < classes_.size(); ++p) read.store(static_cast<std::int64_t>(p), classes_[p]);
      request.classes = GivenPairClasses{&tables.read_classes(), nclass_, {}};
    }
    request.partner_products = true;
    request.mean_distances = case_.mean_distances;
    return case_.route == Route::pair_passes ? pair_passes(units, request, 0, set)
                                             : product_route(units, request, tables);
  }

 private:
  Case case_;
  std::int32_t nclass_;
  std::vector<double> limits_;
  std::vector<std::int32_t> classes_;
};

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

testing::AssertionResult same_correlogram(const std::vector<double>& many,
                                          const std::vector<double>& two) {
  if (many.size() != two.size()) return testing::AssertionFailure() << "class counts differ";
  for (std::size_t k = 0; k < many.size(); ++k) {
    if (!same_bits(many[k], two[k])) {
      return testing::AssertionFailure()
             << "class " << k + 1 << ": " << many[k] << " against " << two[k] << " of two variables";
    }
  }
  return testing::AssertionSuccess();
}

class ManyVariables : public testing::TestWithParam<Case> {};

TEST_P(ManyVariables, EachPairAsItsOwnRunOfTwoVariables) {
  const Case& c = GetParam();
  const Survey survey(c.units, c.without_place, 25);
  const std::int32_t nclass = sturges_class_count(pair_count(c.units));
  const Runner runner(c, nclass);
  const Correlograms many = runner.run(survey.units(survey.all()));
  ASSERT_EQ(many.moran.size(), Survey::variables);
  for (std::size_t a = 0; a < Survey::variables; ++a) {
    for (std::size_t b = a + 1; b < Survey::variables; ++b) {
      SCOPED_TRACE("variables " + std::to_string(a) + " and " + std::to_string(b));
      const Column pair[2] = {survey.all()[a], survey.all()[b]};
      const Correlograms two = runner.run(survey.units(pair));
      EXPECT_EQ(many.card, two.card);
      EXPECT_EQ(many.partner_products, two.partner_products);
      EXPECT_TRUE(same_correlogram(many.moran[a], two.moran[0]));
      EXPECT_TRUE(same_correlogram(many.moran[b], two.moran[1]));
      const double df = pair_degrees_of_freedom(c.units, many, a, b);
      if (c.route == Route::pair_passes) {
        EXPECT_TRUE(same_bits(df, two.df)) << df << " against " << two.df;
      } else {
        EXPECT_LE(std::abs(df - two.df), pair_df_agreement * std::abs(two.df))
            << df << " against " << two.df;
      }
    }
  }
  const Column first[2] = {survey.all()[0], survey.all()[1]};
  EXPECT_TRUE(same_bits(many.df, runner.run(survey.units(first)).df)) << "df of variables 0 and 1";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ManyVariables,
    testing::Values(Case{"pairs_equal_widths", Route::pair_passes, Scheme::equal_widths, 900},
                    Case{"pairs_limits", Route::pair_passes, Scheme::limits, 700},
                    Case{"pairs_mean_distances", Route::pair_passes, Scheme::equal_widths, 700, true},
                    Case{"pairs_without_place", Route::pair_passes, Scheme::limits, 600, false, 70},
                    Case{"pairs_given_classes", Route::pair_passes, Scheme::given_classes, 500},
                    Case{"products_equal_widths", Route::matrix_products, Scheme::equal_widths, 300},
                    Case{"products_limits", Route::matrix_products, Scheme::limits, 200},
                    Case{"products_given_classes", Route::matrix_products, Scheme::given_classes, 150}),
    [](const testing::TestParamInfo<Case>& run) { return run.param.name; });

// The sums of the variables beyond two come from kernels of their own, built for each vector
// instruction set: each set gives the bits of the widest.
TEST(ManyVariables, EveryVectorSetGivesTheSameCorrelograms) {
  const Case c{"sets", Route::pair_passes, Scheme::equal_widths, 800};
  const Survey survey(c.units, 0, 3);
  const Runner runner(c, sturges_class_count(pair_count(c.units)));
  const Correlograms widest = runner.run(survey.units(survey.all()));
  for (const VectorSet set : every_vector_set) {
    if (!runs_here(set)) continue;
    const Correlograms forced = runner.run(survey.units(survey.all()), set);
    for (std::size_t v = 0; v < Survey::variables; ++v) {
      EXPECT_TRUE(same_correlogram(forced.moran[v], widest.moran[v]))
          << "set " << static_cast<int>(set) << ", variable " << v;
    }
  }
}

}  // namespace
}  // namespace sacorr::stats
