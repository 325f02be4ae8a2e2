// The shortest text of a double, as std::to_chars writes it, and the same text found with printf
// and strtod where the C++ library lacks to_chars for doubles.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/run.h"

namespace sacorr::run {

namespace {

// The value's significant digits and decimal exponent (value = d.ddd x 10^exponent): the fewest
// that read back as the value, and of those the nearest.
struct Digits {
  std::string digits;
  int exponent = 0;
};

std::string exponent_text(const Digits& d) {
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) out.append(".").append(d.digits, 1);
  const int magnitude = std::abs(d.exponent);
  out.append(d.exponent < 0 ? "e-" : "e+");
  if (magnitude < 10) out.push_back('0');
  return out.append(std::to_string(magnitude));
}

double read_back(const Digits& d) { return std::strtod(exponent_text(d).c_str(), nullptr); }

// The digits one unit of their last place up ("1999" -> "2000", "999" -> "100" a place higher).
Digits one_up(Digits d) {
  std::size_t at = d.digits.size();
  while (at > 0 && d.digits[at - 1] == '9') d.digits[--at] = '0';
  if (at > 0) {
    ++d.digits[at - 1];
  } else {
    d.digits.insert(0, 1, '1');
    d.digits.pop_back();
    ++d.exponent;
  }
  return d;
}

// printf's digits, rounded to nearest; when they read back below the value and do not read back
// as it, the digits one up may (just above a power of two, the doubles lie twice as far apart
// above the value as below it).
Digits shortest_digits(double magnitude) {
  std::array<char, 40> text{};
  for (int precision = 0;; ++precision) {
    std::snprintf(text.data(), text.size(), "%.*e", precision, magnitude);
    const std::string written = text.data();
    const std::size_t e = written.find('e');
    Digits nearest;
    for (std::size_t i = 0; i < e; ++i) {
      if (written[i] != '.') nearest.digits.push_back(written[i]);
    }
    nearest.exponent = std::atoi(written.c_str() + e + 1);
    const double back = read_back(nearest);
    if (back == magnitude || precision == 16) return nearest;
    if (back < magnitude) {
      Digits up = one_up(nearest);
      if (read_back(up) == magnitude) {
        while (up.digits.size() > 1 && up.digits.back() == '0') up.digits.pop_back();
        return up;
      }
    }
  }
}

// A whole number (its digits reach the units) is written exactly: of the texts of its length
// that read back, the exact one is the nearest.
std::string fixed_form(const Digits& d, double magnitude) {
  const int count = static_cast<int>(d.digits.size());
  if (d.exponent >= count - 1) {
    std::array<char, 320> text{};
    std::snprintf(text.data(), text.size(), "%.0f", magnitude);
    return text.data();
  }
  if (d.exponent >= 0) {
    const auto point = static_cast<std::size_t>(d.exponent) + 1;
    return d.digits.substr(0, point) + "." + d.digits.substr(point);
  }
  return "0." + std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
}

}  // namespace

std::string number_text_portably(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  const std::string sign = std::signbit(value) ? "-" : "";
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return sign + "inf";
  if (magnitude == 0.0) return sign + "0";
  const Digits d = shortest_digits(magnitude);
  const std::string fixed = fixed_form(d, magnitude);
  const std::string exponent = exponent_text(d);
  return sign + (exponent.size() < fixed.size() ? exponent : fixed);
}

std::string number_text(double value) {
#if defined(__cpp_lib_to_chars)
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return {text.data(), end};
#else
  return number_text_portably(value);
#endif
}

}  // namespace sacorr::run
