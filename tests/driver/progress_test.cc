// The progress line of the pair passes on a terminal's error stream: it waits until the
// computations have taken a second, so a short run above 400 units leaves nothing there.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "driver/run.h"
#include "stats/stats.h"
#include "textio/textio.h"

namespace sacorr::driver {
namespace {

// A pseudo-terminal whose slave end is a stream to write on, in raw mode so that what reaches
// the master end is what was written.
class Terminal {
 public:
  Terminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    stream_ = fdopen(slave_, "w");
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (master_ >= 0) close(master_);
  }

  std::FILE* stream() const { return stream_; }

  // What reached the terminal since the last call: a mark is written after it, and everything
  // before the mark is read back, however late the terminal passes it on.
  std::string written() {
    constexpr std::string_view mark = "<end of writes>";
    std::fwrite(mark.data(), 1, mark.size(), stream_);
    std::fflush(stream_);
    std::string text;
    while (!text.ends_with(mark)) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 10'000) != 1) return text + " (the mark never came)";
      char buffer[256];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return text + " (the terminal closed)";
      text.append(buffer, static_cast<std::size_t>(got));
    }
    text.resize(text.size() - mark.size());
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::FILE* stream_ = nullptr;
};

// Keeps the calling thread on one processor while it lives, so that a run's pair passes take
// every block on that thread, which is the one that reports their progress.
class OneProcessor {
 public:
  OneProcessor() {
    sched_getaffinity(0, sizeof kept_, &kept_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &kept_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  ~OneProcessor() { sched_setaffinity(0, sizeof kept_, &kept_); }

 private:
  cpu_set_t kept_{};
};

// A run of n units on a spiral, every answer 0, in the run's tables.
void survey_in_the_tables(detail::Run& run, std::int32_t n) {
  run.n = n;
  ASSERT_FALSE(detail::reserve_tables(run, dialogue_class_capacity).has_value());
  detail::RunTables& tables = *run.tables;
  for (std::int32_t i = 0; i < n; ++i) {
    const double k = i + 1;
    tables.x(i) = k * std::cos(0.1 * k);
    tables.y(i) = k * std::sin(0.1 * k);
    tables.variable(0, i) = std::sin(0.05 * k);
    tables.variable(1, i) = std::cos(0.03 * k) + 0.001 * k;
  }
  run.nclass = stats::sturges_class_count(run.npair());
}

TEST(ProgressLine, RunWithinASecondWritesNothingOnATerminal) {
  Terminal terminal;
  ASSERT_NE(terminal.stream(), nullptr) << "no pseudo-terminal";
  textio::TextLayer io(stdin, stdout, terminal.stream(), textio::throwing_ends());
  // Some 90,000 pairs: a few milliseconds, far below a second even on a loaded machine.
  constexpr std::int32_t n = 430;
  ASSERT_EQ(stats::route_for(n), stats::Route::pair_passes);
  detail::Run run;
  survey_in_the_tables(run, n);
  {
    const OneProcessor one;
    const run::Result result = detail::compute_with_progress(io, run, true);
    ASSERT_TRUE(std::holds_alternative<run::Outcome>(result.outcome)) << "the run is computed";
    EXPECT_TRUE(std::isfinite(run.outcome.correlograms.df)) << "the run is computed";
  }
  EXPECT_EQ(terminal.written(), "") << "a run that ends within a second showed its progress";

  // The layer takes the stream for a terminal: a status line reaches it, and its clearing.
  io.status_line("shown");
  io.clear_status();
  EXPECT_EQ(terminal.written(), "\rshown\r     \r");
}

}  // namespace
}  // namespace sacorr::driver
