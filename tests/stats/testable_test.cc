// Whether data can give a test: the first reason a run's data cannot, in the order the check
// takes them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats {
namespace {

// One data set, coordinates x and y with two variables, and the answer expected for it; an empty
// reason means that the data can give a test.
struct Case {
  const char* name;
  std::vector<double> x, y, v1, v2;
  std::optional<Untestable::Reason> reason;
  // Index of the constant variable, 0 or 1; for the other reasons the check is expected to leave
  // it at 0.
  std::size_t variable = 0;
};

TEST(CheckTestable, NamesTheFirstReasonOrNone) {
  // The last case differs from a constant only by the smallest step above 5, so constancy must be
  // judged exactly, without a tolerance; -0.0 beside 0.0 still counts as constant.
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
    // Must end the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(found.has_value(), c.reason.has_value()) << c.name;
    if (!found) continue;
    EXPECT_EQ(found->reason, *c.reason) << c.name;
    EXPECT_EQ(found->variable, c.variable) << c.name;
  }
}

}  // namespace
}  // namespace sacorr::stats
