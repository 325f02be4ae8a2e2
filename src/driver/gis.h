// GIS files as data: which data files go to GDAL, and their units read by the GIS reader, the
// program sacorr-gis, which sacorr runs only for them (GDAL, a shared library with many of its
// own, is then loaded in that process alone; runs of delimited text never load it).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "driver/gis_units.h"

namespace sacorr::driver::gis {

// Whether the build reads GIS files (it has the GIS reader, built with GDAL).
bool available();

// Whether the file is for GDAL to read rather than the strict reader: content that is no
// delimited text, which has no NUL byte and no '{' or '<' (JSON, XML) as its first character that
// is not a blank. Anything but a regular file that can be read is left to the strict reader,
// which says why it cannot read it.
bool for_gdal(const std::string& file);

// What a GIS file's layer or bands are read for.
struct Request {
  std::vector<std::string> files;
  std::optional<std::string> layer;
  std::optional<std::string> bands;
  // The variables' fields, names only.
  std::optional<std::vector<std::string>> columns;
  bool drop_missing = false;
};

// The refusal of a GIS file: the line said after "sacorr: ". `read_by_gdal` is false when no
// driver of GDAL reads the file at all (the message is then GDAL's).
struct Refusal {
  std::string message;
  bool read_by_gdal = true;
};

// The units of the files, read by the GIS reader; or why they cannot be.
std::variant<Units, Refusal> read(const Request& request);

}  // namespace sacorr::driver::gis
