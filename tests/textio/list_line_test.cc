#include <gtest/gtest.h>

#include <string>

#include "layer_harness.h"

namespace sacorr::textio {
namespace {

using testing::Harness;

TEST(ListLine, EmptyListIsAnEmptyLine) {
  Harness h;
  h.layer().list_line({});
  EXPECT_EQ(h.out(), "\n");
}

TEST(ListLine, TextsFollowOneBlankAndEachOther) {
  Harness h;
  h.layer().list_line({"Data file? ", "", "(0) No   (1) Yes"});
  EXPECT_EQ(h.out(), " Data file? (0) No   (1) Yes\n");
}

TEST(ListLine, IntegersHaveOneBlankBeforeThem) {
  Harness h;
  h.layer().list_line({"n >", 400});
  h.layer().list_line({-12, 0, std::int32_t{-2147483647 - 1}});
  EXPECT_EQ(h.out(), " n > 400\n -12 0 -2147483648\n");
}

// The 79-character name buffer never fits after a label: the echo is always two lines.
TEST(ListLine, NameEchoTakesTwoLinesOfTwelveAndEighty) {
  Harness h;
  std::string fname = "mydata.txt";
  fname.resize(79, ' ');
  h.layer().list_line({"Data file: ", std::string_view(fname)});
  EXPECT_EQ(h.out(), " Data file: \n " + fname + "\n");
}

struct BreakCase {
  std::size_t first_length;
  std::size_t second_length;
  bool breaks;
};

class TextBreak : public ::testing::TestWithParam<BreakCase> {};

// With one blank and the first text, the position is 1 + first_length; the second text breaks
// the line when it would reach column 80.
TEST_P(TextBreak, ItemReachingColumnEightyStartsALine) {
  const BreakCase& c = GetParam();
  const std::string first(c.first_length, 'a');
  const std::string second(c.second_length, 'b');
  Harness h;
  h.layer().list_line({std::string_view(first), std::string_view(second)});
  EXPECT_EQ(h.out(), c.breaks ? " " + first + "\n " + second + "\n" : " " + first + second + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, TextBreak,
                         ::testing::Values(BreakCase{10, 68, false}, BreakCase{10, 69, true},
                                           BreakCase{0, 79, true}, BreakCase{78, 1, true},
                                           BreakCase{77, 1, false}));

TEST(ListLine, TextBeginningALineIsWrittenWhole) {
  const std::string long_text(100, 'x');
  Harness h;
  h.layer().list_line({std::string_view(long_text), "y"});
  EXPECT_EQ(h.out(), " " + long_text + "\n y\n");
}

// The break counts the digits only, not the blank nor the sign.
TEST(ListLine, IntegerBreaksOnItsDigits) {
  Harness h;
  const std::string text(75, 'a');
  h.layer().list_line({std::string_view(text), -123});
  h.layer().list_line({std::string_view(text), -1234});
  EXPECT_EQ(h.out(), " " + text + " -123\n " + text + "\n -1234\n");
}

}  // namespace
}  // namespace sacorr::textio
