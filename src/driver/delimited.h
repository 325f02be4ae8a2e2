// The data file of a run from the command line, read strictly: delimited text with one record
// per line, an optional header line, columns chosen by name or number, and missing values that
// are never taken for numbers. The dialogue keeps its free-format reading.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/driver.h"

namespace sacorr::driver::detail {

// What separates the fields of a record. Blanks: a run of blanks and tabs is one separator, and
// leading blanks are ignored. Any other: every occurrence separates, so two in a row enclose an
// empty field.
enum class Delimiter { comma, tab, semicolon, blanks };

// What separates a number's whole part from its fraction: a point, or a comma as R's write.csv2
// and spreadsheets in many locales write them (with a semicolon as the delimiter).
enum class Decimal { point, comma };

// The columns a run takes, in order: x, y, then its variables, two by default (variable 1,
// variable 2).
inline constexpr std::size_t table_columns = 4;

// How a data file is to be read; what is left unset is found from the file itself.
struct TableOptions {
  std::optional<Delimiter> delimiter;
  Decimal decimal = Decimal::point;
  std::optional<bool> header;
  // Each a name of the header or, when no header field has that name, a column number from 1;
  // at least table_columns of them; unset, the first table_columns columns.
  std::optional<std::vector<std::string>> columns;
  bool drop_missing = false;
  // Only the first this many records of the file are read (dropping happens among them).
  std::optional<std::int64_t> records;
};

// What makes the first field of each record its row's name: a header one field short of every
// record, as R's write.table writes them, or a header whose first name is empty, as R's write.csv
// writes them.
enum class RowNames { none, header_one_short, header_name_empty };

// The columns read, as the run takes them, and what reading them found.
struct DataTable {
  std::vector<std::vector<double>> values;
  // Each column as a message names it: its header name in quotes, or its number.
  std::vector<std::string> names;
  // Each column's header name as the file writes it; empty without a header.
  std::vector<std::string> header_names;
  bool header = false;
  // Whether the first field of each record is its row's name, and what says so; the columns are
  // then numbered after it.
  RowNames row_names = RowNames::none;
  // The fields of each record.
  std::size_t fields = 0;
  // The line of each record taken, where it starts in the file, for messages about a unit.
  std::vector<std::int64_t> lines;
  // The records read, those left out for a missing value among them.
  std::int64_t records = 0;
  std::int64_t dropped = 0;
  // The line numbers of the first records left out.
  std::vector<std::int64_t> first_dropped_lines;
};

// Why a file cannot be read as a data table: the message that follows the file's name.
struct TableError {
  std::string message;
};

// How many of the dropped records' lines a table keeps, for the message that tells of them.
inline constexpr std::size_t dropped_lines_kept = 5;

// Reads the text of a data file. Fields may be quoted as in RFC 4180 (a doubled quote for a
// quote, line ends within the quotes); a UTF-8 byte-order mark, carriage returns before line
// ends and blanks around fields are accepted; blank lines and lines whose first character that
// is not a blank is '#' are skipped. Without a delimiter given, a semicolon with decimal commas,
// else the first line that is read decides it: a tab, else a semicolon, else a comma outside
// quotes, else blanks. Without a header setting, that line is a header when one of its fields is
// neither a number nor a missing value (empty, NA, NaN or N/A in any case). Every record has the
// header's number of fields, or one more each for its row's name, or without a header the first
// record's number; a header whose first name is empty names the rows by that first field. Numbers are decimal, read with correct rounding, a leading '+' accepted;
// infinite ones are refused.
std::variant<DataTable, TableError> read_table(std::string_view text, const TableOptions& options);

// The columns of a data file (DataColumns, driver.h) as read_table finds them in its first record.
std::variant<DataColumns, TableError> read_columns(std::string_view text,
                                                   const TableOptions& options);

// The delimiter's name as --delimiter takes it, and back.
std::string_view delimiter_name(Delimiter delimiter);
std::optional<Delimiter> delimiter_named(std::string_view name);

// The decimal separator's name as --decimal takes it, and back.
std::string_view decimal_name(Decimal decimal);
std::optional<Decimal> decimal_named(std::string_view name);

}  // namespace sacorr::driver::detail
