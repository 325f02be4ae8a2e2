// The strict reader of a command-line run's data file over random text and random settings.
// Input: the file's text first; the settings are taken from the input's last bytes: the
// delimiter (found, or one of the four), the header (found, set, or not), whether missing values
// are dropped, the number of records asked for (0: every record), the columns (the first
// four, or one of three lists of names and numbers), and the decimal separator.
//
// Properties: a read gives a table or a refusal, nothing else; a refusal is one line; a table's
// four columns hold as many values as its records less those dropped, every one finite, its
// dropped lines increasing; no more records than asked for are read, and exactly as many when
// the read succeeds; a table read without dropping is read the same with dropping, nothing
// dropped; a byte-order mark before the text changes nothing; a text without commas read with
// decimal points, by a delimiter other than the comma, gives the same table with every point a
// comma and decimal commas (but for the header's names).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "driver/delimited.h"
#include "fuzz_support.h"

namespace {

using sacorr::driver::detail::DataTable;
using sacorr::driver::detail::Decimal;
using sacorr::driver::detail::Delimiter;
using sacorr::driver::detail::read_table;
using sacorr::driver::detail::TableError;
using sacorr::driver::detail::TableOptions;
using sacorr::fuzz::expect;

using Read = std::variant<DataTable, TableError>;

constexpr std::array<std::array<const char*, 4>, 3> column_lists{{
    {"x", "y", "moisture", "cover"},
    {"3", "6", "2", "5"},
    {"x", "y", "moist", "cover"},
}};

TableOptions settings(FuzzedDataProvider& input) {
  TableOptions wanted;
  const int delimiter = input.ConsumeIntegralInRange(0, 4);
  if (delimiter > 0) wanted.delimiter = static_cast<Delimiter>(delimiter - 1);
  const int header = input.ConsumeIntegralInRange(0, 2);
  if (header > 0) wanted.header = header == 1;
  wanted.drop_missing = input.ConsumeBool();
  const int records = input.ConsumeIntegralInRange(0, 255);
  if (records > 0) wanted.records = records;
  const int columns = input.ConsumeIntegralInRange(0, 3);
  if (columns > 0) {
    const auto& names = column_lists[static_cast<std::size_t>(columns - 1)];
    wanted.columns.emplace(names.begin(), names.end());
  }
  if (input.ConsumeBool()) wanted.decimal = Decimal::comma;
  return wanted;
}

bool same(const Read& a, const Read& b) {
  if (a.index() != b.index()) return false;
  if (const auto* error = std::get_if<TableError>(&a)) {
    return error->message == std::get<TableError>(b).message;
  }
  const DataTable& x = std::get<DataTable>(a);
  const DataTable& y = std::get<DataTable>(b);
  return x.values == y.values && x.names == y.names && x.header == y.header &&
         x.records == y.records && x.dropped == y.dropped &&
         x.first_dropped_lines == y.first_dropped_lines;
}

bool same_values(const DataTable& x, const DataTable& y) {
  return x.values == y.values && x.header == y.header && x.row_names == y.row_names &&
         x.fields == y.fields && x.lines == y.lines && x.records == y.records &&
         x.dropped == y.dropped;
}

// The text with decimal commas read as the text with points: where the comma is no delimiter and
// the text holds none.
void check_decimal_commas(const std::string& text, const TableOptions& wanted, const Read& read) {
  const auto* table = std::get_if<DataTable>(&read);
  if (table == nullptr || wanted.decimal == Decimal::comma || !wanted.delimiter ||
      *wanted.delimiter == Delimiter::comma || text.find(',') != std::string::npos) {
    return;
  }
  std::string commas = text;
  std::replace(commas.begin(), commas.end(), '.', ',');
  TableOptions comma = wanted;
  comma.decimal = Decimal::comma;
  const Read again = read_table(commas, comma);
  const auto* same_table = std::get_if<DataTable>(&again);
  expect(same_table != nullptr && same_values(*table, *same_table),
         "decimal commas give the values of decimal points", text);
}

void check_table(const DataTable& table, const TableOptions& wanted) {
  const std::int64_t kept = table.records - table.dropped;
  for (const auto& column : table.values) {
    expect(static_cast<std::int64_t>(column.size()) == kept,
           "every column holds the records kept");
    expect(std::all_of(column.begin(), column.end(), [](double v) { return std::isfinite(v); }),
           "every value is finite");
  }
  expect(wanted.drop_missing || table.dropped == 0, "only dropping leaves records out");
  expect(!wanted.records || table.records == *wanted.records, "as many records as asked for");
  const auto& lines = table.first_dropped_lines;
  expect(lines.size() == std::min<std::size_t>(static_cast<std::size_t>(table.dropped), 5),
         "the first dropped lines are kept");
  expect(std::is_sorted(lines.begin(), lines.end()) &&
             std::adjacent_find(lines.begin(), lines.end()) == lines.end(),
         "the dropped lines increase");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const TableOptions wanted = settings(input);
  const std::string text = input.ConsumeRemainingBytesAsString();
  const Read read = read_table(text, wanted);
  if (const auto* error = std::get_if<TableError>(&read)) {
    expect(!error->message.empty() && error->message.find('\n') == std::string::npos,
           "a refusal is one line", error->message);
  } else {
    check_table(std::get<DataTable>(read), wanted);
    if (!wanted.drop_missing) {
      TableOptions dropping = wanted;
      dropping.drop_missing = true;
      const Read again = read_table(text, dropping);
      expect(same(read, again), "with nothing missing, dropping changes nothing", text);
    }
    check_decimal_commas(text, wanted, read);
  }
  if (!text.starts_with("\xEF\xBB\xBF")) {
    expect(same(read, read_table("\xEF\xBB\xBF" + text, wanted)),
           "a byte-order mark changes nothing", text);
  }
  return 0;
}
