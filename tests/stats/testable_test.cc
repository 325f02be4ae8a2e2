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

#include <sys/mman.h>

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

// At the limit every count of a unit's partners stays within 32 bits, and the largest entry of
// the partners' products, n (n - 1)^2, within a PartnerProduct: checked by products in 128 bits
// without a sign, which hold it.
TEST(UnitLimit, KeepsEveryCountAndProductExact) {
  const auto n = static_cast<unsigned __int128>(unit_limit);
  const auto most = static_cast<unsigned __int128>(std::numeric_limits<PartnerProduct>::max());
  EXPECT_LE(n * (n - 1) * (n - 1), most);
  EXPECT_LE(unit_limit - 1, std::numeric_limits<std::int32_t>::max());
  EXPECT_GT(static_cast<std::int64_t>(unit_limit), std::int64_t{1} << 21)
      << "beyond the 2^21 units whose products 64 bits hold";
}

// Columns of limit + 1 units that take no memory until they are written: pages of zeros that the
// system gives when they are first touched, the first value of each column set apart so that
// nothing is constant and no check has to read far.
class UnitsAboveTheLimit {
 public:
  UnitsAboveTheLimit() {
    bytes_ = (static_cast<std::size_t>(unit_limit) + 1) * sizeof(double) * 2;
    void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory != MAP_FAILED) values_ = static_cast<double*>(memory);
    if (values_ == nullptr) return;
    values_[0] = 1.0;
    values_[count()] = 2.0;
  }
  ~UnitsAboveTheLimit() {
    if (values_ != nullptr) munmap(values_, bytes_);
  }
  UnitsAboveTheLimit(const UnitsAboveTheLimit&) = delete;
  UnitsAboveTheLimit& operator=(const UnitsAboveTheLimit&) = delete;

  bool mapped() const { return values_ != nullptr; }
  // The first `units` units, planar: the two columns as the coordinates and as the variables.
  Units first(std::size_t units, std::array<Column, 2>& variables) const {
    variables = {column(0).first(units), column(1).first(units)};
    return {variables[0], variables[1], variables};
  }
  static std::size_t count() { return static_cast<std::size_t>(unit_limit) + 1; }

 private:
  Column column(std::size_t c) const { return Column(values_ + c * count(), count()); }
  std::size_t bytes_ = 0;
  double* values_ = nullptr;
};

// One unit more than the limit is refused from the count alone: the values are not looked at.
// At the limit the check goes on to them, and these (neither constant nor at one place) pass.
TEST(UnitLimit, OneUnitMoreIsRefusedBeforeAnyValueIsLooked) {
  const UnitsAboveTheLimit units;
  if (!units.mapped()) GTEST_SKIP() << "no address space for " << UnitsAboveTheLimit::count() << " units";
  std::array<Column, 2> above_variables;
  const std::optional<Untestable> above =
      check_testable(units.first(UnitsAboveTheLimit::count(), above_variables));
  ASSERT_TRUE(above.has_value());
  EXPECT_EQ(above->reason, Untestable::Reason::too_many_units) << "one unit above the limit";

  std::array<Column, 2> at_variables;
  const std::optional<Untestable> at = check_testable(
      units.first(static_cast<std::size_t>(unit_limit), at_variables));
  EXPECT_FALSE(at.has_value()) << "at the limit";
}

// The pair passes themselves refuse more units than they count exactly, before any pass.
TEST(UnitLimit, ThePairPassesThrowAboveIt) {
  const UnitsAboveTheLimit units;
  if (!units.mapped()) GTEST_SKIP() << "no address space for " << UnitsAboveTheLimit::count() << " units";
  std::array<Column, 2> variables;
  const Request request{EqualWidthClasses{4, std::nullopt}, {}, {}};
  EXPECT_THROW(pair_passes(units.first(UnitsAboveTheLimit::count(), variables),
                           request, 1),
               std::length_error);
}

}  // namespace
}  // namespace sacorr::stats
