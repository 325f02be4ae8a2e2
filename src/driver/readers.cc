#include <string>
#include <string_view>

#include "driver/driver.h"

namespace sacorr::driver {

namespace {

using textio::TextLayer;

constexpr int console = textio::input_channel;

std::string_view name_field(const char* fname) { return {fname, name_length}; }

// The count must fit the class tables; anything else is asked again, with the bounds.
void ask_class_count(TextLayer& io, std::int32_t& nclass) {
  io.list_line({"How many classes?"});
  io.read(console, {textio::integer(nclass)});
  while (nclass < 1 || nclass > ncmax) {
    io.list_line({"The number of classes must be between 1 and", ncmax, "."});
    io.list_line({"How many classes?"});
    io.read(console, {textio::integer(nclass)});
  }
}

}  // namespace

void open_named_file(TextLayer& io, int channel, char* fname, std::string_view label) {
  io.read(console, {textio::text(fname, name_length)});
  io.open(channel, name_field(fname));
  io.inquire_name(channel, fname, name_length);
  io.list_line({label, name_field(fname)});
}

void read_unit(TextLayer& io, double& x, double& y, double& var1, double& var2) {
  io.read(data_channel, {textio::real(x), textio::real(y), textio::real(var1), textio::real(var2)});
}

void read_limit(TextLayer& io, double& upper) { io.read(limits_channel, {textio::real(upper)}); }

void read_moran_pair(TextLayer& io, double& moran1, double& moran2) {
  io.read(moran_channel, {textio::real(moran1), textio::real(moran2)});
}

void read_limits(TextLayer& io, char* fname, std::int32_t& nclass, double* upper) {
  io.list_line({"Name of file with upper limits of distance classes:"});
  open_named_file(io, limits_channel, fname, "File with upper limits of distance classes: ");
  ask_class_count(io, nclass);
  for (std::int32_t k = 0; k < nclass; ++k) read_limit(io, upper[k]);
}

void read_moran(TextLayer& io, char* fname, std::int32_t& nclass, double* moran) {
  io.list_line({"Name of file with Moran's I coefficients:"});
  open_named_file(io, moran_channel, fname, "File with Moran's I coefficients: ");
  if (nclass == 0) ask_class_count(io, nclass);
  for (std::int32_t k = 0; k < nclass; ++k) read_moran_pair(io, moran[k], moran[k + ncmax]);
}

void read_pair_classes(TextLayer& io, char* fname, std::int32_t npair, std::int32_t* dclass) {
  io.list_line({"Name of file with distance classes:"});
  open_named_file(io, classes_channel, fname, "File with distance classes: ");
  io.read(classes_channel, {textio::integers(dclass, static_cast<std::size_t>(npair))});
}

std::optional<PairClass> pair_outside_classes(std::int32_t n, std::int32_t nclass,
                                              const std::int32_t* dclass) {
  std::int32_t p = 0;
  for (std::int32_t i = 1; i < n; ++i) {
    for (std::int32_t j = i + 1; j <= n; ++j, ++p) {
      if (dclass[p] < 0 || dclass[p] > nclass) return PairClass{i, j, dclass[p]};
    }
  }
  return std::nullopt;
}

void check_pair_classes(TextLayer& io, std::int32_t n, std::int32_t nclass,
                        const std::int32_t* dclass) {
  const std::optional<PairClass> outside = pair_outside_classes(n, nclass, dclass);
  if (!outside) return;
  io.error_line("File with distance classes: pair (" + std::to_string(outside->i) + "," +
                std::to_string(outside->j) + ") has class " + std::to_string(outside->dclass) +
                "; classes run from 0 to " + std::to_string(nclass) + ".");
  io.exit(1);
}

}  // namespace sacorr::driver
