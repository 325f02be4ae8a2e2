#include "driver/driver.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "report/report.h"
#include "stats/stats.h"

namespace sacorr::driver {

namespace {

using textio::TextLayer;

constexpr int console = textio::input_channel;
constexpr std::int32_t min_units = 2;
constexpr double unset = std::numeric_limits<double>::quiet_NaN();

// The run's tables, reserved once in static storage at their full capacity.
struct Tables {
  double data[nmax * 4];
  double work[nmax];
  double d[npmax];
  std::int32_t dclass[npmax];
  double upper[ncmax];
  double moran[ncmax * 2];
  std::int32_t card[ncmax];
  double a[nmax * nmax];
  double cor1[nmax * nmax];
  double cor2[nmax * nmax];
  double temp1[nmax * nmax];
  double temp2[nmax * nmax];
};
Tables tables;

// The answers and results of one run. A null answer leaves a variable as it was, so every one
// starts from a defined value: integers at 0, doubles that input fills at NaN, the name blank.
struct Run {
  std::int32_t n = 0;
  std::int32_t npair = 0;
  std::int32_t nclass = 0;
  std::int32_t haslimits = 0;
  std::int32_t hasmoran = 0;
  std::int32_t hasclasses = 0;
  std::int32_t hasspearman = 0;
  double rs = unset;
  double r = 0.0;
  double df = 0.0;
  char fname[name_length];
};

void reset_tables() {
  std::fill(std::begin(tables.data), std::end(tables.data), unset);
  std::fill(std::begin(tables.upper), std::end(tables.upper), unset);
  std::fill(std::begin(tables.moran), std::end(tables.moran), unset);
  std::fill(std::begin(tables.dclass), std::end(tables.dclass), 0);
  std::fill(std::begin(tables.card), std::end(tables.card), 0);
}

double& data_at(std::int32_t unit, int column) {
  return tables.data[(unit - 1) + (column - 1) * nmax];
}

// Asks a yes/no question, its whole block written again until the answer is 0 or 1.
std::int32_t ask_yes_no(TextLayer& io, std::initializer_list<std::string_view> lines) {
  std::int32_t answer = 0;
  do {
    io.list_line({});
    for (std::string_view line : lines) io.list_line({line});
    io.read(console, {textio::integer(answer)});
  } while (answer < 0 || answer > 1);
  return answer;
}

constexpr std::string_view yes_no = "(0) No   (1) Yes";

void read_data(TextLayer& io, Run& run) {
  io.list_line({"Name of input data file (containing 4 columns)"});
  open_named_file(io, data_channel, run.fname, "Data file: ");
  io.list_line({"Number of sampling units?"});
  io.read(console, {textio::integer(run.n)});
  if (run.n > nmax) {
    io.list_line({"n >", nmax});
    io.list_line({"Too many objects. Redimension and recompile the program."});
    io.stop("");
  }
  if (run.n < min_units) {
    io.list_line({"n <", min_units});
    io.list_line({"Too few objects. At least 2 sampling units are needed."});
    io.exit(1);
  }
  for (std::int32_t i = 1; i <= run.n; ++i) {
    io.read(data_channel, {textio::real(data_at(i, 1)), textio::real(data_at(i, 2)),
                           textio::real(data_at(i, 3)), textio::real(data_at(i, 4))});
  }
  run.nclass = 0;
  run.npair = (run.n - 1) * run.n / 2;
}

void ask_for_files(TextLayer& io, Run& run) {
  run.haslimits = ask_yes_no(io, {"Is there a file with upper limits of distance classes?", yes_no});
  if (run.haslimits == 1) read_limits(io, run.fname, run.nclass, tables.upper);
  run.hasmoran = ask_yes_no(io, {"Is there a file with Moran's I coefficients? (2 columns)", yes_no});
  if (run.hasmoran == 1) read_moran(io, run.fname, run.nclass, tables.moran);
  run.hasclasses = ask_yes_no(io, {"Is there an UPPER TRIANGULAR file of distance classes",
                                   "(without diagonal)?  --  (0) No   (1) Yes"});
  if (run.hasclasses == 1) read_pair_classes(io, run.fname, run.npair, tables.dclass);
}

void ask_for_spearman(TextLayer& io, Run& run) {
  run.hasspearman = ask_yes_no(io, {"The program will compute a Pearson correlation coefficient.",
                                    "Do you wish to provide a Spearman coefficient as well?", yes_no});
  if (run.hasspearman != 1) return;
  io.list_line({"Type the Spearman correlation coefficient (Type -9 to cancel)"});
  io.read(console, {textio::real(run.rs)});
  if (run.rs < -1.0) run.hasspearman = 0;
}

void compute_correlograms(const Run& run) {
  for (std::int32_t ivar = 1; ivar <= 2; ++ivar) {
    for (std::int32_t i = 1; i <= run.n; ++i) tables.work[i - 1] = data_at(i, 2 + ivar);
    stats::imoran(run.n, nmax, tables.work, ivar, npmax, run.nclass, ncmax, tables.dclass,
                  tables.moran);
  }
}

void compute_and_report(TextLayer& io, Run& run) {
  if (run.hasclasses == 0) {
    stats::euclidd(run.n, nmax, tables.data, tables.d, npmax, run.nclass, ncmax, tables.upper,
                   run.npair, tables.dclass, run.haslimits);
  }
  if (run.hasmoran == 0) compute_correlograms(run);
  stats::correl(run.n, nmax, tables.data, run.r);
  stats::dutttest(run.n, nmax, tables.dclass, npmax, run.nclass, ncmax, tables.card, tables.moran,
                  run.df, tables.a, tables.cor1, tables.cor2, tables.temp1, tables.temp2);
  const stats::CorrectedTest pearson = stats::corrected_test(run.r, run.df);
  report::write_moran_table(io, run.nclass, tables.card, tables.upper, tables.moran, ncmax);
  report::write_pearson_line(io, run.r, run.df, pearson.f, pearson.prob);
  if (run.hasspearman == 1) {
    const stats::CorrectedTest spearman = stats::corrected_test(run.rs, run.df);
    report::write_spearman_line(io, run.rs, run.df, spearman.f, spearman.prob);
  }
}

void close_optional_files(TextLayer& io, const Run& run) {
  if (run.haslimits == 1) io.close(limits_channel);
  if (run.hasmoran == 1) io.close(moran_channel);
  if (run.hasclasses == 1) io.close(classes_channel);
}

}  // namespace

void run(TextLayer& io) {
  Run run;
  std::fill(std::begin(run.fname), std::end(run.fname), ' ');
  reset_tables();

  report::write_banner(io);
  read_data(io, run);
  ask_for_files(io, run);
  ask_for_spearman(io, run);
  if (run.nclass == 0) run.nclass = stats::class_count(run.npair);
  if (run.hasclasses == 1) check_pair_classes(io, run.n, run.nclass, tables.dclass);
  compute_and_report(io, run);
  close_optional_files(io, run);
  io.pause(" -- Press the RETURN key to terminate the program.");
  io.stop("");
}

}  // namespace sacorr::driver
