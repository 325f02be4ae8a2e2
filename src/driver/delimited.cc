// The strict reader of a command-line run's data file: the records split into fields, the header
// and the delimiter found, the columns chosen, and every cell taken as a number, a missing value
// or a refusal that names its line and column.
#include "driver/delimited.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "driver/command_line.h"
#include "driver/decimal.h"

namespace sacorr::driver::detail {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char separator(Delimiter delimiter) {
  switch (delimiter) {
    case Delimiter::comma:
      return ',';
    case Delimiter::tab:
      return '\t';
    case Delimiter::semicolon:
      return ';';
    case Delimiter::blanks:
      break;
  }
  return ' ';
}

std::string line_text(std::int64_t line) { return "line " + std::to_string(line); }

// The text one record at a time, each from the start of its line; blank lines and comment lines
// are passed over between records. A quoted field may hold line ends, so a record may take more
// than one line; it is known by the line where it starts.
class Records {
 public:
  explicit Records(std::string_view text) : text_(text) {
    if (text_.starts_with(byte_order_mark)) at_ = byte_order_mark.size();
  }

  // Moves to the next line that holds a record; false at the end of the text.
  bool next() {
    while (at_ < text_.size()) {
      const std::size_t end = std::min(text_.find('\n', at_), text_.size());
      const std::string_view line = text_.substr(at_, end - at_);
      const std::size_t first = line.find_first_not_of(" \t\r");
      if (first != std::string_view::npos && line[first] != '#') {
        record_line_ = line_;
        return true;
      }
      at_ = end + 1;
      ++line_;
    }
    return false;
  }

  std::int64_t record_line() const { return record_line_; }

  // The delimiter that the record here uses: a tab, else a semicolon, else a comma outside
  // quotes, else blanks.
  Delimiter found_delimiter() const {
    bool quoted = false;
    bool semicolon = false;
    bool comma = false;
    for (std::size_t at = at_; at < text_.size() && (quoted || text_[at] != '\n'); ++at) {
      const char c = text_[at];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '\t') return Delimiter::tab;
      semicolon = semicolon || c == ';';
      comma = comma || c == ',';
    }
    if (semicolon) return Delimiter::semicolon;
    return comma ? Delimiter::comma : Delimiter::blanks;
  }

  // The fields of the record here, through its line end.
  std::optional<TableError> split(Delimiter delimiter, std::vector<std::string>& fields) {
    fields.clear();
    const bool by_blanks = delimiter == Delimiter::blanks;
    const char sep = separator(delimiter);
    // Blanks around a field are not part of it; with tabs as the delimiter, only spaces are.
    const bool tab_is_blank = delimiter != Delimiter::tab;
    if (by_blanks) skip_blanks(true);
    for (;;) {
      std::string& field = fields.emplace_back();
      skip_blanks(tab_is_blank);
      if (at_ < text_.size() && text_[at_] == '"') {
        if (std::optional<TableError> error = quoted_field(field)) return error;
        const std::size_t closed = at_;
        skip_blanks(tab_is_blank);
        const bool separated = by_blanks ? at_ > closed : !at_end() && text_[at_] == sep;
        if (!at_end() && !separated) {
          return TableError{line_text(record_line_) + ": text after the closing quote of field " +
                            std::to_string(fields.size())};
        }
      } else {
        const std::size_t start = at_;
        while (!at_end() && (by_blanks ? !is_blank(text_[at_]) : text_[at_] != sep)) ++at_;
        std::string_view text = text_.substr(start, at_ - start);
        while (!text.empty() && (text.back() == ' ' || (tab_is_blank && text.back() == '\t'))) {
          text.remove_suffix(1);
        }
        field.assign(text);
      }
      if (by_blanks) skip_blanks(true);
      if (at_end()) break;
      if (!by_blanks) ++at_;
    }
    finish_line();
    return std::nullopt;
  }

 private:
  // At the end of the record's last line: a line feed, a carriage return before one, or the end.
  bool at_end() const {
    if (at_ == text_.size() || text_[at_] == '\n') return true;
    return text_[at_] == '\r' && (at_ + 1 == text_.size() || text_[at_ + 1] == '\n');
  }

  void finish_line() {
    if (at_ < text_.size() && text_[at_] == '\r') ++at_;
    if (at_ < text_.size() && text_[at_] == '\n') {
      ++at_;
      ++line_;
    }
  }

  void skip_blanks(bool tabs) {
    while (at_ < text_.size() && (text_[at_] == ' ' || (tabs && text_[at_] == '\t'))) ++at_;
  }

  // From the opening quote to past the closing one; a doubled quote within stands for one.
  std::optional<TableError> quoted_field(std::string& field) {
    const std::int64_t opened = line_;
    for (++at_; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
          field.push_back('"');
          ++at_;
          continue;
        }
        ++at_;
        return std::nullopt;
      }
      if (c == '\n') ++line_;
      field.push_back(c);
    }
    return TableError{line_text(opened) + ": a quoted field is not closed"};
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::int64_t line_ = 1;
  std::int64_t record_line_ = 1;
};

bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char p, char q) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(p) == lower(q);
  });
}

bool is_missing(std::string_view text) {
  for (std::string_view token : {"", "NA", "NaN", "N/A"}) {
    if (same_letters(text, token)) return true;
  }
  return false;
}

// What a cell holds.
struct Cell {
  enum class Kind { number, missing, infinite, out_of_range, not_a_number };
  Kind kind;
  double value = 0.0;
};

// A decimal number as the C++ library reads it, correctly rounded, after at most one '+'; the
// library's own "nan" and "inf" forms are not numbers of a data file, except to be refused.
Cell read_number(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('+') || digits.starts_with('-')) return {Cell::Kind::not_a_number};
  }
  double value = 0.0;
  const auto [end, error] = decimal_from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || end != digits.data() + digits.size()) return {Cell::Kind::not_a_number};
  if (error == std::errc::result_out_of_range) return {Cell::Kind::out_of_range};
  if (std::isnan(value)) return {Cell::Kind::not_a_number};
  if (std::isinf(value)) return {Cell::Kind::infinite};
  return {Cell::Kind::number, value};
}

// A cell as a number with the file's decimal separator. With a comma, a point is no part of a
// number: the same digits with the comma as a point give the same double, bit for bit.
Cell read_cell(std::string_view text, Decimal decimal) {
  if (is_missing(text)) return {Cell::Kind::missing};
  if (decimal == Decimal::point) return read_number(text);
  if (text.find('.') != std::string_view::npos) return {Cell::Kind::not_a_number};
  std::string pointed(text);
  std::replace(pointed.begin(), pointed.end(), ',', '.');
  return read_number(pointed);
}

// The text with its first `from` replaced by `to`, when that alone makes it a number.
std::optional<std::string> number_if_replaced(std::string_view text, std::string_view from,
                                              char to, Decimal decimal) {
  const std::size_t at = text.find_first_of(from);
  if (at == std::string_view::npos) return std::nullopt;
  std::string changed(text);
  changed[at] = to;
  if (read_cell(changed, decimal).kind != Cell::Kind::number) return std::nullopt;
  return changed;
}

std::string quoted_name(std::string_view name) {
  std::string out(1, '\'');
  return out.append(printable(name)).append(1, '\'');
}

// What a text in a form that other programs write, or that the other decimal separator reads,
// stands for, as the refusal's hint says it.
std::optional<std::string> hint(std::string_view text, Decimal decimal) {
  if (decimal == Decimal::point) {
    if (std::optional<std::string> point = number_if_replaced(text, ",", '.', decimal)) {
      return "a decimal comma? --decimal comma reads it, or write " + *point;
    }
  }
  if (decimal == Decimal::comma && read_number(text).kind == Cell::Kind::number) {
    return "a decimal point, but --decimal comma is given";
  }
  if (std::optional<std::string> e = number_if_replaced(text, "dD", 'E', decimal)) {
    return "write the exponent with E: " + *e;
  }
  return std::nullopt;
}

// Why a cell is refused, with a hint for the forms other programs write.
std::string refusal(const Cell& cell, std::string_view text, Decimal decimal) {
  const std::string shown = quoted_name(text);
  switch (cell.kind) {
    case Cell::Kind::infinite:
      return shown + " is infinite; only finite numbers are taken";
    case Cell::Kind::out_of_range:
      return shown + " is beyond the range of a double";
    default:
      break;
  }
  if (const std::optional<std::string> advice = hint(text, decimal)) {
    return shown + " is not a number (" + *advice + ")";
  }
  return shown + " is not a number";
}

std::string listed(const std::vector<std::string>& header) {
  std::string out;
  for (const std::string& name : header) {
    if (!out.empty()) out += ", ";
    out += quoted_name(name);
  }
  return out;
}

// A column number from 1, as a choice of column writes it.
std::optional<std::size_t> column_number(std::string_view text) {
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || end != text.data() + text.size() || error != std::errc()) return std::nullopt;
  return number;
}

// The chosen columns, from 0, and their names, or why one cannot be found.
struct Chosen {
  std::vector<std::size_t> at;
  std::vector<std::string> names;
  std::vector<std::string> header_names;
};

std::variant<Chosen, TableError> choose_columns(const TableOptions& options,
                                                const std::vector<std::string>* header) {
  const std::size_t columns = options.columns ? options.columns->size() : table_columns;
  Chosen chosen{std::vector<std::size_t>(columns), std::vector<std::string>(columns),
                std::vector<std::string>(columns)};
  for (std::size_t k = 0; k < columns; ++k) {
    const std::string wanted = options.columns ? (*options.columns)[k] : std::to_string(k + 1);
    if (header && options.columns) {
      const auto named = std::find(header->begin(), header->end(), wanted);
      if (named != header->end()) {
        chosen.at[k] = static_cast<std::size_t>(named - header->begin());
        chosen.names[k] = quoted_name(wanted);
        chosen.header_names[k] = wanted;
        continue;
      }
    }
    const std::optional<std::size_t> number = column_number(wanted);
    if (!number) {
      if (!header) {
        return TableError{"no header line names a column " + quoted_name(wanted) +
                          "; give column numbers, or --header if the first line names them"};
      }
      return TableError{"no column " + quoted_name(wanted) + " in the header; its columns are " +
                        listed(*header)};
    }
    if (*number == 0) return TableError{"column 0: columns are numbered from 1"};
    if (header && *number > header->size()) {
      return TableError{"column " + wanted + ": the header has only " +
                        std::to_string(header->size()) +
                        (header->size() == 1 ? " column" : " columns")};
    }
    chosen.at[k] = *number - 1;
    chosen.names[k] = header ? quoted_name((*header)[*number - 1]) : std::to_string(*number);
    if (header) chosen.header_names[k] = (*header)[*number - 1];
  }
  return chosen;
}

// Whether the first record is a header: as set, or when a field is neither a number nor missing.
// A number written with a decimal comma or an exponent in D is a number in the wrong form, for its
// refusal to name, not a column's name.
bool is_header(const TableOptions& options, const std::vector<std::string>& fields) {
  if (options.header) return *options.header;
  return std::any_of(fields.begin(), fields.end(), [&](const std::string& field) {
    return read_cell(field, options.decimal).kind == Cell::Kind::not_a_number &&
           !hint(field, options.decimal);
  });
}

// The first missing value met, and how many there are in all.
struct Missing {
  std::int64_t line = 0;
  std::size_t column = 0;
  std::int64_t count = 0;
};

std::string missing_message(const Missing& missing, const DataTable& table) {
  std::string out = line_text(missing.line) + ", column " + table.names[missing.column] +
                    ": missing value (";
  const std::int64_t more = missing.count - 1;
  if (more > 0) {
    out += std::to_string(more) + " more in the columns used; ";
  }
  return out + "--missing drop leaves out the records that have one)";
}

std::string fields_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " field" : " fields");
}

// The number of fields every record has, and what fixed it: the header, the header and a row
// name before each record's fields, or without a header the first record.
struct Shape {
  std::size_t fields = 0;
  RowNames row_names = RowNames::none;
  bool header = false;
  std::int64_t line = 0;
};

// Without a header, the first record fixes the shape. A header one field short of the record after
// it is taken as R's write.table and R's and pandas' readers take it: the first field of every
// record is its row's name. So is the first field under an empty first name, as R's write.csv
// writes row names: no column can be chosen by that name, and taken by number it would be the
// rows' numbers read as x.
Shape header_shape(Records records, Delimiter delimiter, const std::vector<std::string>& names,
                   std::int64_t line) {
  Shape shape{names.size(), RowNames::none, true, line};
  std::vector<std::string> fields;
  if (!records.next() || records.split(delimiter, fields)) return shape;
  if (fields.size() == names.size() + 1) {
    shape.fields = names.size() + 1;
    shape.row_names = RowNames::header_one_short;
  } else if (names.size() > 1 && names.front().empty() && fields.size() == names.size()) {
    shape.row_names = RowNames::header_name_empty;
  }
  return shape;
}

std::string shape_refusal(std::int64_t line, std::size_t count, const Shape& shape) {
  const std::string found = line_text(line) + ": " + fields_text(count) + " where ";
  if (shape.row_names != RowNames::none) {
    return found + "the other records have " + std::to_string(shape.fields) +
           " (a row name and the header's " + std::to_string(shape.fields - 1) + " columns)";
  }
  return found + (shape.header ? "the header (" : "the first record (") + line_text(shape.line) +
         ") has " + std::to_string(shape.fields);
}

// The records after the header: every cell of the chosen columns taken, or the first refusal.
class TableReader {
 public:
  TableReader(const TableOptions& options, Records& records, Delimiter delimiter,
              const Chosen& chosen, const Shape& shape)
      : options_(options),
        records_(records),
        delimiter_(delimiter),
        chosen_(chosen),
        shape_(shape),
        offset_(shape.row_names == RowNames::none ? 0 : 1) {
    for (const std::size_t at : chosen.at) needed_ = std::max(needed_, offset_ + at + 1);
  }

  std::optional<TableError> read_into(DataTable& table) {
    table.names = chosen_.names;
    table.header_names = chosen_.header_names;
    table.values.resize(chosen_.at.size());
    while ((!options_.records || table.records < *options_.records) && records_.next()) {
      if (std::optional<TableError> error = records_.split(delimiter_, fields_)) return error;
      ++table.records;
      if (std::optional<TableError> error = take_record(table)) return error;
      if (table.records - table.dropped > std::numeric_limits<std::int32_t>::max()) {
        return TableError{"more than " + std::to_string(std::numeric_limits<std::int32_t>::max()) +
                          " records"};
      }
    }
    if (options_.records && table.records < *options_.records) {
      return TableError{"record " + std::to_string(table.records + 1) + ": end of file"};
    }
    if (missing_.count > 0 && !options_.drop_missing) {
      return TableError{missing_message(missing_, table)};
    }
    table.row_names = shape_.row_names;
    table.fields = shape_.fields;
    return std::nullopt;
  }

 private:
  std::optional<TableError> take_record(DataTable& table) {
    const std::int64_t line = records_.record_line();
    if (shape_.fields == 0) shape_ = {fields_.size(), RowNames::none, false, line};
    if (fields_.size() != shape_.fields) return TableError{shape_refusal(line, fields_.size(), shape_)};
    if (fields_.size() < needed_) {
      return TableError{line_text(line) + ": only " + fields_text(fields_.size()) + "; " +
                        std::to_string(needed_) + " are needed"};
    }
    std::vector<double>& values = record_values_;
    values.resize(chosen_.at.size());
    bool missing = false;
    for (std::size_t k = 0; k < chosen_.at.size(); ++k) {
      const std::string& text = fields_[offset_ + chosen_.at[k]];
      const Cell cell = read_cell(text, options_.decimal);
      if (cell.kind == Cell::Kind::missing) {
        if (missing_.count++ == 0) missing_ = {line, k, 1};
        missing = true;
      } else if (cell.kind != Cell::Kind::number) {
        return TableError{line_text(line) + ", column " + chosen_.names[k] + ": " +
                          refusal(cell, text, options_.decimal)};
      }
      values[k] = cell.value;
    }
    if (!missing) {
      for (std::size_t k = 0; k < values.size(); ++k) table.values[k].push_back(values[k]);
      table.lines.push_back(line);
    } else if (options_.drop_missing) {
      if (table.first_dropped_lines.size() < dropped_lines_kept) {
        table.first_dropped_lines.push_back(line);
      }
      ++table.dropped;
    }
    return std::nullopt;
  }

  const TableOptions& options_;
  Records& records_;
  Delimiter delimiter_;
  const Chosen& chosen_;
  Shape shape_;
  std::size_t offset_;
  std::size_t needed_ = 0;
  std::vector<std::string> fields_;
  std::vector<double> record_values_;
  Missing missing_;
};

// The first record, split, and what it makes of the file: its delimiter, whether it is a header,
// and the shape of the records; the records from the first that holds data. Empty when the file
// has no record.
struct Start {
  Records records;
  Delimiter delimiter = Delimiter::comma;
  std::vector<std::string> first;
  bool header = false;
  Shape shape;
};

std::variant<std::optional<Start>, TableError> start_of(std::string_view text,
                                                        const TableOptions& options) {
  Records records(text);
  if (!records.next()) return std::optional<Start>();
  const Delimiter found = records.found_delimiter();
  // Decimal commas leave the semicolon as the delimiter, as write.csv2 writes them; a first line
  // without one is a file of another delimiter, which reading by semicolons would make one field.
  if (options.decimal == Decimal::comma && !options.delimiter && found != Delimiter::semicolon) {
    return TableError{line_text(records.record_line()) +
                      ": no semicolon between the fields, which --decimal comma takes unless "
                      "--delimiter gives another"};
  }
  Start start{records, options.delimiter.value_or(found), {}, false, {}};
  // The first record is split on a copy, which the records take up only when it is a header.
  Records after_first = records;
  if (std::optional<TableError> error = after_first.split(start.delimiter, start.first)) {
    return *error;
  }
  start.header = is_header(options, start.first);
  if (start.header) {
    start.shape = header_shape(after_first, start.delimiter, start.first, records.record_line());
    if (start.shape.row_names == RowNames::header_name_empty) start.first.erase(start.first.begin());
    start.records = after_first;
  }
  return start;
}

}  // namespace

std::variant<DataTable, TableError> read_table(std::string_view text, const TableOptions& options) {
  DataTable table;
  table.values.resize(options.columns ? options.columns->size() : table_columns);
  std::variant<std::optional<Start>, TableError> started = start_of(text, options);
  if (const auto* error = std::get_if<TableError>(&started)) return *error;
  std::optional<Start>& start = std::get<std::optional<Start>>(started);
  if (!start) {
    if (options.records) return TableError{"record 1: end of file"};
    return table;
  }
  table.header = start->header;
  const std::variant<Chosen, TableError> chosen =
      choose_columns(options, table.header ? &start->first : nullptr);
  if (const auto* error = std::get_if<TableError>(&chosen)) return *error;
  TableReader reader(options, start->records, start->delimiter, std::get<Chosen>(chosen),
                     start->shape);
  if (std::optional<TableError> error = reader.read_into(table)) return *error;
  return table;
}

std::variant<DataColumns, TableError> read_columns(std::string_view text,
                                                   const TableOptions& options) {
  std::variant<std::optional<Start>, TableError> started = start_of(text, options);
  if (const auto* error = std::get_if<TableError>(&started)) return *error;
  const std::optional<Start>& start = std::get<std::optional<Start>>(started);
  DataColumns columns;
  if (!start) return columns;
  columns.header = start->header;
  columns.count = start->first.size();
  if (start->header) columns.names = start->first;
  return columns;
}

std::string_view delimiter_name(Delimiter delimiter) {
  switch (delimiter) {
    case Delimiter::comma:
      return "comma";
    case Delimiter::tab:
      return "tab";
    case Delimiter::semicolon:
      return "semicolon";
    case Delimiter::blanks:
      break;
  }
  return "blanks";
}

std::optional<Delimiter> delimiter_named(std::string_view name) {
  for (const Delimiter d : {Delimiter::comma, Delimiter::tab, Delimiter::semicolon,
                            Delimiter::blanks}) {
    if (name == delimiter_name(d)) return d;
  }
  return std::nullopt;
}

std::string_view decimal_name(Decimal decimal) {
  return decimal == Decimal::comma ? "comma" : "point";
}

std::optional<Decimal> decimal_named(std::string_view name) {
  for (const Decimal d : {Decimal::point, Decimal::comma}) {
    if (name == decimal_name(d)) return d;
  }
  return std::nullopt;
}

}  // namespace sacorr::driver::detail
