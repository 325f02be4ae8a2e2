// The portable reading of a double, which the WebAssembly build's readers use, held to
// std::from_chars's: where it stops, its error, and the value's bits, for the forms that a data
// file or an option may hold and those it must not take for numbers.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/decimal.h"

namespace sacorr::driver::detail {
namespace {

struct Read {
  std::ptrdiff_t used;
  std::errc error;
  double value;
};

template <class Reader>
Read read_with(Reader reader, const std::string& text) {
  double value = 42.0;
  const auto [end, error] = reader(text.data(), text.data() + text.size(), value);
  return {end - text.data(), error, value};
}

Read library_read(const std::string& text) {
  return read_with([](const char* f, const char* l, double& v) { return std::from_chars(f, l, v); },
                   text);
}

bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The texts read otherwise than the library reads them, the first few, with both readings.
std::string differences(const std::vector<std::string>& texts) {
  std::string out;
  int shown = 0;
  for (const std::string& text : texts) {
    const Read library = library_read(text);
    const Read portable = read_with(decimal_from_chars_portably, text);
    if (library.used == portable.used && library.error == portable.error &&
        same_value(library.value, portable.value)) {
      continue;
    }
    if (shown++ < 5) {
      char line[200];
      std::snprintf(line, sizeof line, "'%s': library %td %d %.17g, portably %td %d %.17g\n",
                    text.c_str(), library.used, static_cast<int>(library.error), library.value,
                    portable.used, static_cast<int>(portable.error), portable.value);
      out += line;
    }
  }
  return out;
}

TEST(DecimalFromChars, PortableReadingIsTheLibrarysForEveryForm) {
  const std::vector<std::string> texts{
      "0", "-0", "1", "-1", "0.5", ".5", "-.5", "5.", ".", "-", "", "+1", " 1", "1 ", "1e3",
      "1E-3", "1e", "1e+", "1e-x", "-.5e", "00012.5000", "1.5x", "1,5", "0x10", "0X1p3",
      "inf", "-INF", "Infinity", "infinit", "infx", "nan", "-NaN", "nan(abc_12)", "nan(",
      "nan(a b)", "nanx", "NA", "in", "1e400", "-1e400", "1e-400", "0e999999", "0.000e-9999",
      "4e-320", "1e-310", "2.4703282292062328e-324", "2.4703282292062327e-324",
      "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
      "9007199254740993", "9007199254740993.0000000000000000000001",
      "0.1000000000000000055511151231257827021181583404541015625", "123456789012345678901234567890",
      "1e-5", "..5", "1..5", "1e5e5", "--1", "-+1", "e5"};
  EXPECT_EQ(differences(texts), "");
}

TEST(DecimalFromChars, PortableReadingIsTheLibrarysForRandomNumbers) {
  std::mt19937_64 random(20270104);
  std::vector<std::string> texts;
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isnan(value)) continue;
    char text[64];
    // The shortest digits, and some more or fewer than the value needs, so that rounding decides.
    std::snprintf(text, sizeof text, "%.17g", value);
    texts.emplace_back(text);
    std::snprintf(text, sizeof text, "%.*e", static_cast<int>(random() % 25), value);
    texts.emplace_back(text);
    std::snprintf(text, sizeof text, "%.6f", std::ldexp(value, -static_cast<int>(random() % 900)));
    texts.emplace_back(text);
  }
  EXPECT_EQ(differences(texts), "");
}

}  // namespace
}  // namespace sacorr::driver::detail
