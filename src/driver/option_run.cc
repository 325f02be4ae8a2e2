// A run from the command line: the files read by the text layer as in the dialogue, the same
// computation, then the results as text or JSON and, when asked for, the plot. A failure is one
// line on standard error; nothing is written on standard output unless the run has succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "driver/command_line.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "report/report.h"
#include "stats/stats.h"

namespace sacorr::driver {

namespace {

using detail::Options;
using detail::Run;
using textio::TextLayer;

// Why the run cannot go on: the line said on standard error after "sacorr: ".
struct Failed {
  std::string message;
};

// A stream in memory that receives the fatal reports of a layer, which the run says its own way.
class Discard {
 public:
  Discard() : stream_(open_memstream(&data_, &size_)) {
    if (stream_ == nullptr) throw Failed{std::string("cannot run: ") + std::strerror(errno)};
  }
  Discard(const Discard&) = delete;
  Discard& operator=(const Discard&) = delete;
  ~Discard() {
    std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// What a failure says of a file: the steps of reading and opening go without their names, any
// other keeps it ("invalid number: incomprehensible list input").
std::string said(const textio::FatalReport& failure) {
  for (std::string_view step : {"list in", "read start", "open"}) {
    if (failure.step == step) return failure.reason();
  }
  return failure.step + ": " + failure.reason();
}

// One input file on a text layer of its own, whose fatal end is caught and said in one line.
class InputFile {
 public:
  InputFile(const std::string& name, int channel)
      : name_(name),
        io_(discard_.stream(), discard_.stream(), discard_.stream(), textio::throwing_ends()) {
    try {
      io_.open(channel, name_);
    } catch (const textio::Ended&) {
      throw Failed{shown() + ": cannot open: " + said(failure())};
    }
  }
  TextLayer& io() { return io_; }
  std::string shown() const { return detail::printable(name_); }
  // The failure that has just ended a read of the file.
  const textio::FatalReport& failure() const { return *io_.fatal_report(); }

 private:
  Discard discard_;
  std::string name_;
  TextLayer io_;
};

// Reads records 1 to `count` of the file with read_record(io, k), or, with no count, until the
// file ends between two records, up to capacity + 1 records. Returns the number read. A record
// that the end of the file cuts short is a failure like any other.
template <class ReadRecord, class Started>
std::int32_t read_records(InputFile& file, std::optional<std::int32_t> count, std::int32_t capacity,
                          ReadRecord read_record, Started started) {
  const std::int32_t limit = count.value_or(capacity + 1);
  std::int32_t k = 1;
  try {
    for (; k <= limit; ++k) read_record(file.io(), k);
  } catch (const textio::Ended&) {
    const textio::FatalReport& failure = file.failure();
    const bool at_end = failure.kind == textio::Failure::Kind::end_of_input;
    if (!count && at_end && !started()) return k - 1;
    throw Failed{file.shown() + ": record " + std::to_string(k) + ": " + said(failure)};
  }
  return limit;
}

// Records are counted into these, filled with NaN before each read: a value read is never NaN,
// so a value that is not NaN shows that the record had begun.
struct Scratch {
  double values[4];
  void clear() {
    for (double& v : values) v = std::nan("");
  }
  bool started() const {
    for (double v : values) {
      if (!std::isnan(v)) return true;
    }
    return false;
  }
};

std::string records_text(std::int32_t count) {
  if (count == 0) return "no records";
  return "only " + std::to_string(count) + (count == 1 ? " record" : " records");
}

std::int32_t count_units(const std::string& name) {
  InputFile file(name, data_channel);
  Scratch s;
  const std::int32_t count = read_records(
      file, std::nullopt, nmax,
      [&](TextLayer& io, std::int32_t) {
        s.clear();
        read_unit(io, s.values[0], s.values[1], s.values[2], s.values[3]);
      },
      [&] { return s.started(); });
  if (count > nmax) {
    throw Failed{file.shown() + ": more than " + std::to_string(nmax) +
                 " records; this build takes at most " + std::to_string(nmax) + " units"};
  }
  if (count < stats::minimum_units) {
    throw Failed{file.shown() + ": " + records_text(count) + "; at least " +
                 std::to_string(stats::minimum_units) + " units are needed"};
  }
  return count;
}

void reserve(std::optional<std::size_t> asked_in_vain, std::int32_t n) {
  if (asked_in_vain) throw Failed{detail::memory_refusal(*asked_in_vain, n)};
}

void read_units(const std::string& name, Run& run) {
  InputFile file(name, data_channel);
  reserve(detail::reserve_tables(run), run.n);
  detail::RunTables& tables = *run.tables;
  read_records(
      file, run.n, nmax,
      [&](TextLayer& io, std::int32_t k) {
        const std::int32_t i = k - 1;
        read_unit(io, tables.x(i), tables.y(i), tables.variable(0, i), tables.variable(1, i));
      },
      [] { return true; });
}

// Data that cannot give a test are refused before any computation, rather than giving
// not-a-number results; the dialogue computes whatever it is given.
void check_testable(const std::string& name, const Run& run) {
  const std::optional<stats::Untestable> untestable =
      stats::check_testable(run.tables->units_view());
  if (!untestable) return;
  const std::string file = detail::printable(name) + ": ";
  switch (untestable->reason) {
    case stats::Untestable::Reason::too_few_units:
      throw Failed{file + std::to_string(run.n) + " units; at least " +
                   std::to_string(stats::minimum_units) + " are needed"};
    case stats::Untestable::Reason::constant_variable:
      throw Failed{file + "variable " + std::to_string(untestable->variable + 1) +
                   " has the same value at every unit; it has no correlation to test"};
    case stats::Untestable::Reason::one_place:
      throw Failed{file + "every unit is at the same place; no distance separates them"};
  }
}

// The limits file and the Moran's I file: one record per class.
enum class ClassFile { limits, moran };

// Record k (from 1) into `values`: a limit into values[0], a pair of coefficients into values[0]
// and values[1].
void read_class_record(TextLayer& io, ClassFile kind, std::span<double* const> values) {
  if (kind == ClassFile::limits) {
    read_limit(io, *values[0]);
  } else {
    read_moran_pair(io, *values[0], *values[1]);
  }
}

std::int32_t count_classes(const std::string& name, ClassFile kind) {
  InputFile file(name, kind == ClassFile::limits ? limits_channel : moran_channel);
  Scratch s;
  const std::array<double*, 2> scratch{&s.values[0], &s.values[1]};
  const std::int32_t count = read_records(
      file, std::nullopt, ncmax,
      [&](TextLayer& io, std::int32_t) {
        s.clear();
        read_class_record(io, kind, scratch);
      },
      [&] { return s.started(); });
  if (count > ncmax) {
    throw Failed{file.shown() + ": more than " + std::to_string(ncmax) +
                 " records; this build takes at most " + std::to_string(ncmax) + " classes"};
  }
  if (count < 1) {
    throw Failed{file.shown() + ": " + records_text(count) + "; at least 1 class is needed"};
  }
  return count;
}

void read_classes(const std::string& name, ClassFile kind, Run& run) {
  InputFile file(name, kind == ClassFile::limits ? limits_channel : moran_channel);
  detail::RunTables& tables = *run.tables;
  read_records(
      file, run.nclass, ncmax,
      [&](TextLayer& io, std::int32_t k) {
        const auto at = static_cast<std::size_t>(k - 1);
        const std::array<double*, 2> places =
            kind == ClassFile::limits ? std::array<double*, 2>{&tables.limits()[at], nullptr}
                                      : std::array<double*, 2>{&tables.moran(0)[at],
                                                               &tables.moran(1)[at]};
        read_class_record(io, kind, places);
      },
      [] { return true; });
}

void read_pairs(const std::string& name, Run& run) {
  InputFile file(name, classes_channel);
  reserve(detail::reserve_read_classes(run), run.n);
  stats::PairClassTable& classes = run.tables->route().read_classes();
  try {
    read_pair_class_values(file.io(), classes);
  } catch (const textio::Ended&) {
    throw Failed{file.shown() + ": classes of " + std::to_string(run.npair()) +
                 " pairs: " + said(file.failure())};
  }
  const std::optional<PairClass> outside = pair_outside_classes(run.n, run.nclass, classes);
  if (outside) {
    throw Failed{file.shown() + ": pair (" + std::to_string(outside->i) + "," +
                 std::to_string(outside->j) + ") has class " + std::to_string(outside->dclass) +
                 "; classes run from 0 to " + std::to_string(run.nclass)};
  }
}

// The number of units: as asked for, within the capacity, or every record of the file.
std::int32_t settle_units(const Options& options) {
  if (!options.units) return count_units(options.data);
  if (*options.units > nmax) {
    throw Failed{"--units " + std::to_string(*options.units) + ": this build takes at most " +
                 std::to_string(nmax) + " units"};
  }
  return static_cast<std::int32_t>(*options.units);
}

// The number of classes: as asked for, within the capacity, or the number of records of the
// limits file and of the Moran's I file, which must then agree; 0 when none of them gives it.
std::int32_t settle_classes(const Options& options) {
  if (options.classes) {
    if (*options.classes > ncmax) {
      throw Failed{"--classes " + std::to_string(*options.classes) +
                   ": this build takes at most " + std::to_string(ncmax) + " classes"};
    }
    return static_cast<std::int32_t>(*options.classes);
  }
  const std::int32_t limits = options.limits ? count_classes(*options.limits, ClassFile::limits) : 0;
  const std::int32_t moran = options.moran ? count_classes(*options.moran, ClassFile::moran) : 0;
  if (limits != 0 && moran != 0 && limits != moran) {
    throw Failed{detail::printable(*options.moran) + ": " + std::to_string(moran) +
                 " records, but " + detail::printable(*options.limits) + " has " +
                 std::to_string(limits) + "; --classes N reads the first N of each"};
  }
  return std::max(limits, moran);
}

// Every input read into the run, in the dialogue's order: data, limits, Moran's I, pair classes.
void read_inputs(const Options& options, Run& run) {
  run.n = settle_units(options);
  read_units(options.data, run);
  check_testable(options.data, run);
  run.limits_file = options.limits.has_value();
  run.moran_file = options.moran.has_value();
  run.pair_class_file = options.pair_classes.has_value();
  run.nclass = settle_classes(options);
  if (options.limits) read_classes(*options.limits, ClassFile::limits, run);
  if (options.moran) read_classes(*options.moran, ClassFile::moran, run);
  if (run.nclass == 0) run.nclass = stats::sturges_class_count(run.npair());
  if (options.pair_classes) read_pairs(*options.pair_classes, run);
  if (options.spearman && *options.spearman >= -1.0) run.spearman = *options.spearman;
  run.rank = options.rank;
  run.mean_distances = options.format == detail::Format::json || options.plot.has_value();
  run.class_tests = run.mean_distances || options.tests;
}

// The plot goes to a file beside the target first, so that no half-written plot is ever left
// under the target's name.
void write_plot(const std::string& target, const std::string& svg) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string temporary = folder + ".sacorr-plot-XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) throw Failed{detail::printable(target) + ": cannot write: " + std::strerror(errno)};
  const mode_t mask = umask(0);
  umask(mask);
  bool written = fchmod(descriptor, 0666 & ~mask) == 0;
  for (std::size_t done = 0; written && done < svg.size();) {
    const ssize_t wrote = ::write(descriptor, svg.data() + done, svg.size() - done);
    written = wrote > 0;
    if (written) done += static_cast<std::size_t>(wrote);
  }
  const int error = errno;
  written = ::close(descriptor) == 0 && written;
  if (written && std::rename(temporary.c_str(), target.c_str()) == 0) return;
  const int failure = written ? errno : error;
  ::unlink(temporary.c_str());
  throw Failed{detail::printable(target) + ": cannot write: " + std::strerror(failure)};
}

void write_output(const Options& options, const report::Results& results, std::FILE* out) {
  if (options.format == detail::Format::json) {
    const std::string json = report::json_results(results);
    std::fwrite(json.data(), 1, json.size(), out);
  } else {
    Discard errors;
    TextLayer io(stdin, out, errors.stream(), textio::throwing_ends());
    report::write_results(io, results);
    if (options.tests) {
      const std::string tests = report::tests_text(results);
      std::fwrite(tests.data(), 1, tests.size(), out);
    }
  }
  if (std::fflush(out) != 0 || std::ferror(out)) throw Failed{"standard output: write error"};
}

report::Results computed_results(Run& run, std::FILE* err) {
  try {
    TextLayer progress(stdin, stdout, err, textio::throwing_ends());
    return detail::compute_results_with_progress(progress, run);
  } catch (const std::bad_alloc&) {
    throw Failed{detail::memory_refusal(stats::pair_pass_bytes(run.n, run.nclass), run.n)};
  }
}

int run_options(const Options& options, std::FILE* out, std::FILE* err) {
  Run run;
  read_inputs(options, run);
  const report::Results results = computed_results(run, err);
  if (options.plot) write_plot(*options.plot, report::svg_correlograms(results, options.alpha));
  write_output(options, results, out);
  return 0;
}

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int run_from_options(int argc, char** argv, std::FILE* out, std::FILE* err) {
  const std::variant<Options, detail::Stop> parsed = detail::parse_command_line(argc, argv);
  if (const auto* stop = std::get_if<detail::Stop>(&parsed)) {
    put(out, stop->out);
    put(err, stop->err);
    return stop->status;
  }
  try {
    return run_options(std::get<Options>(parsed), out, err);
  } catch (const Failed& failed) {
    put(err, "sacorr: " + failed.message + "\n");
    return 1;
  }
}

}  // namespace sacorr::driver
