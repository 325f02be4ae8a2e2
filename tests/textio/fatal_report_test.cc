// The fatal report: its lines, the closing of every channel, and a second report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "layer_harness.h"

namespace sacorr::textio {
namespace {

using testing::Ended;
using testing::ending_of;
using testing::Harness;

TEST(FatalReport, AfterAReadOfTheConsole) {
  Harness h("abc\n");
  std::int32_t n = 0;
  const Ended ended = ending_of([&] { h.layer().read(input_channel, {integer(n)}); });
  EXPECT_EQ(ended.kind, Ended::Kind::abort);
  EXPECT_EQ(h.err(), "invalid number: incomprehensible list input\n"
                     "apparent state: unit 5 (unnamed)\n"
                     "last format: list io\n"
                     "lately reading sequential formatted external IO\n");
}

// A finished list line remains the latest operation and its format stays current, so the report
// names unit 6 and list io. A fixed_write, by contrast, leaves no format behind.
TEST(FatalReport, AfterAListLine) {
  Harness h;
  h.layer().list_line({"x"});
  ending_of([&] { h.layer().fatal("no space", Failure::message("out of free space")); });
  EXPECT_EQ(h.err(), "no space: out of free space\n"
                     "apparent state: unit 6 (unnamed)\n"
                     "last format: list io\n"
                     "lately writing sequential formatted external IO\n");
}

// With no operation before it, the report shows the starting state: unit 0, writing. The text for
// ENOENT is the C library's.
TEST(FatalReport, WithoutACurrentLayoutHasNoFormatLine) {
  Harness h;
  ending_of([&] { h.layer().fatal("list in", Failure::system(ENOENT)); });
  EXPECT_EQ(h.err(), "list in: No such file or directory\n"
                     "apparent state: unit 0 (unnamed)\n"
                     "lately writing sequential formatted external IO\n");
}

TEST(FatalReport, ClosesEveryChannel) {
  Harness h;
  char path[] = "/tmp/textio-fatal-XXXXXX";
  const int descriptor = ::mkstemp(path);
  ASSERT_GE(descriptor, 0);
  ::close(descriptor);
  h.layer().open(1, path);
  h.layer().open(4, path);
  // Both channels must be seen open first, or the count of 0 after the report would prove nothing.
  ASSERT_EQ(testing::descriptors_on(path), 2);
  ending_of([&] { h.layer().fatal("open", Failure::message("null file name")); });
  EXPECT_EQ(testing::descriptors_on(path), 0);
  // The dashes mark the buffer: they survive only if the inquiry writes nothing for channel 1 once
  // the report has closed it.
  std::array<char, 2> name = {'-', '-'};
  h.layer().inquire_name(1, name.data(), name.size());
  EXPECT_EQ(std::string(name.data(), name.size()), "--");
  std::remove(path);
}

// The second report can only come from the end of the first one; here the abort of the first
// makes it, on the real error stream.
TextLayer* reporting_layer = nullptr;
void report_again() { reporting_layer->fatal("list in", Failure::end_of_file()); }

// The throwing exit end is kept, so a report that took that path would leave the statement by an
// exception and fail the test. The expected text is a regular expression, hence the escaped
// parentheses, and its anchors rule out further output before or after.
TEST(FatalReportDeathTest, SecondReportWritesItsFirstLineAndAborts) {
  EXPECT_DEATH(
      {
        TextLayer layer(stdin, stdout, stderr, {throwing_ends().exit, report_again});
        reporting_layer = &layer;
        layer.fatal("open", Failure::message("null file name"));
      },
      "^open: null file name\napparent state: unit 0 \\(unnamed\\)\n"
      "lately writing sequential formatted external IO\n"
      "list in: end of file\nsecond fatal report, aborting: $");
}

}  // namespace
}  // namespace sacorr::textio
