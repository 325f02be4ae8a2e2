// The status line: on a terminal, rewritten in place and blanked at the end; anywhere else,
// nothing at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "layer_harness.h"
#include "textio/textio.h"

namespace sacorr::textio {
namespace {

using testing::Harness;
using testing::stream_holding;
using testing::Terminal;

TEST(StatusLine, RewrittenInPlaceAndBlankedOnATerminal) {
  const Terminal terminal;
  ASSERT_NE(terminal.stream(), nullptr) << "no pseudo-terminal";
  std::FILE* in = stream_holding("");
  std::FILE* out = std::tmpfile();
  {
    TextLayer layer(in, out, terminal.stream(), throwing_ends());
    layer.status_line(" 12%");
    layer.status_line(" 9%");
    layer.clear_status();
    layer.clear_status();
  }
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(terminal.shown(), "\r 12%\r 9% \r    \r");
}

// An interrupt while a status line is on the screen: the line is blanked before the message.
TEST(StatusLineDeathTest, BlankedBeforeASignalsMessage) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this terminal
  const Terminal terminal;
  ASSERT_NE(terminal.stream(), nullptr) << "no pseudo-terminal";
  EXPECT_EXIT(
      {
        dup2(fileno(terminal.stream()), STDERR_FILENO);
        static TextLayer layer(stream_holding(""), std::tmpfile(), stderr, throwing_ends());
        start_up(layer);
        layer.status_line(" 12%");
        std::raise(SIGINT);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(terminal.shown(), "\r 12%\r    \rInterrupt\r\n");
}

TEST(StatusLine, NothingReachesAFile) {
  Harness h("");
  h.layer().status_line(" 50%");
  h.layer().clear_status();
  h.layer().error_line("after");
  EXPECT_EQ(h.err(), "after\n");
}

}  // namespace
}  // namespace sacorr::textio
