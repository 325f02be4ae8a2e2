// sacorr-gis: the GIS reader that sacorr runs when its data file is a GIS file. It alone is
// linked to GDAL (a shared library of many more), so that sacorr itself stays one static program
// whose runs of delimited text start as fast as ever. It reads the point features of a vector
// layer, or the cells of rasters on one grid, and writes their units on standard output (see
// driver/gis_units.h); a refusal is one line on standard error, the program's own words after
// "sacorr: ".
//
//   sacorr-gis [--layer NAME] [--bands 1,2,...] [--columns F1,F2,...] [--drop] -- FILE...
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/gis_units.h"
#include "textio/textio.h"

namespace {

using sacorr::driver::gis::Layout;
using sacorr::driver::gis::System;
using sacorr::driver::gis::Units;

// The command line as request_of parses it. An optional without a value means the flag was not
// given, and the readers then use a default: the file's single layer, the layer's first two
// fields, or bands 1 and 2. For a raster, any value in layer or columns is a refusal, so a default
// must not be stored here.
struct Request {
  std::optional<std::string> layer;
  std::optional<std::vector<std::string>> bands;
  std::optional<std::vector<std::string>> columns;
  bool drop_missing = false;
  std::vector<std::string> files;
};

// A refusal: the line said after "sacorr: ".
struct Refused {
  std::string message;
};
// No driver of GDAL reads the file: GDAL's own message, without the file's name.
struct NotRead {
  std::string message;
};

std::string shown(const std::string& file) { return sacorr::textio::printable(file); }
std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(sacorr::textio::printable(text)).push_back('\'');
  return out;
}

// Splits at commas and keeps empty parts, so the caller sees them and can refuse them: "1,,2"
// gives "1", "" and "2", and an empty text gives one empty part. The last part is the one whose
// comma search runs to the end of the text.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    parts.emplace_back(text.substr(start, comma - start));
    if (comma == text.size()) return parts;
    start = comma + 1;
  }
}

// "'a', 'b' and 'c'".
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before the second name and later ones: with three names, i = 1 adds ", "
    // and i = 2, the last, adds " and ".
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += quoted(names[i]);
  }
  return out.empty() ? "none" : out;
}

// GDAL's last error, said once: its messages go nowhere else.
std::string last_gdal_error() {
  // Copied at once, because GDAL owns the text and its next error or reset overwrites it.
  const std::string message = CPLGetLastErrorMsg();
  return message.empty() ? "not a file that GDAL reads" : message;
}

// Replaces GDAL's own handler, which prints to standard error. sacorr shows the first line of that
// stream as the refusal, so a GDAL warning printed there would take its place. GDAL still records
// the message for CPLGetLastErrorMsg, which last_gdal_error reads.
void quiet_errors(CPLErr, CPLErrorNum, const char*) {}

// Every driver of GDAL but its CSV driver, which would take a GIS file named .csv for
// delimited text (sacorr reads delimited text itself).
const CPLStringList& gis_drivers() {
  // Built once, at the first call, from the drivers registered by then; GDALAllRegister must have
  // run before, since later registrations are not seen.
  static const CPLStringList drivers = [] {
    CPLStringList names;
    GDALDriverManager& manager = *GetGDALDriverManager();
    for (int d = 0; d < manager.GetDriverCount(); ++d) {
      const std::string_view name = manager.GetDriver(d)->GetDescription();
      // AddString takes a C string and a string_view promises no terminating NUL, hence the
      // std::string between them.
      if (name != "CSV") names.AddString(std::string(name).c_str());
    }
    return names;
  }();
  return drivers;
}

// The file opened by GDAL, read only, by the driver its content calls for.
GDALDatasetUniquePtr open_dataset(const std::string& file) {
  // Clears any earlier error, so that the message thrown below belongs to this file.
  // GDAL_OF_VERBOSE_ERROR makes GDAL record an error even when no driver recognises the file.
  CPLErrorReset();
  GDALDatasetUniquePtr dataset(GDALDataset::Open(
      file.c_str(), GDAL_OF_VECTOR | GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
      gis_drivers().List(), nullptr, nullptr));
  if (!dataset) throw NotRead{last_gdal_error()};
  return dataset;
}

// Whether the file says no coordinate system: none, or one of the GeoPackage's stand-ins for
// none ("Undefined geographic SRS", "Undefined Cartesian SRS", of no authority).
bool no_system(const OGRSpatialReference* srs) {
  if (srs == nullptr) return true;
  const std::string_view name = srs->GetName() != nullptr ? srs->GetName() : "";
  // Both conditions count: a system of some authority is kept whatever its name, and one without
  // an authority is kept unless its name starts with "Undefined ".
  return srs->GetAuthorityName(nullptr) == nullptr && name.starts_with("Undefined ");
}

// What the coordinate system makes of x and y.
void take_system(const OGRSpatialReference* srs, Units& units) {
  // With no system, the system, its name and its unit keep the defaults of Units.
  if (no_system(srs)) return;
  units.system_name = srs->GetName() != nullptr ? srs->GetName() : "";
  if (srs->IsGeographic()) {
    units.system = System::geographic;
    return;
  }
  units.system = System::projected;
  // GetLinearUnits returns the size of the unit in metres and gives its name through the pointer.
  // The name belongs to srs, so it is copied into units.
  const char* unit = nullptr;
  srs->GetLinearUnits(&unit);
  units.linear_unit = unit != nullptr ? unit : "";
}

// Whether the data's first coordinate is the system's latitude (a driver that keeps the
// authority's axis order, latitude first): x and y are then swapped, so that x is always the
// longitude, as the great-circle distances take it.
bool latitude_first(const OGRSpatialReference* srs) {
  if (no_system(srs) || !srs->IsGeographic()) return false;
  const std::vector<int>& mapping = srs->GetDataAxisToSRSAxisMapping();
  if (mapping.empty()) return false;
  OGRAxisOrientation orientation = OAO_Other;
  // The mapping numbers the system's axes from 1, with a minus sign for a reversed axis, while
  // GetAxis counts from 0. For EPSG:4326, whose axes are latitude then longitude, a mapping of 2,1
  // asks for axis 1, which points east, so nothing is swapped; a mapping of 1,2 asks for axis 0,
  // which points north, so x and y are swapped.
  srs->GetAxis(nullptr, std::abs(mapping[0]) - 1, &orientation);
  return orientation == OAO_North || orientation == OAO_South;
}

// ---- Points ----------------------------------------------------------------------------------

OGRLayer* chosen_layer(GDALDataset& dataset, const Request& request, const std::string& file) {
  std::vector<std::string> names;
  for (OGRLayer* layer : dataset.GetLayers()) names.emplace_back(layer->GetName());
  if (request.layer) {
    for (OGRLayer* layer : dataset.GetLayers()) {
      // Names are compared exactly, case included; if two layers share a name, the first one is
      // taken.
      if (*request.layer == layer->GetName()) return layer;
    }
    throw Refused{shown(file) + ": no layer " + quoted(*request.layer) + "; its layers: " +
                  listed(names)};
  }
  if (names.size() > 1) {
    throw Refused{shown(file) + ": " + std::to_string(names.size()) + " layers: " + listed(names) +
                  "; --layer NAME chooses one"};
  }
  // Here the file has a single layer: read_units comes this way after finding at least one, and
  // more than one was refused above. The dataset keeps ownership, so the layer must not be used
  // after the dataset closes.
  return dataset.GetLayer(0);
}

// The field types taken as variables. Text, dates and lists are refused even when their content
// looks like a number, because GetFieldAsDouble would turn unreadable text into 0 without an
// error.
bool numeric(OGRFieldType type) {
  return type == OFTInteger || type == OFTInteger64 || type == OFTReal;
}

// The fields that --columns names (by default the layer's first two), each a number field.
std::vector<int> chosen_fields(OGRLayer& layer, const Request& request, const std::string& where) {
  OGRFeatureDefn& definition = *layer.GetLayerDefn();
  std::vector<std::string> names;
  for (int f = 0; f < definition.GetFieldCount(); ++f) {
    names.emplace_back(definition.GetFieldDefn(f)->GetNameRef());
  }
  std::vector<std::string> wanted = request.columns.value_or(std::vector<std::string>{});
  // The default takes the first two fields by position, whatever their type; if one of them holds
  // text, the type check below refuses it rather than moving on to the next number field.
  if (!request.columns) {
    if (names.size() < 2) {
      throw Refused{where + " has " + std::to_string(names.size()) +
                    " fields (" + listed(names) + "); two variables are needed"};
    }
    wanted = {names[0], names[1]};
  }
  std::vector<int> fields;
  for (const std::string& name : wanted) {
    int found = -1;
    // Stops at the first field of that exact name. The indexes are stored in the order of the
    // request, not of the layer, and this order becomes the order of the variables.
    for (int f = 0; f < static_cast<int>(names.size()) && found < 0; ++f) {
      if (names[static_cast<std::size_t>(f)] == name) found = f;
    }
    if (found < 0) {
      throw Refused{where + " has no field " + quoted(name) + "; its fields: " + listed(names)};
    }
    const OGRFieldType type = definition.GetFieldDefn(found)->GetType();
    if (!numeric(type)) {
      throw Refused{where + ": field " + quoted(name) + " holds " +
                    (type == OFTString ? std::string("text") : OGRFieldDefn::GetFieldTypeName(type)) +
                    ", not numbers"};
    }
    fields.push_back(found);
  }
  return fields;
}

std::string geometry_name(OGRwkbGeometryType type) {
  // wkbFlatten removes the Z and M marks from the type, so a 3D polygon is named like a flat one.
  switch (wkbFlatten(type)) {
    case wkbLineString: return "a line";
    case wkbMultiLineString: return "lines";
    case wkbPolygon: return "a polygon";
    case wkbMultiPolygon: return "polygons";
    case wkbGeometryCollection: return "a collection of geometries";
    default: break;
  }
  return std::string("a ") + OGRGeometryTypeToName(type);
}

// The feature's point, or nothing for an empty geometry (a missing value). A multipoint of one
// point is that point; any other geometry is refused.
std::optional<OGRPoint> point_of(const OGRFeature& feature, const std::string& where) {
  const OGRGeometry* geometry = feature.GetGeometryRef();
  // Tested before the type, so an empty line or polygon counts as a missing value and is not
  // refused as the wrong geometry.
  if (geometry == nullptr || geometry->IsEmpty()) return std::nullopt;
  const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
  // Returns a copy, since the geometry belongs to the feature, which lives for one turn of the
  // caller's loop. Flattening the type lets points with Z or M values pass as points.
  if (type == wkbPoint) return *geometry->toPoint();
  const std::string feature_name = where + ": feature " + std::to_string(feature.GetFID());
  if (type == wkbMultiPoint) {
    const OGRMultiPoint& points = *geometry->toMultiPoint();
    if (points.getNumGeometries() == 1) return *points.getGeometryRef(0);
    throw Refused{feature_name + " is a multipoint of " +
                  std::to_string(points.getNumGeometries()) + " points; each unit is one point"};
  }
  std::string refusal = feature_name + " is " + geometry_name(type) + ", not a point";
  if (type == wkbPolygon || type == wkbMultiPolygon) {
    refusal += "; a GIS makes points of polygons (their centroids, e.g. ogr2ogr -dialect sqlite "
               "-sql 'SELECT ST_Centroid(geometry), * FROM layer')";
  }
  throw Refused{refusal};
}

void left_out(Units& units, std::int64_t id) {
  // The list of ids stops growing at left_out_ids_kept, but the count below goes on, so the number
  // left out stays exact however many there are.
  if (units.first_left_out.size() < sacorr::driver::gis::left_out_ids_kept) {
    units.first_left_out.push_back(id);
  }
  ++units.left_out;
}

Units read_points(GDALDataset& dataset, const Request& request, const std::string& file) {
  if (request.bands) throw Refused{shown(file) + ": --bands: the file holds no raster"};
  OGRLayer& layer = *chosen_layer(dataset, request, file);
  Units units;
  units.layer = layer.GetName();
  const std::string where = shown(file) + ": layer " + quoted(units.layer);
  const std::vector<int> fields = chosen_fields(layer, request, where);
  for (const int f : fields) units.names.emplace_back(layer.GetLayerDefn()->GetFieldDefn(f)->GetNameRef());
  const OGRSpatialReference* srs = layer.GetSpatialRef();
  take_system(srs, units);
  const bool swapped = latitude_first(srs);
  // Column 0 is x, column 1 is y, and variable v is column 2 + v. A kept feature adds one value to
  // each column and one id, so the columns and ids stay the same length and a row is one unit.
  units.columns.resize(fields.size() + 2);
  layer.ResetReading();
  for (const auto& feature : layer) {
    // A geometry that is no point ends the run here, even with --drop: that flag covers missing
    // values, not wrong geometries.
    const std::optional<OGRPoint> point = point_of(*feature, where);
    std::optional<std::size_t> missing_field;
    std::vector<double> values;
    for (std::size_t v = 0; v < fields.size() && !missing_field; ++v) {
      const int f = fields[v];
      const double value = feature->GetFieldAsDouble(f);
      // The value alone cannot show a missing field, as GDAL gives 0 for an unset or null one, so
      // the field itself is asked too. The loop ends at the first missing field, which is the one
      // the message names; values is then incomplete, but such a feature never reaches the
      // columns.
      if (!feature->IsFieldSetAndNotNull(f) || std::isnan(value)) missing_field = v;
      values.push_back(value);
    }
    if (!point || missing_field) {
      if (!request.drop_missing) {
        const std::string what = !point ? std::string("an empty geometry")
                                        : "field " + quoted(units.names[*missing_field]) + " null";
        throw Refused{where + ": feature " + std::to_string(feature->GetFID()) + " has " + what +
                      " (--missing drop leaves out the features that have a missing value)"};
      }
      left_out(units, feature->GetFID());
      continue;
    }
    // Nothing is added to the columns before this point, so a feature left out leaves no partial
    // row behind.
    units.columns[0].push_back(swapped ? point->getY() : point->getX());
    units.columns[1].push_back(swapped ? point->getX() : point->getY());
    for (std::size_t v = 0; v < values.size(); ++v) units.columns[2 + v].push_back(values[v]);
    units.ids.push_back(feature->GetFID());
  }
  return units;
}

// ---- Rasters ---------------------------------------------------------------------------------

// One raster's grid: its size, its geotransform and its coordinate system.
struct Grid {
  // transform is GDAL's geotransform: 0 and 3 are the x and y of the top left corner, 1 and 5 the
  // cell's width and height (height is negative when rows run southwards), 2 and 4 the rotation
  // terms. srs belongs to the dataset, which must stay open as long as the grid is used.
  int width = 0;
  int height = 0;
  std::array<double, 6> transform{};
  const OGRSpatialReference* srs = nullptr;
};

std::string number(double value) {
  char text[32];
  // 17 significant digits are enough to tell any two different doubles apart. same_grid compares
  // exactly, so a shorter form could show two refused grids as equal.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string grid_text(const Grid& grid) {
  std::string out = std::to_string(grid.width) + " x " + std::to_string(grid.height) +
                    " cells of " + number(grid.transform[1]) + " x " + number(grid.transform[5]) +
                    " from (" + number(grid.transform[0]) + ", " + number(grid.transform[3]) + ")";
  if (grid.srs == nullptr) return out + ", no coordinate system";
  const char* name = grid.srs->GetName();
  return out + ", in " + (name != nullptr ? name : "an unnamed coordinate system");
}

Grid grid_of(GDALDataset& dataset, const std::string& file) {
  Grid grid;
  grid.width = dataset.GetRasterXSize();
  grid.height = dataset.GetRasterYSize();
  // Without a geotransform GDAL reports an error and fills in a default one, so the status must be
  // tested, not the numbers.
  if (dataset.GetGeoTransform(grid.transform.data()) != CE_None) {
    throw Refused{shown(file) + ": the raster has no geotransform: its cells have no place"};
  }
  // With both terms zero, x depends on the column alone and y on the row alone, which is what
  // cell_x and cell_y, each given one index, rely on.
  if (grid.transform[2] != 0.0 || grid.transform[4] != 0.0) {
    throw Refused{shown(file) + ": the grid is rotated; a north-up grid is needed (gdalwarp "
                                "makes one)"};
  }
  grid.srs = dataset.GetSpatialRef();
  return grid;
}

bool same_grid(const Grid& a, const Grid& b) {
  const bool same_system =
      (a.srs == nullptr && b.srs == nullptr) ||
      (a.srs != nullptr && b.srs != nullptr && a.srs->IsSame(b.srs));
  // Exact equality, without a tolerance: origins that differ in the last digit make two grids. Two
  // rasters without a coordinate system match each other, but one with a system never matches one
  // without.
  return a.width == b.width && a.height == b.height && a.transform == b.transform && same_system;
}

// A band's values as doubles, its scale and offset applied; a cell without data is NaN.
std::vector<double> band_values(GDALRasterBand& band, const Grid& grid, const std::string& file) {
  // Each side is widened before the product, which can pass the range of int: 50000 x 50000 is
  // 2,500,000,000 cells.
  const auto cells = static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height);
  std::vector<double> values(cells);
  if (band.RasterIO(GF_Read, 0, 0, grid.width, grid.height, values.data(), grid.width,
                    grid.height, GDT_Float64, 0, 0, nullptr) != CE_None) {
    throw Refused{shown(file) + ": band " + std::to_string(band.GetBand()) + ": " + last_gdal_error()};
  }
  // The mask covers a nodata value, a mask band and an alpha band alike, so none of them needs its
  // own test. It is read only when GDAL does not already say that every cell is valid.
  const bool masked = (band.GetMaskFlags() & GMF_ALL_VALID) == 0;
  if (masked) {
    std::vector<unsigned char> mask(cells);
    if (band.GetMaskBand()->RasterIO(GF_Read, 0, 0, grid.width, grid.height, mask.data(),
                                     grid.width, grid.height, GDT_Byte, 0, 0, nullptr) != CE_None) {
      throw Refused{shown(file) + ": band " + std::to_string(band.GetBand()) + ": " + last_gdal_error()};
    }
    for (std::size_t i = 0; i < cells; ++i) {
      if (mask[i] == 0) values[i] = std::nan("");
    }
  }
  int has_scale = 0, has_offset = 0;
  const double scale = band.GetScale(&has_scale);
  const double offset = band.GetOffset(&has_offset);
  if ((has_scale && scale != 1.0) || (has_offset && offset != 0.0)) {
    // Done after the mask, so NaN cells stay NaN and the nodata value is matched against stored
    // values, not scaled ones. A stored 125 with scale 0.1 and offset 10 becomes 22.5. GDAL gives
    // 1 and 0 for a scale or offset that is not set, so one alone also works.
    for (double& value : values) value = value * scale + offset;
  }
  return values;
}

// A band number of --bands, from 1 to the raster's count.
int band_number(const std::string& text, int count, const std::string& file) {
  int value = 0;
  std::size_t used = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    // Text that is no number, or one too large for int, makes stoi throw; value then stays 0 and
    // the range check below refuses it.
    used = 0;
  }
  // stoi stops at the first character that is no digit, so "2x" gives 2 with used = 1 of 2
  // characters. Comparing used with the length refuses it.
  if (used != text.size() || text.empty() || value < 1 || value > count) {
    throw Refused{shown(file) + ": --bands: " + quoted(text) + " is no band: the raster has " +
                  std::to_string(count) + (count == 1 ? " band" : " bands")};
  }
  return value;
}

// The cells that hold data in every band are the units, at their cells' centres, row by row from
// the top.
void take_cells(const Grid& grid, const std::vector<std::vector<double>>& bands, Units& units) {
  // Set before the loop, because cell_x and cell_y receive just units and an index, not the grid.
  units.width = grid.width;
  units.height = grid.height;
  units.origin_x = grid.transform[0];
  units.origin_y = grid.transform[3];
  units.cell_width = grid.transform[1];
  units.cell_height = grid.transform[5];
  units.columns.assign(bands.size() + 2, {});
  for (int r = 0; r < grid.height; ++r) {
    for (int c = 0; c < grid.width; ++c) {
      // The cell's number in the whole grid, left-out cells included: with 5 columns, row 2 and
      // column 3 give 13. It is both the index into each band and the unit's id, so a unit can be
      // traced back to its cell. The product is done in 64 bits.
      const std::int64_t id = static_cast<std::int64_t>(r) * grid.width + c;
      const auto at = static_cast<std::size_t>(id);
      bool data = true;
      // One band without data leaves out the cell for all of them. This happens with or without
      // --drop, unlike for points, as rasters often have empty cells around their data.
      for (const std::vector<double>& band : bands) data = data && !std::isnan(band[at]);
      if (!data) {
        left_out(units, id);
        continue;
      }
      units.columns[0].push_back(cell_x(units, c));
      units.columns[1].push_back(cell_y(units, r));
      for (std::size_t v = 0; v < bands.size(); ++v) units.columns[2 + v].push_back(bands[v][at]);
      units.ids.push_back(id);
    }
  }
}

// The file's name without its folder and its last extension: a raster's variable's name.
std::string stem(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot in first place begins a hidden file's name, not an extension: ".tif" stays ".tif", while
  // "dem.v2.tif" becomes "dem.v2".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

Units read_rasters(std::vector<GDALDatasetUniquePtr>& datasets, const Request& request) {
  if (request.layer) throw Refused{shown(request.files[0]) + ": --layer: the file is a raster"};
  if (request.columns) {
    throw Refused{shown(request.files[0]) + ": --columns names fields of points; a raster's "
                  "variables are its bands (--bands)"};
  }
  Units units;
  units.layout = Layout::raster;
  const Grid grid = grid_of(*datasets[0], request.files[0]);
  std::vector<std::vector<double>> bands;
  if (datasets.size() == 1) {
    const int count = datasets[0]->GetRasterCount();
    const std::vector<std::string> wanted =
        request.bands.value_or(std::vector<std::string>{"1", "2"});
    // read_units has already refused a raster without bands, so a count below 2 is 1 here, as the
    // message says. With --bands the number of bands is not checked here, only each band's own
    // number.
    if (!request.bands && count < 2) {
      throw Refused{shown(request.files[0]) + ": the raster has 1 band; two variables are "
                    "needed: give several single-band rasters of the same grid"};
    }
    for (const std::string& text : wanted) {
      const int b = band_number(text, count, request.files[0]);
      bands.push_back(band_values(*datasets[0]->GetRasterBand(b), grid, request.files[0]));
      units.names.push_back("band " + std::to_string(b));
    }
  } else {
    if (request.bands) {
      throw Refused{"--bands chooses bands of one raster; several rasters are each read "
                    "whole, one band each"};
    }
    // Starts at the first raster too, which matches its own grid, so that its band count is
    // checked and its band read like the others'. The variables keep the order of the files.
    for (std::size_t f = 0; f < datasets.size(); ++f) {
      const std::string& file = request.files[f];
      if (datasets[f]->GetRasterCount() != 1) {
        throw Refused{shown(file) + ": the raster has " +
                      std::to_string(datasets[f]->GetRasterCount()) +
                      " bands; several rasters are taken one band each (--bands takes the bands "
                      "of one raster)"};
      }
      const Grid other = grid_of(*datasets[f], file);
      if (!same_grid(grid, other)) {
        throw Refused{shown(request.files[0]) + " and " + shown(file) +
                      " are not on the same grid: " + grid_text(grid) + "; " + grid_text(other)};
      }
      bands.push_back(band_values(*datasets[f]->GetRasterBand(1), grid, file));
      units.names.push_back(stem(file));
    }
  }
  // grid.srs points into the first dataset, which the caller still holds open.
  take_system(grid.srs, units);
  take_cells(grid, bands, units);
  return units;
}

// ---- The program -----------------------------------------------------------------------------

Units read_units(const Request& request) {
  std::vector<GDALDatasetUniquePtr> datasets;
  // Opens each file before looking at any, so an unreadable last file is reported before a
  // mismatch between the others. datasets[0] exists because request_of refuses an empty list of
  // files.
  for (const std::string& file : request.files) datasets.push_back(open_dataset(file));
  GDALDataset& first = *datasets[0];
  // A file can hold both layers and rasters, as a GeoPackage does. It is read as points unless
  // --bands is given. With --bands but no raster in the file it still goes to read_points, which
  // refuses the flag by name.
  const bool vector = first.GetLayerCount() > 0 && !(request.bands && first.GetRasterCount() > 0);
  if (vector) {
    if (datasets.size() > 1) {
      throw Refused{shown(request.files[0]) + ": vector data come as one file; only rasters "
                    "may come as several"};
    }
    return read_points(first, request, request.files[0]);
  }
  for (std::size_t f = 0; f < datasets.size(); ++f) {
    if (datasets[f]->GetRasterCount() == 0) {
      throw Refused{shown(request.files[f]) + ": GDAL finds neither a layer nor a raster in it"};
    }
  }
  return read_rasters(datasets, request);
}

std::optional<Request> request_of(int argc, char** argv) {
  Request request;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--drop") {
      request.drop_missing = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    // Takes the next argument whatever it looks like, so a layer named "--" or "--drop" can be
    // passed. A flag given twice keeps its last value.
    const std::string value = argv[++i];
    if (flag == "--layer") {
      request.layer = value;
    } else if (flag == "--bands") {
      request.bands = split(value);
    } else if (flag == "--columns") {
      request.columns = split(value);
    } else {
      return std::nullopt;
    }
  }
  // The first ++i steps over "--". Without a "--" i is already argc, no file is added, and the
  // request is refused as wrong usage.
  for (++i; i < argc; ++i) request.files.emplace_back(argv[i]);
  if (request.files.empty()) return std::nullopt;
  return request;
}

void say(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Request> request = request_of(argc, argv);
  if (!request) {
    say("usage: sacorr-gis [--layer NAME] [--bands LIST] [--columns LIST] [--drop] -- FILE...");
    return 2;
  }
  GDALAllRegister();
  CPLSetErrorHandler(quiet_errors);
  int status = sacorr::driver::gis::units_written;
  try {
    // The units are read and encoded whole before the first byte goes out, so a refusal leaves
    // standard output empty.
    const std::string bytes = sacorr::driver::gis::encode(read_units(*request));
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
      status = sacorr::driver::gis::refused;
    }
  } catch (const Refused& refused) {
    say(refused.message);
    status = sacorr::driver::gis::refused;
  } catch (const NotRead& not_read) {
    say(not_read.message);
    // A status of its own, by which sacorr tells a file that no driver reads from a GIS file that
    // was read but refused.
    status = sacorr::driver::gis::not_read_by_gdal;
  } catch (const std::bad_alloc&) {
    say(shown(request->files[0]) + ": cannot read: out of memory");
    status = sacorr::driver::gis::refused;
  }
  // Runs after read_units has returned or thrown, when its datasets are already closed; closing a
  // dataset after GDALDestroy would use drivers that are gone.
  GDALDestroy();
  return status;
}
