/*
 * Checks how a run can end: by fatal report, pause, stop, exit, or a signal after start_up. Most
 * cases run an operation on a Harness, whose ends throw Ended; ending_of catches that, and the
 * text on the error stream is then checked. Cases that need a real abort, a raised signal or
 * process-wide settings run as death tests, with a TextLayer on the standard streams of a child
 * process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "layer_harness.h"

namespace sacorr::textio {
namespace {

using testing::Ended;
using testing::Harness;

// Catches Ended alone, so another exception still reaches the test runner. The failure recorded on
// a plain return does not stop the test; status -1 then matches no status expected here.
Ended ending_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Ended& ended) {
    return ended;
  }
  ADD_FAILURE() << "the operation returned";
  return {Ended::Kind::exit, -1};
}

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

TEST(FatalReport, AfterAListLine) {
  Harness h;
  h.layer().list_line({"x"});
  ending_of([&] { h.layer().fatal("no space", Failure::message("out of free space")); });
  EXPECT_EQ(h.err(), "no space: out of free space\n"
                     "apparent state: unit 6 (unnamed)\n"
                     "last format: list io\n"
                     "lately writing sequential formatted external IO\n");
}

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
  // The file has to exist for descriptors_on to resolve its path; its first descriptor is closed
  // so that only those of the channels are counted.
  const int descriptor = ::mkstemp(path);
  ASSERT_GE(descriptor, 0);
  ::close(descriptor);
  h.layer().open(1, path);
  h.layer().open(4, path);
  ASSERT_EQ(testing::descriptors_on(path), 2);
  ending_of([&] { h.layer().fatal("open", Failure::message("null file name")); });
  EXPECT_EQ(testing::descriptors_on(path), 0);
  std::array<char, 2> name = {'-', '-'};
  h.layer().inquire_name(1, name.data(), name.size());
  EXPECT_EQ(std::string(name.data(), name.size()), "--");
  std::remove(path);
}

// The second report can only come from the end of the first one; here the abort of the first
// makes it, on the real error stream.
TextLayer* reporting_layer = nullptr;
void report_again() { reporting_layer->fatal("list in", Failure::end_of_file()); }

// The first report calls the abort end, report_again, which enters fatal anew. The second must
// abort the process itself: calling the abort end once more would lead back here without end.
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

constexpr std::string_view driver_message = " -- Press the RETURN key to terminate the program.";
const std::string pause_lines =
    "PAUSE   -- Press the RETURN key to terminate the program. statement executed\n"
    "To resume execution, type go.  Other input will terminate the job.\n";

// The device opener takes no argument, so the answer reaches it through this variable, which must
// be set before the pause.
const char* device_answer = "";
std::FILE* device_with_answer() { return testing::stream_holding(device_answer); }
bool always_terminal(std::FILE*) { return true; }

struct PauseCase {
  const char* answer;
  bool resumes;
};

class PauseAnswer : public ::testing::TestWithParam<PauseCase> {};

// Standard input also holds go but is no terminal: if the answer were read there, the refused
// cases would resume. A resumed pause returns, so that branch does without ending_of.
TEST_P(PauseAnswer, AtTheConsoleDevice) {
  const PauseCase& c = GetParam();
  device_answer = c.answer;
  Harness h("go\n", {testing::never_terminal, device_with_answer});
  if (c.resumes) {
    h.layer().pause(driver_message);
    EXPECT_EQ(h.err(), pause_lines + "Execution resumes after PAUSE.\n");
  } else {
    const Ended ended = ending_of([&] { h.layer().pause(driver_message); });
    EXPECT_EQ(ended.kind, Ended::Kind::exit);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(h.err(), pause_lines + "STOP\n");
  }
}

// Only go followed at once by a newline resumes, whatever comes after it. A capital, a leading
// blank, a longer word or input that ends before the newline stops the job.
INSTANTIATE_TEST_SUITE_P(Cases, PauseAnswer,
                         ::testing::Values(PauseCase{"go\n", true}, PauseCase{"go\nmore", true},
                                           PauseCase{"\n", false}, PauseCase{"GO\n", false},
                                           PauseCase{" go\n", false}, PauseCase{"gone\n", false},
                                           PauseCase{"go", false}, PauseCase{"", false}));

// From a terminal on standard input the answer is read there, and nothing past the first
// character that differs is taken.
TEST(Pause, ReadsTheAnswerFromATerminalInputUpToTheFirstDifference) {
  // Here g and o match, n differs and is consumed, so e is the next character left on the stream.
  Harness h("gone\nnext\n", {always_terminal, testing::no_device});
  const Ended ended = ending_of([&] { h.layer().pause(""); });
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(h.err(), "PAUSE  statement executed\n"
                     "To resume execution, type go.  Other input will terminate the job.\n"
                     "STOP\n");
  EXPECT_EQ(std::fgetc(h.in()), 'e');
}

TEST(Pause, WithoutAConsoleDeviceExitsWithStatusOne) {
  Harness h;
  const Ended ended = ending_of([&] { h.layer().pause(driver_message); });
  EXPECT_EQ(ended.kind, Ended::Kind::exit);
  EXPECT_EQ(ended.status, 1);
  const std::string err = h.err();
  const std::string first_line =
      "PAUSE   -- Press the RETURN key to terminate the program. statement executed\n";
  // A mismatch must end the test here, because the substr below throws when the text is shorter
  // than the first line.
  ASSERT_EQ(err.substr(0, first_line.size()), first_line);
  const std::string notice = err.substr(first_line.size());
  EXPECT_NE(notice.find("terminal"), std::string::npos);
  // The first newline must be the last character, so the notice is a single line. For an empty
  // notice both sides would equal npos; the check for the word terminal rules that out.
  EXPECT_EQ(notice.find('\n'), notice.size() - 1);
}

TEST(Stop, WithoutMessageWritesNothing) {
  Harness h;
  const Ended ended = ending_of([&] { h.layer().stop(""); });
  EXPECT_EQ(ended.kind, Ended::Kind::exit);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(h.err(), "");
}

TEST(Stop, WithMessage) {
  Harness h;
  ending_of([&] { h.layer().stop("done"); });
  EXPECT_EQ(h.err(), "STOP done statement executed\n");
}

TEST(Exit, PassesItsStatus) {
  Harness h;
  h.layer().error_line("class 18 outside 0 to 17");
  EXPECT_EQ(ending_of([&] { h.layer().exit(3); }).status, 3);
  EXPECT_EQ(h.err(), "class 18 outside 0 to 17\n");
}

// Start-up changes the whole process, so each case runs in a child of its own.
TEST(StartUpDeathTest, InterruptIgnoredAtStartStaysIgnored) {
  // SIGINT must be ignored before start_up runs. Then raise simply returns and the child exits
  // with 0, where a handler would write a line and exit with 1.
  EXPECT_EXIT(
      {
        std::signal(SIGINT, SIG_IGN);
        TextLayer layer(stdin, stdout, stderr);
        start_up(layer);
        std::raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// The handler runs before raise returns, so one that came back would let the statement finish, and
// the test would fail.
TEST(StartUpDeathTest, InterruptWritesItsLineAndExitsWithOne) {
  EXPECT_EXIT(
      {
        TextLayer layer(stdin, stdout, stderr);
        start_up(layer);
        std::raise(SIGINT);
      },
      ::testing::ExitedWithCode(1), "^Interrupt\n$");
}

TEST(StartUpDeathTest, TerminationRequestWritesKilled) {
  EXPECT_EXIT(
      {
        TextLayer layer(stdin, stdout, stderr);
        start_up(layer);
        std::raise(SIGTERM);
      },
      ::testing::ExitedWithCode(1), "^Killed\n$");
}

TEST(StartUpDeathTest, AbortWritesIotTrapAndStillAborts) {
  EXPECT_EXIT(
      {
        TextLayer layer(stdin, stdout, stderr);
        start_up(layer);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "^IOT Trap\n$");
}

// Traps are switched on first, so 0/0 would raise SIGFPE unless start_up masks them again. The
// volatile operand keeps the division at run time, and only a not-a-number differs from itself,
// which gives status 0.
TEST(StartUpDeathTest, FloatingPointExceptionsAreMasked) {
  EXPECT_EXIT(
      {
        feenableexcept(FE_DIVBYZERO | FE_INVALID);
        TextLayer layer(stdin, stdout, stderr);
        start_up(layer);
        volatile double zero = 0.0;
        const double quotient = zero / zero;
        std::_Exit(quotient != quotient ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace sacorr::textio
