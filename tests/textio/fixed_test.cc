/*
 * Checks numbers and text set in fields of fixed width. The first part calls render_fixed,
 * render_integer and fitting_width directly and compares whole fields, blanks and asterisks
 * included. The second part builds layouts from small element helpers and runs them through
 * fixed_write on a Harness, where fields take the values in order and the output is compared line
 * for line. The last cases cover the state a write leaves for a later fatal report and values that
 * do not match the layout.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "layer_harness.h"

namespace sacorr::textio {
namespace {

using testing::Ended;
using testing::Harness;
using Kind = Element::Kind;

// Negating this value flips its sign bit, which is how the cases below obtain the text -nan.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The expected text is exactly width characters long: padded with blanks on the left, or all
// asterisks when the number does not fit.
struct FixedCase {
  double value;
  int width;
  int decimals;
  std::string expected;
};

class RenderFixed : public ::testing::TestWithParam<FixedCase> {};

TEST_P(RenderFixed, GivesTheExactField) {
  const FixedCase& c = GetParam();
  EXPECT_EQ(render_fixed(c.value, c.width, c.decimals), c.expected)
      << "value " << c.value << ", width " << c.width << ", decimals " << c.decimals;
}

// Rounding comes before the fit is judged: 9.999996 becomes 10.00000, which just fills 8 places,
// while 99.999996 becomes 100.00000, which needs 9 and gives asterisks there. A negative value
// that rounds to zero loses its minus, so -0.000004 prints as 0.00000. In 7 places -0.5 drops its
// leading 0 to become -.50000; in 6 even that is too long.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, RenderFixed,
    ::testing::Values(
        FixedCase{0.5, 10, 5, "   0.50000"}, FixedCase{0.5, 8, 5, " 0.50000"},
        FixedCase{-0.25, 10, 5, "  -0.25000"}, FixedCase{-0.25, 8, 5, "-0.25000"},
        FixedCase{1234.5678, 10, 5, "1234.56780"}, FixedCase{1234.5678, 8, 5, "********"},
        FixedCase{-0.000004, 10, 5, "   0.00000"}, FixedCase{-0.000004, 8, 5, " 0.00000"},
        FixedCase{1e12, 10, 5, "**********"}, FixedCase{1e12, 8, 5, "********"},
        FixedCase{-12.5, 10, 5, " -12.50000"}, FixedCase{-12.5, 8, 5, "********"},
        FixedCase{9.999996, 10, 5, "  10.00000"}, FixedCase{9.999996, 8, 5, "10.00000"},
        FixedCase{99.999996, 10, 5, " 100.00000"}, FixedCase{99.999996, 8, 5, "********"},
        // The leading 0 goes only when that alone makes the value fit.
        FixedCase{-0.5, 7, 5, "-.50000"}, FixedCase{0.5, 6, 5, ".50000"},
        FixedCase{0.5, 7, 5, "0.50000"}, FixedCase{-0.5, 8, 5, "-0.50000"},
        FixedCase{-0.5, 6, 5, "******"}, FixedCase{0.5, 5, 5, "*****"},
        FixedCase{10.5, 7, 5, "*******"},
        // The ends of what the report's fields hold, and just beyond.
        FixedCase{-999.99999, 10, 5, "-999.99999"}, FixedCase{9999.99999, 10, 5, "9999.99999"},
        FixedCase{-1000.0, 10, 5, "**********"}, FixedCase{10000.0, 10, 5, "**********"},
        FixedCase{-9.99999, 8, 5, "-9.99999"}, FixedCase{99.99999, 8, 5, "99.99999"},
        FixedCase{-10.0, 8, 5, "********"}, FixedCase{100.0, 8, 5, "********"},
        FixedCase{-1.0, 8, 5, "-1.00000"},
        // Without decimals the decimal point stays.
        FixedCase{2.7, 4, 0, "  3."}, FixedCase{-0.4, 4, 0, "  0."},
        FixedCase{-2.7, 3, 0, "-3."}));

// Negative zero takes no place for a sign, so it fits in 7. For a not-a-number or an infinity the
// decimals play no part: -nan needs 4 places, and 3 give asterisks.
INSTANTIATE_TEST_SUITE_P(
    SignsAndSpecialValues, RenderFixed,
    ::testing::Values(
        FixedCase{0.0, 10, 5, "   0.00000"}, FixedCase{-0.0, 10, 5, "   0.00000"},
        FixedCase{-0.0, 7, 5, "0.00000"},
        // A not-a-number is never below zero: only the conversion's own text carries a sign.
        FixedCase{nan_value, 10, 5, "       nan"}, FixedCase{-nan_value, 10, 5, "      -nan"},
        FixedCase{-nan_value, 4, 5, "-nan"}, FixedCase{nan_value, 2, 5, "**"},
        FixedCase{-nan_value, 3, 5, "***"},
        FixedCase{infinity, 8, 5, "     inf"}, FixedCase{-infinity, 8, 5, "    -inf"},
        FixedCase{-infinity, 4, 5, "-inf"}, FixedCase{-infinity, 3, 5, "***"},
        FixedCase{std::numeric_limits<double>::denorm_min(), 10, 5, "   0.00000"},
        FixedCase{-std::numeric_limits<double>::denorm_min(), 8, 5, " 0.00000"},
        FixedCase{1e300, 10, 5, "**********"}, FixedCase{-1e300, 8, 5, "********"},
        FixedCase{std::numeric_limits<double>::max(), 10, 5, "**********"}));

// 1e300 converts to 301 digits, a point and the decimals: the whole of it must be kept.
TEST(RenderFixedWide, KeepsAConversionOfThreeHundredPlaces) {
  const std::string field = render_fixed(-1e300, 320, 5);
  ASSERT_EQ(field.size(), 320u);
  const std::string number = field.substr(field.find_first_not_of(' '));
  // Sign, digits, point and decimals make 308 characters, so 12 blanks stand before them. Only the
  // leading digits 10 are compared, since the double nearest 1e300 is not exactly that power of
  // ten; it is a whole number, so the decimals are zeros.
  EXPECT_EQ(number.size(), 1u + 301u + 1u + 5u);
  EXPECT_EQ(number.substr(0, 3), "-10");
  EXPECT_EQ(number.substr(number.size() - 6), ".00000");
}

// The places a value needs: its field's own when it fits there (the 0 before the point dropped,
// if that alone makes it fit), else its whole rounded conversion, in which it then renders.
struct FittingCase {
  double value;
  int width;
  int expected;
};

TEST(FittingWidth, IsTheFieldsWidthOrTheWholeConversion) {
  const std::vector<FittingCase> cases{
      {0.5, 8, 8},           {-1234.56789, 10, 11}, {9999.999994, 10, 10},
      {9999.999996, 10, 11}, {-999.999994, 10, 10}, {-0.5, 7, 7},
      {-0.5, 6, 8},          {-0.000004, 7, 7},     {nan_value, 3, 3},
      {-nan_value, 3, 4},    {-infinity, 3, 4},     {1e300, 10, 307},
  };
  for (const FittingCase& c : cases) {
    const int width = fitting_width(c.value, c.width, 5);
    EXPECT_EQ(width, c.expected) << "value " << c.value << " in " << c.width << " places";
    // Ties the two functions together: a width that fitting_width returns must never make
    // render_fixed fill the field with asterisks.
    EXPECT_EQ(render_fixed(c.value, width, 5).find('*'), std::string::npos) << c.value;
  }
  EXPECT_EQ(fitting_width(std::int64_t{4999950000}, 10), 10);
  EXPECT_EQ(fitting_width(std::int64_t{12345678901}, 10), 11);
  EXPECT_EQ(fitting_width(std::int64_t{-5}, 1), 2);
}

struct IntegerCase {
  std::int64_t value;
  int width;
  std::string expected;
};

class RenderInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(RenderInteger, GivesTheExactField) {
  const IntegerCase& c = GetParam();
  EXPECT_EQ(render_integer(c.value, c.width), c.expected)
      << "value " << c.value << ", width " << c.width;
}

// The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int
// before the minus applies. It takes 11 places, so 10 give asterisks. The sign counts as a place
// too: -1 does not fit in 1. The count 4999950000 is 100,000 x 99,999 / 2.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, RenderInteger,
    ::testing::Values(IntegerCase{3, 5, "    3"}, IntegerCase{3, 10, "         3"},
                      IntegerCase{0, 5, "    0"}, IntegerCase{0, 10, "         0"},
                      IntegerCase{-12, 5, "  -12"}, IntegerCase{-12, 10, "       -12"},
                      IntegerCase{79800, 5, "79800"}, IntegerCase{79800, 10, "     79800"},
                      IntegerCase{123456, 5, "*****"}, IntegerCase{123456, 10, "    123456"},
                      IntegerCase{-2147483647 - 1, 5, "*****"},
                      IntegerCase{-2147483647 - 1, 10, "**********"},
                      IntegerCase{-2147483647 - 1, 11, "-2147483648"},
                      IntegerCase{2147483647, 10, "2147483647"}, IntegerCase{-1, 1, "*"},
                      // Pair counts of runs above 46,341 units: up to 4,999,950,000 at 100,000.
                      IntegerCase{4999950000, 10, "4999950000"},
                      IntegerCase{4999950000, 9, "*********"},
                      IntegerCase{10000000000, 10, "**********"}));

// A 64-bit value in an integer field of a layout, as a card of a large run is written.
TEST(FixedWrite, SixtyFourBitCountsInIntegerFields) {
  static constexpr std::array elements{Element{Element::Kind::integer_field, {}, 5},
                                       Element{Element::Kind::integer_field, {}, 10}};
  const Layout layout{"(i5,i10)", elements};
  Harness h;
  // The first count is beyond 32 bits and fills its 10 places exactly, so no blank parts it from
  // the field before. The next has 11 digits: only its own field turns to asterisks, and the line
  // is still written.
  h.layer().fixed_write(layout, {std::int32_t{3}, std::int64_t{2345678901}});
  h.layer().fixed_write(layout, {std::int32_t{4}, std::int64_t{23456789012}});
  EXPECT_EQ(h.out(), "    32345678901\n    4**********\n");
}

constexpr Element literal(std::string_view text) { return {Kind::literal, text}; }
constexpr Element line_end() { return {Kind::line_separator}; }
// The number of blanks goes in the slot that holds the width for a field.
constexpr Element skip(int places) { return {Kind::blank_skip, {}, places}; }
constexpr Element integer_field(int width, int repeat = 1) {
  return {Kind::integer_field, {}, width, 0, repeat};
}
constexpr Element fixed_field(int width, int decimals, int repeat = 1) {
  return {Kind::fixed_field, {}, width, decimals, repeat};
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. Literals, skips and line ends take no value; a field takes as many as its repeat
// count.
struct LayoutCase {
  const char* name;
  std::vector<Element> elements;
  std::vector<FieldValue> values;
  std::string expected;
};

class FixedWrite : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FixedWrite, WritesTheExactLines) {
  const LayoutCase& c = GetParam();
  Harness h;
  h.layer().fixed_write(Layout{"(test)", c.elements}, c.values);
  EXPECT_EQ(h.out(), c.expected);
}

// The write ends the last line itself, so separator, text, separator gives an empty line, the text
// and another empty line. Skips are held back until something is printed: 2 and 1 put three blanks
// before b, but a skip before a line end is dropped. Blanks inside a literal are text and stay.
// With a repeat, an oversized value such as 1e9 spoils only its own field.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FixedWrite,
    ::testing::Values(
        LayoutCase{"LiteralsAndFields",
                   {literal(" Pearson  r ="), fixed_field(8, 5), literal("  df ="),
                    fixed_field(10, 5)},
                   {0.5, 23.25},
                   " Pearson  r = 0.50000  df =  23.25000\n"},
        LayoutCase{"SeparatorsMakeEmptyLines",
                   {line_end(), literal("text"), line_end()},
                   {},
                   "\ntext\n\n"},
        LayoutCase{"NoElementsIsOneEmptyLine", {}, {}, "\n"},
        LayoutCase{"SkipsBeforeALiteralOrFieldAddUp",
                   {literal("a"), skip(2), skip(1), literal("b"), skip(2), integer_field(2)},
                   {std::int32_t{7}},
                   "a   b   7\n"},
        LayoutCase{"SkipsBeforeALineEndWriteNothing",
                   {literal("a"), skip(3), line_end(), skip(2), literal("b"), skip(4)},
                   {},
                   "a\n  b\n"},
        LayoutCase{"RepeatsTakeValuesInOrder",
                   {integer_field(3, 2), skip(1), fixed_field(6, 2, 3)},
                   {std::int32_t{1}, std::int32_t{-22}, 1.0, -2.5, 1e9},
                   "  1-22   1.00 -2.50******\n"},
        LayoutCase{"TrailingBlanksOfALiteralStay",
                   {literal("x  "), line_end(), literal("  ")},
                   {},
                   "x  \n  \n"}),
    [](const ::testing::TestParamInfo<LayoutCase>& case_info) { return case_info.param.name; });

// Once the write is over no layout is current, and the latest operation was a write on
// channel 6, which is what a later fatal report tells.
TEST(FixedWriteState, LeavesNoCurrentLayoutAndAWriteOnChannelSix) {
  Harness h("7\n");
  std::int32_t answer = 0;
  // This read sets unit 5, reading and the list format, all of which the write must replace;
  // otherwise the report would still show them.
  h.layer().read(input_channel, {integer(answer)});
  const std::vector<Element> elements{literal("x"), integer_field(3)};
  h.layer().fixed_write(Layout{"(a1,i3)", elements}, {answer});
  EXPECT_THROW(h.layer().fatal("prefix", Failure::message("text")), Ended);
  EXPECT_EQ(h.err(),
            "prefix: text\n"
            "apparent state: unit 6 (unnamed)\n"
            "lately writing sequential formatted external IO\n");
  EXPECT_EQ(h.out(), "x  7\n");
}

// Too few values raise logic_error. A real value given to an integer field is not converted but
// raises bad_variant_access, so callers must pass the type that the field expects.
TEST(FixedWriteValues, AMismatchWithTheLayoutIsRefused) {
  const std::vector<Element> elements{integer_field(3)};
  const Layout layout{"(i3)", elements};
  Harness h;
  EXPECT_THROW(h.layer().fixed_write(layout, {}), std::logic_error);
  EXPECT_THROW(h.layer().fixed_write(layout, {1.0}), std::bad_variant_access);
}

}  // namespace
}  // namespace sacorr::textio
