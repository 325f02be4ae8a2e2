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

// A run of n units on a spiral, every answer 0, in the driver's tables.
detail::Run survey_in_the_tables(std::int32_t n) {
  detail::Run run;
  detail::reset(run);
  EXPECT_FALSE(detail::reserve_tables(n).has_value());
  for (std::int32_t i = 1; i <= n; ++i) {
    const double angle = 0.1 * i;
    detail::data_at(i, 1) = i * std::cos(angle);
    detail::data_at(i, 2) = i * std::sin(angle);
    detail::data_at(i, 3) = std::sin(0.05 * i);
    detail::data_at(i, 4) = std::cos(0.03 * i) + 0.001 * i;
  }
  run.n = n;
  run.npair = std::int64_t{n} * (n - 1) / 2;
  run.nclass = stats::class_count(run.npair);
  return run;
}

TEST(ProgressLine, RunWithinASecondWritesNothingOnATerminal) {
  Terminal terminal;
  ASSERT_NE(terminal.stream(), nullptr) << "no pseudo-terminal";
  textio::TextLayer io(stdin, stdout, terminal.stream(), textio::throwing_ends());
  // Some 90,000 pairs: a few milliseconds, far below a second even on a loaded machine.
  constexpr std::int32_t n = 430;
  ASSERT_TRUE(stats::uses_pair_passes(n));
  detail::Run run = survey_in_the_tables(n);
  {
    const OneProcessor one;
    const report::Results results = detail::compute_results_with_progress(io, run);
    EXPECT_TRUE(std::isfinite(results.pearson.df)) << "the run is computed";
  }
  EXPECT_EQ(terminal.written(), "") << "a run that ends within a second showed its progress";

  // The layer takes the stream for a terminal: a status line reaches it, and its clearing.
  io.status_line("shown");
  io.clear_status();
  EXPECT_EQ(terminal.written(), "\rshown\r     \r");
}

}  // namespace
}  // namespace sacorr::driver
