// The run driver: the dialogue, the data file, the optional input files, the computations in
// their order, the report, and the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "stats/stats.h"
#include "textio/textio.h"

// The run layer's progress sink, which the program that calls the driver need not see whole.
namespace sacorr::run {
class Progress;
}

namespace sacorr::driver {

// Capacities of the dialogue's tables, fixed when the program is built (SACORR_UNIT_CAPACITY):
// the units, their pairs, and the classes that the class-count rule gives for that many pairs.
inline constexpr std::int32_t dialogue_unit_capacity = SACORR_UNIT_CAPACITY;
inline constexpr std::int64_t dialogue_pair_capacity = stats::pair_count(dialogue_unit_capacity);
inline constexpr std::int32_t dialogue_class_capacity =
    stats::class_capacity(dialogue_pair_capacity);
static_assert(dialogue_class_capacity <= stats::pair_pass_class_limit);
static_assert(dialogue_unit_capacity <= stats::unit_limit);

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
// The same run, its pair passes' progress told to `progress` (whose asking to stop it ignores)
// instead of a status line: for an entry that shows progress its own way (the web page).
int run_from_options(int argc, char** argv, std::FILE* out, std::FILE* err,
                     run::Progress& progress);

// The columns of a data file that a run can take, as its strict reader finds them in the first
// record: the header's names (without an empty name over the rows' names), or without a header
// only their count; none in a file without records.
struct DataColumns {
  bool header = false;
  std::size_t count = 0;
  std::vector<std::string> names;
};

// The columns of the data file of a run from these options (its name and the options of its
// reading; the others are checked as a run checks them; a GIS file's as its run reads them), or,
// when the file cannot be read or the options are wrong, the exit status of the run, whose line
// is then on `err`.
std::variant<DataColumns, int> data_file_columns(int argc, char** argv, std::FILE* err);

// Asks for a file name into file_name (after the caller's prompt), opens it on `channel` and echoes
// the name as the channel gives it back, after `label`.
void open_named_file(textio::TextLayer& io, int channel, char* file_name, std::string_view label);

// One record of a file, each one free-format read: a unit's x, y, variable 1 and variable 2 from
// the data file (channel 1); a class's upper limit from the limits file (channel 2); a class's
// Moran's I of both variables from the Moran's I file (channel 3).
void read_unit(textio::TextLayer& io, double& x, double& y, double& var1, double& var2);
void read_limit(textio::TextLayer& io, double& upper);
void read_moran_pair(textio::TextLayer& io, double& moran1, double& moran2);

// The readers of the optional files, each run right after its question is answered 1. Each asks
// for the file's name into file_name, opens the file on its channel (2, 3, 4), echoes the name, and
// reads the values; channel left open.

// "How many classes?", then nclass limits into upper, one per record.
void read_limits(textio::TextLayer& io, char* file_name, std::int32_t& nclass,
                 std::span<double> upper);
// "How many classes?" if nclass is 0, then nclass records of two coefficients, one into each
// variable's correlogram.
void read_moran(textio::TextLayer& io, char* file_name, std::int32_t& nclass,
                std::span<double> moran1, std::span<double> moran2);
// npair class numbers, in pair order, in one read from channel 4. Returns the first value read
// as -2147483648 as the file writes it (every value outside the 32-bit range reads as that), so
// that a message names it as the user wrote it; empty when there is none.
std::string read_pair_class_values(textio::TextLayer& io, stats::PairClassTable& classes);
// The file's name, then read_pair_class_values.
std::string read_pair_classes(textio::TextLayer& io, char* file_name,
                              stats::PairClassTable& classes);

// The first pair (i, j) of n units, counted from 1, whose class lies outside 0 to nclass, if
// there is one.
struct PairClass {
  std::int32_t i;
  std::int32_t j;
  std::int32_t class_number;
};
std::optional<PairClass> pair_outside_classes(std::int32_t n, std::int32_t nclass,
                                              const stats::PairClassTable& classes);

// "pair (1,7) has class 2147483648; classes run from 0 to 5": the class as `lowest_written`
// writes it when it was read as -2147483648, else its value.
std::string outside_class_message(const PairClass& outside, std::int32_t nclass,
                                  std::string_view lowest_written);

// Ends the run with status 1 and a line on the error stream when a pair's class read from the
// file lies outside 0 to nclass: such a class has no coefficient and no count. `lowest_written`
// as read_pair_class_values returns it.
void check_pair_classes(textio::TextLayer& io, std::int32_t n, std::int32_t nclass,
                        const stats::PairClassTable& classes, std::string_view lowest_written);

}  // namespace sacorr::driver
