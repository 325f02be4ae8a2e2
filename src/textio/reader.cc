// The free-format read.
//
// One read fills its items in order from as many lines of its channel as it needs, then
// discards the rest of its last line. What it accepts, value by value:
//
//   value    := [count '*'] (number | text)    the value stands for the next count items
//             | ','                            a null value
//             | '/'                            ends the read
//   count    := ['+'] digits                   above 0, at most 40 significant digits
//   number   := [sign] mantissa [exponent]     to the nearest double; an integer item gets it
//                                              truncated toward zero, -2147483648 if outside
//   mantissa := digits ['.' [digits]] | '.' digits      only 40 significant digits count
//   exponent := ('E' | 'e' | 'D' | 'd') [sign] digits | sign digits     at most 99999999
//   text     := quote {character | quote quote} quote  ' or "; a line end inside is dropped,
//                                                      a backslash before it becomes one
//             | characters up to a blank, tab, line end, ',' or '/'
//
// Blanks, tabs and line ends (LF or CR LF) may precede a value; after it, blanks and tabs and
// one comma are its separator, the comma coming after the last repeat of a counted value. A
// null value leaves its item unchanged: a comma where a value is due, a count whose star is
// followed by a separator (for a text item: a blank, tab, ',', '/' or the end of input), or a
// sign or point without digits followed by ',' or '/'. After '/' the remaining items keep their
// contents too. A number ends at the first character that cannot continue it, which is left for
// the next value: for one integer item 12abc gives 12. An unquoted text holds no separator:
// C:/data/x.txt typed without quotes gives the text C:, and /data/x.txt ends the read at once.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

constexpr std::size_t significant_digit_limit = 40;
constexpr std::int64_t exponent_limit = 99999999;
constexpr std::size_t initial_text_capacity = 128;

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_sign(int c) { return c == '+' || c == '-'; }
bool is_exponent_letter(int c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }
bool ends_unquoted_text(int c) {
  return is_blank(c) || c == '\n' || c == ',' || c == '/' || c == EOF;
}

std::int32_t truncated_to_int32(double value) {
  constexpr double lowest_outside = -2147483649.0;
  constexpr double highest_outside = 2147483648.0;
  if (!(value > lowest_outside && value < highest_outside)) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// The characters of one channel, a carriage return directly before a line feed being part of
// the line end, with one character of lookahead. A stream error ends the run.
class Characters {
 public:
  Characters(TextLayer& layer, std::FILE* stream) : layer_(layer), stream_(stream) {}
  int peek() {
    if (!has_peeked_) {
      peeked_ = next();
      has_peeked_ = true;
    }
    return peeked_;
  }
  int take() {
    const int c = peek();
    has_peeked_ = false;
    return c;
  }
  // Returns true when the input ended before a line end.
  bool discard_line() {
    for (;;) {
      const int c = take();
      if (c == '\n') return false;
      if (c == EOF) return true;
    }
  }

 private:
  int raw() {
    const int c = getc_unlocked(stream_);
    if (c == EOF && std::ferror(stream_)) {
      const int error = errno;
      std::clearerr(stream_);
      layer_.fatal("list in", Failure::system(error));
    }
    return c;
  }
  int next() {
    const int c = raw();
    if (c != '\r') return c;
    const int after = raw();
    if (after == '\n') return '\n';
    if (after != EOF) std::ungetc(after, stream_);
    return c;
  }

  TextLayer& layer_;
  std::FILE* stream_;
  int peeked_ = 0;
  bool has_peeked_ = false;
};

// The digits of a mantissa: the first 40 significant ones kept, and the power of ten that places
// them.
struct Mantissa {
  bool negative = false;
  bool has_point = false;
  bool has_digit = false;
  std::array<char, significant_digit_limit> digits{};
  std::size_t kept = 0;
  std::size_t significant = 0;  // including those past the 40th
  std::int64_t scale = 0;

  void add_digit(char digit) {
    has_digit = true;
    if (digit == '0' && significant == 0) {
      if (has_point) --scale;
      return;
    }
    ++significant;
    if (kept < significant_digit_limit) {
      digits[kept++] = digit;
      if (has_point) --scale;
    } else if (!has_point) {
      ++scale;
    }
  }
  // The value of the kept digits, saturated: only used for repeat counts.
  std::uint64_t whole_value() const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kept; ++i) {
      const auto digit = static_cast<std::uint64_t>(digits[i] - '0');
      value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
  }
  double value(std::int64_t exponent) const {
    std::array<char, significant_digit_limit + 32> text{};
    char* end = text.data();
    if (negative) *end++ = '-';
    if (kept == 0) *end++ = '0';
    for (std::size_t i = 0; i < kept; ++i) *end++ = digits[i];
    *end++ = 'e';
    end = std::to_chars(end, text.data() + text.size() - 1, scale + exponent).ptr;
    *end = '\0';
    return std::strtod(text.data(), nullptr);
  }
};

enum class ValueKind { none, number, text };

class FreeFormatRead {
 public:
  FreeFormatRead(TextLayer& layer, Characters& in) : layer_(layer), in_(in) {}
  void fill(std::span<const ReadItem> items);

 private:
  bool take_value(ReadItem::Kind kind);
  void store(const ReadItem& item, std::size_t index) const;
  void skip_blanks();
  void skip_blanks_and_line_ends();

  void read_number(bool integer);
  Mantissa read_mantissa(bool integer);
  std::int64_t read_exponent(bool integer);
  std::int64_t read_exponent_digits();
  void start_repeat(const Mantissa& count);
  bool null_follows_count(int c) const;

  void read_text();
  void read_quoted(int mark);
  void read_unquoted();
  void start_text();
  void append(int c);

  [[noreturn]] void fail(std::string_view prefix, std::string_view text) {
    layer_.fatal(prefix, Failure::message(text));
  }
  [[noreturn]] void fail_end_of_input() { layer_.fatal("list in", Failure::end_of_file()); }

  TextLayer& layer_;
  Characters& in_;
  std::uint64_t repeat_ = 0;  // items still to take the last value, this one included
  ValueKind kind_ = ValueKind::none;
  double number_ = 0.0;
  // The sign and digits of the last mantissa, as written.
  std::string written_;
  std::string text_;
};

void FreeFormatRead::fill(std::span<const ReadItem> items) {
  for (const ReadItem& item : items) {
    const std::size_t variables = item.kind == ReadItem::Kind::text ? 1 : item.count;
    for (std::size_t index = 0; index < variables; ++index) {
      if (!take_value(item.kind)) return;
      store(item, index);
      if (repeat_ > 0) --repeat_;
    }
  }
}

// Returns false when a slash ends the read.
bool FreeFormatRead::take_value(ReadItem::Kind kind) {
  if (repeat_ == 0) {
    skip_blanks_and_line_ends();
    const int c = in_.peek();
    if (c == EOF) fail_end_of_input();
    if (c == '/') return false;
    if (c == ',') {
      in_.take();
      kind_ = ValueKind::none;
      return true;
    }
    if (kind == ReadItem::Kind::text) {
      read_text();
    } else {
      read_number(kind == ReadItem::Kind::integer);
    }
  }
  // The comma after a repeated value separates it from what follows all its repeats.
  skip_blanks();
  if (in_.peek() == ',' && repeat_ <= 1) in_.take();
  return true;
}

// A value of the wrong kind for the item, which only a repeat can bring, is stored as a null.
void FreeFormatRead::store(const ReadItem& item, std::size_t index) const {
  switch (item.kind) {
    case ReadItem::Kind::integer:
      if (kind_ != ValueKind::number) break;
      if (item.store_written != nullptr) {
        item.store_written(item.target, index, truncated_to_int32(number_), written_);
      } else if (item.store != nullptr) {
        item.store(item.target, index, truncated_to_int32(number_));
      } else {
        static_cast<std::int32_t*>(item.target)[index] = truncated_to_int32(number_);
      }
      break;
    case ReadItem::Kind::real:
      if (kind_ == ValueKind::number) static_cast<double*>(item.target)[index] = number_;
      break;
    case ReadItem::Kind::text:
      if (kind_ == ValueKind::text) store_padded(text_, static_cast<char*>(item.target), item.count);
      break;
  }
}

void FreeFormatRead::skip_blanks() {
  while (is_blank(in_.peek())) in_.take();
}

void FreeFormatRead::skip_blanks_and_line_ends() {
  while (is_blank(in_.peek()) || in_.peek() == '\n') in_.take();
}

// Numbers.

void FreeFormatRead::read_number(bool integer) {
  Mantissa mantissa = read_mantissa(integer);
  bool after_count = false;
  if (in_.peek() == '*' && !mantissa.has_point) {
    start_repeat(mantissa);
    in_.take();
    if (null_follows_count(in_.peek())) {
      kind_ = ValueKind::none;
      return;
    }
    after_count = true;
    mantissa = read_mantissa(integer);
  }
  if (!mantissa.has_digit) {
    const int c = in_.peek();
    if (c == ',' || c == '/' || (after_count && (is_blank(c) || c == '\n'))) {
      kind_ = ValueKind::none;
      return;
    }
    fail("invalid number", "incomprehensible list input");
  }
  const std::int64_t exponent = read_exponent(integer);
  kind_ = ValueKind::number;
  number_ = mantissa.value(exponent);
}

Mantissa FreeFormatRead::read_mantissa(bool integer) {
  Mantissa mantissa;
  written_.clear();
  if (is_sign(in_.peek())) {
    written_.push_back(static_cast<char>(in_.peek()));
    mantissa.negative = in_.take() == '-';
  }
  for (;;) {
    const int c = in_.peek();
    if (is_digit(c)) {
      written_.push_back(static_cast<char>(c));
      mantissa.add_digit(static_cast<char>(in_.take()));
    } else if (c == '.' && !mantissa.has_point) {
      if (integer) fail("invalid integer", "read unexpected character");
      in_.take();
      mantissa.has_point = true;
    } else {
      return mantissa;
    }
  }
}

// Follows a mantissa with at least one digit.
std::int64_t FreeFormatRead::read_exponent(bool integer) {
  const int c = in_.peek();
  const bool letter = is_exponent_letter(c);
  if (!letter && !is_sign(c)) return 0;
  if (integer) fail("invalid integer", "read unexpected character");
  in_.take();
  bool negative = c == '-';
  if (letter && is_sign(in_.peek())) negative = in_.take() == '-';
  const std::int64_t digits = read_exponent_digits();
  return negative ? -digits : digits;
}

std::int64_t FreeFormatRead::read_exponent_digits() {
  if (!is_digit(in_.peek())) fail("exponent field", "incomprehensible list input");
  std::int64_t value = 0;
  while (is_digit(in_.peek())) {
    value = value * 10 + (in_.take() - '0');
    if (value > exponent_limit) fail("exponent field", "incomprehensible list input");
  }
  return value;
}

void FreeFormatRead::start_repeat(const Mantissa& count) {
  const bool malformed = count.negative || !count.has_digit || count.significant == 0 ||
                         count.significant > significant_digit_limit;
  if (malformed) fail("bad repetition count", "incomprehensible list input");
  repeat_ = count.whole_value();
}

bool FreeFormatRead::null_follows_count(int c) const {
  return is_blank(c) || c == '\n' || c == ',' || c == '/';
}

// Texts.

void FreeFormatRead::read_text() {
  start_text();
  kind_ = ValueKind::text;
  while (is_digit(in_.peek())) append(in_.take());
  const bool count_above_zero = text_.find_first_not_of('0') != std::string::npos;
  if (in_.peek() == '*' && count_above_zero) {
    Mantissa count;
    for (const char digit : text_) count.add_digit(digit);
    start_repeat(count);
    in_.take();
    text_.clear();
    const int c = in_.peek();
    if (is_blank(c) || c == ',' || c == '/' || c == EOF) {
      kind_ = ValueKind::none;
      return;
    }
  }
  const int first = in_.peek();
  if (text_.empty() && (first == '\'' || first == '"')) {
    read_quoted(in_.take());
  } else {
    read_unquoted();
  }
}

void FreeFormatRead::read_quoted(int mark) {
  for (;;) {
    const int c = in_.take();
    if (c == EOF) fail_end_of_input();
    if (c == mark) {
      if (in_.peek() != mark) return;
      in_.take();
      append(mark);
    } else if (c == '\\' && in_.peek() == '\n') {
      append(in_.take());
    } else if (c != '\n') {
      append(c);
    }
  }
}

void FreeFormatRead::read_unquoted() {
  while (!ends_unquoted_text(in_.peek())) append(in_.take());
}

void FreeFormatRead::start_text() {
  text_.clear();
  if (text_.capacity() >= initial_text_capacity) return;
  try {
    text_.reserve(initial_text_capacity);
  } catch (const std::bad_alloc&) {
    fail("no space", "out of free space");
  }
}

void FreeFormatRead::append(int c) {
  try {
    text_.push_back(static_cast<char>(c));
  } catch (const std::bad_alloc&) {
    fail("realloc failure", "out of free space");
  }
}

}  // namespace

void TextLayer::read(int channel, std::span<const ReadItem> items) {
  state_->latest_channel = channel;
  state_->layout_text = list_layout_text;
  state_->latest_was_read = true;
  Channel& source = state_->channels[static_cast<std::size_t>(channel)];
  if (source.stream == nullptr) fatal("read start", Failure::system(EBADF));
  if (source.end_mark) fatal("read start", Failure::end_of_file());
  Characters in(*this, source.stream);
  FreeFormatRead(*this, in).fill(items);
  if (in.discard_line()) source.end_mark = true;
}

}  // namespace sacorr::textio
