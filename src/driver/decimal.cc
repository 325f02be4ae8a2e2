// The reading of a double of std::from_chars, and the same reading by strtod.
#include "driver/decimal.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace sacorr::driver::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_letter(char c) { return lower(c) >= 'a' && lower(c) <= 'z'; }

// Whether the text at `at` starts with `word` (lower case) in any case.
bool starts_with_word(const char* at, const char* last, std::string_view word) {
  if (last - at < static_cast<std::ptrdiff_t>(word.size())) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(at[i]) != word[i]) return false;
  }
  return true;
}

// The end of the digits from `at`.
const char* digits_end(const char* at, const char* last) {
  while (at != last && is_digit(*at)) ++at;
  return at;
}

// The end of "inf", "infinity", "nan" or "nan(letters, digits, underscores)" at `at`; `at`
// itself when none is there.
const char* special_end(const char* at, const char* last) {
  if (starts_with_word(at, last, "infinity")) return at + 8;
  if (starts_with_word(at, last, "inf")) return at + 3;
  if (!starts_with_word(at, last, "nan")) return at;
  const char* end = at + 3;
  if (end == last || *end != '(') return end;
  const char* inside = end + 1;
  while (inside != last && (is_digit(*inside) || is_letter(*inside) || *inside == '_')) ++inside;
  return inside != last && *inside == ')' ? inside + 1 : end;
}

struct Scanned {
  const char* end;
  bool nonzero_digit;
};

// The end of digits, an optional point and digits (one digit at least), and an exponent when
// one with digits follows; `at` itself when no digit is there.
Scanned decimal_end(const char* at, const char* last) {
  const char* end = digits_end(at, last);
  bool digit = end != at;
  bool nonzero = std::string_view(at, static_cast<std::size_t>(end - at)).find_first_not_of('0') !=
                 std::string_view::npos;
  if (end != last && *end == '.') {
    const char* fraction = end + 1;
    end = digits_end(fraction, last);
    digit = digit || end != fraction;
    nonzero = nonzero || std::string_view(fraction, static_cast<std::size_t>(end - fraction))
                                 .find_first_not_of('0') != std::string_view::npos;
  }
  if (!digit) return {at, false};
  if (end != last && lower(*end) == 'e') {
    const char* exponent = end + 1;
    if (exponent != last && (*exponent == '+' || *exponent == '-')) ++exponent;
    const char* exponent_digits = digits_end(exponent, last);
    if (exponent_digits != exponent) end = exponent_digits;
  }
  return {end, nonzero};
}

}  // namespace

std::from_chars_result decimal_from_chars_portably(const char* first, const char* last,
                                                   double& value) {
  const char* at = first != last && *first == '-' ? first + 1 : first;
  const char* special = special_end(at, last);
  if (special != at) {
    const bool infinite = lower(*at) == 'i';
    const double magnitude =
        infinite ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    value = at != first ? -magnitude : magnitude;
    return {special, std::errc()};
  }
  const Scanned number = decimal_end(at, last);
  if (number.end == at) return {first, std::errc::invalid_argument};
  const std::string text(first, number.end);
  const double read = std::strtod(text.c_str(), nullptr);
  if (std::isinf(read) || (read == 0.0 && number.nonzero_digit)) {
    return {number.end, std::errc::result_out_of_range};
  }
  value = read;
  return {number.end, std::errc()};
}

std::from_chars_result decimal_from_chars(const char* first, const char* last, double& value) {
#if defined(__cpp_lib_to_chars)
  return std::from_chars(first, last, value);
#else
  return decimal_from_chars_portably(first, last, value);
#endif
}

}  // namespace sacorr::driver::detail
