// The run driver: the dialogue, the data file, the optional input files, the computations in
// their order, the report, and the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "stats/stats.h"
#include "textio/textio.h"

namespace sacorr::driver {

// Capacities of the run's tables, fixed when the program is built (SACORR_UNIT_CAPACITY): the
// units, their pairs, and the classes that the class-count rule gives for that many pairs.
inline constexpr std::int32_t nmax = SACORR_UNIT_CAPACITY;
inline constexpr std::int64_t npmax = std::int64_t{nmax} * (nmax - 1) / 2;
inline constexpr std::int32_t ncmax = stats::class_capacity(npmax);
static_assert(ncmax <= stats::pair_pass_classes);

// The classes of the pairs in pair order, as 32-bit integers for the product route, which also
// fills them from the distances, and as one byte each for the pair passes, which need them only
// when they are read from a file. A byte keeps 0 to 254; any other value read is kept as 255,
// and the first of them whole, for the message that refuses it (no class count reaches 255).
class PairClasses {
 public:
  // Room for the npair classes of n units, all 0; false if the memory cannot be had. The
  // product route's table is always made, in `place` (npair entries of the caller's) when
  // given; the pair passes' only when `read` is set.
  bool reserve(std::int32_t n, std::int64_t npair, bool read, std::int32_t* place = nullptr);
  // The bytes that reserve asks for.
  static std::size_t bytes(std::int32_t n, std::int64_t npair, bool read);

  void store(std::int64_t p, std::int32_t value);
  // The class of pair p (from 0), as read; for a value not kept in a byte, true only for the
  // first such pair.
  std::int32_t at(std::int64_t p) const;
  std::int32_t* wide() { return wide_.data(); }
  std::span<const std::uint8_t> narrow() const { return narrow_; }

 private:
  std::span<std::int32_t> wide_;
  std::vector<std::int32_t> own_wide_;
  std::vector<std::uint8_t> narrow_;
  std::int64_t first_unkept_ = -1;
  std::int32_t unkept_value_ = 0;
};

// The channels of the data file and of the three optional files.
inline constexpr int data_channel = 1;
inline constexpr int limits_channel = 2;
inline constexpr int moran_channel = 3;
inline constexpr int classes_channel = 4;

// Every file name typed by the user goes through one buffer of this many characters.
inline constexpr std::size_t name_length = 79;

// One whole run on `io`; it always ends the process through the text layer's ends.
[[noreturn]] void run(textio::TextLayer& io);

// A run from the command line (see `sacorr --help`), for a program started with arguments: no
// dialogue and no pause; the results on `out`, a failure in one line on `err`. Returns the exit
// status: 0 results written, 1 an input could not be read or used, 2 wrong usage. It never ends
// the process, so that tests and fuzzers can run it.
int run_from_options(int argc, char** argv, std::FILE* out, std::FILE* err);

// Asks for a file name into fname (after the caller's prompt), opens it on `channel` and echoes
// the name as the channel gives it back, after `label`.
void open_named_file(textio::TextLayer& io, int channel, char* fname, std::string_view label);

// One record of a file, each one free-format read: a unit's x, y, variable 1 and variable 2 from
// the data file (channel 1); a class's upper limit from the limits file (channel 2); a class's
// Moran's I of both variables from the Moran's I file (channel 3).
void read_unit(textio::TextLayer& io, double& x, double& y, double& var1, double& var2);
void read_limit(textio::TextLayer& io, double& upper);
void read_moran_pair(textio::TextLayer& io, double& moran1, double& moran2);

// The readers of the optional files, each run right after its question is answered 1. Each asks
// for the file's name into fname, opens the file on its channel (2, 3, 4), echoes the name, and
// reads the values; channel left open.

// "How many classes?", then nclass limits into upper, one per record.
void read_limits(textio::TextLayer& io, char* fname, std::int32_t& nclass, double* upper);
// "How many classes?" if nclass is 0, then nclass records of two coefficients into moran
// (ncmax x 2, column by column).
void read_moran(textio::TextLayer& io, char* fname, std::int32_t& nclass, double* moran);
// npair class numbers, in pair order, in one read from channel 4.
void read_pair_class_values(textio::TextLayer& io, std::int64_t npair, PairClasses& dclass);
// The file's name, then read_pair_class_values.
void read_pair_classes(textio::TextLayer& io, char* fname, std::int64_t npair,
                       PairClasses& dclass);

// The first pair (i, j) of n units whose class lies outside 0 to nclass, if there is one.
struct PairClass {
  std::int32_t i;
  std::int32_t j;
  std::int32_t dclass;
};
std::optional<PairClass> pair_outside_classes(std::int32_t n, std::int32_t nclass,
                                              const PairClasses& dclass);

// Ends the run with status 1 and a line on the error stream when a pair's class read from the
// file lies outside 0 to nclass: such a class has no coefficient and no count.
void check_pair_classes(textio::TextLayer& io, std::int32_t n, std::int32_t nclass,
                        const PairClasses& dclass);

}  // namespace sacorr::driver
