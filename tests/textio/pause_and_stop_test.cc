// The pause and its answer, the stop and the exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "layer_harness.h"

namespace sacorr::textio {
namespace {

using testing::Ended;
using testing::ending_of;
using testing::Harness;

constexpr std::string_view driver_message = " -- Press the RETURN key to terminate the program.";
const std::string pause_lines =
    "PAUSE   -- Press the RETURN key to terminate the program. statement executed\n"
    "To resume execution, type go.  Other input will terminate the job.\n";

// device_with_answer takes no parameters, so the answer of the current case reaches it through
// this variable. A test sets it before it builds its Harness.
const char* device_answer = "";
std::FILE* device_with_answer() { return testing::stream_holding(device_answer); }
bool always_terminal(std::FILE*) { return true; }

struct PauseCase {
  const char* answer;
  bool resumes;
};

class PauseAnswer : public ::testing::TestWithParam<PauseCase> {};

// The main input holds "go" and is reported as no terminal. A case that ends in STOP therefore
// also shows that the answer came from the device and not from that input.
TEST_P(PauseAnswer, AtTheConsoleDevice) {
  const PauseCase& c = GetParam();
  device_answer = c.answer;
  Harness h("go\n", {testing::never_terminal, device_with_answer});
  if (c.resumes) {
    h.layer().pause(driver_message);
    EXPECT_EQ(h.err(), pause_lines + "Execution resumes after PAUSE.\n");
  } else {
    // A pause that is not resumed does not come back to its caller; ending_of gives the way it
    // ended as a value, so that kind and status can be checked here.
    const Ended ended = ending_of([&] { h.layer().pause(driver_message); });
    EXPECT_EQ(ended.kind, Ended::Kind::exit);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(h.err(), pause_lines + "STOP\n");
  }
}

// The answer must be exactly "go" in lower case, closed by its newline. A leading blank, a longer
// word, or "go" cut off by the end of input stops the run with status 0. Text after the newline
// does not matter.
INSTANTIATE_TEST_SUITE_P(Cases, PauseAnswer,
                         ::testing::Values(PauseCase{"go\n", true}, PauseCase{"go\nmore", true},
                                           PauseCase{"\n", false}, PauseCase{"GO\n", false},
                                           PauseCase{" go\n", false}, PauseCase{"gone\n", false},
                                           PauseCase{"go", false}, PauseCase{"", false}));

// From a terminal on standard input the answer is read there, and nothing past the first
// character that differs is taken.
TEST(Pause, ReadsTheAnswerFromATerminalInputUpToTheFirstDifference) {
  Harness h("gone\nnext\n", {always_terminal, testing::no_device});
  const Ended ended = ending_of([&] { h.layer().pause(""); });
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(h.err(), "PAUSE  statement executed\n"
                     "To resume execution, type go.  Other input will terminate the job.\n"
                     "STOP\n");
  // "g" and "o" match, then "n" stands where the newline should be. That character has been taken,
  // so "e" is the next one in the stream.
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
  // This has to be an assertion that leaves the test: substr below throws when err is shorter than
  // first_line.
  ASSERT_EQ(err.substr(0, first_line.size()), first_line);
  const std::string notice = err.substr(first_line.size());
  EXPECT_NE(notice.find("terminal"), std::string::npos);
  // The first newline is also the last character, so the notice is one complete line. For an empty
  // notice both sides would be npos, a case the search for "terminal" has already ruled out.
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
  // The final comparison shows that error_line adds just a newline and that exit writes nothing of
  // its own.
  h.layer().error_line("class 18 outside 0 to 17");
  EXPECT_EQ(ending_of([&] { h.layer().exit(3); }).status, 3);
  EXPECT_EQ(h.err(), "class 18 outside 0 to 17\n");
}

}  // namespace
}  // namespace sacorr::textio
