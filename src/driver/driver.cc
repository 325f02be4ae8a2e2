#include "driver/driver.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "driver/run.h"
#include "report/report.h"
#include "stats/stats.h"

namespace sacorr::driver {

namespace {

using textio::TextLayer;
using detail::Run;
using detail::data_at;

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

void reset_tables() {
  std::fill(std::begin(tables.data), std::end(tables.data), unset);
  std::fill(std::begin(tables.upper), std::end(tables.upper), unset);
  std::fill(std::begin(tables.moran), std::end(tables.moran), unset);
  std::fill(std::begin(tables.dclass), std::end(tables.dclass), 0);
  std::fill(std::begin(tables.card), std::end(tables.card), 0);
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
    read_unit(io, data_at(i, 1), data_at(i, 2), data_at(i, 3), data_at(i, 4));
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

void close_optional_files(TextLayer& io, const Run& run) {
  if (run.haslimits == 1) io.close(limits_channel);
  if (run.hasmoran == 1) io.close(moran_channel);
  if (run.hasclasses == 1) io.close(classes_channel);
}

}  // namespace

namespace detail {

void reset(Run& run) {
  std::fill(std::begin(run.fname), std::end(run.fname), ' ');
  reset_tables();
}

double& data_at(std::int32_t unit, int column) {
  return tables.data[(unit - 1) + (column - 1) * nmax];
}
double& upper_at(std::int32_t k) { return tables.upper[k - 1]; }
double& moran_at(std::int32_t k, std::int32_t ivar) {
  return tables.moran[(k - 1) + (ivar - 1) * ncmax];
}
std::int32_t* pair_classes() { return tables.dclass; }

namespace {

void compute_correlograms(const Run& run) {
  for (std::int32_t ivar = 1; ivar <= 2; ++ivar) {
    for (std::int32_t i = 1; i <= run.n; ++i) tables.work[i - 1] = data_at(i, 2 + ivar);
    stats::imoran(run.n, nmax, tables.work, ivar, npmax, run.nclass, ncmax, tables.dclass,
                  tables.moran);
  }
}

report::Coefficient tested(double x, double df) {
  const stats::CorrectedTest test = stats::corrected_test(x, df);
  return {x, df, test.f, test.prob};
}

}  // namespace

report::Results compute_results(Run& run) {
  if (run.hasclasses == 0) {
    stats::euclidd(run.n, nmax, tables.data, tables.d, npmax, run.nclass, ncmax, tables.upper,
                   run.npair, tables.dclass, run.haslimits);
  }
  if (run.hasmoran == 0) compute_correlograms(run);
  stats::correl(run.n, nmax, tables.data, run.r);
  stats::dutttest(run.n, nmax, tables.dclass, npmax, run.nclass, ncmax, tables.card, tables.moran,
                  run.df, tables.a, tables.cor1, tables.cor2, tables.temp1, tables.temp2);
  const auto classes = static_cast<std::size_t>(run.nclass);
  report::Results results{run.n,
                          run.npair,
                          {tables.card, classes},
                          {tables.upper, classes},
                          {tables.moran, classes},
                          {tables.moran + ncmax, classes},
                          tested(run.r, run.df),
                          {}};
  if (run.hasspearman == 1) results.spearman = tested(run.rs, run.df);
  return results;
}

}  // namespace detail

void run(TextLayer& io) {
  Run run;
  detail::reset(run);

  report::write_banner(io);
  read_data(io, run);
  ask_for_files(io, run);
  ask_for_spearman(io, run);
  if (run.nclass == 0) run.nclass = stats::class_count(run.npair);
  if (run.hasclasses == 1) check_pair_classes(io, run.n, run.nclass, tables.dclass);
  report::write_results(io, detail::compute_results(run));
  close_optional_files(io, run);
  io.pause(" -- Press the RETURN key to terminate the program.");
  io.stop("");
}

}  // namespace sacorr::driver
