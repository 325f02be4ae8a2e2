// The text layer: every character the program reads or writes goes through it.
//
// Channels 0 to 99 connect the program to standard error (0), standard input (5), standard
// output (6) and the files it opens by name (1 to 4). Output is built one line at a time and
// each finished line is handed to the stream and flushed at once, so no finished line is ever
// lost, whatever ends the process. No operation returns an error: each one completes or ends the
// run through the fatal report, which writes three lines on the error stream (four while a
// layout is current) and ends the process abnormally.
//
// The streams and the ways the process ends come from outside, so that the reader, the writers
// and the fatal end can be run on in-memory text and observed by tests and fuzzers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sacorr::textio {

inline constexpr int channel_limit = 100;
inline constexpr int error_channel = 0;
inline constexpr int input_channel = 5;
inline constexpr int output_channel = 6;
inline constexpr std::size_t list_line_limit = 80;

// One item of a list line: a text, written whole, or a 32-bit integer.
struct ListItem {
  ListItem(std::string_view t) : text(t) {}
  ListItem(const char* t) : text(t) {}
  ListItem(std::int32_t value) : integer(value), is_integer(true) {}
  std::string_view text;
  std::int32_t integer = 0;
  bool is_integer = false;
};

// One item of a free-format read: `count` consecutive integer or double variables starting at
// `target`, or one text variable of `count` characters. An integer item with a `store` function
// hands each value to it instead, with `target` and the value's index from 0, for a table that
// keeps the values in a form of its own; one with `store_written` hands it the value as the input
// writes it too (its sign and digits), so that a message can name a value outside the 32-bit
// range as the user wrote it.
struct ReadItem {
  using Store = void (*)(void* target, std::size_t index, std::int32_t value);
  using StoreWritten = void (*)(void* target, std::size_t index, std::int32_t value,
                                std::string_view written);
  enum class Kind { integer, real, text };
  Kind kind;
  void* target;
  std::size_t count;
  Store store = nullptr;
  StoreWritten store_written = nullptr;
};
inline ReadItem integer(std::int32_t& variable) { return {ReadItem::Kind::integer, &variable, 1}; }
inline ReadItem integers(std::int32_t* first, std::size_t count) {
  return {ReadItem::Kind::integer, first, count};
}
inline ReadItem integers(void* table, std::size_t count, ReadItem::Store store) {
  return {ReadItem::Kind::integer, table, count, store};
}
inline ReadItem integers(void* table, std::size_t count, ReadItem::StoreWritten store) {
  return {ReadItem::Kind::integer, table, count, nullptr, store};
}
inline ReadItem real(double& variable) { return {ReadItem::Kind::real, &variable, 1}; }
inline ReadItem text(char* buffer, std::size_t length) {
  return {ReadItem::Kind::text, buffer, length};
}

// A fixed-field layout: literals, line separators, blank skips and numeric fields of explicit
// width, walked once per write with one value per field.
struct Element {
  enum class Kind { literal, line_separator, blank_skip, integer_field, fixed_field };
  Kind kind;
  std::string_view text = {};  // literal
  int width = 0;               // fields; the count of places for a blank skip
  int decimals = 0;            // fixed-point fields
  int repeat = 1;              // fields
};
struct Layout {
  std::string_view text;  // the layout as written, current while a write of it runs
  std::span<const Element> elements;
};
// Integer fields take 32-bit values and, for counts of pairs, 64-bit ones.
using FieldValue = std::variant<std::int32_t, std::int64_t, double>;

// The renderings of single fields, exactly `width` characters each: right-aligned, or all
// asterisks when the value does not fit. A fixed-point value is rounded to the nearest at
// `decimals` places (an exact tie to the even digit) and always has its decimal point.
std::string render_integer(std::int64_t value, int width);
std::string render_fixed(double value, int width, int decimals);
// The fewest places, `width` or more, in which the value renders without asterisks: `width`
// whenever it fits there.
int fitting_width(std::int64_t value, int width);
int fitting_width(double value, int width, int decimals);

// A name or argument as a message or a table shows it, on one line: a tab as \t, a line end as
// \n, any other control character as \x and two hexadecimal digits.
std::string printable(std::string_view text);

// How the first line of a fatal report describes the failure.
struct Failure {
  enum class Kind { system_error, end_of_input, message };
  Kind kind;
  int error_number = 0;   // system_error
  std::string_view text;  // message
  static Failure system(int error_number) { return {Kind::system_error, error_number, {}}; }
  static Failure end_of_file() { return {Kind::end_of_input, 0, {}}; }
  static Failure message(std::string_view text) { return {Kind::message, 0, text}; }
};

// The first line of a fatal report as values, for a caller that says the failure its own way:
// the step that failed ("open", "list in", "read start", ...) and how.
struct FatalReport {
  std::string step;
  Failure::Kind kind;
  int error_number = 0;  // system_error
  std::string text;      // message
  // What the report says after the step: the system's text, "end of file", or the message.
  std::string reason() const;
};

// The ways the process ends. Neither may return; tests install ends that throw.
struct Ends {
  void (*exit)(int status);  // a normal exit with a status
  void (*abort)();           // the standard abort, with the abort signal's default action
};
Ends process_ends();

// Ends that throw an Ended instead, for tests and fuzzers that observe how a run ends and go on.
struct Ended {
  enum class Kind { exit, abort };
  Kind kind;
  int status;  // of an exit
};
Ends throwing_ends();

// Where the pause takes its answer from: standard input when it is a terminal, otherwise the
// console device, opened by name; a null stream means the device cannot be opened.
struct Console {
  bool (*is_terminal)(std::FILE* stream);
  std::FILE* (*open_device)();
};
Console process_console();

// Every operation that takes a channel number requires one from 0 to 99.
class TextLayer {
 public:
  // `in`, `out` and `err` become channels 5, 6 and 0; they are never closed by the layer.
  TextLayer(std::FILE* in, std::FILE* out, std::FILE* err, Ends ends = process_ends(),
            Console console = process_console());
  TextLayer(const TextLayer&) = delete;
  TextLayer& operator=(const TextLayer&) = delete;
  ~TextLayer();

  // One list-style write on channel 6: a blank before the first item of each line, texts whole,
  // integers after one blank, a new line when an item would reach column 80.
  void list_line(std::initializer_list<ListItem> items);

  // One free-format read from `channel`; it discards the rest of its last line. A channel that
  // is not connected fails at the start of the read with the system's text for a bad
  // descriptor.
  void read(int channel, std::span<const ReadItem> items);
  void read(int channel, std::initializer_list<ReadItem> items) {
    read(channel, std::span<const ReadItem>(items.begin(), items.size()));
  }

  // Connects `channel` to the existing file named by `name` less its trailing blanks.
  void open(int channel, std::string_view name);
  // Puts the channel's name, padded with blanks, into `name`; unchanged for an unnamed channel.
  void inquire_name(int channel, char* name, std::size_t length) const;
  void close(int channel);
  // Closes every channel from 0 to 99; runs at most once.
  void close_all();

  // One fixed-field write on channel 6, with exactly one value per field of the layout.
  void fixed_write(const Layout& layout, std::span<const FieldValue> values);
  void fixed_write(const Layout& layout, std::initializer_list<FieldValue> values) {
    fixed_write(layout, std::span<const FieldValue>(values.begin(), values.size()));
  }

  // Writes the fatal report on the error stream and ends the process abnormally.
  [[noreturn]] void fatal(std::string_view prefix, Failure failure);
  // The first fatal report made on this layer, once it is made (under ends that return to the
  // caller by throwing).
  const std::optional<FatalReport>& fatal_report() const;
  // Waits for the user's answer; returns only when the answer is to resume.
  void pause(std::string_view message);
  // Ends the process with status 0, with the message on the error stream when there is one.
  [[noreturn]] void stop(std::string_view message);
  // Writes one line on the error stream.
  void error_line(std::string_view line);
  // Shows `text` on the error stream's current line while that stream is a terminal, rewriting
  // what the previous call showed; nothing otherwise. clear_status blanks it and goes back to
  // the start of the line, so that nothing of it stays.
  void status_line(std::string_view text);
  void clear_status();
  // Ends the process normally with `status`.
  [[noreturn]] void exit(int status);

 private:
  struct State;  // defined in state.h, private to the text layer
  State* state_;
};

// Prepares the process before the driver runs: floating-point exceptions masked, the signal
// handlers installed (interrupts only if they were not ignored at start) and the end-of-run
// closing of `layer` registered to run at normal exit.
void start_up(TextLayer& layer);

}  // namespace sacorr::textio
