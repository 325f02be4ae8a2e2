// The units of a GIS file as the GIS reader (the program sacorr-gis, the one part of sacorr
// linked to GDAL) hands them to the program through a pipe: what the file's layout and
// coordinate system are, the variables' names, the units' columns and what was left out. Both
// ends are built from this header, so the bytes are the machine's own: the doubles cross as
// their bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sacorr::driver::gis {

// What the units of a file are: a layer's point features, or the cells of rasters.
enum class Layout : std::uint8_t { points, raster };

// What a file's coordinate system makes of x and y: nothing said (planar), longitude and
// latitude (great-circle distances), or a plane in a linear unit.
enum class System : std::uint8_t { none, geographic, projected };

// The exit statuses of the GIS reader: units written, the file refused (one line on standard
// error), or no driver of GDAL reads the file (GDAL's message on standard error).
inline constexpr int units_written = 0;
inline constexpr int refused = 1;
inline constexpr int not_read_by_gdal = 3;

struct Units {
  Layout layout = Layout::points;
  System system = System::none;
  // The coordinate system's name ("WGS 84") and, for a projected one, its linear unit ("metre").
  std::string system_name;
  std::string linear_unit;
  // The layer read (points), or empty.
  std::string layer;
  // The variables' names: fields, bands ("band 2") or rasters' names.
  std::vector<std::string> names;
  // The grid's width in cells (rasters), which turns a unit's id into its row and column.
  std::int64_t width = 0;
  // A raster's height in cells, its origin (the top left corner) and its cells' width and
  // height (the height negative when the rows run from north to south): cell_x and cell_y give
  // the centres of its columns and rows.
  std::int64_t height = 0;
  double origin_x = 0.0, origin_y = 0.0, cell_width = 0.0, cell_height = 0.0;
  // x, y and each variable, one value per unit.
  std::vector<std::vector<double>> columns;
  // Each unit's feature id, or its cell's index in row-major order from 0.
  std::vector<std::int64_t> ids;
  // The features or cells left out (a missing value, no data), and the ids of the first ones.
  std::int64_t left_out = 0;
  std::vector<std::int64_t> first_left_out;
};

// The x of a raster's column and the y of its row, both from 0, at the cells' centres: one
// expression for the units' coordinates and for the grid laid out from the raster, so that both
// are the same doubles.
inline double cell_x(const Units& units, std::int64_t column) {
  return units.origin_x + (static_cast<double>(column) + 0.5) * units.cell_width;
}
inline double cell_y(const Units& units, std::int64_t row) {
  return units.origin_y + (static_cast<double>(row) + 0.5) * units.cell_height;
}

// How many left-out ids the reader hands on, for the message that tells of them.
inline constexpr std::size_t left_out_ids_kept = 5;

namespace wire {

// An empty vector's data may be null, which no copy may be given: nothing is copied then.
inline void put_bytes(std::string& out, const void* data, std::size_t size) {
  if (size > 0) out.append(static_cast<const char*>(data), size);
}
inline void put_count(std::string& out, std::uint64_t count) { put_bytes(out, &count, sizeof count); }
inline void put_text(std::string& out, std::string_view text) {
  put_count(out, text.size());
  out.append(text);
}
template <class T>
void put_values(std::string& out, const std::vector<T>& values) {
  put_count(out, values.size());
  put_bytes(out, values.data(), values.size() * sizeof(T));
}

// Reads what put_* wrote, in order; any shortfall leaves it failed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool failed() const { return failed_; }
  bool done() const { return !failed_ && bytes_.empty(); }
  void bytes(void* to, std::size_t size) {
    if (failed_ || size > bytes_.size()) {
      failed_ = true;
      return;
    }
    if (size == 0) return;
    std::memcpy(to, bytes_.data(), size);
    bytes_.remove_prefix(size);
  }
  std::uint64_t count() {
    std::uint64_t value = 0;
    bytes(&value, sizeof value);
    return value;
  }
  std::string text() {
    const std::uint64_t size = count();
    if (failed_ || size > bytes_.size()) {
      failed_ = true;
      return {};
    }
    std::string value(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return value;
  }
  template <class T>
  std::vector<T> values() {
    const std::uint64_t size = count();
    if (failed_ || size > bytes_.size() / sizeof(T)) {
      failed_ = true;
      return {};
    }
    std::vector<T> value(size);
    bytes(value.data(), size * sizeof(T));
    return value;
  }

 private:
  std::string_view bytes_;
  bool failed_ = false;
};

}  // namespace wire

inline std::string encode(const Units& units) {
  std::string out = "sacorr-gis 2\n";
  out.push_back(static_cast<char>(units.layout));
  out.push_back(static_cast<char>(units.system));
  wire::put_text(out, units.system_name);
  wire::put_text(out, units.linear_unit);
  wire::put_text(out, units.layer);
  wire::put_count(out, units.names.size());
  for (const std::string& name : units.names) wire::put_text(out, name);
  wire::put_count(out, static_cast<std::uint64_t>(units.width));
  wire::put_count(out, static_cast<std::uint64_t>(units.height));
  for (const double value : {units.origin_x, units.origin_y, units.cell_width, units.cell_height}) {
    wire::put_bytes(out, &value, sizeof value);
  }
  wire::put_count(out, units.columns.size());
  for (const std::vector<double>& column : units.columns) wire::put_values(out, column);
  wire::put_values(out, units.ids);
  wire::put_count(out, static_cast<std::uint64_t>(units.left_out));
  wire::put_values(out, units.first_left_out);
  return out;
}

// The units that encode wrote, or nothing when the bytes are not such a record.
inline std::optional<Units> decode(std::string_view bytes) {
  constexpr std::string_view mark = "sacorr-gis 2\n";
  if (!bytes.starts_with(mark) || bytes.size() < mark.size() + 2) return std::nullopt;
  Units units;
  const auto layout = static_cast<std::uint8_t>(bytes[mark.size()]);
  const auto system = static_cast<std::uint8_t>(bytes[mark.size() + 1]);
  if (layout > 1 || system > 2) return std::nullopt;
  units.layout = static_cast<Layout>(layout);
  units.system = static_cast<System>(system);
  wire::Reader in(bytes.substr(mark.size() + 2));
  units.system_name = in.text();
  units.linear_unit = in.text();
  units.layer = in.text();
  const std::uint64_t names = in.count();
  for (std::uint64_t v = 0; v < names && !in.failed(); ++v) units.names.push_back(in.text());
  units.width = static_cast<std::int64_t>(in.count());
  units.height = static_cast<std::int64_t>(in.count());
  for (double* value : {&units.origin_x, &units.origin_y, &units.cell_width, &units.cell_height}) {
    in.bytes(value, sizeof *value);
  }
  const std::uint64_t columns = in.count();
  for (std::uint64_t c = 0; c < columns && !in.failed(); ++c) {
    units.columns.push_back(in.values<double>());
  }
  units.ids = in.values<std::int64_t>();
  units.left_out = static_cast<std::int64_t>(in.count());
  units.first_left_out = in.values<std::int64_t>();
  if (!in.done() || units.columns.size() != names + 2) return std::nullopt;
  for (const std::vector<double>& column : units.columns) {
    if (column.size() != units.ids.size()) return std::nullopt;
  }
  return units;
}

}  // namespace sacorr::driver::gis
