// The classes of the pairs read from a file, as the route's tables keep them: 32-bit values on
// the matrix products' route, one byte each on the pair passes', where a value outside a byte must
// still be named as it was read.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/driver.h"

namespace sacorr::driver {
namespace {

// One unit more than the 400 of the product-route test, so that the two sizes lie on either side
// of the change of route.
constexpr std::int32_t large_run = 401;
// 401 * 400 / 2 = 80,200 pairs, with the product formed in 64 bits.
constexpr std::int64_t large_pairs = std::int64_t{large_run} * (large_run - 1) / 2;

TEST(PairClasses, ByteTableKeepsClassesAndTheFirstValueOutsideAByte) {
  stats::RouteTables tables(large_run, 1);
  stats::PairClassTable& classes = tables.reserve_read_classes();
  ASSERT_EQ(classes.narrow().size(), static_cast<std::size_t>(large_pairs));
  classes.store(0, 3);
  classes.store(1, 254);
  classes.store(5, 300);
  classes.store(7, -2);
  EXPECT_EQ(classes.narrow()[0], 3);
  EXPECT_EQ(classes.narrow()[1], 254);
  EXPECT_EQ(classes.narrow()[2], 0) << "a pair never stored stays in class 0";
  EXPECT_EQ(classes.at(5), 300);
  EXPECT_GT(classes.at(7), 33) << "outside every class count, though not as read";

  const std::optional<PairClass> outside = pair_outside_classes(large_run, 17, classes);
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->i, 1);
  EXPECT_EQ(outside->j, 3) << "pair (1,3) is the second in pair order";
  EXPECT_EQ(outside->class_number, 254);
}

TEST(PairClasses, TheFirstPairOutsideIsNamedWithItsValueAsRead) {
  stats::RouteTables tables(large_run, 1);
  stats::PairClassTable& classes = tables.reserve_read_classes();
  classes.store(large_pairs - 2, -7);
  classes.store(large_pairs - 1, 1000);
  const std::optional<PairClass> outside = pair_outside_classes(large_run, 17, classes);
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->i, large_run - 2);
  EXPECT_EQ(outside->j, large_run);
  EXPECT_EQ(outside->class_number, -7);
}

TEST(PairClasses, ProductRouteTableKeepsEveryValue) {
  stats::RouteTables tables(400, 1);
  stats::PairClassTable& classes = tables.reserve_read_classes();
  classes.store(79799, -123456);
  EXPECT_EQ(classes.wide()[79799], -123456);
  EXPECT_TRUE(classes.narrow().empty());
  const std::optional<PairClass> outside = pair_outside_classes(400, 17, classes);
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->class_number, -123456);
}

// A class read as -2147483648 is named as the file writes it, which for a value outside the
// 32-bit range is not that number; every other class by its value.
TEST(PairClasses, TheMessageNamesAClassOutsideTheIntegerRangeAsWritten) {
  const PairClass lowest{1, 7, INT32_MIN};
  EXPECT_EQ(outside_class_message(lowest, 5, "2147483648"),
            "pair (1,7) has class 2147483648; classes run from 0 to 5");
  EXPECT_EQ(outside_class_message(lowest, 5, "-2147483648"),
            "pair (1,7) has class -2147483648; classes run from 0 to 5");
  EXPECT_EQ(outside_class_message({2, 3, 9}, 4, "2147483648"),
            "pair (2,3) has class 9; classes run from 0 to 4")
      << "the written value belongs to the class read as -2147483648 only";
}

TEST(PairClasses, LargeRunWithoutAFileTakesNoTable) {
  // Nothing is reserved here. The classes are accounted for apart from bytes(), at one byte a
  // pair.
  const stats::RouteTables tables(large_run, 1);
  EXPECT_TRUE(tables.read_classes().narrow().empty());
  EXPECT_EQ(stats::RouteTables::bytes(large_run), 0u);
  EXPECT_EQ(stats::RouteTables::read_classes_bytes(large_run),
            static_cast<std::size_t>(large_pairs));
  EXPECT_EQ(stats::RouteTables::read_classes_bytes(400), 0u)
      << "the matrix products' tables hold the classes already";
}

}  // namespace
}  // namespace sacorr::driver
