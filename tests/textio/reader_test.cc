/*
 * Feeds short inputs to the text layer's list-directed read and checks what lands in the
 * variables, for reals, integers, texts and mixtures of them. Each test puts its input in a
 * Harness, builds read items that point at variables filled beforehand, and reads them in one
 * call, so a null value shows as a variable that kept its filling. The tables of cases drive the
 * parameterized tests, where the length of the expected list also sets how many values are asked
 * for. Failing input is checked through the exception that the harness's ends throw and the first
 * line left on the error stream.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "layer_harness.h"

namespace sacorr::textio {
namespace {

using testing::Ended;
using testing::Harness;

// Variables start with this value, so that a value left unchanged shows.
constexpr double untouched_real = -7.0;
// None of the inputs below contains -7, so finding it afterwards means that nothing was stored. A
// new case must keep to that, or a missed write would pass.
constexpr std::int32_t untouched_integer = -7;

// The size of expected is part of the case: "1 2 3" with {1} asks for one value and leaves the
// rest of the line, while "/" with four entries asks for four and gets none.
struct RealCase {
  const char* input;
  std::vector<double> expected;  // one item per value
};

class RealRead : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealRead, GivesValues) {
  const RealCase& c = GetParam();
  Harness h(c.input);
  // Must have its final size before the items are built, since they refer to its elements and a
  // later reallocation would leave them dangling.
  std::vector<double> values(c.expected.size(), untouched_real);
  std::vector<ReadItem> items;
  for (double& value : values) items.push_back(real(value));
  h.layer().read(input_channel, items);
  // Compares exactly, without a tolerance, so a decimal such as 0.1 must round to the same double
  // as the compiler's literal. The sign of a zero doesn't show here, because -0.0 == 0.0.
  EXPECT_EQ(values, c.expected) << "input: " << c.input;
}

// Stands for a null value in the tables: "1,,3,4" gives {1, u, 3, 4}, the second variable keeping
// what it had.
constexpr double u = untouched_real;

// A slash ends the read and leaves the remaining items as they were. A count with no value after
// it gives that many nulls, so "3*, 9" fills three items with nulls and the fourth with 9. A sign
// after the digits begins an exponent without a letter: "15-1" is 15e-1, or 1.5. Repeats beyond
// the items asked for are dropped, as in "5*1" read into two.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealRead,
    ::testing::Values(
        RealCase{"7\n", {7}}, RealCase{"   7   \n", {7}}, RealCase{"\n\t\n  7\n", {7}},
        RealCase{"1 2 3\n", {1}}, RealCase{"1\n2\n", {1, 2}}, RealCase{"1,2\n", {1, 2}},
        RealCase{"1 , 2\n", {1, 2}}, RealCase{",\n", {u}}, RealCase{"/\n", {u, u, u, u}},
        RealCase{"1 2/ 3 4\n", {1, 2, u, u}}, RealCase{"1,,3,4\n", {1, u, 3, 4}},
        RealCase{"1, ,3 4\n", {1, u, 3, 4}},
        // Repeats: the comma after a repeated value comes after all its repeats.
        RealCase{"3*2.5 9\n", {2.5, 2.5, 2.5, 9}}, RealCase{"3*2.5\n9\n", {2.5, 2.5, 2.5, 9}},
        RealCase{"4*0\n", {0, 0, 0, 0}}, RealCase{"3*, 9\n", {u, u, u, 9}},
        RealCase{"3*,9\n", {u, u, u, 9}}, RealCase{"3* 9\n", {u, u, u, 9}},
        RealCase{"2*1,,5\n", {1, 1, u, 5}}, RealCase{"+3*5 1\n", {5, 5, 5, 1}},
        RealCase{"5*1\n", {1, 1}}, RealCase{"2*- 5\n", {u, u, 5}}, RealCase{"2*3*4\n", {3, 3}},
        // Numbers.
        RealCase{".5\n", {0.5}}, RealCase{"5.\n", {5}}, RealCase{"-2.25\n", {-2.25}},
        RealCase{"+0.125\n", {0.125}}, RealCase{"1e-3\n", {1e-3}}, RealCase{"1D-3\n", {1e-3}},
        RealCase{"1.5E+03\n", {1500}}, RealCase{"1.5+3\n", {1500}}, RealCase{"1.5d+3\n", {1500}},
        RealCase{"1.5e3\n", {1500}}, RealCase{"15-1\n", {1.5}}, RealCase{"0.1\n", {0.1}},
        RealCase{"000123.4500\n", {123.45}}, RealCase{"12abc\n", {12}},
        RealCase{"1e-99999999\n", {0}}, RealCase{"+,\n", {u}}, RealCase{"-/\n", {u}},
        // Past 40 significant digits, digits before the point still count tenfold ...
        RealCase{"100000000000000000000000000000000000000000000\n", {1e44}},
        // ... and digits after it are dropped: the 41st digit would round this up to 2^53 + 2.
        RealCase{"9007199254740993.0000000000000000000000001\n", {9007199254740992.0}},
        // The end of input ends the last value normally.
        RealCase{"4.5", {4.5}}, RealCase{"1 2", {1, 2}}));

// Eight nines is the largest exponent accepted. One more, 1e100000000, is an error of the exponent
// field among the failure cases below, not an infinity.
TEST(RealRead, ExponentAtItsLimitOverflowsToInfinity) {
  Harness h("1e99999999\n");
  double value = 0;
  h.layer().read(input_channel, {real(value)});
  EXPECT_EQ(value, std::numeric_limits<double>::infinity());
}

TEST(RealRead, NegativeZeroKeepsItsSign) {
  Harness h("-0.0\n");
  // Starts at 1 so that a read that stores nothing fails the comparison with 0.0, which either
  // sign of zero would pass; signbit then tells the two apart.
  double value = 1;
  h.layer().read(input_channel, {real(value)});
  EXPECT_EQ(value, 0.0);
  EXPECT_TRUE(std::signbit(value));
}

struct IntegerCase {
  const char* input;
  std::vector<std::int32_t> expected;
};

class IntegerRead : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerRead, GivesValues) {
  const IntegerCase& c = GetParam();
  Harness h(c.input);
  std::vector<std::int32_t> values(c.expected.size(), untouched_integer);
  // One item covers the whole array, so nulls, repeats and line ends are met inside an item and
  // not between items as in the reads of reals.
  h.layer().read(input_channel, {integers(values.data(), values.size())});
  EXPECT_EQ(values, c.expected) << "input: " << c.input;
}

// A table that keeps its values in a form of its own gets each value with its index, and nothing
// for a null value.
TEST_P(IntegerRead, GivesTheSameValuesToAStoreFunction) {
  const IntegerCase& c = GetParam();
  Harness h(c.input);
  // Elements are 64 bits wide, so values written straight into the table as 32-bit integers would
  // not match; only going through the store function gives the right result.
  std::vector<std::int64_t> values(c.expected.size(), untouched_integer);
  // Captures nothing, so the table can reach it only through the untyped pointer given to
  // integers(). The cast must name exactly the type of the object whose address is passed there.
  const auto store = [](void* table, std::size_t index, std::int32_t value) {
    static_cast<std::vector<std::int64_t>*>(table)->at(index) = value;
  };
  h.layer().read(input_channel, {integers(&values, values.size(), store)});
  EXPECT_EQ(values, std::vector<std::int64_t>(c.expected.begin(), c.expected.end()))
      << "input: " << c.input;
}

// A store function that takes the written value gets each value's sign and digits as the input
// writes them, beside the value it reads as: so a value outside the 32-bit range can be named.
TEST(IntegerRead, GivesEachValueAsWritten) {
  struct Written {
    std::vector<std::int32_t> values;
    std::vector<std::string> texts;
  };
  // Gives seven values: 2147483648, +0042, a null between the two commas, -99999999999,
  // -2147483649 twice from its repeat, and the 12 of 12abc. Index 2 is never stored, so its text
  // stays empty, yet it still counts and the next value gets index 3.
  Harness h("2147483648 +0042,, -99999999999\n2*-2147483649 12abc\n");
  Written read{std::vector<std::int32_t>(7, untouched_integer), std::vector<std::string>(7)};
  const auto store = [](void* table, std::size_t index, std::int32_t value,
                        std::string_view written) {
    auto& w = *static_cast<Written*>(table);
    w.values.at(index) = value;
    // Copies the characters into a string of its own, so the check after the read doesn't depend
    // on how long the view stays valid.
    w.texts.at(index) = written;
  };
  h.layer().read(input_channel, {integers(&read, 7, store)});
  constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(read.values,
            (std::vector<std::int32_t>{least, 42, untouched_integer, least, least, least, 12}));
  EXPECT_EQ(read.texts, (std::vector<std::string>{"2147483648", "+0042", "", "-99999999999",
                                                  "-2147483649", "-2147483649", "12"}));
}

constexpr std::int32_t ui = untouched_integer;
constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();

// A value outside 32 bits on either side reads as the lowest integer and doesn't fail: 2147483648
// and -2147483649 both give -2147483648. The result alone can't be told from a written
// -2147483648, which is why a store function can ask for the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerRead,
    ::testing::Values(IntegerCase{"7\n", {7}}, IntegerCase{"-17\n", {-17}},
                      IntegerCase{"12abc\n", {12}}, IntegerCase{"2147483647\n", {2147483647}},
                      IntegerCase{"-2147483648\n", {lowest}},
                      IntegerCase{"2147483648\n", {lowest}},
                      IntegerCase{"-2147483649\n", {lowest}},
                      IntegerCase{"99999999999\n", {lowest}},
                      IntegerCase{"1 2 3\n4 5\n", {1, 2, 3, 4}},
                      IntegerCase{"3*4 5\n", {4, 4, 4, 5}}, IntegerCase{"0 , 3\n", {0, 3}},
                      IntegerCase{", 3\n", {ui, 3}}, IntegerCase{"2*\n8\n", {ui, ui, 8}}));

TEST(IntegerRead, ManyValuesOverManyLinesInOneRead) {
  constexpr std::size_t count = 79800;
  std::string input;
  for (std::size_t i = 0; i < count; ++i) {
    // Twenty values to a line against a cycle of 18 makes successive lines start with different
    // values (0, 2, 4, ...). A value lost or doubled at a line end shifts all that follow and
    // shows at once.
    input += std::to_string(i % 18) + (i % 20 == 19 ? "\n" : " ");
  }
  Harness h(input);
  std::vector<std::int32_t> values(count, untouched_integer);
  h.layer().read(input_channel, {integers(values.data(), values.size())});
  for (std::size_t i = 0; i < count; ++i) {
    // Stops at the first wrong value, since one shift would otherwise report almost every later
    // value too.
    ASSERT_EQ(values[i], static_cast<std::int32_t>(i % 18)) << "value " << i;
  }
}

constexpr std::size_t text_length = 12;

struct TextCase {
  const char* input;
  std::vector<std::string> expected;  // each padded to text_length
};

// Expected texts are written short in the table and filled with blanks here, as the read fills the
// variable. A text already twelve long, such as the unchanged one, passes through as it is.
std::string padded(std::string text) {
  text.resize(text_length, ' ');
  return text;
}

class TextRead : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextRead, GivesTexts) {
  const TextCase& c = GetParam();
  Harness h(c.input);
  // Filled with X and not with blanks, so that an empty text, '' giving twelve blanks, differs
  // from a null, which leaves twelve X.
  std::vector<std::string> texts(c.expected.size(), std::string(text_length, 'X'));
  std::vector<ReadItem> items;
  for (std::string& t : texts) items.push_back(text(t.data(), t.size()));
  h.layer().read(input_channel, items);
  std::vector<std::string> expected;
  for (const std::string& e : c.expected) expected.push_back(padded(e));
  EXPECT_EQ(texts, expected) << "input: " << c.input;
}

const std::string unchanged(text_length, 'X');

// Inside quotes a line end is dropped, but a backslash just before it keeps the line end and goes
// itself; elsewhere a backslash is an ordinary character. Without quotes a slash ends the text, so
// C:/data/x.txt gives only "C:". Leading digits are a count only when a star follows them directly
// and they aren't zero: "2004" and "0*ab" are texts, and "2*3*x" repeats the text "3*x".
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRead,
    ::testing::Values(
        TextCase{"mydata.txt\n", {"mydata.txt"}}, TextCase{"  'my data.txt'\n", {"my data.txt"}},
        TextCase{"my data.txt\n", {"my"}}, TextCase{"'it''s'\n", {"it's"}},
        TextCase{"\"say \"\"hi\"\"\"\n", {"say \"hi\""}}, TextCase{"'a\"b'\n", {"a\"b"}},
        TextCase{"'two\nlines'\n", {"twolines"}}, TextCase{"'two\r\nlines'\n", {"twolines"}},
        TextCase{"'back\\\nslash'\n", {"back\nslash"}}, TextCase{"'no\\slash'\n", {"no\\slash"}},
        TextCase{"'abc'def\n", {"abc"}}, TextCase{"2004\n", {"2004"}},
        TextCase{"2004,x\n", {"2004", "x"}}, TextCase{"0*ab\n", {"0*ab"}},
        TextCase{"12'ab'\n", {"12'ab'"}}, TextCase{"1a*b\n", {"1a*b"}},
        TextCase{"C:/data/x.txt\n", {"C:"}}, TextCase{"a,b\n", {"a", "b"}},
        TextCase{"a\tb\n", {"a", "b"}}, TextCase{"2*ab cd\n", {"ab", "ab", "cd"}},
        TextCase{"2*'q r' s\n", {"q r", "q r", "s"}}, TextCase{"2*3*x\n", {"3*x", "3*x"}},
        TextCase{"2* cd\n", {unchanged, unchanged, "cd"}},
        TextCase{"2*,cd\n", {unchanged, unchanged, "cd"}}, TextCase{",\n", {unchanged}}, TextCase{"2*", {unchanged, unchanged}},
        TextCase{"''\n", {""}}, TextCase{"abcdefghijklmnop\n", {"abcdefghijkl"}},
        TextCase{"abc\r\n", {"abc"}}, TextCase{"a\rb\n", {"a\rb"}}, TextCase{"last", {"last"}}));

TEST(TextRead, LongNameIsCutToTheVariable) {
  const std::string name(100, 'n');
  Harness h(name + "\n");
  std::array<char, 79> fname{};
  h.layer().read(input_channel, {text(fname.data(), fname.size())});
  // The array has no terminating null once all 79 places are filled, so its length must be given.
  EXPECT_EQ(std::string(fname.data(), fname.size()), name.substr(0, 79));
}

TEST(MixedRead, ItemsOfEveryKindInOneRead) {
  Harness h("5 2.5 'a b' 6\n");
  std::int32_t count = 0;
  double value = 0;
  std::array<char, 4> name{};
  std::int32_t last = 0;
  // The integer after the quoted text checks that the read took the closing quote and went on from
  // there.
  h.layer().read(input_channel, {integer(count), real(value), text(name.data(), name.size()),
                                 integer(last)});
  EXPECT_EQ(count, 5);
  EXPECT_EQ(value, 2.5);
  EXPECT_EQ(std::string(name.data(), name.size()), "a b ");
  EXPECT_EQ(last, 6);
}

// A repeated number cannot be a text: the text item keeps its content.
TEST(MixedRead, RepeatedNumberLeavesTextItemUnchanged) {
  Harness h("2*5\n");
  std::int32_t count = 0;
  std::array<char, 2> name = {'x', 'y'};
  // The read returns normally here: the mismatch is no error, and the text is neither overwritten
  // nor padded with blanks.
  h.layer().read(input_channel, {integer(count), text(name.data(), name.size())});
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::string(name.data(), name.size()), "xy");
}

TEST(ReadLines, EachReadDiscardsTheRestOfItsLastLine) {
  Harness h("1 2 3\n\n4 5\n6\n");
  std::int32_t first = 0;
  std::int32_t second = 0;
  std::int32_t third = 0;
  // Takes 1 and drops "2 3" with its line. The second read then skips the empty line, takes 4 and
  // drops 5, which leaves 6 for the third.
  h.layer().read(input_channel, {integer(first)});
  h.layer().read(input_channel, {integer(second)});
  h.layer().read(input_channel, {integer(third)});
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 4);
  EXPECT_EQ(third, 6);
}

TEST(ReadLines, AValueLeftOverFailsTheNextItem) {
  Harness h("12abc\n");
  std::int32_t first = 0;
  std::int32_t second = 0;
  // The same input is fine for a single item, which takes 12 and drops the rest of the line. Only
  // a second item in the same read meets "abc".
  EXPECT_THROW(h.layer().read(input_channel, {integer(first), integer(second)}), Ended);
  EXPECT_EQ(h.first_err_line(), "invalid number: incomprehensible list input");
}

enum class Kind { integer, real, text };

struct FailureCase {
  const char* input;
  Kind kind;
  // The number of items asked for, which can exceed what the input holds: "1 2" with 3 fails on
  // the third.
  int values;
  const char* first_line;
};

class ReadFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadFailure, EndsTheRunWithItsReport) {
  const FailureCase& c = GetParam();
  Harness h(c.input);
  std::vector<std::int32_t> whole(static_cast<std::size_t>(c.values));
  std::vector<double> reals(static_cast<std::size_t>(c.values));
  std::array<char, 8> name{};
  std::vector<ReadItem> items;
  for (int i = 0; i < c.values; ++i) {
    const auto at = static_cast<std::size_t>(i);
    switch (c.kind) {
      case Kind::integer: items.push_back(integer(whole[at])); break;
      case Kind::real: items.push_back(real(reals[at])); break;
      // Every text item shares one buffer, as only the failure matters here and the contents
      // aren't looked at.
      case Kind::text: items.push_back(text(name.data(), name.size())); break;
    }
  }
  // Catches by hand and not with EXPECT_THROW, to check that the run ended as an abort and not as
  // an ordinary exit.
  try {
    h.layer().read(input_channel, items);
    ADD_FAILURE() << "read of " << c.input << " did not fail";
  } catch (const Ended& ended) {
    EXPECT_EQ(ended.kind, Ended::Kind::abort);
  }
  EXPECT_EQ(h.first_err_line(), c.first_line) << "input: " << c.input;
}

// Several cases differ little from accepted ones. "+ 5" fails, though a sign directly before a
// comma or slash is a null. "12+3" fails only as an integer, since a real takes "+3" as its
// exponent. Blank lines are skipped in search of a value, and an open quote runs on over line
// ends, so both fail only at the end of the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFailure,
    ::testing::Values(
        FailureCase{"abc\n", Kind::real, 1, "invalid number: incomprehensible list input"},
        FailureCase{"+ 5\n", Kind::real, 1, "invalid number: incomprehensible list input"},
        FailureCase{".\n", Kind::real, 1, "invalid number: incomprehensible list input"},
        FailureCase{"0*5\n", Kind::real, 1, "bad repetition count: incomprehensible list input"},
        FailureCase{"-3*5\n", Kind::real, 1, "bad repetition count: incomprehensible list input"},
        FailureCase{"*5\n", Kind::real, 1, "bad repetition count: incomprehensible list input"},
        FailureCase{"10000000000000000000000000000000000000000*5\n", Kind::integer, 1,
                    "bad repetition count: incomprehensible list input"},
        FailureCase{"1.5E\n", Kind::real, 1, "exponent field: incomprehensible list input"},
        FailureCase{"1.5E+\n", Kind::real, 1, "exponent field: incomprehensible list input"},
        FailureCase{"1.5+ 3\n", Kind::real, 1, "exponent field: incomprehensible list input"},
        FailureCase{"1e100000000\n", Kind::real, 1, "exponent field: incomprehensible list input"},
        FailureCase{"1.5\n", Kind::integer, 1, "invalid integer: read unexpected character"},
        FailureCase{"1e3\n", Kind::integer, 1, "invalid integer: read unexpected character"},
        FailureCase{"12+3\n", Kind::integer, 1, "invalid integer: read unexpected character"},
        FailureCase{"2*1.5\n", Kind::integer, 1, "invalid integer: read unexpected character"},
        FailureCase{"", Kind::integer, 1, "list in: end of file"},
        FailureCase{"\n \n\t\n", Kind::real, 1, "list in: end of file"},
        FailureCase{"1 2\n", Kind::real, 3, "list in: end of file"},
        FailureCase{"'open\nquote\n", Kind::text, 1, "list in: end of file"}));

}  // namespace
}  // namespace sacorr::textio
