// Fixed-field writes of random layouts with random values: any double bit pattern (not-a-numbers
// with either sign, infinities, subnormals, the extremes) and any 32-bit integer.
//
// Properties: the write makes one line per line separator plus one, each line exactly as wide
// as the layout places it; every field is exactly its width: the value right-aligned as the
// standard conversion writes it with its own sign, or asterisks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using sacorr::fuzz::Capture;
using sacorr::fuzz::expect;
using namespace sacorr::textio;

// Turns the fuzzer's bytes into a layout with matching values, then checks the output in two
// independent ways. Each numeric field is rendered on its own and compared with text built here
// from the standard conversions; then the whole layout is written through a TextLayer into memory,
// and only its line count and line widths are checked. Values are held in layout order, one for
// each repeat of a numeric field, so every walk over them must follow that order.
constexpr int most_elements = 24;
constexpr int widest_field = 60;
constexpr int most_decimals = 30;
constexpr int most_repeats = 4;
constexpr std::size_t longest_literal = 40;

// Elements view the strings in literals, so a Case may be moved but not copied: a copy's elements
// would still point into the original's strings.
struct Case {
  std::vector<std::string> literals;  // owned here, seen by the elements once all are made
  std::vector<Element> elements;
  std::vector<FieldValue> values;
};

// Copying the bits rather than converting a number lets every pattern occur, including signed
// not-a-numbers and subnormals.
double random_double(FuzzedDataProvider& provider) {
  const auto bits = provider.ConsumeIntegral<std::uint64_t>();
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

Element random_element(FuzzedDataProvider& provider, Case& c) {
  Element element{static_cast<Element::Kind>(provider.ConsumeIntegralInRange(0, 4))};
  element.width = provider.ConsumeIntegralInRange(0, widest_field);
  element.decimals = provider.ConsumeIntegralInRange(0, most_decimals);
  // A repeat of 0 is a valid case: the field takes no value and no room on its line.
  element.repeat = provider.ConsumeIntegralInRange(0, most_repeats);
  if (element.kind == Element::Kind::literal) {
    // The program's literals hold no line end: lines are made by separators only.
    std::string literal = provider.ConsumeRandomLengthString(longest_literal);
    for (char& ch : literal) {
      if (ch == '\n') ch = ' ';
    }
    c.literals.push_back(std::move(literal));
  }
  return element;
}

Case random_case(FuzzedDataProvider& provider) {
  Case c;
  const int count = provider.ConsumeIntegralInRange(0, most_elements);
  for (int i = 0; i < count; ++i) c.elements.push_back(random_element(provider, c));
  std::size_t literal = 0;
  for (Element& element : c.elements) {
    // Texts are attached in a second pass because push_back can reallocate literals, which would
    // leave earlier views dangling. The index works because literals were stored in element order.
    if (element.kind == Element::Kind::literal) element.text = c.literals[literal++];
    for (int r = 0; r < element.repeat; ++r) {
      if (element.kind == Element::Kind::integer_field) {
        c.values.emplace_back(provider.ConsumeIntegral<std::int32_t>());
      } else if (element.kind == Element::Kind::fixed_field) {
        c.values.emplace_back(random_double(provider));
      }
    }
  }
  return c;
}

// The width of each line, from the layout alone: a skip counts only when something follows it
// on its line.
std::vector<std::size_t> line_widths(const std::vector<Element>& elements) {
  // Starts with one open line, so n separators give n + 1 widths, even for an empty layout.
  std::vector<std::size_t> widths{0};
  std::size_t pending = 0;
  for (const Element& element : elements) {
    std::size_t placed = 0;
    switch (element.kind) {
      case Element::Kind::literal:
        placed = element.text.size();
        break;
      case Element::Kind::line_separator:
        widths.push_back(0);
        // Blanks still pending at the end of a line are dropped. A skip of 3, two integers of
        // width 5 and a skip of 4 make a line of 3 + 10 = 13.
        pending = 0;
        continue;
      case Element::Kind::blank_skip:
        pending += static_cast<std::size_t>(element.width);
        continue;
      case Element::Kind::integer_field:
      case Element::Kind::fixed_field:
        // Leaves pending untouched, so an earlier skip still counts if something later on the line
        // is placed. An empty literal does not take this path: it adds no width itself but makes
        // the skip count.
        if (element.repeat == 0) continue;
        placed = static_cast<std::size_t>(element.width * element.repeat);
        break;
    }
    widths.back() += pending + placed;
    pending = 0;
  }
  return widths;
}

std::string printed(const char* format, int decimals, double value) {
  // Large enough for the longest text: a sign, 309 digits, the point and 30 decimals come to 341
  // characters.
  char text[512];
  std::snprintf(text, sizeof text, format, decimals, value);
  return text;
}

// The value as the standard conversion writes it with its own sign, less a minus sign when the
// value rounds to zero.
std::string converted(double value, int decimals) {
  // The # flag keeps the point when there are no decimals, so 3 gives "3.".
  std::string text = printed("%#.*f", decimals, value);
  // True when the text holds nothing but signs, zeros and the point: -0.001 with 2 decimals gives
  // "-0.00", which becomes "0.00".
  const bool zero = text.find_first_not_of("-0.") == std::string::npos;
  if (std::isfinite(value) && text.front() == '-' && zero) text.erase(0, 1);
  return text;
}

std::string without_leading_zero(std::string text) {
  // Steps over a minus sign, so "-0.5" becomes "-.5" while "10.5" stays as it is.
  const std::size_t zero = text.front() == '-' ? 1 : 0;
  if (text.compare(zero, 2, "0.") == 0) text.erase(zero, 1);
  return text;
}

std::string right_aligned(const std::string& text, std::size_t width) {
  // The text must not be longer than width, or the unsigned subtraction would wrap; check_fixed
  // compares the sizes before each call.
  return std::string(width - text.size(), ' ') + text;
}

void check_fixed(const std::string& field, double value, int width, int decimals) {
  const auto places = static_cast<std::size_t>(width);
  const std::string full = converted(value, decimals);
  const std::string shorter = std::isfinite(value) ? without_leading_zero(full) : full;
  std::string expected(places, '*');
  // The full form is preferred. With 2 decimals, 0.25 is "0.25" at width 4, ".25" at width 3 and
  // "**" at width 2; at width 0 the expected field is empty.
  if (full.size() <= places) {
    expected = right_aligned(full, places);
  } else if (shorter.size() <= places) {
    expected = right_aligned(shorter, places);
  }
  expect(field == expected,
         "a fixed-point field is the value right-aligned, without its 0 only when that makes it "
         "fit, or asterisks",
         field + " | " + expected);
}

void check_integer(const std::string& field, std::int32_t value, int width) {
  const std::string digits = std::to_string(value);
  const std::size_t places = static_cast<std::size_t>(width);
  // The minus sign counts towards the width: -12 fits in 3 places and becomes "**" in 2.
  const std::string expected = digits.size() > places
                                   ? std::string(places, '*')
                                   : std::string(places - digits.size(), ' ') + digits;
  expect(field == expected, "an integer field is right-aligned or asterisks", field);
}

void check_fields(const Case& c) {
  // Advances only on numeric fields, as random_case did when it drew the values; out of step,
  // std::get would throw on the wrong type.
  std::size_t next = 0;
  for (const Element& element : c.elements) {
    for (int r = 0; r < element.repeat; ++r) {
      if (element.kind == Element::Kind::integer_field) {
        const auto value = std::get<std::int32_t>(c.values[next++]);
        check_integer(render_integer(value, element.width), value, element.width);
      } else if (element.kind == Element::Kind::fixed_field) {
        const double value = std::get<double>(c.values[next++]);
        check_fixed(render_fixed(value, element.width, element.decimals), value, element.width,
                    element.decimals);
      }
    }
  }
}

void check_lines(std::string_view written, const std::vector<Element>& elements) {
  const std::vector<std::size_t> widths = line_widths(elements);
  // Checked first so that every find in the loop has a line end to reach; an empty write fails
  // here too.
  expect(written.ends_with('\n'), "a fixed-field write ends with its line finished");
  std::size_t line = 0;
  while (!written.empty()) {
    const std::size_t end = written.find('\n');
    // Must precede the next check, which indexes widths with line.
    expect(line < widths.size(), "one line per separator, and one more", written);
    expect(end == widths[line], "each line is as wide as the layout places it", written);
    written.remove_prefix(end + 1);
    ++line;
  }
  // Catches a write with too few lines, which the loop alone would let through.
  expect(line == widths.size(), "one line per separator, and one more");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const Case c = random_case(provider);
  check_fields(c);
  std::FILE* in = sacorr::fuzz::reading({});
  Capture out;
  Capture err;
  TextLayer layer(in, out.stream(), err.stream(), sacorr::fuzz::throwing_ends());
  // A fatal end throws here and nothing catches it, so it stops the fuzzer as a failure: every
  // generated layout is expected to be written.
  layer.fixed_write({"(fuzz layout)", c.elements}, c.values);
  check_lines(out.text(), c.elements);
  expect(err.text().empty(), "a fixed-field write writes nothing on the error stream");
  std::fclose(in);
  return 0;
}
