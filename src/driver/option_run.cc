// A run from the command line: the data file read strictly as delimited text, the optional files
// by the text layer as in the dialogue, the same computation, then the results as text or JSON
// and, when asked for, the plot. A failure is one line on standard error; nothing is written on
// standard output unless the run has succeeded. Warnings go to standard error as they arise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "driver/command_line.h"
#include "driver/delimited.h"
#include "driver/driver.h"
#include "driver/gis.h"
#include "driver/run.h"
#include "report/report.h"
#include "run/run.h"
#include "stats/stats.h"

namespace sacorr::driver {

namespace {

using detail::Options;
using detail::Run;
using textio::TextLayer;

// Why the run cannot go on: the line said on standard error after "sacorr: ".
struct Failed {
  std::string message;
};

// A stream in memory that receives the fatal reports of a layer, never shown: the run says them
// its own way.
class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&data_, &size_)) {
    if (stream_ == nullptr) throw Failed{std::string("cannot run: ") + std::strerror(errno)};
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() {
    std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// What a failure says of a file: the steps of reading and opening go without their names, any
// other keeps it ("invalid number: incomprehensible list input").
std::string failure_text(const textio::FatalReport& failure) {
  for (std::string_view step : {"list in", "read start", "open"}) {
    if (failure.step == step) return failure.reason();
  }
  return failure.step + ": " + failure.reason();
}

// One input file on a text layer of its own, whose fatal end is caught and said in one line.
class InputFile {
 public:
  InputFile(const std::string& name, int channel)
      : name_(name),
        io_(unshown_.stream(), unshown_.stream(), unshown_.stream(), textio::throwing_ends()) {
    try {
      io_.open(channel, name_);
    } catch (const textio::Ended&) {
      throw Failed{shown() + ": cannot open: " + failure_text(failure())};
    }
  }
  TextLayer& io() { return io_; }
  std::string shown() const { return detail::printable(name_); }
  // The failure that has just ended a read of the file.
  const textio::FatalReport& failure() const { return *io_.fatal_report(); }

 private:
  MemoryStream unshown_;
  std::string name_;
  TextLayer io_;
};

// Reads records 1 to `count` of the file with read_record(io, k), or, with no count, until the
// file ends between two records, up to capacity + 1 records. Returns the number read. A record
// that the end of the file cuts short is a failure like any other.
template <class ReadRecord, class Started>
std::int32_t read_records(InputFile& file, std::optional<std::int32_t> count, std::int32_t capacity,
                          ReadRecord read_record, Started started) {
  const std::int32_t limit = count.value_or(capacity + 1);
  std::int32_t k = 1;
  try {
    for (; k <= limit; ++k) read_record(file.io(), k);
  } catch (const textio::Ended&) {
    const textio::FatalReport& failure = file.failure();
    const bool at_end = failure.kind == textio::Failure::Kind::end_of_input;
    if (!count && at_end && !started()) return k - 1;
    throw Failed{file.shown() + ": record " + std::to_string(k) + ": " + failure_text(failure)};
  }
  return limit;
}

// One record of a limits or Moran's I file while the records are counted, filled with NaN before
// each read: a value read is never NaN, so a value that is not NaN shows that the record had begun.
struct CountedRecord {
  double values[2];
  void clear() {
    for (double& v : values) v = std::nan("");
  }
  bool started() const {
    for (double v : values) {
      if (!std::isnan(v)) return true;
    }
    return false;
  }
};

std::string records_text(std::int64_t count) {
  if (count == 0) return "no records";
  return "only " + std::to_string(count) + (count == 1 ? " record" : " records");
}

// Fails the run with the memory refusal when the tables asked for could not be had.
void fail_if_memory_refused(std::optional<std::size_t> asked_in_vain, std::int32_t n) {
  if (asked_in_vain) throw Failed{detail::memory_refusal(*asked_in_vain, n)};
}

// One line on standard error that does not end the run.
void warn(std::FILE* err, const std::string& message) {
  const std::string line = "sacorr: warning: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
}

// One line on standard error that tells how the run takes its data (a GIS file's coordinate
// system), which nothing in the data need be wrong to call for.
void note(std::FILE* err, const std::string& message) {
  const std::string line = "sacorr: note: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
}

// The whole text of a file.
std::string file_text(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    throw Failed{detail::printable(name) + ": cannot open: " + std::strerror(errno)};
  }
  std::string text;
  std::array<char, 1 << 16> buffer;
  int error = 0;
  try {
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
      text.append(buffer.data(), got);
    }
    error = std::ferror(file) ? errno : 0;
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  std::fclose(file);
  if (error != 0) throw Failed{detail::printable(name) + ": cannot read: " + std::strerror(error)};
  return text;
}

// "3 records with a missing value left out (lines 4, 9 and 17)", the first few lines named.
std::string dropped_text(const detail::DataTable& table) {
  std::string out = std::to_string(table.dropped) +
                    (table.dropped == 1 ? " record" : " records") +
                    " with a missing value left out (line";
  const std::vector<std::int64_t>& lines = table.first_dropped_lines;
  if (lines.size() > 1) out += "s";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    out += i == 0 ? " " : last && table.dropped == static_cast<std::int64_t>(lines.size()) ? " and " : ", ";
    out += std::to_string(lines[i]);
  }
  if (table.dropped > static_cast<std::int64_t>(lines.size())) out += ", ...";
  return out + ")";
}

// "the header names 3 columns and each record has 4 fields: ...", said once, since a file that is
// meant otherwise would have its columns shifted by one.
std::string row_names_text(const detail::DataTable& table) {
  const std::string taken = ": the first field of each record is taken as its row's name";
  if (table.row_names == detail::RowNames::header_name_empty) {
    return "the header's first name is empty" + taken;
  }
  return "the header names " + std::to_string(table.fields - 1) + " columns and each record has " +
         std::to_string(table.fields) + " fields" + taken;
}

// The data file read strictly into its columns: at least 3 records, and those that have a
// missing value told of when they are left out.
detail::DataTable read_data(const Options& options, std::FILE* err) {
  const std::string shown = detail::printable(options.data);
  detail::TableOptions table_options = options.table;
  if (options.units && *options.units > stats::unit_limit) {
    throw Failed{"--units " + std::to_string(*options.units) + ": at most " +
                 std::to_string(stats::unit_limit) + " units are taken"};
  }
  if (options.units) table_options.records = *options.units;
  std::variant<detail::DataTable, detail::TableError> read;
  try {
    read = detail::read_table(file_text(options.data), table_options);
  } catch (const std::bad_alloc&) {
    throw Failed{shown + ": cannot read: " + std::strerror(ENOMEM)};
  }
  if (const auto* error = std::get_if<detail::TableError>(&read)) {
    throw Failed{shown + ": " + error->message};
  }
  detail::DataTable& table = std::get<detail::DataTable>(read);
  if (table.records < stats::minimum_units) {
    throw Failed{shown + ": " + records_text(table.records) + "; at least " +
                 std::to_string(stats::minimum_units) + " units are needed"};
  }
  if (table.row_names != detail::RowNames::none) warn(err, shown + ": " + row_names_text(table));
  if (table.dropped > 0) warn(err, shown + ": " + dropped_text(table));
  return std::move(table);
}

stats::DistanceKind distance_kind(const Options& options) {
  return options.great_circle ? stats::DistanceKind::great_circle : stats::DistanceKind::planar;
}

// The data of a run, from delimited text or from a GIS file: their columns, how their distances
// are measured and in what unit, and for a GIS file what its units are (features or cells).
struct Data {
  detail::DataTable table;
  stats::DistanceKind distance = stats::DistanceKind::planar;
  std::string distance_unit;
  std::optional<gis::Layout> gis;
  std::int64_t grid_width = 0;
  // A raster's cells in a projected or no coordinate system, laid out on its own rows and
  // columns: their run takes the grid route.
  std::optional<run::GridLayout> raster_grid;
};

// The table's units as the engine takes them, its variables in `variables`.
stats::Units units_of(const Data& data, std::vector<stats::Column>& variables) {
  const detail::DataTable& table = data.table;
  variables.assign(table.values.begin() + 2, table.values.end());
  return {table.values[0], table.values[1], variables, data.distance};
}

// ---- GIS files --------------------------------------------------------------------------------

std::string plural(std::int64_t count, const std::string& word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// "feature 12" or "the cell of row 3, column 4" (both from 1) of a GIS file's unit by its id.
std::string gis_place(const Data& data, std::int64_t id) {
  if (data.gis != gis::Layout::raster) return "feature " + std::to_string(id);
  return "the cell of row " + std::to_string(id / data.grid_width + 1) + ", column " +
         std::to_string(id % data.grid_width + 1);
}

// "2 features with a missing value left out (features 4 and 9)", or of a raster's cells "12 of
// 100 cells hold no data in every band used and are left out".
std::string left_out_text(const gis::Units& units) {
  if (units.layout == gis::Layout::raster) {
    const std::int64_t cells = units.left_out + static_cast<std::int64_t>(units.ids.size());
    return std::to_string(units.left_out) + " of " + plural(cells, "cell") +
           " lack data in a band used (nodata, masked or not a number) and are left out";
  }
  const std::vector<std::int64_t>& ids = units.first_left_out;
  std::string out = plural(units.left_out, "feature") + " with a missing value left out (feature";
  if (ids.size() > 1) out += "s";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool last = i + 1 == ids.size();
    out += i == 0 ? " " : last && units.left_out == static_cast<std::int64_t>(ids.size()) ? " and " : ", ";
    out += std::to_string(ids[i]);
  }
  if (units.left_out > static_cast<std::int64_t>(ids.size())) out += ", ...";
  return out + ")";
}

// How the coordinate system measures the distances: longitude and latitude give great-circle
// distances in km (--planar refused: degrees are no planar unit), a projected system planar ones
// in its linear unit (--great-circle refused), and no system planar ones in the coordinates' own
// unit, unless --great-circle says that they are longitude and latitude. Said once on standard
// error.
void take_distances(const Options& options, const gis::Units& units, Data& data, std::FILE* err) {
  const std::string shown = detail::printable(options.data);
  const std::string name = units.system_name.empty() ? "unnamed" : units.system_name;
  switch (units.system) {
    case gis::System::geographic:
      if (options.planar) {
        throw Failed{shown + ": longitude and latitude (" + name + "): --planar would take "
                     "degrees for a planar unit, which they are not; reproject the data (e.g. "
                     "with ogr2ogr -t_srs or gdalwarp -t_srs) for planar distances"};
      }
      data.distance = stats::DistanceKind::great_circle;
      data.distance_unit = report::great_circle_unit;
      note(err, shown + ": longitude and latitude (" + name + "): great-circle distances in km");
      return;
    case gis::System::projected:
      if (options.great_circle) {
        throw Failed{shown + ": projected coordinates (" + name + "), not longitude and "
                     "latitude; --great-circle takes those: leave it out for planar distances"};
      }
      data.distance_unit = units.linear_unit;
      note(err, shown + ": projected coordinates (" + name + "): planar distances in " +
                    (units.linear_unit.empty() ? "its unit" : units.linear_unit));
      return;
    case gis::System::none:
      break;
  }
  if (options.great_circle) {
    data.distance = stats::DistanceKind::great_circle;
    data.distance_unit = report::great_circle_unit;
    return;
  }
  note(err, shown + ": no coordinate system: planar distances in the coordinates' own unit "
            "(--great-circle if they are longitude and latitude)");
}

// A raster's cells laid out on its rows and columns, the cells without data masked: its grid by
// construction, rather than found from the centres (which a raster's rows without data would
// leave out).
run::GridLayout raster_layout(const gis::Units& units) {
  run::GridLayout layout;
  for (std::int64_t c = 0; c < units.width; ++c) layout.column_x.push_back(gis::cell_x(units, c));
  for (std::int64_t r = 0; r < units.height; ++r) layout.row_y.push_back(gis::cell_y(units, r));
  layout.cell_width = std::fabs(units.cell_width);
  layout.cell_height = std::fabs(units.cell_height);
  const auto cells = static_cast<std::size_t>(units.width * units.height);
  layout.present.assign(cells, 0);
  const std::size_t variables = units.columns.size() - 2;
  layout.values.assign(variables, std::vector<double>(cells));
  for (std::size_t unit = 0; unit < units.ids.size(); ++unit) {
    const auto cell = static_cast<std::size_t>(units.ids[unit]);
    layout.present[cell] = 1;
    for (std::size_t v = 0; v < variables; ++v) layout.values[v][cell] = units.columns[2 + v][unit];
  }
  for (const std::vector<double>& values : layout.values) layout.columns.emplace_back(values);
  return layout;
}

// The options that only delimited text takes, refused for a GIS file rather than left unheeded,
// and those of one pair, refused for more than two variables as the command line refuses them.
void check_gis_options(const Options& options, std::size_t variables) {
  if (options.units) {
    throw Failed{"--units takes the first records of delimited text; a GIS file is read whole"};
  }
  if (variables > 2 && (options.spearman || options.moran)) {
    throw Failed{std::string(options.spearman ? "--spearman gives the coefficient of one pair"
                                              : "--moran: the file gives the coefficients of two "
                                                "variables") +
                 ", but the GIS file gives " + std::to_string(variables) + " variables"};
  }
}

// The units of a GIS file, read by the GIS reader, as the run takes them: the same table as
// delimited text gives, each unit's line its feature id or cell index.
Data read_gis(const Options& options, std::FILE* err) {
  gis::Request request;
  request.files.push_back(options.data);
  request.files.insert(request.files.end(), options.more_data.begin(), options.more_data.end());
  request.layer = options.layer;
  request.bands = options.bands;
  request.columns = options.table.columns;
  request.drop_missing = options.table.drop_missing;
  std::variant<gis::Units, gis::Refusal> read = gis::read(request);
  if (auto* refusal = std::get_if<gis::Refusal>(&read)) {
    if (refusal->read_by_gdal) throw Failed{refusal->message};
    throw Failed{detail::printable(options.data) + ": neither delimited text nor a file that GDAL "
                 "reads: " + refusal->message};
  }
  gis::Units& units = std::get<gis::Units>(read);
  check_gis_options(options, units.names.size());
  Data data;
  data.gis = units.layout;
  data.grid_width = units.width;
  const std::string shown = detail::printable(options.data);
  const std::int64_t count = static_cast<std::int64_t>(units.ids.size());
  if (count < stats::minimum_units) {
    const bool raster = units.layout == gis::Layout::raster;
    throw Failed{shown + ": " +
                 (count == 0 ? std::string(raster ? "no cell holds data in every band used"
                                                  : "no feature without a missing value")
                             : "only " + plural(count, raster ? "cell" : "feature") +
                                   (raster ? " with data" : " without a missing value")) +
                 "; at least " + std::to_string(stats::minimum_units) + " units are needed"};
  }
  if (units.left_out > 0) warn(err, shown + ": " + left_out_text(units));
  take_distances(options, units, data, err);
  if (units.layout == gis::Layout::raster && data.distance == stats::DistanceKind::planar) {
    data.raster_grid = raster_layout(units);
  }
  detail::DataTable& table = data.table;
  table.values = std::move(units.columns);
  table.header = true;
  table.header_names = {"x", "y"};
  table.names = {"x", "y"};
  for (const std::string& name : units.names) {
    table.header_names.push_back(name);
    table.names.push_back("'" + detail::printable(name) + "'");
  }
  table.lines = std::move(units.ids);
  table.records = count + units.left_out;
  table.dropped = units.left_out;
  return data;
}

Data read_source(const Options& options, std::FILE* err) {
  if (gis::for_gdal(options.data)) return read_gis(options, err);
  const std::string shown = detail::printable(options.data);
  if (options.layer || options.bands) {
    throw Failed{std::string(options.layer ? "--layer chooses a layer" : "--bands chooses bands") +
                 " of a GIS file, but " + shown + " is delimited text"};
  }
  if (!options.more_data.empty()) {
    throw Failed{"one data file only: '" + detail::printable(options.more_data[0]) + "' is extra"};
  }
  Data data;
  data.table = read_data(options, err);
  data.distance = distance_kind(options);
  return data;
}

// How a run from options names the places of the run layer's messages: the data file, a unit's
// line and the column of its coordinate, a variable's header name (or its number without a
// header), an option as it is typed, and the file that an option gives. Once the table is gone,
// the variables are named by the labels kept of it.
class FileNaming : public run::Naming {
 public:
  FileNaming(const Options& options, const Data* data,
             const std::vector<std::string>* labels = nullptr)
      : options_(options), data_(data), labels_(labels) {}
  std::string data() const override { return detail::printable(options_.data); }
  std::string coordinate(std::size_t unit, int column) const override {
    const detail::DataTable& table = data_->table;
    if (data_->gis) {
      return gis_place(*data_, table.lines[unit]) + ", " + (column == 0 ? "x" : "y");
    }
    return "line " + std::to_string(table.lines[unit]) + ", column " +
           table.names[static_cast<std::size_t>(column)];
  }
  std::string variable(std::size_t v) const override {
    if (data_ == nullptr) return labels_->at(v);
    const detail::DataTable& table = data_->table;
    return table.header ? table.names[2 + v] : std::to_string(v + 1);
  }
  std::string option(run::Option option) const override {
    std::string name = "--" + run::option_name(option);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
  }
  std::string option_value(run::Option option, double value) const override {
    return this->option(option) + " " + run::number_text(value);
  }
  std::string input(run::Option option) const override {
    const std::optional<std::string>& file =
        option == run::Option::moran ? options_.moran : option == run::Option::limits
                                                            ? options_.limits
                                                            : options_.pair_classes;
    return detail::printable(file.value_or(""));
  }

 private:
  const Options& options_;
  const Data* data_;
  const std::vector<std::string>* labels_;
};

// Data that cannot give a test are refused before any computation, rather than giving
// not-a-number results; the dialogue computes whatever it is given. A constant variable is named
// by its header name when the file has a header; a coordinate that is no longitude or latitude
// by its line and column.
void check_testable(const Options& options, const Data& data) {
  std::vector<stats::Column> variables;
  const stats::Units units = units_of(data, variables);
  if (const std::optional<run::Untestable> refused =
          run::untestable(units, false, options.multiple)) {
    throw Failed{run::words(run::Refusal{*refused}, FileNaming(options, &data))};
  }
}

// The grid of the data's units, or the refusal that names the line that breaks it.
run::GridLayout grid_of(const Options& options, const Data& data) {
  std::vector<stats::Column> variables;
  const stats::Units units = units_of(data, variables);
  std::variant<run::GridLayout, run::NotAGrid> layout = run::grid_layout(units);
  if (const auto* refused = std::get_if<run::NotAGrid>(&layout)) {
    throw Failed{run::words(run::Refusal{*refused}, FileNaming(options, &data))};
  }
  return std::move(std::get<run::GridLayout>(layout));
}

// What a header name says a column holds: a longitude (lon, long, lng, longitude) or a latitude
// (lat, latitude), in any case, or neither.
enum class Named { neither, longitude, latitude };

Named named_as(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "lon" || lower == "long" || lower == "lng" || lower == "longitude") {
    return Named::longitude;
  }
  return lower == "lat" || lower == "latitude" ? Named::latitude : Named::neither;
}

// "columns 'LON' and 'LAT' (x and y) are named as a longitude and a latitude", of those of x and
// y (0 and 1) that `columns` lists.
std::string named_text(const detail::DataTable& table, const std::vector<std::size_t>& columns,
                       const std::array<Named, 2>& named) {
  std::string names, roles, kinds;
  for (const std::size_t c : columns) {
    const char* joint = c == columns.front() ? "" : " and ";
    names.append(joint).append(table.names[c]);
    roles.append(joint).append(c == 0 ? "x" : "y");
    kinds.append(joint).append(named[c] == Named::longitude ? "a longitude" : "a latitude");
  }
  return (columns.size() == 1 ? "column " : "columns ") + names + " (" + roles + ") " +
         (columns.size() == 1 ? "is" : "are") + " named as " + kinds;
}

// x and y named as a longitude or a latitude: with --great-circle, refused the wrong way round;
// on the plane, said, unless --planar says that planar distances are meant.
void check_coordinate_names(const Options& options, const detail::DataTable& table,
                            std::FILE* err) {
  if (!table.header || options.planar) return;
  const std::array<Named, 2> named{named_as(table.header_names[0]),
                                   named_as(table.header_names[1])};
  std::vector<std::size_t> columns;
  for (const std::size_t c : {std::size_t{0}, std::size_t{1}}) {
    const Named wrong = c == 0 ? Named::latitude : Named::longitude;
    if (options.great_circle ? named[c] == wrong : named[c] != Named::neither) columns.push_back(c);
  }
  if (columns.empty()) return;
  const std::string shown = detail::printable(options.data) + ": " + named_text(table, columns, named);
  if (options.great_circle) {
    throw Failed{shown + "; --great-circle takes x as the longitude and y as the latitude: give "
                         "the columns as longitude then latitude"};
  }
  warn(err, shown + ", but the distances are planar; --great-circle gives great-circle "
                    "distances in km, and --planar says planar ones are meant");
}

// The run's tables reserved for the table's units and `classes` classes, and the units copied in.
void take_units(const detail::DataTable& table, std::int32_t classes, Run& run) {
  fail_if_memory_refused(detail::reserve_tables(run, classes), run.n);
  detail::RunTables& tables = *run.tables;
  for (std::int32_t i = 0; i < run.n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    tables.x(i) = table.values[0][at];
    tables.y(i) = table.values[1][at];
    for (int v = 0; v < run.variables(); ++v) {
      tables.variable(v, i) = table.values[2 + static_cast<std::size_t>(v)][at];
    }
  }
}

// The limits file and the Moran's I file: one record per class.
enum class ClassFile { limits, moran };

// Record k (from 1) into `values`: a limit into values[0], a pair of coefficients into values[0]
// and values[1].
void read_class_record(TextLayer& io, ClassFile kind, std::span<double* const> values) {
  if (kind == ClassFile::limits) {
    read_limit(io, *values[0]);
  } else {
    read_moran_pair(io, *values[0], *values[1]);
  }
}

// The most classes a run from options takes, in every build: as many as the pair passes count.
constexpr std::int32_t class_limit = stats::pair_pass_class_limit;

std::string at_most_classes() {
  return "at most " + std::to_string(class_limit) + " classes are taken";
}

std::int32_t count_classes(const std::string& name, ClassFile kind) {
  InputFile file(name, kind == ClassFile::limits ? limits_channel : moran_channel);
  CountedRecord record;
  const std::array<double*, 2> places{&record.values[0], &record.values[1]};
  const std::int32_t count = read_records(
      file, std::nullopt, class_limit,
      [&](TextLayer& io, std::int32_t) {
        record.clear();
        read_class_record(io, kind, places);
      },
      [&] { return record.started(); });
  if (count > class_limit) {
    throw Failed{file.shown() + ": more than " + std::to_string(class_limit) + " records; " +
                 at_most_classes()};
  }
  if (count < 1) {
    throw Failed{file.shown() + ": " + records_text(count) + "; at least 1 class is needed"};
  }
  return count;
}

void read_classes(const std::string& name, ClassFile kind, Run& run) {
  InputFile file(name, kind == ClassFile::limits ? limits_channel : moran_channel);
  detail::RunTables& tables = *run.tables;
  read_records(
      file, run.nclass, class_limit,
      [&](TextLayer& io, std::int32_t k) {
        const auto at = static_cast<std::size_t>(k - 1);
        const std::array<double*, 2> places =
            kind == ClassFile::limits ? std::array<double*, 2>{&tables.limits()[at], nullptr}
                                      : std::array<double*, 2>{&tables.moran(0)[at],
                                                               &tables.moran(1)[at]};
        read_class_record(io, kind, places);
      },
      [] { return true; });
}

void read_pairs(const std::string& name, Run& run) {
  InputFile file(name, classes_channel);
  fail_if_memory_refused(detail::reserve_read_classes(run), run.n);
  stats::PairClassTable& classes = run.tables->route().read_classes();
  std::string lowest_written;
  try {
    lowest_written = read_pair_class_values(file.io(), classes);
  } catch (const textio::Ended&) {
    throw Failed{file.shown() + ": classes of " + std::to_string(run.npair()) +
                 " pairs: " + failure_text(file.failure())};
  }
  const std::optional<PairClass> outside = pair_outside_classes(run.n, run.nclass, classes);
  if (outside) {
    throw Failed{file.shown() + ": " + outside_class_message(*outside, run.nclass, lowest_written)};
  }
}

// The class count of Sturges' rule for the run's pairs (those within the maximum distance, when
// there is one), by the run layer's rule.
std::int32_t sturges_classes(const Options& options, const Data& data,
                             const std::optional<stats::Grid>& grid) {
  std::vector<stats::Column> variables;
  const stats::Units units = units_of(data, variables);
  run::ClassOptions classes;
  classes.max_distance = options.max_distance;
  const auto count = run::class_count(units, classes, 0, grid);
  if (const auto* none = std::get_if<run::NoPairWithin>(&count)) {
    throw Failed{run::words(run::Refusal{*none}, FileNaming(options, &data))};
  }
  return std::get<std::int32_t>(count);
}

// The number of classes: as asked for, or the number of records of the limits file and of the
// Moran's I file, which must then agree, or else Sturges' rule for the run's pairs (those within
// the maximum distance, when there is one).
std::int32_t settle_classes(const Options& options, const Data& data,
                            const std::optional<stats::Grid>& grid) {
  if (options.classes) {
    if (*options.classes > class_limit) {
      throw Failed{"--classes " + std::to_string(*options.classes) + ": " + at_most_classes()};
    }
    return static_cast<std::int32_t>(*options.classes);
  }
  const std::int32_t limits = options.limits ? count_classes(*options.limits, ClassFile::limits) : 0;
  const std::int32_t moran = options.moran ? count_classes(*options.moran, ClassFile::moran) : 0;
  if (limits != 0 && moran != 0 && limits != moran) {
    throw Failed{detail::printable(*options.moran) + ": " + std::to_string(moran) +
                 " records, but " + detail::printable(*options.limits) + " has " +
                 std::to_string(limits) + "; --classes N reads the first N of each"};
  }
  const std::int32_t counted = std::max(limits, moran);
  return counted != 0 ? counted : sturges_classes(options, data, grid);
}

// Every input read into the run, in the dialogue's order: data, limits, Moran's I, pair classes.
// The tables are reserved once the numbers of units and classes are known, for that many.
void read_inputs(const Options& options, Run& run, std::FILE* err) {
  {
    Data data = read_source(options, err);
    const detail::DataTable& table = data.table;
    if (!data.gis) check_coordinate_names(options, table, err);
    check_testable(options, data);
    run.n = static_cast<std::int32_t>(table.values[0].size());
    run.variable_names.resize(table.values.size() - 2);
    run.variable_labels.resize(table.values.size() - 2);
    for (std::size_t v = 0; v < run.variable_names.size(); ++v) {
      run.variable_names[v] = table.header ? table.header_names[2 + v]
                                           : "Variable " + std::to_string(v + 1);
      run.variable_labels[v] = FileNaming(options, &data).variable(v);
    }
    if (data.raster_grid) {
      run.grid = std::move(data.raster_grid);
    } else if (options.grid) {
      run.grid = grid_of(options, data);
    } else if (options.pair_passes && data.gis != gis::Layout::raster) {
      throw Failed{"--pair-passes takes the pair passes in place of the grid route of --grid or "
                   "of a raster; give --grid too"};
    }
    run.pair_passes = options.pair_passes;
    std::optional<stats::Grid> grid;
    if (run.grid && !run.pair_passes) grid = run.grid->grid();
    run.nclass = settle_classes(options, data, grid);
    take_units(table, run.nclass, run);
    run.distance = data.distance;
    run.distance_unit = data.distance_unit;
  }
  run.equal_frequency = options.equal_frequency;
  run.max_distance = options.max_distance;
  run.limits_file = options.limits.has_value();
  run.moran_file = options.moran.has_value();
  run.pair_class_file = options.pair_classes.has_value();
  if (options.limits) read_classes(*options.limits, ClassFile::limits, run);
  if (options.moran) read_classes(*options.moran, ClassFile::moran, run);
  if (options.pair_classes) read_pairs(*options.pair_classes, run);
  if (options.spearman && *options.spearman >= -1.0) run.spearman = *options.spearman;
  run.rank = options.rank;
  run.mean_distances = options.format == detail::Format::json || options.plot.has_value();
  run.class_tests = run.mean_distances || options.tests;
  run.permutations = static_cast<std::int32_t>(options.permutations.value_or(0));
  run.seed = options.seed.value_or(stats::default_permutation_seed);
  run.multiple = options.multiple;
  run.correlogram_names = {run.variable_names[0], "fitted " + run.variable_names[0]};
}

// The plot's file, made beside the target before any input is read, so that a target that
// cannot be written ends the run before it costs anything; the plot is written to it at the end
// and renamed to the target, so that no half-written plot is ever left under the target's name.
// A run that fails removes it.
class PlotFile {
 public:
  explicit PlotFile(const std::string& target) : target_(target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) fail(EISDIR);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    temporary_ = folder + ".sacorr-plot-XXXXXX";
    descriptor_ = mkstemp(temporary_.data());
    if (descriptor_ < 0) fail(errno);
  }
  PlotFile(const PlotFile&) = delete;
  PlotFile& operator=(const PlotFile&) = delete;
  ~PlotFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!renamed_) ::unlink(temporary_.c_str());
  }

  void write(const std::string& svg) {
    const mode_t mask = umask(0);
    umask(mask);
    bool written = fchmod(descriptor_, 0666 & ~mask) == 0;
    for (std::size_t done = 0; written && done < svg.size();) {
      const ssize_t wrote = ::write(descriptor_, svg.data() + done, svg.size() - done);
      written = wrote > 0;
      if (written) done += static_cast<std::size_t>(wrote);
    }
    const int error = errno;
    const bool closed = ::close(descriptor_) == 0;
    descriptor_ = -1;
    if (!written || !closed) fail(written ? errno : error);
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
    renamed_ = true;
  }

 private:
  [[noreturn]] void fail(int error) const {
    throw Failed{detail::printable(target_) + ": cannot write: " + std::strerror(error)};
  }

  std::string target_;
  std::string temporary_;
  int descriptor_ = -1;
  bool renamed_ = false;
};

void write_output(const Options& options, const report::Results& results, std::FILE* out) {
  if (options.format == detail::Format::json) {
    const std::string json = report::json_results(results);
    std::fwrite(json.data(), 1, json.size(), out);
  } else if (results.multiple) {
    const std::string text =
        report::multiple_text(results) + (options.tests ? report::tests_text(results) : "");
    std::fwrite(text.data(), 1, text.size(), out);
  } else if (results.many_variables()) {
    const std::string text =
        report::pairs_text(results) + (options.tests ? report::tests_text(results) : "");
    std::fwrite(text.data(), 1, text.size(), out);
  } else {
    MemoryStream errors;
    TextLayer io(stdin, out, errors.stream(), textio::throwing_ends());
    report::write_results_fitted(io, results);
    if (options.tests) {
      const std::string tests = report::tests_text(results);
      std::fwrite(tests.data(), 1, tests.size(), out);
    }
  }
  if (std::fflush(out) != 0 || std::ferror(out)) throw Failed{"standard output: write error"};
}

// The run by the run layer: its notices said as warnings, in their order, then its refusal, or
// its outcome as the report views it. Its progress sink never asks it to stop.
report::Results compute_with_warnings_or_fail(const Options& options, Run& run, std::FILE* err,
                                              run::Progress* progress) {
  try {
    TextLayer status(stdin, stdout, err, textio::throwing_ends());
    const run::Result result = progress != nullptr ? detail::compute(run, true, progress)
                                                   : detail::compute_with_progress(status, run, true);
    const FileNaming naming(options, nullptr, &run.variable_labels);
    for (const run::Notice& notice : result.notices) warn(err, run::words(notice, naming));
    if (const auto* refused = std::get_if<run::Refusal>(&result.outcome)) {
      throw Failed{run::words(*refused, naming)};
    }
  } catch (const std::logic_error& fault) {
    // A check of the engine's own consistency failed: said as a failure of the run, with no
    // results, rather than an abort.
    throw Failed{std::string("internal error: ") + fault.what()};
  }
  return detail::results_of(run);
}

int run_options(const Options& options, std::FILE* out, std::FILE* err, run::Progress* progress) {
  std::optional<PlotFile> plot;
  if (options.plot) plot.emplace(*options.plot);
  Run run;
  read_inputs(options, run, err);
  const report::Results results = compute_with_warnings_or_fail(options, run, err, progress);
  if (plot) plot->write(report::svg_correlograms(results, options.alpha));
  write_output(options, results, out);
  return 0;
}

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int run_with_progress(int argc, char** argv, std::FILE* out, std::FILE* err,
                      run::Progress* progress) {
  const std::variant<Options, detail::Stop> parsed = detail::parse_command_line(argc, argv);
  if (const auto* stop = std::get_if<detail::Stop>(&parsed)) {
    put(out, stop->out);
    put(err, stop->err);
    return stop->status;
  }
  const Options& options = std::get<Options>(parsed);
  if (!options.usage_unless_gis.empty() && !gis::for_gdal(options.data)) {
    put(err, options.usage_unless_gis);
    return 2;
  }
  try {
    return run_options(std::get<Options>(parsed), out, err, progress);
  } catch (const Failed& failed) {
    put(err, "sacorr: " + failed.message + "\n");
    return 1;
  }
}

}  // namespace

std::variant<DataColumns, int> data_file_columns(int argc, char** argv, std::FILE* err) {
  const std::variant<Options, detail::Stop> parsed = detail::parse_command_line(argc, argv);
  if (const auto* stop = std::get_if<detail::Stop>(&parsed)) {
    put(err, stop->err);
    return stop->status;
  }
  const Options& options = std::get<Options>(parsed);
  try {
    // A GIS file's columns are those its run takes (x, y, then its variables), or the run's
    // refusal of it, such as that of a build without the GIS reader.
    if (gis::for_gdal(options.data)) {
      const std::vector<std::string> names = read_gis(options, err).table.header_names;
      return DataColumns{true, names.size(), names};
    }
    const std::string shown = detail::printable(options.data);
    const std::variant<DataColumns, detail::TableError> read =
        detail::read_columns(file_text(options.data), options.table);
    if (const auto* error = std::get_if<detail::TableError>(&read)) {
      throw Failed{shown + ": " + error->message};
    }
    return std::get<DataColumns>(read);
  } catch (const Failed& failed) {
    put(err, "sacorr: " + failed.message + "\n");
    return 1;
  }
}

int run_from_options(int argc, char** argv, std::FILE* out, std::FILE* err) {
  return run_with_progress(argc, argv, out, err, nullptr);
}

int run_from_options(int argc, char** argv, std::FILE* out, std::FILE* err,
                     run::Progress& progress) {
  return run_with_progress(argc, argv, out, err, &progress);
}

}  // namespace sacorr::driver
