// The team of threads: every block run once, on no more threads than asked for, the workers
// blocking every signal, also in runs back to back, with two callers at once and in a child made
// by fork; and the processors counted from the affinity mask.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "stats/machine/parallel.h"
#include "stats/matrix_products.h"
#include "stats/stats.h"

namespace sacorr::stats::detail {
namespace {

struct Blocks {
  std::ptrdiff_t count;
  int threads;
};

// Runs count blocks on at most `threads` threads; returns how many times each block ran and
// the threads that ran them.
struct Record {
  std::vector<int> runs;
  std::set<std::thread::id> threads;
};

Record run_blocks(const Blocks& b) {
  std::vector<std::atomic<int>> runs(static_cast<std::size_t>(b.count));
  std::mutex guard;
  Record record;
  parallel_blocks(b.count, b.threads, [&](std::ptrdiff_t i) {
    ++runs[static_cast<std::size_t>(i)];
    // Long enough that one thread cannot take every block before the others wake.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::lock_guard<std::mutex> lock(guard);
    record.threads.insert(std::this_thread::get_id());
  });
  for (const auto& r : runs) record.runs.push_back(r);
  return record;
}

TEST(ParallelBlocks, RunsEveryBlockOnceOnAtMostTheThreadsAskedFor) {
  const Blocks cases[] = {{0, 4}, {1, 4}, {7, 1}, {3, 8}, {4, 4}, {50, 3}, {200, 15}, {9, 0}};
  for (const Blocks& b : cases) {
    const Record r = run_blocks(b);
    EXPECT_EQ(r.runs, std::vector<int>(static_cast<std::size_t>(b.count), 1))
        << b.count << " blocks on " << b.threads << " threads";
    const auto most = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(b.count, 1, std::max(1, b.threads)));
    EXPECT_LE(r.threads.size(), most) << b.count << " blocks on " << b.threads << " threads";
  }
}

TEST(ParallelBlocks, UsesMoreThanOneThreadWhenAskedTo) {
  const Record r = run_blocks({64, 4});
  EXPECT_GT(r.threads.size(), 1U);
  EXPECT_EQ(r.threads.count(std::this_thread::get_id()), 1U) << "the calling thread takes part";
}

// A run that comes while its workers are still being started in the background goes on with
// those started so far: every block still runs once, and later runs take the rest.
TEST(ParallelBlocks, RunsWhileTheTeamIsStillBeingHired) {
  constexpr int threads = 96;
  prepare_threads(threads);
  for (int round = 0; round < 3; ++round) {
    const Record r = run_blocks({300, threads});
    EXPECT_EQ(r.runs, std::vector<int>(300, 1)) << "round " << round;
    EXPECT_LE(r.threads.size(), static_cast<std::size_t>(threads));
  }
}

// The threads kept awake, and the window ended, change nothing of what runs.
TEST(ParallelBlocks, KeptAwakeOrNotEveryBlockRunsOnce) {
  for (const auto window : {std::chrono::microseconds(2000), std::chrono::microseconds(0)}) {
    keep_threads_awake(window);
    const Record r = run_blocks({40, 8});
    EXPECT_EQ(r.runs, std::vector<int>(40, 1)) << window.count() << " us";
  }
}

// Signals must reach the program's own thread: every worker blocks them all, and the calling
// thread's mask is as it was.
TEST(ParallelBlocks, WorkersBlockEverySignal) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  ASSERT_FALSE(sigismember(&before, SIGINT));
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> workers_seen{0};
  std::atomic<int> unblocked{0};
  parallel_blocks(32, 8, [&](std::ptrdiff_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (std::this_thread::get_id() == caller) return;
    ++workers_seen;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int s : {SIGINT, SIGTERM, SIGFPE, SIGABRT, SIGPIPE, SIGHUP, SIGUSR1, SIGRTMIN}) {
      if (!sigismember(&mask, s)) ++unblocked;
    }
  });
  EXPECT_GT(workers_seen, 0);
  EXPECT_EQ(unblocked, 0);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int s = 1; s < SIGRTMIN; ++s) {
    EXPECT_EQ(sigismember(&before, s), sigismember(&after, s)) << "signal " << s;
  }
}

// Ends the process with a message unless the scope is left within `limit`: a team that hangs
// fails its test instead of stalling the suite.
class Watchdog {
 public:
  Watchdog(const char* what, std::chrono::seconds limit)
      : guard_([this, what, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!left_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "%s: still running after %lld s\n", what,
                         static_cast<long long>(limit.count()));
            std::_Exit(3);
          }
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    left_.notify_one();
    guard_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool done_ = false;
  // Last, so that it starts once the members above are made.
  std::thread guard_;
};

std::int64_t value_of(int caller, int round, std::ptrdiff_t block) {
  return (std::int64_t{caller} << 48) + (std::int64_t{round} << 24) + block;
}

// One caller's runs back to back, round k of cycle[k % cycle.size()].count blocks on its
// number of threads, each block writing a value of its own; returns how many blocks, over all
// the rounds, did not run exactly once or left another value.
int faulty_blocks(const std::vector<Blocks>& cycle, int caller, int rounds) {
  std::ptrdiff_t most = 0;
  for (const Blocks& b : cycle) most = std::max(most, b.count);
  std::vector<std::atomic<int>> runs(static_cast<std::size_t>(most));
  std::vector<std::int64_t> values(static_cast<std::size_t>(most));
  int faults = 0;
  for (int round = 0; round < rounds; ++round) {
    const Blocks& b = cycle[static_cast<std::size_t>(round) % cycle.size()];
    for (auto& r : runs) r.store(0, std::memory_order_relaxed);
    parallel_blocks(b.count, b.threads, [&](std::ptrdiff_t i) {
      runs[static_cast<std::size_t>(i)].fetch_add(1, std::memory_order_relaxed);
      values[static_cast<std::size_t>(i)] = value_of(caller, round, i);
    });
    for (std::ptrdiff_t i = 0; i < b.count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      faults +=
          runs[k].load(std::memory_order_relaxed) != 1 || values[k] != value_of(caller, round, i);
    }
  }
  return faults;
}

// Runs back to back, now and then of more blocks than the last: a worker late from one run,
// which may see the count of the next one already set, must take no block of it.
TEST(ParallelBlocks, BackToBackRunsOfChangingCountsRunEachBlockOnce) {
  std::vector<Blocks> cycle;
  for (std::ptrdiff_t count = 2; count <= 64; count += 7) cycle.push_back({count, 15});
  const Watchdog watchdog("back-to-back runs", std::chrono::seconds(120));
  EXPECT_EQ(faulty_blocks(cycle, 1, 100000), 0);
}

// Two threads of one process running blocks at the same time, again and again: each finds the
// team or runs alone, and every block of both runs once.
TEST(ParallelBlocks, TwoCallersAtOnceRunEachOfTheirBlocksOnce) {
  const std::pair<Blocks, Blocks> cases[] = {
      {{64, 8}, {64, 8}}, {{3, 4}, {500, 15}}, {{1000, 15}, {2, 2}}, {{40, 3}, {40, 1}}};
  const Watchdog watchdog("two callers", std::chrono::seconds(120));
  for (const auto& [first, second] : cases) {
    constexpr int rounds = 400;
    int second_faults = -1;
    std::thread other([&, second = second] { second_faults = faulty_blocks({second}, 2, rounds); });
    const int first_faults = faulty_blocks({first}, 1, rounds);
    other.join();
    EXPECT_EQ(first_faults, 0) << first.count << " blocks on " << first.threads << " threads";
    EXPECT_EQ(second_faults, 0) << second.count << " blocks on " << second.threads << " threads";
  }
}

// A block that runs blocks of its own, on a worker or on the calling thread, finds the team
// busy with the run it belongs to: its blocks must still run, not wait for that run to end.
TEST(ParallelBlocks, ABlockMayRunBlocksOfItsOwn) {
  constexpr std::ptrdiff_t outer = 16;
  constexpr std::ptrdiff_t inner = 8;
  std::vector<std::atomic<int>> runs(outer * inner);
  {
    const Watchdog watchdog("blocks within blocks", std::chrono::seconds(60));
    parallel_blocks(outer, 4, [&](std::ptrdiff_t i) {
      parallel_blocks(inner, 4,
                      [&](std::ptrdiff_t j) { ++runs[static_cast<std::size_t>(i * inner + j)]; });
    });
  }
  for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k], 1) << "block " << k;
}

// Runs `child` in a child made by fork and returns its exit status; -1 if it has not ended
// within a minute (it is killed then), so that a child that hangs fails instead of stalling.
int status_of_child(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) std::_Exit(child());
  if (pid < 0) return -2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// In a child made by fork: 64 blocks on 4 threads. Returns 0 if every block ran once and some
// on a thread other than the calling one (the child's own team), 1 if a block was lost or ran
// twice, 2 if the calling thread ran them all. The first block waits up to 10 s for another
// thread's block, so that a team's worker, however slow to start, takes part.
int blocks_in_child() {
  constexpr std::ptrdiff_t count = 64;
  std::vector<std::atomic<int>> runs(count);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> helped{false};
  parallel_blocks(count, 4, [&](std::ptrdiff_t i) {
    ++runs[static_cast<std::size_t>(i)];
    if (std::this_thread::get_id() != caller) helped = true;
    for (int look = 0; i == 0 && look < 10000 && !helped; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (const auto& r : runs) {
    if (r != 1) return 1;
  }
  return helped ? 0 : 2;
}

// A child made by fork has none of the team's threads: its runs must neither wait for them nor
// for a run that another thread had under way at the fork.
TEST(ParallelBlocks, ChildMadeByForkRunsItsBlocksOnATeamOfItsOwn) {
  ASSERT_EQ(run_blocks({64, 4}).runs, std::vector<int>(64, 1));
  EXPECT_EQ(status_of_child(blocks_in_child), 0) << "after the team has run";

  std::atomic<bool> stop{false};
  std::thread busy([&] {
    const auto nothing = [](std::ptrdiff_t) {};
    while (!stop) parallel_blocks(256, 8, nothing);
  });
  for (int fork_number = 0; fork_number < 5; ++fork_number) {
    const int status = status_of_child(blocks_in_child);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime may hold a lock of its own at a fork from a thread-busy process,
    // so that the child cannot start threads: there its blocks must still run once each, alone.
    EXPECT_TRUE(status == 0 || status == 2)
        << "fork " << fork_number << " while another thread runs blocks: status " << status;
    if (status != 0 && status != 2) break;
#else
    EXPECT_EQ(status, 0) << "fork " << fork_number << " while another thread runs blocks";
    if (status != 0) break;
#endif
  }
  stop = true;
  busy.join();
}

TEST(UsableProcessors, AreTheProcessorsOfTheAffinityMask) {
  cpu_set_t set;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof set, &set));
  EXPECT_EQ(usable_processors(), CPU_COUNT(&set));
}

int threads_of_this_process() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// In a fresh process limited to the first `processors` processors of its mask, a product of the
// largest run computes on that many threads; exits with status 0 if it does.
[[noreturn]] void product_under_affinity(int processors) {
  cpu_set_t all;
  cpu_set_t some;
  sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  }
  if (sched_setaffinity(0, sizeof some, &some) != 0) std::_Exit(2);
  constexpr int n = 400;
  std::vector<double> a(n * n, 0.5), b(n * n, 0.25), c(n * n);
  product(a.data(), b.data(), c.data(), n, n, n, n, n);
  std::_Exit(threads_of_this_process() == processors ? 0 : 1);
}

// A process counts its processors once, and the process of each death test runs this body
// again up to its own statement: the mask is read here directly, so that the first count in
// that process is the one made under the narrowed mask.
TEST(UsableProcessorsDeathTest, ProductComputesOnTheProcessorsTheProcessMayUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(product_under_affinity(1), ::testing::ExitedWithCode(0), "");
  cpu_set_t mask;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof mask, &mask));
  if (CPU_COUNT(&mask) >= 2) {
    EXPECT_EXIT(product_under_affinity(2), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace sacorr::stats::detail
