// Start-up: the floating-point exceptions masked and the signal handlers installed.
#include <gtest/gtest.h>

#include <cfenv>
#include <csignal>
#include <cstdlib>

#include "textio/textio.h"

namespace sacorr::textio {
namespace {

// Start-up changes the whole process, so each case runs in a child of its own.
TEST(StartUpDeathTest, InterruptIgnoredAtStartStaysIgnored) {
  // The signal is ignored before start_up runs. If start_up replaced that setting, the raise would
  // end the child with status 1 and a message instead of reaching _Exit(0).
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

// The child has no exit of its own: the status 1 has to come from the handler.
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

// The handler writes its line, yet the process must still die by SIGABRT; an ordinary exit would
// not match.
TEST(StartUpDeathTest, AbortWritesIotTrapAndStillAborts) {
  EXPECT_EXIT(
      {
        TextLayer layer(stdin, stdout, stderr);
        start_up(layer);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "^IOT Trap\n$");
}

// Traps are switched on first so that start_up has something to undo. The volatile zero keeps the
// division at run time; masked, 0/0 gives a NaN, which differs from itself, and the child exits
// with 0.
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
