// The strict reader of a command-line run's data file: the records split into fields, the header
// and the delimiter found, the columns chosen, and every cell taken as a number, a missing value
// or a refusal that names its line and column.
#include "driver/delimited.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "driver/command_line.h"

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
Cell read_cell(std::string_view text) {
  if (is_missing(text)) return {Cell::Kind::missing};
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('+') || digits.starts_with('-')) return {Cell::Kind::not_a_number};
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || end != digits.data() + digits.size()) return {Cell::Kind::not_a_number};
  if (error == std::errc::result_out_of_range) return {Cell::Kind::out_of_range};
  if (std::isnan(value)) return {Cell::Kind::not_a_number};
  if (std::isinf(value)) return {Cell::Kind::infinite};
  return {Cell::Kind::number, value};
}

// The text with its first `from` replaced by `to`, when that alone makes it a number.
std::optional<std::string> number_if_replaced(std::string_view text, std::string_view from,
                                              char to) {
  const std::size_t at = text.find_first_of(from);
  if (at == std::string_view::npos) return std::nullopt;
  std::string changed(text);
  changed[at] = to;
  if (read_cell(changed).kind != Cell::Kind::number) return std::nullopt;
  return changed;
}

std::string quoted_name(std::string_view name) {
  std::string out(1, '\'');
  return out.append(printable(name)).append(1, '\'');
}

// The number that a text in one of the two forms other programs write stands for: with a
// decimal comma, or with its exponent after a D.
struct Hint {
  std::string number;
  const char* advice;
};

std::optional<Hint> hinted_number(std::string_view text) {
  if (std::optional<std::string> point = number_if_replaced(text, ",", '.')) {
    return Hint{*point, "a decimal comma? write "};
  }
  if (std::optional<std::string> e = number_if_replaced(text, "dD", 'E')) {
    return Hint{*e, "write the exponent with E: "};
  }
  return std::nullopt;
}

// Why a cell is refused, with a hint for the two forms other programs write.
std::string refusal(const Cell& cell, std::string_view text) {
  const std::string shown = quoted_name(text);
  switch (cell.kind) {
    case Cell::Kind::infinite:
      return shown + " is infinite; only finite numbers are taken";
    case Cell::Kind::out_of_range:
      return shown + " is beyond the range of a double";
    default:
      break;
  }
  if (const std::optional<Hint> hint = hinted_number(text)) {
    return shown + " is not a number (" + hint->advice + hint->number + ")";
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
                        std::to_string(header->size()) + " columns"};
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
  return std::any_of(fields.begin(), fields.end(), [](const std::string& field) {
    return read_cell(field).kind == Cell::Kind::not_a_number && !hinted_number(field);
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

// The records after the header: every cell of the chosen columns taken, or the first refusal.
class TableReader {
 public:
  TableReader(const TableOptions& options, Records& records, Delimiter delimiter,
              const Chosen& chosen)
      : options_(options), records_(records), delimiter_(delimiter), chosen_(chosen) {
    for (const std::size_t at : chosen.at) needed_ = std::max(needed_, at + 1);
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
    return std::nullopt;
  }

 private:
  std::optional<TableError> take_record(DataTable& table) {
    const std::int64_t line = records_.record_line();
    if (fields_.size() < needed_) {
      return TableError{line_text(line) + ": only " + std::to_string(fields_.size()) +
                        (fields_.size() == 1 ? " field; " : " fields; ") +
                        std::to_string(needed_) + " are needed"};
    }
    std::vector<double>& values = record_values_;
    values.resize(chosen_.at.size());
    bool missing = false;
    for (std::size_t k = 0; k < chosen_.at.size(); ++k) {
      const std::string& text = fields_[chosen_.at[k]];
      const Cell cell = read_cell(text);
      if (cell.kind == Cell::Kind::missing) {
        if (missing_.count++ == 0) missing_ = {line, k, 1};
        missing = true;
      } else if (cell.kind != Cell::Kind::number) {
        return TableError{line_text(line) + ", column " + chosen_.names[k] + ": " +
                          refusal(cell, text)};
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
  std::size_t needed_ = 0;
  std::vector<std::string> fields_;
  std::vector<double> record_values_;
  Missing missing_;
};

}  // namespace

std::variant<DataTable, TableError> read_table(std::string_view text, const TableOptions& options) {
  Records records(text);
  DataTable table;
  table.values.resize(options.columns ? options.columns->size() : table_columns);
  if (!records.next()) {
    if (options.records) return TableError{"record 1: end of file"};
    return table;
  }
  const Delimiter delimiter = options.delimiter.value_or(records.found_delimiter());
  // The first record is split on a copy, which the records take up only when it is a header.
  std::vector<std::string> first;
  Records after_first = records;
  if (std::optional<TableError> error = after_first.split(delimiter, first)) return *error;
  table.header = is_header(options, first);
  if (table.header) records = after_first;
  const std::variant<Chosen, TableError> chosen =
      choose_columns(options, table.header ? &first : nullptr);
  if (const auto* error = std::get_if<TableError>(&chosen)) return *error;
  TableReader reader(options, records, delimiter, std::get<Chosen>(chosen));
  if (std::optional<TableError> error = reader.read_into(table)) return *error;
  return table;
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

}  // namespace sacorr::driver::detail
