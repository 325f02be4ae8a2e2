// The console's terminal check, which the pause asks of standard input: a terminal on whatever
// descriptor, descriptor 0 included, and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "layer_harness.h"

namespace sacorr::textio {
namespace {

using testing::Terminal;

TEST(ConsoleTerminalCheck, SeesATerminalAndNoFileOrMemoryStream) {
  const Terminal terminal;
  ASSERT_NE(terminal.stream(), nullptr) << "no pseudo-terminal";
  char text[] = "go\n";
  std::FILE* file = std::tmpfile();
  std::FILE* memory = ::fmemopen(text, sizeof text - 1, "r");
  ASSERT_NE(memory, nullptr);
  const Console console = process_console();
  EXPECT_TRUE(console.is_terminal(terminal.stream()));
  EXPECT_FALSE(console.is_terminal(file));
  EXPECT_FALSE(console.is_terminal(memory)) << "a stream without a descriptor";
  std::fclose(file);
  std::fclose(memory);
}

// A terminal that is standard input but not the controlling terminal can only be read there:
// the console device would not open.
TEST(ConsoleTerminalCheck, SeesATerminalOnStandardInput) {
  const Terminal terminal;
  ASSERT_NE(terminal.stream(), nullptr) << "no pseudo-terminal";
  const int saved_input = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_input, 0);
  ASSERT_EQ(::dup2(fileno(terminal.stream()), STDIN_FILENO), STDIN_FILENO);
  const bool seen = process_console().is_terminal(stdin);
  ::dup2(saved_input, STDIN_FILENO);
  ::close(saved_input);
  EXPECT_TRUE(seen) << "a terminal on descriptor 0 taken for none";
}

}  // namespace
}  // namespace sacorr::textio
