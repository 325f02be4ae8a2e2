// Equal-frequency limits and classes up to a maximum distance, against a sort of every pair
// distance or a plain loop over the pairs, on both routes, and through every way the passes
// narrow a rank.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stats/equal_frequency.h"
#include "stats/machine/vector_sets.h"
#include "stats/pairs/pair_tiles.h"
#include "stats/pairs/sphere_quantiles.h"
#include "stats/pairs/square_quantiles.h"
#include "stats/recorded_progress.h"
#include "stats/stats.h"

namespace sacorr::stats {
namespace {

TEST(EqualFrequencyRanks, CeilingOfEachShareOfThePairs) {
  struct Case {
    std::int64_t pairs;
    std::int32_t count;
    std::vector<std::int64_t> ranks;
  };
  const std::vector<Case> cases{
      {1770, 12, {148, 295, 443, 590, 738, 885, 1033, 1180, 1328, 1475, 1623, 1770}},
      {10, 4, {3, 5, 8, 10}},
      {3, 5, {1, 2, 2, 3, 3}},
      {1, 1, {1}},
      {0, 4, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::equal_frequency_ranks(c.pairs, c.count), c.ranks) << c.pairs << " pairs";
  }
}

// A survey of units of one kind of distance, with its distances.
class Survey {
 public:
  Survey(std::vector<double> x, std::vector<double> y, DistanceKind kind)
      : x_(std::move(x)), y_(std::move(y)), v1_(x_.size()), v2_(x_.size()), kind_(kind) {
    for (std::size_t i = 0; i < x_.size(); ++i) {
      v1_[i] = std::sin(static_cast<double>(i) * 0.7) + 0.01 * static_cast<double>(i % 13);
      v2_[i] = std::cos(static_cast<double>(i) * 0.3) + 0.02 * static_cast<double>(i % 7);
    }
    variables_ = {Column(v1_), Column(v2_)};
  }
  Units units() const { return {x_, y_, variables_, kind_}; }
  std::int32_t count() const { return static_cast<std::int32_t>(x_.size()); }
  // Every pair's distance, as the matrix products' route forms it.
  std::vector<double> distances() const {
    std::vector<double> d(static_cast<std::size_t>(pair_count(count())));
    pair_distances(units(), d);
    return d;
  }

 private:
  std::vector<double> x_, y_, v1_, v2_;
  DistanceKind kind_;
  std::array<Column, 2> variables_;
};

Survey scattered(int n, double scale, DistanceKind kind = DistanceKind::planar) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x, y;
  for (int i = 0; i < n; ++i) {
    x.push_back(scale * u(rng));
    y.push_back(scale * u(rng));
  }
  return Survey(x, y, kind);
}

// A 30 x 30 grid: few distinct distances, each shared by many pairs.
Survey grid() {
  std::vector<double> x, y;
  for (int i = 0; i < 900; ++i) {
    x.push_back(i % 30);
    y.push_back(i / 30);
  }
  return Survey(x, y, DistanceKind::planar);
}

// Most units at five points: a third of the pairs at distance 0.
Survey heaps() {
  std::mt19937_64 rng(22);
  std::uniform_real_distribution<double> u(0.0, 50.0);
  std::vector<double> x, y;
  for (int i = 0; i < 450; ++i) {
    x.push_back(i < 380 ? (i % 5) * 10.0 : u(rng));
    y.push_back(i < 380 ? 3.0 : u(rng));
  }
  return Survey(x, y, DistanceKind::planar);
}

// Coordinates whose squares overflow: some distances are infinite.
Survey huge() {
  std::vector<double> x{0.0, 1e200, -1e200, 3e150, 5.0, 1e155}, y{0.0, 0.0, 1.0, 2.0, 1e200, 7.0};
  for (int i = 0; i < 60; ++i) {
    x.push_back(i * 1e154);
    y.push_back((i % 7) * 1e153);
  }
  return Survey(x, y, DistanceKind::planar);
}

// A unit without an x coordinate: its pairs have no distance, in no class.
Survey gap() {
  Survey s = scattered(300, 10.0);
  std::vector<double> x, y;
  const Units u = s.units();
  for (std::int32_t i = 0; i < u.count(); ++i) {
    x.push_back(i == 17 ? std::nan("") : u.x[static_cast<std::size_t>(i)]);
    y.push_back(u.y[static_cast<std::size_t>(i)]);
  }
  return Survey(x, y, DistanceKind::planar);
}

// Along the equator at equal steps: distances shared by many pairs, the chords not quite.
Survey transect() {
  std::vector<double> x, y;
  for (int i = 0; i < 600; ++i) {
    x.push_back(-100.0 + 0.25 * i);
    y.push_back(0.0);
  }
  return Survey(x, y, DistanceKind::great_circle);
}

// The same, each unit moved by some 1e-12 degree: many distances a few units in the last place
// apart, which their chords' rounding may put in either order.
Survey shaken_transect() {
  std::vector<double> x, y;
  for (int i = 0; i < 600; ++i) {
    x.push_back(-100.0 + 0.25 * i + 1e-12 * ((i * 7) % 11));
    y.push_back(1e-12 * ((i * 5) % 3));
  }
  return Survey(x, y, DistanceKind::great_circle);
}

// The limits by their definition: the distances of rank ceil(k N / count) among the N not a
// number and within the maximum distance, each kept once.
std::vector<double> sorted_limits(const Survey& s, const EqualFrequencyClasses& scheme) {
  std::vector<double> within;
  for (const double d : s.distances()) {
    if (!std::isnan(d) && (!scheme.max_distance || d <= *scheme.max_distance)) within.push_back(d);
  }
  std::sort(within.begin(), within.end());
  std::vector<double> limits;
  const double pairs = static_cast<double>(within.size());
  for (int k = 1; k <= scheme.count && !within.empty(); ++k) {
    const auto rank = static_cast<std::size_t>(std::ceil(k * pairs / scheme.count));
    if (limits.empty() || limits.back() != within[rank - 1]) limits.push_back(within[rank - 1]);
  }
  return limits;
}

struct SurveyCase {
  const char* name;
  Survey (*make)();
};

void PrintTo(const SurveyCase& c, std::ostream* out) { *out << c.name; }

class RankedLimits : public testing::TestWithParam<SurveyCase> {};

// Planar limits from the tiles, with samples, gatherings and parts down to none, one square and
// two parts, which take every way of narrowing a rank, on one thread and on several; in every
// vector set with the ordinary budget.
void expect_tiled_limits(const Survey& s, const EqualFrequencyClasses& scheme,
                         const std::vector<double>& expected) {
  const detail::TiledUnits tiled(s.units(), false, {});
  struct Way {
    detail::QuantileBudget budget;
    int threads;
  };
  for (const VectorSet set : every_vector_set) {
    if (!runs_here(set)) continue;
    // The ordinary budget, but first ranges gathered with room for a tenth of the pairs that the
    // sample expects: most overflow.
    detail::QuantileBudget cramped;
    cramped.room_per_expected = 0.1;
    for (const Way way : {Way{{}, 4}, Way{cramped, 4}, Way{{64, 40, 8}, 4}, Way{{0, 1, 2}, 4},
                          Way{{3, 1, 3}, 1}}) {
      // The sets differ in the kernels only, which the ordinary budget takes through.
      if (set != widest_vector_set() && way.budget.parts != detail::QuantileBudget{}.parts) continue;
      SCOPED_TRACE(testing::Message() << scheme.count << " classes, maximum "
                                      << (scheme.max_distance ? std::to_string(*scheme.max_distance)
                                                              : "none")
                                      << ", sampling " << way.budget.sampled << ", gathering "
                                      << way.budget.gathered << ", " << way.budget.parts
                                      << " parts, room " << way.budget.room_per_expected
                                      << ", set " << static_cast<int>(set) << ", " << way.threads
                                      << " threads");
      EXPECT_EQ(detail::equal_frequency_limits_by_tiled_counts(tiled, scheme, way.threads, set, way.budget),
                expected);
    }
  }
}

// By passes and from the table, at every budget down to one value kept, which takes every way
// of narrowing a rank, on one thread and on several: the limits by definition.
TEST_P(RankedLimits, AsBySortingEveryDistance) {
  const Survey s = GetParam().make();
  const std::vector<double> d = s.distances();
  std::vector<double> finite;
  std::copy_if(d.begin(), d.end(), std::back_inserter(finite), [](double v) { return std::isfinite(v); });
  std::sort(finite.begin(), finite.end());
  // No maximum, one that a third of the pairs are within, one that only a few are (fewer than
  // the classes: ranks repeat), and one below every distance.
  const std::vector<std::optional<double>> maxima{std::nullopt, finite[finite.size() / 3],
                                                  finite[2],
                                                  finite.front() == 0.0 ? 0.0 : finite.front() / 2};
  for (const std::optional<double> max_distance : maxima) {
    for (const std::int32_t count : {1, 7, 23}) {
      const EqualFrequencyClasses scheme{count, max_distance};
      const std::vector<double> expected = sorted_limits(s, scheme);
      EXPECT_EQ(detail::equal_frequency_limits_by_selection(d, scheme), expected);
      struct Way {
        detail::RankBudget budget;
        int threads;
      };
      if (s.units().distance == DistanceKind::planar) {
        expect_tiled_limits(s, scheme, expected);
        continue;
      }
      for (const Way way : {Way{{}, 1}, Way{{}, 4}, Way{{40, 8}, 4}, Way{{1, 1}, 4}}) {
        SCOPED_TRACE(testing::Message()
                     << GetParam().name << ": " << count << " classes, maximum "
                     << (max_distance ? std::to_string(*max_distance) : "none") << ", keeping "
                     << way.budget.kept << ", " << way.threads << " threads");
        EXPECT_EQ(detail::equal_frequency_limits_by_sphere_passes(s.units(), scheme, way.threads, [] {}, way.budget),
                  expected);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Surveys, RankedLimits,
    testing::Values(SurveyCase{"scattered", [] { return scattered(500, 100.0); }},
                    SurveyCase{"small", [] { return scattered(120, 1e-9); }},
                    SurveyCase{"grid", grid}, SurveyCase{"heaps", heaps},
                    SurveyCase{"huge", huge}, SurveyCase{"gap", gap},
                    SurveyCase{"sphere", [] { return scattered(400, 60.0, DistanceKind::great_circle); }},
                    SurveyCase{"transect", transect},
                    SurveyCase{"shaken", shaken_transect}),
    [](const testing::TestParamInfo<SurveyCase>& set) { return std::string(set.param.name); });

// Passes that lose a pair (from a part, from the pairs at most a range's low, or gathered
// squares) or count one twice, from some pass on: the search ends, with std::logic_error as soon as a count that it
// relies on disagrees with a later pass's, never narrowing the same range for ever; a fault in a
// count that it never relies on leaves the limits as they are.
TEST(RankedLimitsFaults, AFaultyPassEndsTheSearch) {
  using Counts = std::vector<detail::RangeCounts>;
  using Ranges = std::vector<detail::SquareRange>;
  struct Fault {
    const char* name;
    // False when the pass has nothing to plant the fault in.
    bool (*plant)(Counts&, const Ranges&);
  };
  const std::vector<Fault> faults{
      {"a part one pair short",
       [](Counts& counts, const Ranges&) {
         for (detail::RangeCounts& c : counts) {
           for (std::int64_t& part : c.parts) {
             if (part > 0) return --part, true;
           }
         }
         return false;
       }},
      {"a part one pair over",
       [](Counts& counts, const Ranges&) {
         for (detail::RangeCounts& c : counts) {
           if (!c.parts.empty()) return ++c.parts.back(), true;
         }
         return false;
       }},
      {"one pair short below a range",
       [](Counts& counts, const Ranges& ranges) {
         for (std::size_t r = 0; r < counts.size(); ++r) {
           if (counts[r].at_most_low > 0 && ranges[r].low >= 0.0) {
             return --counts[r].at_most_low, true;
           }
         }
         return false;
       }},
      {"a gathered square lost",
       [](Counts& counts, const Ranges&) {
         for (detail::RangeCounts& c : counts) {
           if (!c.squares.empty()) return c.squares.pop_back(), true;
         }
         return false;
       }},
      {"a range's gathered squares lost",
       [](Counts& counts, const Ranges&) {
         for (detail::RangeCounts& c : counts) {
           if (!c.squares.empty()) return c.squares.clear(), true;
         }
         return false;
       }},
  };
  const Survey s = scattered(500, 100.0);
  const detail::TiledUnits tiled(s.units(), false, {});
  const EqualFrequencyClasses scheme{7, 120.0};
  const std::vector<double> expected = sorted_limits(s, scheme);
  // Small budgets: passes of parts, then gatherings.
  const detail::QuantileBudget budget{1024, 40, 8};
  int passes = 0;
  const detail::RangeCounter clean = [&](const Ranges& ranges) {
    ++passes;
    return detail::count_ranges(tiled, ranges, 1, widest_vector_set());
  };
  ASSERT_EQ(detail::equal_frequency_limits_by_tiled_counts(tiled, scheme, 1, budget, clean), expected);
  ASSERT_GE(passes, 3);
  const int clean_passes = passes;
  for (const Fault& fault : faults) {
    int errors = 0;
    for (int faulty = 0; faulty < clean_passes; ++faulty) {
      int pass = 0;
      const detail::RangeCounter counter = [&](const Ranges& ranges) {
        Counts counts = detail::count_ranges(tiled, ranges, 1, widest_vector_set());
        if (pass++ >= faulty) fault.plant(counts, ranges);
        return counts;
      };
      SCOPED_TRACE(testing::Message() << fault.name << " from pass " << faulty + 1 << " on");
      try {
        EXPECT_EQ(detail::equal_frequency_limits_by_tiled_counts(tiled, scheme, 1, budget, counter), expected);
      } catch (const std::logic_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("equal-frequency limits: ", 0), 0u)
            << error.what();
        ++errors;
      }
    }
    EXPECT_GT(errors, 0) << fault.name;
  }
}

// A tight cluster with a few units far off, as clustered sampling gives: the sample places the
// first ranges as narrowly as about an even spread of units, so that the limits take no more
// passes, however far the outlying units lie.
TEST(RankedLimitsPasses, AClusterWithFarUnitsTakesNoMorePassesThanAnEvenSpread) {
  const auto passes = [](const Survey& s) {
    const detail::TiledUnits tiled(s.units(), false, {});
    int count = 0;
    const detail::RangeCounter counter = [&](const std::vector<detail::SquareRange>& ranges) {
      ++count;
      return detail::count_ranges(tiled, ranges, 4, widest_vector_set());
    };
    const EqualFrequencyClasses scheme{12, std::nullopt};
    EXPECT_EQ(detail::equal_frequency_limits_by_tiled_counts(tiled, scheme, 4, {}, counter),
              sorted_limits(s, scheme));
    return count;
  };
  std::mt19937_64 rng(23);
  std::normal_distribution<double> spread(0.0, 1.0);
  std::vector<double> x, y;
  for (int i = 0; i < 3000; ++i) {
    x.push_back(spread(rng));
    y.push_back(spread(rng));
  }
  for (int i = 0; i < 3; ++i) {
    x.push_back(1e6 + i);
    y.push_back(1e6);
  }
  const int even = passes(scattered(3003, 1.0));
  EXPECT_LE(passes(Survey(x, y, DistanceKind::planar)), even);
}

// The pairs at most a distance apart, the distance of a pair itself and the double below it
// included: as a plain loop counts them.
TEST(PairsWithin, AsAPlainLoopCountsThem) {
  for (const Survey& s : {scattered(300, 100.0), grid(), transect(), gap()}) {
    const std::vector<double> d = s.distances();
    for (const std::size_t p : {std::size_t{0}, d.size() / 5, d.size() / 2, d.size() - 1}) {
      for (const double limit : {d[p], std::nextafter(d[p], 0.0), 1e300}) {
        const auto expected = std::count_if(d.begin(), d.end(), [&](double v) { return v <= limit; });
        EXPECT_EQ(pairs_within(s.units(), limit, 3), expected) << limit;
      }
    }
  }
}

// The cards that a run's limits give every pair by its distance, by a plain loop.
std::vector<std::int64_t> cards_by_loop(const Survey& s, const std::vector<double>& upper) {
  std::vector<std::int64_t> card(upper.size());
  for (const double d : s.distances()) {
    const auto k = std::find_if(upper.begin(), upper.end(), [d](double u) { return d <= u; });
    if (k != upper.end()) ++card[static_cast<std::size_t>(k - upper.begin())];
  }
  return card;
}

// Both routes: the same limits, every pair in the class of its distance and no pair farther than
// the maximum distance in one, about equal cards for equal frequencies, and limits that coincide
// one class.
TEST(ClassesByDistance, BothRoutesAsAPlainLoop) {
  for (const Survey& s : {scattered(350, 100.0), heaps(), grid()}) {
    const double max_distance = s.distances()[100];
    for (const ClassScheme& scheme :
         {ClassScheme{EqualWidthClasses{8, max_distance}}, ClassScheme{EqualFrequencyClasses{9}},
          ClassScheme{EqualFrequencyClasses{14, max_distance}}}) {
      RouteTables tables(s.count(), 2, Route::matrix_products);
      const Correlograms products = product_route(s.units(), Request{scheme, {}, {}}, tables);
      const Correlograms pairs = pair_passes(s.units(), Request{scheme, {}, {}}, 2);
      EXPECT_EQ(pairs.upper, products.upper);
      EXPECT_EQ(pairs.card, products.card);
      EXPECT_EQ(pairs.card, cards_by_loop(s, pairs.upper));
      if (std::holds_alternative<EqualWidthClasses>(scheme)) {
        EXPECT_EQ(pairs.upper.back(), max_distance);
      } else if (std::get<EqualFrequencyClasses>(scheme).max_distance) {
        EXPECT_LE(pairs.upper.back(), max_distance);
      }
    }
  }
}

// Most units at five points: the ranks of the lower limits all fall among the pairs at
// distance 0, so those limits are one, and their class one.
TEST(ClassesByDistance, CoincidingLimitsMakeOneClass) {
  const Survey s = heaps();
  const Correlograms pairs = pair_passes(s.units(), Request{EqualFrequencyClasses{10}, {}, {}}, 2);
  ASSERT_LT(pairs.upper.size(), 10u);
  EXPECT_EQ(pairs.upper.front(), 0.0);
  EXPECT_TRUE(std::is_sorted(pairs.upper.begin(), pairs.upper.end()));
  EXPECT_EQ(std::adjacent_find(pairs.upper.begin(), pairs.upper.end()), pairs.upper.end());
  EXPECT_EQ(pairs.card, cards_by_loop(s, pairs.upper));
}

using checks::Fractions;

// The passes that find the limits are in the progress's total: on one thread, every block
// reported, the last report is the whole run and none goes beyond it.
TEST(ClassesByDistance, ProgressCountsTheRankingPasses) {
  for (const Survey& s : {scattered(700, 100.0), transect()}) {
    Fractions fractions;
    Request request{EqualFrequencyClasses{11}, {}, fractions.sink()};
    pair_passes(s.units(), request, 1);
    ASSERT_FALSE(fractions.seen.empty());
    EXPECT_TRUE(std::is_sorted(fractions.seen.begin(), fractions.seen.end()));
    EXPECT_EQ(fractions.seen.back(), 1.0);
  }
}

// 20,000 units through the pair passes: the limits of equal frequencies at their ranks, and the
// cards of both schemes, against a plain loop over the 199,990,000 pairs on several threads.
TEST(ClassesByDistance, TwentyThousandUnits) {
  const Survey s = scattered(20000, 1000.0);
  const Units u = s.units();
  const std::int32_t count = sturges_class_count(pair_count(u.count()));
  const std::array<Correlograms, 2> runs{
      pair_passes(u, Request{EqualFrequencyClasses{count}, {}, {}}, 0),
      pair_passes(u, Request{EqualWidthClasses{count, 400.0}, {}, {}}, 0)};
  ASSERT_EQ(runs[0].upper.size(), static_cast<std::size_t>(count));
  // For each run and each limit k, the pairs whose distance is below limit k and those whose
  // distance is at it, row by row in interleaved turns on each thread.
  constexpr int parts = 8;
  using Tally = std::array<std::vector<std::int64_t>, 4>;
  std::vector<Tally> tallies(parts);
  std::vector<std::thread> threads;
  for (int t = 0; t < parts; ++t) {
    threads.emplace_back([&, t] {
      Tally& tally = tallies[static_cast<std::size_t>(t)];
      for (std::size_t r = 0; r < 2; ++r) {
        tally[2 * r].assign(runs[r].upper.size() + 1, 0);
        tally[2 * r + 1].assign(runs[r].upper.size() + 1, 0);
      }
      for (std::size_t i = static_cast<std::size_t>(t); i < u.x.size(); i += parts) {
        for (std::size_t j = i + 1; j < u.x.size(); ++j) {
          const double dx = u.x[i] - u.x[j];
          const double dy = u.y[i] - u.y[j];
          const double d = std::sqrt(0.0 + dx * dx + dy * dy);
          for (std::size_t r = 0; r < 2; ++r) {
            const std::vector<double>& upper = runs[r].upper;
            const auto above = static_cast<std::size_t>(
                std::upper_bound(upper.begin(), upper.end(), d) - upper.begin());
            const bool at = above > 0 && upper[above - 1] == d;
            ++tally[2 * r][above];
            if (at) ++tally[2 * r + 1][above - 1];
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::vector<std::int64_t> ranks =
      detail::equal_frequency_ranks(pair_count(u.count()), count);
  for (std::size_t r = 0; r < 2; ++r) {
    const std::vector<double>& upper = runs[r].upper;
    // Pairs below limit k: those whose first limit above their distance is k or before.
    std::int64_t below = 0;
    std::int64_t at_most_before = 0;
    for (std::size_t k = 0; k < upper.size(); ++k) {
      std::int64_t at = 0;
      for (const Tally& tally : tallies) {
        below += tally[2 * r][k];
        at += tally[2 * r + 1][k];
      }
      const std::int64_t at_most = below + at;
      SCOPED_TRACE(testing::Message() << (r == 0 ? "equal frequencies" : "equal widths")
                                      << ", class " << k + 1);
      EXPECT_EQ(runs[r].card[k], at_most - at_most_before);
      if (r == 0) {
        EXPECT_LT(below, ranks[k]);
        EXPECT_GE(at_most, ranks[k]);
      }
      at_most_before = at_most;
    }
  }
}

}  // namespace
}  // namespace sacorr::stats
