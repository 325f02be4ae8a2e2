// Whether data can give a test: the first reason a run's data cannot, in the order the check
// takes them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

struct Case {
  const char* name;
  std::vector<double> x, y, v1, v2;
  std::optional<Untestable::Reason> reason;
  std::size_t variable = 0;
};

TEST(CheckTestable, NamesTheFirstReasonOrNone) {
  const std::vector<Case> cases{
      {"testable", {0, 1, 2}, {0, 0, 5}, {1, 2, 3}, {3, 1, 2}, std::nullopt},
      {"two units", {0, 1}, {0, 1}, {1, 2}, {2, 1}, Untestable::Reason::too_few_units},
      {"no units", {}, {}, {}, {}, Untestable::Reason::too_few_units},
      {"first variable constant", {0, 1, 2}, {0, 1, 2}, {4, 4, 4}, {1, 2, 3},
       Untestable::Reason::constant_variable, 0},
      {"second variable constant", {0, 1, 2}, {0, 1, 2}, {1, 2, 3}, {-0.0, 0.0, 0.0},
       Untestable::Reason::constant_variable, 1},
      {"one place", {7, 7, 7, 7}, {-2, -2, -2, -2}, {1, 2, 3, 4}, {4, 1, 3, 2},
       Untestable::Reason::one_place},
      {"on one line is a place for each", {7, 7, 7}, {1, 2, 3}, {1, 2, 3}, {3, 1, 2},
       std::nullopt},
      {"a variable that varies in its last unit", {0, 1, 2}, {0, 1, 2}, {5, 5, 5.000000000000001},
       {1, 2, 3}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::array<Column, 2> variables{c.v1, c.v2};
    const std::optional<Untestable> found = check_testable({c.x, c.y, variables});
    ASSERT_EQ(found.has_value(), c.reason.has_value()) << c.name;
    if (!found) continue;
    EXPECT_EQ(found->reason, *c.reason) << c.name;
    EXPECT_EQ(found->variable, c.variable) << c.name;
  }
}

// The limit is the largest n whose n (n - 1)^2, the largest entry of the partners' products,
// stays within a PartnerProduct: checked here by products in 128 bits.
TEST(UnitLimit, IsTheLargestCountWhosePartnersProductsStayExact) {
  const auto largest_entry = [](unsigned __int128 n) { return n * (n - 1) * (n - 1); };
  const auto most = static_cast<unsigned __int128>(std::numeric_limits<PartnerProduct>::max());
  EXPECT_LE(largest_entry(unit_limit), most);
  EXPECT_GT(largest_entry(unit_limit + 1), most);
}

// One unit more than the limit is refused from the count alone: the values (all 0, which would
// make the variables constant) are not looked at. At the limit the check goes on to them.
TEST(UnitLimit, OneUnitMoreIsRefusedBeforeAnyValueIsLooked) {
  const std::vector<double> zeros(static_cast<std::size_t>(unit_limit) + 1);
  const Column all(zeros);
  const std::array<Column, 2> variables{all, all};
  const std::optional<Untestable> above = check_testable({all, all, variables});
  ASSERT_TRUE(above.has_value());
  EXPECT_EQ(above->reason, Untestable::Reason::too_many_units) << "one unit above the limit";

  const Column limit = all.first(static_cast<std::size_t>(unit_limit));
  const std::array<Column, 2> at_limit{limit, limit};
  const std::optional<Untestable> at = check_testable({limit, limit, at_limit});
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->reason, Untestable::Reason::constant_variable) << "at the limit";
}

// The pair passes themselves refuse more units than they count exactly, before any pass.
TEST(UnitLimit, ThePairPassesThrowAboveIt) {
  const std::vector<double> zeros(static_cast<std::size_t>(unit_limit) + 1);
  const std::array<Column, 2> variables{zeros, zeros};
  const Request request{EqualWidthClasses{4, std::nullopt}, {}, {}};
  EXPECT_THROW(pair_passes({zeros, zeros, variables}, request, 1), std::length_error);
}

}  // namespace
}  // namespace sacorr::stats
