#include "driver/driver.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The product route's tables take megabytes, most of them written in every run: they share one
// block that starts at a page of 2 MiB and is advised to be made of such pages, which the system
// then supplies with one fault each in place of 512.
constexpr std::size_t huge_page = std::size_t{2} << 20;

struct FreeTable {
  void operator()(double* p) const { std::free(p); }
};
using HugePageTable = std::unique_ptr<double[], FreeTable>;

HugePageTable huge_page_table(std::size_t count) {
  if (count == 0) return nullptr;
  const std::size_t bytes = (count * sizeof(double) + huge_page - 1) / huge_page * huge_page;
  void* table = std::aligned_alloc(huge_page, bytes);
  if (table == nullptr) throw std::bad_alloc();
  madvise(table, bytes, MADV_HUGEPAGE);
  return HugePageTable(static_cast<double*>(table));
}

// The run's tables, reserved when the number of units is known, for that many units only: the
// units, the classes of the pairs and, up to 400 units, the product route's distances, their
// classes and the work matrices, in one block. The class tables are small and keep the
// class capacity.
struct Tables {
  std::vector<double> data;
  std::vector<double> work;
  HugePageTable block;
  stats::ProductTables product{};
  PairClasses dclass;
  double upper[ncmax];
  double moran[ncmax * 2];
  std::int64_t card[ncmax];
};
Tables tables;
std::int32_t table_units = 0;

void reset_tables() {
  tables.data.clear();
  tables.work.clear();
  tables.block.reset();
  tables.product = {};
  std::fill(std::begin(tables.upper), std::end(tables.upper), unset);
  std::fill(std::begin(tables.moran), std::end(tables.moran), unset);
  std::fill(std::begin(tables.card), std::end(tables.card), 0);
}

std::int64_t pair_count(std::int32_t n) { return std::int64_t{n} * (n - 1) / 2; }

// Runs that take the pair passes reserve no matrices: their views stay null.
stats::ProductTables product_tables(std::int32_t n) {
  stats::ProductTables views = tables.product;
  views.dclass = tables.dclass.wide();
  views.npmax = pair_count(n);
  views.work = tables.work.data();
  views.nmax = n;
  return views;
}

// The product route's block: the classes of the pairs and temp1 in the first 2 MiB page (for
// 400 units), which the classes' first writing has the system supply; then the distances,
// which the distance step writes, a and the first columns of temp2 in the second page; cor1
// and cor2 last, which only the triple-loop build writes, so that the system never supplies
// their pages otherwise. Each table starts at a whole vector of doubles.
struct BlockLayout {
  std::size_t classes;
  std::size_t temp1;
  std::size_t d;
  std::size_t a;
  std::size_t temp2;
  std::size_t cor1;
  std::size_t cor2;
  std::size_t end;
};

constexpr std::size_t whole_vectors(std::size_t doubles) { return (doubles + 7) / 8 * 8; }

BlockLayout block_layout(std::size_t pairs, std::size_t units) {
  const std::size_t matrix = units * units;
  BlockLayout at{};
  // The classes take half a double each.
  at.temp1 = whole_vectors((pairs + 1) / 2);
  at.d = at.temp1 + whole_vectors(matrix);
  at.a = at.d + whole_vectors(pairs);
  at.temp2 = at.a + whole_vectors(matrix);
  at.cor1 = at.temp2 + whole_vectors(matrix);
  at.cor2 = at.cor1 + whole_vectors(matrix);
  at.end = at.cor2 + whole_vectors(matrix);
  return at;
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

[[noreturn]] void refuse_for_memory(TextLayer& io, std::size_t asked, std::int32_t n) {
  io.error_line(detail::memory_refusal(asked, n));
  io.exit(1);
}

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
  if (const std::optional<std::size_t> asked = detail::reserve_tables(run.n)) {
    refuse_for_memory(io, *asked, run.n);
  }
  for (std::int32_t i = 1; i <= run.n; ++i) {
    read_unit(io, data_at(i, 1), data_at(i, 2), data_at(i, 3), data_at(i, 4));
  }
  run.nclass = 0;
  run.npair = pair_count(run.n);
}

void ask_for_files(TextLayer& io, Run& run) {
  run.haslimits = ask_yes_no(io, {"Is there a file with upper limits of distance classes?", yes_no});
  if (run.haslimits == 1) read_limits(io, run.fname, run.nclass, tables.upper);
  run.hasmoran = ask_yes_no(io, {"Is there a file with Moran's I coefficients? (2 columns)", yes_no});
  if (run.hasmoran == 1) read_moran(io, run.fname, run.nclass, tables.moran);
  run.hasclasses = ask_yes_no(io, {"Is there an UPPER TRIANGULAR file of distance classes",
                                   "(without diagonal)?  --  (0) No   (1) Yes"});
  if (run.hasclasses != 1) return;
  if (const std::optional<std::size_t> asked = detail::reserve_read_classes(run.n)) {
    refuse_for_memory(io, *asked, run.n);
  }
  read_pair_classes(io, run.fname, run.npair, tables.dclass);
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

std::optional<std::size_t> reserve_tables(std::int32_t n) {
  reset_tables();
  const auto units = static_cast<std::size_t>(n);
  const std::int64_t npair = pair_count(n);
  const bool products = !stats::uses_pair_passes(n);
  const std::size_t pairs = products ? static_cast<std::size_t>(npair) : 0;
  const std::size_t matrices = products ? 5 * units * units : 0;
  const std::size_t doubles = 4 * units + (products ? units : 0) + pairs + matrices;
  const std::size_t asked = doubles * sizeof(double) + PairClasses::bytes(n, npair, false);
  const BlockLayout at = block_layout(pairs, products ? units : 0);
  table_units = n;
  try {
    tables.data.assign(4 * units, unset);
    tables.work.assign(products ? units : 0, 0.0);
    // Every distance and every matrix entry that is read is written first.
    tables.block = huge_page_table(products ? at.end : 0);
  } catch (const std::bad_alloc&) {
    reset_tables();
    return asked;
  }
  std::int32_t* class_place = nullptr;
  if (products) {
    double* const block = tables.block.get();
    class_place = reinterpret_cast<std::int32_t*>(block + at.classes);
    tables.product.d = block + at.d;
    tables.product.a = block + at.a;
    tables.product.cor1 = block + at.cor1;
    tables.product.cor2 = block + at.cor2;
    tables.product.temp1 = block + at.temp1;
    tables.product.temp2 = block + at.temp2;
  }
  if (!tables.dclass.reserve(n, npair, false, class_place)) {
    reset_tables();
    return asked;
  }
  // The products' threads start while the units are read, long before the products need them.
  if (products) stats::prepare_product(n);
  return std::nullopt;
}

std::optional<std::size_t> reserve_read_classes(std::int32_t n) {
  if (!stats::uses_pair_passes(n)) return std::nullopt;
  const std::int64_t npair = pair_count(n);
  if (tables.dclass.reserve(n, npair, true)) return std::nullopt;
  return PairClasses::bytes(n, npair, true);
}

std::string memory_refusal(std::size_t asked, std::int32_t n) {
  return "Not enough memory: " + std::to_string(asked) + " bytes asked for the tables of " +
         std::to_string(n) + " units.";
}

double& data_at(std::int32_t unit, int column) {
  return tables.data[static_cast<std::size_t>((unit - 1) + (column - 1) * table_units)];
}
double& upper_at(std::int32_t k) { return tables.upper[k - 1]; }
double& moran_at(std::int32_t k, std::int32_t ivar) {
  return tables.moran[(k - 1) + (ivar - 1) * ncmax];
}
PairClasses& pair_classes() { return tables.dclass; }

namespace {

report::Coefficient tested(double x, double df) {
  const stats::CorrectedTest test = stats::corrected_test(x, df);
  return {x, df, test.f, test.prob};
}

}  // namespace

report::Results compute_results(Run& run, stats::Progress progress) {
  const stats::Units units{tables.data.data(), run.n, run.n};
  const stats::Given given{run.haslimits == 1, run.hasmoran == 1, run.hasclasses == 1};
  const stats::Correlograms out{run.nclass, tables.upper, tables.moran, ncmax, tables.card};
  run.df = stats::correlograms_and_df(units, given, product_tables(run.n),
                                      tables.dclass.narrow(), out, progress);
  stats::correl(run.n, run.n, tables.data.data(), run.r);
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

namespace {

// The progress of a long run's pair passes on the error stream while it is a terminal: shown
// once the computations have taken a second, rewritten at most a few times a second, cleared
// when they end.
class ProgressLine {
 public:
  explicit ProgressLine(TextLayer& io) : io_(io), next_(Clock::now() + std::chrono::seconds(1)) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { io_.clear_status(); }

  stats::Progress sink() { return {&ProgressLine::report, this}; }

 private:
  using Clock = std::chrono::steady_clock;
  static void report(void* line, double done) { static_cast<ProgressLine*>(line)->show(done); }
  void show(double done) {
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(250);
    const auto percent = static_cast<int>(done * 100.0);
    std::string text = " Computing the correlograms and df: ";
    text.append(std::to_string(percent)).push_back('%');
    io_.status_line(text);
  }

  TextLayer& io_;
  Clock::time_point next_;
};

}  // namespace

report::Results detail::compute_results_with_progress(TextLayer& io, Run& run) {
  ProgressLine progress(io);
  return compute_results(run, progress.sink());
}

namespace {

report::Results computed_results(TextLayer& io, Run& run) {
  try {
    return detail::compute_results_with_progress(io, run);
  } catch (const std::bad_alloc&) {
    refuse_for_memory(io, stats::pair_pass_bytes(run.n, run.nclass), run.n);
  }
}

}  // namespace

void run(TextLayer& io) {
  Run run;
  detail::reset(run);

  report::write_banner(io);
  read_data(io, run);
  ask_for_files(io, run);
  ask_for_spearman(io, run);
  if (run.nclass == 0) run.nclass = stats::class_count(run.npair);
  if (run.hasclasses == 1) check_pair_classes(io, run.n, run.nclass, tables.dclass);
  report::write_results(io, computed_results(io, run));
  close_optional_files(io, run);
  io.pause(" -- Press the RETURN key to terminate the program.");
  io.stop("");
}

}  // namespace sacorr::driver
