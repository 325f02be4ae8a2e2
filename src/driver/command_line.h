// The command line of a run without dialogue: what the options ask for, or why the program
// stops before any run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/delimited.h"
#include "textio/textio.h"

namespace sacorr::driver::detail {

enum class Format { text, json };

struct Options {
  std::string data;
  std::optional<std::int64_t> units;
  std::optional<std::string> limits;
  std::optional<std::int64_t> classes;
  std::optional<std::string> moran;
  std::optional<std::string> pair_classes;
  std::optional<double> spearman;
  Format format = Format::text;
  std::optional<std::string> plot;
  // x and y are longitude and latitude: great-circle distances in km.
  bool great_circle = false;
  // Planar distances are meant, whatever the names of x and y say.
  bool planar = false;
  // Pairs farther apart than this are in no class; equal widths span 0 to it.
  std::optional<double> max_distance;
  bool equal_frequency = false;
  // How the data file is read: its delimiter, header, columns and missing values.
  TableOptions table;
  // Spearman's coefficient computed from the data, tested like a typed one.
  bool rank = false;
  // The uncorrected test, the exact probabilities and the class tests after the text results.
  bool tests = false;
  // The level at which the plot marks a class's Moran's I as significant after Holm's correction.
  double alpha = 0.05;
  // Permutation tests of each class's Moran's I: the number of permutations and their seed.
  std::optional<std::int64_t> permutations;
  std::optional<std::uint64_t> seed;
  // The modified F test of the multiple correlation of the first variable with the others.
  bool multiple = false;
  // GIS files: the layer of points, the bands of a raster ("1,2"), the data files after the
  // first (rasters of the same grid), and the usage error (with its hint) that the command line
  // is unless its data file is one for GDAL (--columns of fewer than four names, more data files).
  std::optional<std::string> layer;
  std::optional<std::string> bands;
  std::vector<std::string> more_data;
  std::string usage_unless_gis;
  // The units are the centres of a grid's cells: the grid route computes the run; or, with
  // pair_passes, the pair passes, for comparison.
  bool grid = false;
  bool pair_passes = false;
};

// The end of the program without a run: the help or the version on standard output with status
// 0, or a usage error on standard error with status 2.
struct Stop {
  int status;
  std::string out;
  std::string err;
};

using textio::printable;

// Reads the options with getopt_long (GNU conventions: options and the data file in any order,
// long options abbreviated to any unambiguous prefix, "--" ending the options).
std::variant<Options, Stop> parse_command_line(int argc, char** argv);

}  // namespace sacorr::driver::detail
