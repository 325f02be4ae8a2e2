// The readers of the data file and of the optional files, as the dialogue reads them.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "driver/driver.h"

namespace sacorr::driver {

namespace {

using textio::TextLayer;

constexpr int console = textio::input_channel;

// The view spans name_length characters whatever the buffer holds, with no search for a
// terminator, so file_name must point to at least that many.
std::string_view name_field(const char* file_name) { return {file_name, name_length}; }

// The count must fit the class tables; anything else is asked again, with the bounds.
void ask_class_count(TextLayer& io, std::int32_t& nclass) {
  io.list_line({"How many classes?"});
  io.read(console, {textio::integer(nclass)});
  // Both bounds are accepted. Each refused answer is overwritten by the next one, so the caller
  // gets a count from 1 to dialogue_class_capacity.
  while (nclass < 1 || nclass > dialogue_class_capacity) {
    io.list_line({"The number of classes must be between 1 and", dialogue_class_capacity, "."});
    io.list_line({"How many classes?"});
    io.read(console, {textio::integer(nclass)});
  }
}

}  // namespace

// One buffer serves every step: it takes the typed name, names the file to open, and is then
// passed to inquire_name for the channel just opened. The inquiry must therefore follow the open,
// and the echoed line shows the buffer as it stands after it.
void open_named_file(TextLayer& io, int channel, char* file_name, std::string_view label) {
  io.read(console, {textio::text(file_name, name_length)});
  io.open(channel, name_field(file_name));
  io.inquire_name(channel, file_name, name_length);
  io.list_line({label, name_field(file_name)});
}

void read_unit(TextLayer& io, double& x, double& y, double& var1, double& var2) {
  io.read(data_channel, {textio::real(x), textio::real(y), textio::real(var1), textio::real(var2)});
}

void read_limit(TextLayer& io, double& upper) { io.read(limits_channel, {textio::real(upper)}); }

void read_moran_pair(TextLayer& io, double& moran1, double& moran2) {
  io.read(moran_channel, {textio::real(moran1), textio::real(moran2)});
}

// The count is settled before any limit is read, because it sets how many reads follow; upper
// needs room for that many values.
void read_limits(TextLayer& io, char* file_name, std::int32_t& nclass, std::span<double> upper) {
  io.list_line({"Name of file with upper limits of distance classes:"});
  open_named_file(io, limits_channel, file_name, "File with upper limits of distance classes: ");
  ask_class_count(io, nclass);
  for (std::int32_t k = 0; k < nclass; ++k) read_limit(io, upper[static_cast<std::size_t>(k)]);
}

void read_moran(TextLayer& io, char* file_name, std::int32_t& nclass, std::span<double> moran1,
                std::span<double> moran2) {
  io.list_line({"Name of file with Moran's I coefficients:"});
  open_named_file(io, moran_channel, file_name, "File with Moran's I coefficients: ");
  // Zero stands for a count not yet known. A count already set is kept without asking, so both
  // spans must hold at least that many elements.
  if (nclass == 0) ask_class_count(io, nclass);
  for (std::int32_t k = 0; k < nclass; ++k) {
    const auto at = static_cast<std::size_t>(k);
    read_moran_pair(io, moran1[at], moran2[at]);
  }
}

std::string read_pair_classes(TextLayer& io, char* file_name, stats::PairClassTable& classes) {
  io.list_line({"Name of file with distance classes:"});
  open_named_file(io, classes_channel, file_name, "File with distance classes: ");
  return read_pair_class_values(io, classes);
}

namespace {

// The table being filled, and the first value read as the most negative integer as written.
struct PairClassRead {
  stats::PairClassTable& classes;
  std::string lowest_written;
};

}  // namespace

std::string read_pair_class_values(TextLayer& io, stats::PairClassTable& classes) {
  // The lambda captures nothing; its state arrives through target, which must be the address of a
  // PairClassRead.
  const auto store = [](void* target, std::size_t p, std::int32_t value, std::string_view written) {
    auto& read = *static_cast<PairClassRead*>(target);
    read.classes.store(static_cast<std::int64_t>(p), value);
    // Only the first such text is kept, an empty string meaning none so far.
    if (value == INT32_MIN && read.lowest_written.empty()) read.lowest_written = written;
  };
  PairClassRead read{classes, {}};
  io.read(classes_channel,
          {textio::integers(&read, static_cast<std::size_t>(classes.size()), store)});
  return read.lowest_written;
}

// Pairs are walked row by row while p counts along, so the table must be in that order: for n = 4,
// positions 0 to 5 are (1,2), (1,3), (1,4), (2,3), (2,4), (3,4). The position is 64-bit because n
// = 70000 already gives 2449965000 pairs. With n below 2 there are no pairs and the result is
// empty.
std::optional<PairClass> pair_outside_classes(std::int32_t n, std::int32_t nclass,
                                              const stats::PairClassTable& classes) {
  std::int64_t p = 0;
  for (std::int32_t i = 1; i < n; ++i) {
    for (std::int32_t j = i + 1; j <= n; ++j, ++p) {
      const std::int32_t k = classes.at(p);
      // Class 0 is accepted as well as 1 to nclass; the first pair outside that range ends the
      // search.
      if (k < 0 || k > nclass) return PairClass{i, j, k};
    }
  }
  return std::nullopt;
}

std::string outside_class_message(const PairClass& outside, std::int32_t nclass,
                                  std::string_view lowest_written) {
  // The text as written replaces the number only for the most negative integer; other values are
  // printed from the stored class. With class 7 at pair (1,3) and nclass 5, the message reads
  // "pair (1,3) has class 7; classes run from 0 to 5".
  const std::string value = outside.class_number == INT32_MIN && !lowest_written.empty()
                                ? std::string(lowest_written)
                                : std::to_string(outside.class_number);
  return "pair (" + std::to_string(outside.i) + "," + std::to_string(outside.j) + ") has class " +
         value + "; classes run from 0 to " + std::to_string(nclass);
}

// Returns silently when every pair is in range; otherwise it reports just the first bad pair and
// exits with status 1.
void check_pair_classes(TextLayer& io, std::int32_t n, std::int32_t nclass,
                        const stats::PairClassTable& classes, std::string_view lowest_written) {
  const std::optional<PairClass> outside = pair_outside_classes(n, nclass, classes);
  if (!outside) return;
  io.error_line("File with distance classes: " +
                outside_class_message(*outside, nclass, lowest_written) + ".");
  io.exit(1);
}

}  // namespace sacorr::driver
