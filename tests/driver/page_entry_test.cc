// What a web page's engine calls of the command line: a run whose progress goes to a sink of the
// caller's, with the plain run's output to the byte, and the columns of a run's data file, or
// the run's own failure line and status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "driver/driver.h"
#include "run/run.h"

namespace sacorr::driver {
namespace {

// A stream in memory whose text is read back.
class Captured {
 public:
  // A file from tmpfile is removed once closed, so the destructor's fclose is all the cleanup
  // there is.
  Captured() : file_(std::tmpfile()) {}
  // A copy would hold the same FILE pointer and close it a second time.
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  ~Captured() { std::fclose(file_); }
  std::FILE* stream() const { return file_; }
  // Flushes what was written, then reads from the start to the end. The position is left at the
  // end, so a later write appends and a second call returns the whole text again.
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    // The character stays an int until it is compared, so a byte of 255 is not mistaken for EOF.
    for (int c; (c = std::fgetc(file_)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }

 private:
  std::FILE* file_;
};

class Recorded : public run::Progress {
 public:
  void report(double done) override { shares.push_back(done); }
  // A constant false lets the run go on to its end, which the comparison with the plain run needs.
  bool stop_asked() override { return false; }
  std::vector<double> shares;
};

// 500 units on a spiral, above the 400 that the matrix products take: the pair passes run.
std::string survey_file() {
  // Every call writes the same path anew. The stream closes on return, so the file is complete
  // before a run opens it.
  const std::string path = testing::TempDir() + "page_entry_survey.csv";
  std::ofstream out(path);
  out << "x,y,a,b\n";
  for (int i = 0; i < 500; ++i) {
    const double t = 0.05 * i;
    out << t * std::cos(t) << ',' << t * std::sin(t) << ',' << std::sin(0.3 * i) + 0.01 * i << ','
        << std::cos(0.2 * i) << '\n';
  }
  return path;
}

// The arguments are taken by value because argv points into their characters, which must be
// writable and outlive the call. The closing null pointer follows main's convention and is not
// counted in argc.
int run_with(std::vector<std::string> args, Captured& out, Captured& err, Recorded* progress) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  // A null sink picks the overload without progress, so both kinds of run share the same argument
  // setup.
  return progress == nullptr ? run_from_options(argc, argv.data(), out.stream(), err.stream())
                             : run_from_options(argc, argv.data(), out.stream(), err.stream(),
                                                *progress);
}

TEST(PageEntry, ARunWithAProgressSinkWritesThePlainRunsOutputAndTellsItsProgress) {
  const std::vector<std::string> args{"sacorr", "--format", "json", "--tests", survey_file()};
  Captured plain_out, plain_err, out, err;
  Recorded progress;
  ASSERT_EQ(run_with(args, plain_out, plain_err, nullptr), 0) << plain_err.text();
  ASSERT_EQ(run_with(args, out, err, &progress), 0) << err.text();
  EXPECT_EQ(out.text(), plain_out.text());
  EXPECT_EQ(err.text(), "");
  ASSERT_FALSE(progress.shares.empty());
  for (std::size_t i = 0; i < progress.shares.size(); ++i) {
    // The first share is held against 0 and each later one against the share before it, so repeats
    // pass but a step back fails.
    EXPECT_GE(progress.shares[i], i == 0 ? 0.0 : progress.shares[i - 1]) << i;
    EXPECT_LE(progress.shares[i], 1.0) << i;
  }
}

std::variant<DataColumns, int> columns_of(std::vector<std::string> args, Captured& err) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return data_file_columns(static_cast<int>(args.size()), argv.data(), err.stream());
}

TEST(PageEntry, TheColumnsOfARunsDataFileOrItsFailure) {
  const std::string path = testing::TempDir() + "page_entry_columns.csv";
  // The temporary stream closes at the end of this statement, before the file is read. Semicolons
  // part the fields, so 1,5 is one number, and the quoted name keeps its comma but loses its
  // quotes.
  std::ofstream(path) << "station;lon;lat;\"t, July\"\nS1;1,5;2;3\n";
  Captured err;
  const auto found = columns_of({"sacorr", "--decimal", "comma", path}, err);
  ASSERT_TRUE(std::holds_alternative<DataColumns>(found)) << err.text();
  const DataColumns& columns = std::get<DataColumns>(found);
  EXPECT_TRUE(columns.header);
  EXPECT_EQ(columns.count, 4u);
  EXPECT_EQ(columns.names, (std::vector<std::string>{"station", "lon", "lat", "t, July"}));

  struct Failing {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string missing = testing::TempDir() + "page_entry_missing.csv";
  const std::string commas = testing::TempDir() + "page_entry_commas.csv";
  std::ofstream(commas) << "x,y,a,b\n1,2,3,4\n";
  // Status 1 goes with a data file that cannot be used, 2 with an option value that is refused.
  const std::vector<Failing> failing{
      {{"sacorr", "--decimal", "comma", commas}, 1,
       "sacorr: " + commas + ": line 1: no semicolon between the fields, which --decimal comma "
       "takes unless --delimiter gives another\n"},
      {{"sacorr", missing}, 1, "sacorr: " + missing + ": cannot open: No such file or directory\n"},
      {{"sacorr", "--delimiter", "pipe", path}, 2, "sacorr: --delimiter"},
  };
  for (const Failing& f : failing) {
    // A fresh stream for each case keeps one failure's text out of the next comparison.
    Captured failure;
    const auto status = columns_of(f.args, failure);
    ASSERT_TRUE(std::holds_alternative<int>(status)) << f.args.back();
    EXPECT_EQ(std::get<int>(status), f.status) << f.args.back();
    // Only the start of the text is compared, as long as the expected string: the third case
    // checks just the 19 characters naming the option, the first two a full line with its newline.
    EXPECT_EQ(failure.text().substr(0, f.err.size()), f.err) << f.args.back();
  }
}

}  // namespace
}  // namespace sacorr::driver
