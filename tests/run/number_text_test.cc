// The portable text of a double, which the WebAssembly build's messages and JSON use, held to
// std::to_chars's text, character for character: values of every magnitude, the powers of two
// (whose lower neighbour is nearer than the upper), whole numbers past 2^53 (written exactly),
// subnormals, signs, and random bit patterns.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "run/run.h"

namespace sacorr::run {
namespace {

std::string to_chars_text(double value) {
  std::array<char, 64> text{};
  return {text.data(), std::to_chars(text.data(), text.data() + text.size(), value).ptr};
}

double from_bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The values that differ, the first few of them, with both texts.
std::string differences(const std::vector<double>& values) {
  std::string out;
  int shown = 0;
  for (double value : values) {
    const std::string expected = to_chars_text(value);
    const std::string portable = number_text_portably(value);
    if (portable != expected && shown++ < 5) {
      out += "to_chars '" + expected + "', portably '" + portable + "'\n";
    }
  }
  return out;
}

TEST(NumberText, PortableTextIsToCharsTextForChosenValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values{
      0.0, -0.0, 1.0, -1.0, 0.1, 0.3, 2.0 / 3.0, 1e-7, 1.5e-7, 123456.0, 1234567.0, 1e15, 1e16,
      1e21, 1e22, 1e23, 123456789012345680.0, 9007199254740993.0, 0x1p60, 0x1p63 + 0x1p11,
      1.7976931348623157e308, 2.2250738585072014e-308, 4.9406564584124654e-324, 1e-310,
      0.00001, 0.0001, 0.001, 100.0, 1000.0, 10000.0, 1e5, 1e6, 0.5, 28.957466, -4.2e-5, inf,
      -inf, 3.141592653589793, 199.0778742102, 5e-324, 1e-5, 12345678901234567890.0};
  EXPECT_EQ(differences(values), "");
}

TEST(NumberText, PortableTextIsToCharsTextForEveryPowerOfTwoAndItsNeighbours) {
  std::vector<double> values;
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    const double power = std::ldexp(1.0, exponent);
    for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, 2 * power),
                         3 * power}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  EXPECT_EQ(differences(values), "");
}

TEST(NumberText, PortableTextIsToCharsTextForRandomValues) {
  std::mt19937_64 random(20270104);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) {
    values.push_back(from_bits(random()));
    // Numbers of a few decimals, such as data and limits have, and whole numbers.
    values.push_back(std::round(unit(random) * 1e6) / 1e3);
    values.push_back(std::round(unit(random) * 1e18));
  }
  std::erase_if(values, [](double v) { return std::isnan(v); });
  EXPECT_EQ(differences(values), "");
}

}  // namespace
}  // namespace sacorr::run
