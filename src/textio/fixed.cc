// Fixed-field lines: the renderings of integer and fixed-point fields, and the walk of a layout
// that writes them between its literals, blank skips and line separators.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

std::string asterisks(int width) { return std::string(static_cast<std::size_t>(width), '*'); }

// `text`, already known to fit, right-aligned in `width` places.
std::string right_aligned(std::string_view text, int width) {
  std::string field(static_cast<std::size_t>(width) - text.size(), ' ');
  field.append(text);
  return field;
}

// The "%#.*f" conversion of a value that is not below zero (a not-a-number may carry its own
// sign): rounded to the nearest at `decimals` places, an exact tie to the even digit, and sized
// to the conversion itself, as a value near the largest double takes over 300 places.
std::string fixed_conversion(double magnitude, int decimals) {
  const int length = std::snprintf(nullptr, 0, "%#.*f", decimals, magnitude);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%#.*f", decimals, magnitude);
  return text;
}

// Nothing but zeros and the decimal point. The letters of "inf" are not zeros, so minus
// infinity keeps its sign.
bool rounds_to_zero(std::string_view conversion) {
  return conversion.find_first_not_of("0.") == std::string_view::npos;
}

}  // namespace

std::string render_integer(std::int64_t value, int width) {
  const std::string text = std::to_string(value);
  if (text.size() > static_cast<std::size_t>(width)) return asterisks(width);
  return right_aligned(text, width);
}

namespace {

// The sign and the digits of a fixed-point value. The sign is decided before the conversion and
// written by hand: a not-a-number is not below zero, a zero of either sign is plus zero, and a
// negative value that rounds to zero at this many decimals loses its sign.
struct FixedText {
  bool negative;
  std::string conversion;
  std::size_t length() const { return conversion.size() + (negative ? 1 : 0); }
  // The 0 before the decimal point goes only when that alone makes the value fit.
  bool fits(std::size_t places) const {
    return length() <= places || (conversion.front() == '0' && length() - 1 == places);
  }
};

FixedText fixed_text(double value, int decimals) {
  bool negative = value < 0.0;
  double magnitude = value;
  if (negative) {
    magnitude = -value;
  } else if (value == 0.0) {
    magnitude = 0.0;
  }
  std::string conversion = fixed_conversion(magnitude, decimals);
  if (negative && rounds_to_zero(conversion)) negative = false;
  return {negative, std::move(conversion)};
}

}  // namespace

std::string render_fixed(double value, int width, int decimals) {
  FixedText text = fixed_text(value, decimals);
  const std::size_t places = static_cast<std::size_t>(width);
  if (!text.fits(places)) return asterisks(width);
  if (text.length() > places) text.conversion.erase(0, 1);
  if (text.negative) text.conversion.insert(0, 1, '-');
  return right_aligned(text.conversion, width);
}

int fitting_width(std::int64_t value, int width) {
  return std::max(width, static_cast<int>(std::to_string(value).size()));
}

int fitting_width(double value, int width, int decimals) {
  const FixedText text = fixed_text(value, decimals);
  if (text.fits(static_cast<std::size_t>(width))) return width;
  return static_cast<int>(text.length());
}

namespace {

// One walk of a layout over the output line, taking the values in field order.
class FixedWriter {
 public:
  FixedWriter(OutputLine& line, std::span<const FieldValue> values)
      : line_(line), values_(values) {}

  void take(const Element& element) {
    switch (element.kind) {
      case Element::Kind::literal:
        put(element.text);
        break;
      case Element::Kind::line_separator:
        line_.finish();
        pending_skip_ = 0;
        break;
      case Element::Kind::blank_skip:
        pending_skip_ += static_cast<std::size_t>(element.width);
        break;
      case Element::Kind::integer_field:
      case Element::Kind::fixed_field:
        for (int i = 0; i < element.repeat; ++i) put(render(element, next_value()));
        break;
    }
  }

 private:
  void put(std::string_view text) {
    line_.put_blanks(pending_skip_);
    pending_skip_ = 0;
    line_.put(text);
  }

  // A layout and its values are fixed together in the program; a mismatch is a fault in it.
  const FieldValue& next_value() {
    if (next_ == values_.size()) throw std::logic_error("fixed-field write: too few values");
    return values_[next_++];
  }

  static std::string render(const Element& field, const FieldValue& value) {
    if (field.kind == Element::Kind::integer_field) {
      if (const auto* count = std::get_if<std::int64_t>(&value)) {
        return render_integer(*count, field.width);
      }
      return render_integer(std::get<std::int32_t>(value), field.width);
    }
    return render_fixed(std::get<double>(value), field.width, field.decimals);
  }

  OutputLine& line_;
  std::span<const FieldValue> values_;
  std::size_t next_ = 0;
  std::size_t pending_skip_ = 0;
};

}  // namespace

// A skip still pending at a line separator or at the end is dropped: it writes nothing.
void TextLayer::fixed_write(const Layout& layout, std::span<const FieldValue> values) {
  state_->latest_channel = output_channel;
  state_->layout_text = layout.text;
  state_->latest_was_read = false;
  FixedWriter writer(state_->output, values);
  for (const Element& element : layout.elements) writer.take(element);
  state_->output.finish();
  state_->layout_text = {};
}

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (code < 0x20 || code == 0x7f) {
      constexpr std::string_view digits = "0123456789abcdef";
      out += "\\x";
      out += digits[code >> 4];
      out += digits[code & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace sacorr::textio
