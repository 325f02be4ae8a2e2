// The dialogue: the banner, the questions and the reads of the data file and the optional files
// in their order, the run by the run layer (which computes whatever the dialogue is given: only
// the memory can refuse it), the results, and the pause that ends the run.
#include "driver/driver.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "driver/run.h"
#include "report/report.h"
#include "run/run.h"
#include "stats/stats.h"

namespace sacorr::driver {

namespace {

using textio::TextLayer;
using detail::Run;

constexpr int console = textio::input_channel;
// The refusal in read_data spells this number out in its text, so the two change together.
constexpr std::int32_t min_units = 2;
// Asks a yes/no question, its whole block written again until the answer is 0 or 1; true for 1.
bool ask_yes_no(TextLayer& io, std::initializer_list<std::string_view> lines) {
  std::int32_t answer = 0;
  do {
    io.list_line({});
    for (std::string_view line : lines) io.list_line({line});
    io.read(console, {textio::integer(answer)});
  } while (answer < 0 || answer > 1);
  return answer == 1;
}

constexpr std::string_view yes_no = "(0) No   (1) Yes";

// Being noreturn lets computed_results end in its catch block without returning a value.
[[noreturn]] void refuse_for_memory(TextLayer& io, std::size_t asked, std::int32_t n) {
  io.error_line(detail::memory_refusal(asked, n));
  io.exit(1);
}

void read_data(TextLayer& io, Run& run) {
  io.list_line({"Name of input data file (containing 4 columns)"});
  open_named_file(io, data_channel, run.file_name, "Data file: ");
  io.list_line({"Number of sampling units?"});
  io.read(console, {textio::integer(run.n)});
  if (run.n > dialogue_unit_capacity) {
    io.list_line({"n >", dialogue_unit_capacity});
    io.list_line({"Too many objects. Redimension and recompile the program."});
    io.stop("");
  }
  if (run.n < min_units) {
    io.list_line({"n <", min_units});
    io.list_line({"Too few objects. At least 2 sampling units are needed."});
    io.exit(1);
  }
  if (const std::optional<std::size_t> asked =
          detail::reserve_tables(run, dialogue_class_capacity)) {
    refuse_for_memory(io, *asked, run.n);
  }
  detail::RunTables& tables = *run.tables;
  for (std::int32_t i = 0; i < run.n; ++i) {
    read_unit(io, tables.x(i), tables.y(i), tables.variable(0, i), tables.variable(1, i));
  }
  run.nclass = 0;
}

void ask_for_files(TextLayer& io, Run& run) {
  detail::RunTables& tables = *run.tables;
  run.limits_file = ask_yes_no(io, {"Is there a file with upper limits of distance classes?", yes_no});
  if (run.limits_file) read_limits(io, run.file_name, run.nclass, tables.limits());
  run.moran_file = ask_yes_no(io, {"Is there a file with Moran's I coefficients? (2 columns)", yes_no});
  if (run.moran_file) read_moran(io, run.file_name, run.nclass, tables.moran(0), tables.moran(1));
  run.pair_class_file = ask_yes_no(io, {"Is there an UPPER TRIANGULAR file of distance classes",
                                        "(without diagonal)?  --  (0) No   (1) Yes"});
  if (!run.pair_class_file) return;
  if (const std::optional<std::size_t> asked = detail::reserve_read_classes(run)) {
    refuse_for_memory(io, *asked, run.n);
  }
  run.lowest_pair_class_written =
      read_pair_classes(io, run.file_name, tables.route().read_classes());
}

// A value below -1 cancels the test; a null answer leaves the coefficient not-a-number, tested.
void ask_for_spearman(TextLayer& io, Run& run) {
  if (!ask_yes_no(io, {"The program will compute a Pearson correlation coefficient.",
                       "Do you wish to provide a Spearman coefficient as well?", yes_no})) {
    return;
  }
  io.list_line({"Type the Spearman correlation coefficient (Type -9 to cancel)"});
  double rs = std::numeric_limits<double>::quiet_NaN();
  io.read(console, {textio::real(rs)});
  // Written as a negated comparison so that not-a-number, for which every comparison is false, is
  // kept. Thus -9 leaves the coefficient unset, while -1 and 0.4 are stored.
  if (!(rs < -1.0)) run.spearman = rs;
}

void close_optional_files(TextLayer& io, const Run& run) {
  if (run.limits_file) io.close(limits_channel);
  if (run.moran_file) io.close(moran_channel);
  if (run.pair_class_file) io.close(classes_channel);
}

}  // namespace

namespace {

// The dialogue computes whatever it is given: only the memory can refuse it.
report::Results compute_or_refuse_for_memory(TextLayer& io, Run& run) {
  const run::Result result = detail::compute_with_progress(io, run, false);
  if (const auto* refused = std::get_if<run::Refusal>(&result.outcome)) {
    refuse_for_memory(io, std::get<run::OutOfMemory>(*refused).bytes, run.n);
  }
  return detail::results_of(run);
}

}  // namespace

void run(TextLayer& io) {
  Run run;
  report::write_banner(io);
  read_data(io, run);
  ask_for_files(io, run);
  ask_for_spearman(io, run);
  if (run.nclass == 0) {
    run.nclass = std::get<std::int32_t>(run::class_count(run.tables->units_view(), {}, 0));
  }
  if (run.pair_class_file) {
    check_pair_classes(io, run.n, run.nclass, run.tables->route().read_classes(),
                       run.lowest_pair_class_written);
  }
  report::write_results(io, compute_or_refuse_for_memory(io, run));
  close_optional_files(io, run);
  io.pause(" -- Press the RETURN key to terminate the program.");
  io.stop("");
}

}  // namespace sacorr::driver
