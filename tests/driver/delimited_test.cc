// The strict reader of a command-line run's data file: every dialect gives the same table, the
// columns are found by name or number, missing values are counted or dropped, and every refusal
// names its line and column.
#include "driver/delimited.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include <string>
#include <variant>
#include <vector>

namespace sacorr::driver::detail {
namespace {

using Values = std::vector<std::vector<double>>;

// Three units, as each dialect below writes them.
const Values three_units{{{1.5, -2, 3e2}, {4, 5.25, 6}, {7, 8, 9.5}, {10, 11, 0.125}}};

// Gives the table that read_table returns for text which must be accepted. A refusal is recorded
// as a test failure with its message, and an empty table comes back, so the caller goes on to its
// own checks.
DataTable read_ok(std::string_view text, const TableOptions& options = {}) {
  std::variant<DataTable, TableError> read = read_table(text, options);
  if (const auto* error = std::get_if<TableError>(&read)) {
    // ADD_FAILURE and not FAIL: googletest's fatal macros return without a value, so they cannot
    // stand in a function that returns a table.
    ADD_FAILURE() << "refused: " << error->message;
    return {};
  }
  return std::get<DataTable>(read);
}

// Turns both outcomes of read_table into one string, so that a test compares a single value. Text
// that is accepted gives "(read)", which fails against an expected message and can itself be
// expected where a read must succeed.
std::string refusal(std::string_view text, const TableOptions& options = {}) {
  std::variant<DataTable, TableError> read = read_table(text, options);
  if (const auto* error = std::get_if<TableError>(&read)) return error->message;
  return "(read)";
}

// The `header` flag is the answer expected of the reader, not an option given to it: these texts
// are read with the default options, so the reader itself must tell whether the first line holds
// names.
struct Dialect {
  const char* name;
  std::string text;
  bool header;
};

TEST(DelimitedTable, EveryDialectGivesTheSameValues) {
  const std::vector<Dialect> dialects{
      {"blanks, leading and trailing ones too", "  1.5  4 7   10  \n-2 5.25 8 11\n3e2\t6 9.5 .125\n",
       false},
      {"commas with a header", "x,y,moisture,cover\n1.5,4,7,10\n-2,5.25,8,11\n3e2,6,9.5,.125\n",
       true},
      {"commas with blanks around the fields",
       "x , y, moisture ,cover\n 1.5, 4 ,7,10 \n-2 ,5.25,8 , 11\n3e2,6,9.5,.125\n", true},
      {"tabs and CRLF line ends", "x\ty\tmoisture\tcover\r\n1.5\t4\t7\t10\r\n-2\t5.25\t8\t11\r\n"
                                  "3e2\t6\t9.5\t.125\r\n", true},
      {"semicolons after a byte-order mark",
       "\xEF\xBB\xBFx;y;moisture;cover\n1.5;4;7;10\n-2;5.25;8;11\n3e2;6;9.5;.125", true},
      {"quoted fields, a leading plus sign",
       "\"x\",\"y\",\"moisture\",\"cover\"\n\"1.5\",+4,7,10\n-2,\"5.25\",8,11\n3e2,6,9.5,.125\n",
       true},
      {"comment lines and blank lines",
       "# a survey\n\nx,y,moisture,cover\n  # the first site\n1.5,4,7,10\n\n-2,5.25,8,11\n"
       "3e2,6,9.5,.125\n\n\n",
       true},
      {"extra columns ignored", "x,y,moisture,cover,site\n1.5,4,7,10,a\n-2,5.25,8,11,\n"
                                "3e2,6,9.5,.125,\"c, d\"\n", true},
  };
  // The comparison is by column: values[0] holds the x of the three units, 1.5, -2 and 300. The
  // numbers are exact in binary, so the vectors can be compared with plain equality, and ".125"
  // must give the same double as 0.125.
  for (const Dialect& d : dialects) {
    SCOPED_TRACE(d.name);
    const DataTable table = read_ok(d.text);
    EXPECT_EQ(table.values, three_units);
    EXPECT_EQ(table.header, d.header);
    // The count takes in neither the header nor comment and blank lines. A last record without a
    // line end, as in the semicolon text, counts like the others.
    EXPECT_EQ(table.records, 3);
    if (d.header) {
      // A column is shown by its header name between apostrophes, or by its number from 1 when
      // there is no header, so index 2 is shown as "3".
      EXPECT_EQ(table.names[2], "'moisture'");
    } else {
      EXPECT_EQ(table.names[2], "3");
    }
  }
}

// The file's order is site, soil, cover, x, y. Asking for x, column 5, column 2 and cover must
// give the values in the order asked for, which is the order of three_units.
TEST(DelimitedTable, ColumnsAreChosenByNameOrNumber) {
  const std::string text = "site,\"soil, dry\",cover,x,y\nA,7,10,1.5,4\nB,8,11,-2,5.25\n"
                           "\"C \"\"3\"\"\",9.5,.125,3e2,6\n";
  TableOptions options;
  options.columns = {"x", "5", "2", "cover"};
  const DataTable table = read_ok(text, options);
  EXPECT_EQ(table.values, three_units);
  // A column chosen by number is still shown by its header name: "5" becomes 'y' and "2" becomes
  // 'soil, dry'.
  EXPECT_EQ(table.names, (std::vector<std::string>{"'x'", "'y'", "'soil, dry'", "'cover'"}));
}

// A comma, semicolon or tab inside quotes is part of a name, not a delimiter: the first line's
// delimiter is found among the characters outside the quotes only.
TEST(DelimitedTable, TheDelimiterIsFoundOutsideQuotes) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases{
      {"a comma inside quotes, blanks between",
       "x y \"moisture, %\" cover\n1.5 4 7 10\n-2 5.25 8 11\n3e2 6 9.5 .125\n"},
      {"a semicolon inside quotes, commas between",
       "x,y,\"moisture; %\",cover\n1.5,4,7,10\n-2,5.25,8,11\n3e2,6,9.5,.125\n"},
      {"a tab inside quotes, semicolons between",
       "x;y;\"moisture\t%\";cover\n1.5;4;7;10\n-2;5.25;8;11\n3e2;6;9.5;.125\n"},
  };
  // These names pair with the cases by index, so a case added or moved above needs the same change
  // here. Each one holds a character that would be taken for the delimiter if quotes were not
  // heeded.
  const std::vector<std::string> inside{"moisture, %", "moisture; %", "moisture\t%"};
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].name);
    TableOptions by_name;
    by_name.columns = {"x", "y", inside[c], "cover"};
    const DataTable table = read_ok(cases[c].text, by_name);
    EXPECT_EQ(table.values, three_units);
    // header_names holds the bare names, without the apostrophes that `names` puts around them for
    // messages.
    EXPECT_EQ(table.header_names,
              (std::vector<std::string>{"x", "y", inside[c], "cover"}));
  }
}

// A doubled quote inside a quoted field stands for one quote, kept in the name that the results
// show and that --columns matches.
TEST(DelimitedTable, ADoubledQuoteInAQuotedNameIsOneQuote) {
  // Without the C++ escapes the last two header fields are "moisture ""wet""" and """cover""". The
  // outer quotes go and each doubled pair leaves one, which gives moisture "wet" and "cover", the
  // second with its quotes as part of the name.
  const std::string text = "x,y,\"moisture \"\"wet\"\"\",\"\"\"cover\"\"\"\n1.5,4,7,10\n"
                           "-2,5.25,8,11\n3e2,6,9.5,.125\n";
  TableOptions by_name;
  by_name.columns = {"x", "y", "moisture \"wet\"", "\"cover\""};
  const DataTable table = read_ok(text, by_name);
  EXPECT_EQ(table.values, three_units);
  EXPECT_EQ(table.header_names,
            (std::vector<std::string>{"x", "y", "moisture \"wet\"", "\"cover\""}));
  EXPECT_EQ(table.names[2], "'moisture \"wet\"'");
  // The same names with the inner quotes left out must match nothing. This would fail if the
  // reader dropped doubled quotes both from the header and from the names asked for.
  TableOptions dropped;
  dropped.columns = {"x", "y", "moisture wet", "cover"};
  EXPECT_EQ(refusal(text, dropped),
            "no column 'moisture wet' in the header; its columns are 'x', 'y', "
            "'moisture \"wet\"', '\"cover\"'");
}

TEST(DelimitedTable, QuotedFieldsMayHoldLineEndsAndTheLinesAreStillCounted) {
  const std::string text = "\"x\n(m)\",y,a,b\n1,2,3,4\n5,6,7,\n";
  EXPECT_EQ(refusal(text), "line 4, column 'b': missing value (--missing drop leaves out the "
                           "records that have one)");
}

TEST(DelimitedTable, TheHeaderAndTheDelimiterMayBeSet) {
  // With the header turned off, the names are read as a record: 'x' is refused as a number, and
  // its column is called by number since there are no names.
  TableOptions no_header;
  no_header.header = false;
  EXPECT_EQ(refusal("x,y,a,b\n1,2,3,4\n", no_header), "line 1, column 1: 'x' is not a number");
  // A first line made of numbers would otherwise be read as a record. Forcing the header turns its
  // "4,3,2,1" into names, which here must not be mistaken for column numbers.
  TableOptions header;
  header.header = true;
  // Unless chosen, the columns are the first four, whatever the header calls them.
  const DataTable numbered = read_ok("4,3,2,1\n1.5,4,7,10\n-2,5.25,8,11\n3e2,6,9.5,.125\n", header);
  EXPECT_EQ(numbered.values, three_units);
  EXPECT_EQ(numbered.names[0], "'4'");
  TableOptions blanks;
  // The first line has commas only in its fifth field. With blanks set as the delimiter, "a,b" and
  // "d;e" stay whole fields, and as the fifth column is not among the first four, its text is not
  // read as a number.
  blanks.delimiter = Delimiter::blanks;
  blanks.header = false;
  EXPECT_EQ(read_ok("1.5 4 7 10 a,b\n-2 5.25 8 11 c\n3e2 6 9.5 .125 d;e\n", blanks).values,
            three_units);
}

TEST(DelimitedTable, NumbersAreCorrectlyRounded) {
  // 2^53 + 1 and the exact half between 1 and the next double both round to the even neighbour;
  // a digit more goes up.
  const DataTable table = read_ok(
      "9007199254740993 1.00000000000000011102230246251565404236316680908203125 "
      "1.000000000000000111022302462515654042363166809082031251 0.1\n0 0 1 1\n1 1 0 0\n");
  // The first record's four numbers fall into four columns, hence the index [column][0]. Equality
  // is exact on purpose: an error of one unit in the last place is what this test must catch.
  EXPECT_EQ(table.values[0][0], 9007199254740992.0);
  EXPECT_EQ(table.values[1][0], 1.0);
  EXPECT_EQ(table.values[2][0], 1.0000000000000002);
  EXPECT_EQ(table.values[3][0], 0.1);
}

TEST(DelimitedTable, MissingValuesAreCountedOrDropped) {
  const std::string text = "x,y,a,b,note\n1,2,3,4,\n1,2,NA,,\n5,6,7,8,NA\n2,n/a,NaN,3,x\n"
                           "1,1,1,1,\n3,3,,3,\n1,2,3,nan,\n4,4,4,4,\n9,9,N/A,9,\n";
  EXPECT_EQ(refusal(text), "line 3, column 'a': missing value (6 more in the columns used; "
                           "--missing drop leaves out the records that have one)");
  TableOptions drop;
  drop.drop_missing = true;
  const DataTable table = read_ok(text, drop);
  EXPECT_EQ(table.records, 9);
  EXPECT_EQ(table.dropped, 5);
  EXPECT_EQ(table.first_dropped_lines, (std::vector<std::int64_t>{3, 5, 7, 8, 10}));
  EXPECT_EQ(table.values[0], (std::vector<double>{1, 5, 1, 4}));
  // The first records only, and dropping among them.
  drop.records = 3;
  const DataTable first = read_ok(text, drop);
  EXPECT_EQ((std::pair{first.records, first.dropped}), (std::pair<std::int64_t, std::int64_t>{3, 1}));
  EXPECT_EQ(first.values[3], (std::vector<double>{4, 8}));
}

// Each record taken keeps the line where it starts, past comments, blank lines, quoted line
// ends and records left out, so that a message about a unit can name it.
TEST(DelimitedTable, EachUnitKeepsItsLine) {
  TableOptions drop;
  drop.drop_missing = true;
  const DataTable table = read_ok(
      "x,y,a,b,note\n1,2,3,4,\n\n  # a note\n5,6,,8,\n9,1,2,3,\"two\nlines\"\n4,3,2,1,\n", drop);
  EXPECT_EQ(table.lines, (std::vector<std::int64_t>{2, 6, 8}));
  // `lines` runs parallel to each column's values, so one index finds both a unit's value and its
  // line.
  EXPECT_EQ(table.values[0].size(), table.lines.size());
}

TEST(DelimitedTable, RefusalsNameTheLineAndTheColumn) {
  struct Case {
    const char* text;
    std::vector<std::string> columns;
    const char* message;
  };
  // Some neighbouring cases differ on purpose. A written infinity and a number too large for a
  // double get separate messages. "-nan" is no number, although "nan" is a missing value
  // elsewhere. The largest column number asked for sets how many fields are needed, so asking for
  // column 6 of 5 says that 6 are needed.
  const std::vector<Case> cases{
      {"1 2 3 4\n5 6 7 abc\n", {}, "line 2, column 4: 'abc' is not a number"},
      {"x;y;a;b\n1;2;3;4\n1;2;12,5;4\n", {},
       "line 3, column 'a': '12,5' is not a number (a decimal comma? --decimal comma reads it, or "
       "write 12.5)"},
      {"1 2 3 4\n1 2 1.5D3 4\n", {},
       "line 2, column 3: '1.5D3' is not a number (write the exponent with E: 1.5E3)"},
      {"x,y,a,b\n1,inf,3,4\n", {}, "line 2, column 'y': 'inf' is infinite; only finite numbers "
                                   "are taken"},
      {"1 2 3 4\n1 2 3 -Infinity\n", {}, "line 2, column 4: '-Infinity' is infinite; only finite "
                                         "numbers are taken"},
      {"1 2 3 4\n1 2 3 1e400\n", {}, "line 2, column 4: '1e400' is beyond the range of a double"},
      {"1 2 3 4\n1 2 3 ++4\n", {}, "line 2, column 4: '++4' is not a number"},
      {"1 2 3 4\n1 2 3 0x10\n", {}, "line 2, column 4: '0x10' is not a number"},
      {"1 2 3 4\n1 2 3 -nan\n", {}, "line 2, column 4: '-nan' is not a number"},
      {"1 2 3 4\n\n# two\n5 6\n", {}, "line 4: 2 fields where the first record (line 1) has 4"},
      {"1 2 3\n5 6 7\n", {}, "line 1: only 3 fields; 4 are needed"},
      {"1,2,3,4\n5\n", {}, "line 2: 1 field where the first record (line 1) has 4"},
      {"1 2 3 4 5\n1 2 3 4 5\n", {"1", "2", "3", "6"}, "line 1: only 5 fields; 6 are needed"},
      {"x,y,a,b\n1,2,\"3,4\n", {}, "line 2: a quoted field is not closed"},
      {"x,y,a,b\n1,2,\"3\"x,4\n", {}, "line 2: text after the closing quote of field 3"},
      {"x,y,a,b\n1,2,3,4\n", {"x", "y", "moist", "b"},
       "no column 'moist' in the header; its columns are 'x', 'y', 'a', 'b'"},
      {"1,2,3,4\n", {"x", "y", "a", "b"},
       "no header line names a column 'x'; give column numbers, or --header if the first line "
       "names them"},
      {"x,y,a,b\n1,2,3,4\n", {"1", "2", "3", "5"}, "column 5: the header has only 4 columns"},
      {"1,2,3,4\n", {"0", "2", "3", "4"}, "column 0: columns are numbered from 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TableOptions options;
    // When a case lists no columns the option is left untouched, so the reader falls back on the
    // first four. Setting an empty list would be a different request.
    if (!c.columns.empty()) options.columns.emplace(c.columns.begin(), c.columns.end());
    EXPECT_EQ(refusal(c.text, options), c.message);
  }
}

// Every record has as many fields as the header, or one more each for its row's name as R's
// write.table writes it (the header one short), or without a header as many as the first record.
// A table of three units whose rows have names, read with the columns given (the first four
// named columns when none are).
struct NamedRowsCase {
  const char* name;
  std::string text;
  std::vector<std::string> columns;
};

// Reads each case and checks that the row names were recognised in the way given and kept out of
// the values. It returns nothing, so that the fatal assertion inside it can be used.
void expect_named_rows(const std::vector<NamedRowsCase>& cases, RowNames named_by) {
  for (const NamedRowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TableOptions options;
    if (!c.columns.empty()) options.columns.emplace(c.columns.begin(), c.columns.end());
    const DataTable table = read_ok(c.text, options);
    EXPECT_EQ(table.values, three_units);
    EXPECT_EQ(table.row_names, named_by);
    // `fields` counts what a record holds, the row name included: one name and four values.
    EXPECT_EQ(table.fields, 5U);
    // This must be fatal and come before the index below: a refused read leaves an empty table
    // with no names to look at. A failure here also skips the remaining cases.
    ASSERT_EQ(table.names.size(), 4U);
    EXPECT_EQ(table.names[2], "'moisture'");
  }
}

TEST(DelimitedTable, AHeaderOneFieldShortOfEveryRecordNamesTheRows) {
  // Column numbers follow the header, not the record. In "7,10,1.5,4,7" the first 7 is the row's
  // name, so column 2 is the header's x, found in the record's third field, 1.5.
  const std::vector<NamedRowsCase> cases{
      {"quoted row names, as write.table writes them",
       "\"x\",\"y\",\"moisture\",\"cover\"\n\"a\",1.5,4,7,10\n\"b\",-2,5.25,8,11\n"
       "\"c\",3e2,6,9.5,.125\n", {}},
      {"numbers as row names, blanks as the delimiter",
       "x y moisture cover\n1 1.5 4 7 10\n2 -2 5.25 8 11\n3 3e2 6 9.5 .125\n", {}},
      {"columns by number count after the row names",
       "cover,x,y,moisture\n7,10,1.5,4,7\n8,11,-2,5.25,8\n9,.125,3e2,6,9.5\n", {"2", "3", "4", "1"}},
      {"columns by name", "cover,x,y,moisture\n7,10,1.5,4,7\n8,11,-2,5.25,8\n9,.125,3e2,6,9.5\n",
       {"x", "y", "moisture", "cover"}},
  };
  expect_named_rows(cases, RowNames::header_one_short);
  // The counter-example: with as many names as fields there are no row names, and the first field
  // is a value like the others.
  const DataTable plain = read_ok("x,y,a,b\n1.5,4,7,10\n-2,5.25,8,11\n3e2,6,9.5,.125\n");
  EXPECT_EQ((std::pair{plain.row_names, plain.fields}),
            (std::pair<RowNames, std::size_t>{RowNames::none, 4}));
}

// R's write.csv and pandas' to_csv write the rows' names (or numbers) as a first column whose
// name is empty: taken as a column, its numbers would be read as x.
TEST(DelimitedTable, AnEmptyFirstNameInTheHeaderNamesTheRows) {
  // Here the header has as many fields as the records, so the count alone does not tell that there
  // are row names; the empty first name does. The empty name takes no number, so "2" is x although
  // x is the header's third field.
  const std::vector<NamedRowsCase> cases{
      {"numbered rows, as write.csv writes R's own row names",
       "\"\",\"x\",\"y\",\"moisture\",\"cover\"\n\"1\",1.5,4,7,10\n\"2\",-2,5.25,8,11\n"
       "\"3\",3e2,6,9.5,.125\n", {}},
      {"an unquoted empty name, as pandas writes its index",
       ",x,y,moisture,cover\n0,1.5,4,7,10\n1,-2,5.25,8,11\n2,3e2,6,9.5,.125\n", {}},
      {"columns by number count after the row names",
       ",cover,x,y,moisture\n0,10,1.5,4,7\n1,11,-2,5.25,8\n2,.125,3e2,6,9.5\n",
       {"2", "3", "4", "1"}},
  };
  expect_named_rows(cases, RowNames::header_name_empty);
  // An empty name elsewhere is a column's, and a record of another count is still refused.
  const DataTable inner = read_ok("x,,y,a\n1.5,4,7,10\n-2,5.25,8,11\n3e2,6,9.5,.125\n");
  // Only an empty name in first place marks row names. Here the second one is empty, so the four
  // fields stay four ordinary columns.
  EXPECT_EQ(inner.row_names, RowNames::none);
  EXPECT_EQ(refusal(",x,y,a,b\n0,1.5,4,7,10\n1,-2,5.25,8,11,0\n2,3e2,6,9.5,.125\n"),
            "line 3: 6 fields where the other records have 5 (a row name and the header's 4 "
            "columns)");
}

TEST(DelimitedTable, ARecordOfAnotherNumberOfFieldsIsRefused) {
  struct Case {
    const char* text;
    TableOptions options;
    const char* message;
  };
  TableOptions first_two;
  // Limits a read to two records, for the last case: its third line has a field too many but lies
  // beyond the limit, so the text is accepted.
  first_two.records = 2;
  // A final comma adds a field, so "1,2,3,4," has five. One extra field in the first record under
  // a header is taken as a row name and then binds the later records: in the fifth case the plain
  // four-field line is the one refused. Two extra fields are refused at once.
  const std::vector<Case> cases{
      {"x,y,a,b\n1,2,3,4\n1,2,3,4,5\n", {}, "line 3: 5 fields where the header (line 1) has 4"},
      {"x,y,a,b\n1,2,3,4\n1,2,3,4,\n", {}, "line 3: 5 fields where the header (line 1) has 4"},
      {"# notes\nx,y,a,b\n1,2,3,4,5,6\n", {}, "line 3: 6 fields where the header (line 2) has 4"},
      {"x,y,a,b,c\n1,2,3,4\n", {}, "line 2: 4 fields where the header (line 1) has 5"},
      {"x,y,a,b\nr1,1,2,3,4\nr2,1,2,3,4\n1,2,3,4\n", {},
       "line 4: 4 fields where the other records have 5 (a row name and the header's 4 columns)"},
      {"x,y,a,b\nr1,1,2,3,4\nr2,1,2,3,4,5\n", {},
       "line 3: 6 fields where the other records have 5 (a row name and the header's 4 columns)"},
      {"1,2,3,4\n1,2,3,4,5\n", {}, "line 2: 5 fields where the first record (line 1) has 4"},
      {"1 2 3 4\n1 2 3 4\n1 2 3 4 5\n", first_two, "(read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text, c.options), c.message);
  }
}

// With decimal commas, the numbers are those of the same digits with points, bit for bit, and
// the delimiter is a semicolon unless one is given.
TEST(DelimitedTable, DecimalCommasAsWriteCsv2WritesThem) {
  TableOptions comma;
  comma.decimal = Decimal::comma;
  const std::string csv2 = "\"x\";\"y\";\"moisture\";\"cover\"\n1,5;4;7;10\n-2;5,25;8;11\n"
                           "3e2;6;9,5;0,125\n";
  const DataTable table = read_ok(csv2, comma);
  EXPECT_EQ(table.values, three_units);
  EXPECT_TRUE(table.header);
  for (const char* other : {"1,5\t4\t7\t10\n-2\t5,25\t8\t11\n", "\n\"x\",\"y\",\"a;b\",\"c\"\n",
                            "x y a b\n"}) {
    EXPECT_EQ(refusal(other, comma), std::string(other[0] == '\n' ? "line 2" : "line 1") +
                                         ": no semicolon between the fields, which --decimal "
                                         "comma takes unless --delimiter gives another")
        << other;
  }
  // A copy, so that the decimal comma stays in force. Naming a delimiter lifts the demand for
  // semicolons, and "30e1" and ",125" must still give 300 and 0.125.
  TableOptions blanks = comma;
  blanks.delimiter = Delimiter::blanks;
  EXPECT_EQ(read_ok("1,5 4 7 10\n-2 5,25 8 11\n30e1 6 9,5 ,125\n", blanks).values, three_units);
  // With the comma both as delimiter and as decimal mark, quotes tell them apart: "1,5" in quotes
  // is one field, the number 1.5.
  TableOptions commas = comma;
  commas.delimiter = Delimiter::comma;
  EXPECT_EQ(read_ok("x,y,a,b\n\"1,5\",4,7,10\n-2,\"5,25\",8,11\n3e2,6,\"9,5\",\"0,125\"\n", commas)
                .values,
            three_units);
  const DataTable rounded = read_ok("0,1;1,000000000000000111022302462515654042363166809082031251;"
                                    "1e-3;-0,0\n0;0;1;1\n1;1;0;0\n", comma);
  EXPECT_EQ(rounded.values[0][0], 0.1);
  EXPECT_EQ(rounded.values[1][0], 1.0000000000000002);
  EXPECT_EQ(rounded.values[2][0], 1e-3);
  // Minus zero equals zero in a comparison, so only the sign bit shows that the sign of "-0,0" was
  // kept.
  EXPECT_TRUE(std::signbit(rounded.values[3][0]));
  struct Case {
    const char* text;
    const char* message;
  };
  // The hint about a decimal point is given for a number that would be right with points, such as
  // 3.5. "1.234,5" mixes both marks and "4,5,6" has two commas, so they get the plain message. The
  // last case shows that a first line of numbers with points is refused as a record, not taken as
  // a header.
  const std::vector<Case> refused{
      {"x;y;a;b\n1;2;3,5;4\n1;2;3.5;4\n",
       "line 3, column 'a': '3.5' is not a number (a decimal point, but --decimal comma is given)"},
      {"1;2;3,5;4\n1;2;3;4,5,6\n", "line 2, column 4: '4,5,6' is not a number"},
      {"1;2;3,5;4\n1;2;1,5D3;4\n",
       "line 2, column 3: '1,5D3' is not a number (write the exponent with E: 1,5E3)"},
      {"1;2;3;4\n1;2;3;1.234,5\n", "line 2, column 4: '1.234,5' is not a number"},
      {"1;2;3;4\n1;2;3;inf\n", "line 2, column 4: 'inf' is infinite; only finite numbers are taken"},
      {"1.5;2;3;4\n1;2;3;4\n",
       "line 1, column 1: '1.5' is not a number (a decimal point, but --decimal comma is given)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text, comma), c.message);
  }
}

TEST(DelimitedTable, TheFirstRecordsAskedForMustBeThere) {
  TableOptions options;
  // One more than the text holds: the message names the first record that is not there, the
  // fourth.
  options.records = 4;
  EXPECT_EQ(refusal("1 2 3 4\n5 6 7 8\n9 1 2 3\n", options), "record 4: end of file");
  options.records = 2;
  // The last line has four fields, as many as the others, but no numbers. It would be refused if
  // the reader went on past the second record.
  EXPECT_EQ(read_ok("1 2 3 4\n5 6 7 8\n9 1 2 3\nnot read at all\n", options).records, 2);
  // The limit is still 2, yet the message names record 1, since that is where the text runs out. A
  // header alone is no record.
  for (const char* empty : {"", "# nothing\n", "x,y,a,b\n"}) {
    EXPECT_EQ(refusal(empty, options), "record 1: end of file") << empty;
  }
}

TEST(DelimitedTable, AnEmptyFileHasNoRecords) {
  // The same kinds of text that are refused when a number of records is asked for are accepted
  // here: without a limit, no records is a result and not an error.
  for (const char* text : {"", "\n\n", "# only a comment\n", "\xEF\xBB\xBF", "x,y,a,b\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_ok(text).records, 0);
  }
}

}  // namespace
}  // namespace sacorr::driver::detail

namespace sacorr::driver::detail {
namespace {

// The columns a page offers are those the reader finds: the header's names as read_table names
// them (quotes, a delimiter inside them, row names), or the count of a file without a header.
TEST(DelimitedColumns, TheColumnsAreThoseTheReaderFinds) {
  struct Case {
    const char* name;
    std::string text;
    TableOptions options;
    bool header;
    std::size_t count;
    std::vector<std::string> names;
  };
  TableOptions semicolons;
  semicolons.decimal = Decimal::comma;
  TableOptions no_header;
  // With the header turned off, "x,y,a,b" is only counted: read_columns gives 4 columns without
  // names and does not refuse the text, whereas read_table refuses such a line because 'x' is not
  // a number.
  no_header.header = false;
  // Row names are left out of the count: the record "r1 1 2 3 4" has five fields but offers 4
  // columns. The names come bare, without the quotes of the file or the apostrophes of messages.
  const std::vector<Case> cases{
      {"header", "x,y,a,b\n1,2,3,4\n", {}, true, 4, {"x", "y", "a", "b"}},
      {"quoted", "x;y;\"moisture; %\";b\n1;2;3;4\n", {}, true, 4, {"x", "y", "moisture; %", "b"}},
      {"no header", "1 2 3 4 5\n6 7 8 9 10\n", {}, false, 5, {}},
      {"header not taken", "x,y,a,b\n1,2,3,4\n", no_header, false, 4, {}},
      {"write.table's row names", "x y a b\nr1 1 2 3 4\n", {}, true, 4, {"x", "y", "a", "b"}},
      {"write.csv's row names", "\"\",x,y,a,b\nr1,1,2,3,4\n", {}, true, 4, {"x", "y", "a", "b"}},
      {"decimal commas", "x;y;a;b\n1,5;2;3;4\n", semicolons, true, 4, {"x", "y", "a", "b"}},
      {"empty", "# only a comment\n", {}, false, 0, {}},
  };
  for (const Case& c : cases) {
    const std::variant<DataColumns, TableError> read = read_columns(c.text, c.options);
    if (const auto* error = std::get_if<TableError>(&read)) {
      ADD_FAILURE() << c.name << ": refused: " << error->message;
      // Goes on with the next case, since std::get below would throw on a variant that holds the
      // error.
      continue;
    }
    const DataColumns& columns = std::get<DataColumns>(read);
    EXPECT_EQ(columns.header, c.header) << c.name;
    EXPECT_EQ(columns.count, c.count) << c.name;
    EXPECT_EQ(columns.names, c.names) << c.name;
  }
}

TEST(DelimitedColumns, AFirstRecordThatCannotBeReadIsRefusedAsReadTableRefusesIt) {
  TableOptions commas;
  commas.decimal = Decimal::comma;
  // The first text has commas where the decimal comma demands semicolons; the second opens a quote
  // in its header and does not close it. Both fail before any value is read, so both readers meet
  // the failure.
  for (const auto& [text, options] : std::vector<std::pair<std::string, TableOptions>>{
           {"x,y,a,b\n1,2,3,4\n", commas}, {"x,\"y,a,b\n1,2,3,4\n", {}}}) {
    const std::variant<DataColumns, TableError> read = read_columns(text, options);
    // Fatal, because the std::get that follows would throw if the text had been accepted.
    ASSERT_TRUE(std::holds_alternative<TableError>(read)) << text;
    // The expected message is taken from read_table itself, so its wording can change without
    // touching this test. If read_table accepted the text, refusal would give "(read)" and the
    // comparison would fail.
    EXPECT_EQ(std::get<TableError>(read).message, refusal(text, options)) << text;
  }
}

}  // namespace
}  // namespace sacorr::driver::detail
