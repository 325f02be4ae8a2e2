// The team of threads: workers kept for the whole process, each asleep on a condition variable
// between runs. Waking a thread costs far less than starting one, and a sleeping worker leaves
// its processor to others: on a shared machine a worker that spun while it waited would hold a
// processor that a late worker needs, and the whole product would wait for that one.
#include "stats/parallel.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sacorr::stats::detail {

namespace {

using Index = std::ptrdiff_t;

// The processors in a mask of `processors` entries, or 0 when the system's mask is larger.
// Only a system of more processors than the common mask holds needs this allocated mask.
int processors_in_mask(int processors) {
  const std::size_t bytes = CPU_ALLOC_SIZE(processors);
  cpu_set_t* const set = CPU_ALLOC(processors);
  if (set == nullptr) return 1;
  const int found = sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : 0;
  CPU_FREE(set);
  return found;
}

// One run of the team: the blocks are taken in turn from `next` by whoever is free.
struct Run {
  const BlockRef* body;
  Index count;
  std::atomic<Index> next;

  void take_blocks() {
    for (Index i = next++; i < count; i = next++) (*body)(i);
  }
};

// A run wakes workers 0 to helpers - 1, each by a new order number of its own, and the calling
// thread takes blocks with them.
class Team {
 public:
  void run(Index count, int threads, const BlockRef& body) {
    const std::lock_guard<std::mutex> one_run_at_a_time(use_);
    Run run{&body, count, {0}};
    {
      const std::lock_guard<std::mutex> lock(state_);
      const Index helpers = hire(std::min<Index>(threads, count) - 1);
      run_ = &run;
      running_ = helpers;
      ++round_;
      std::fill_n(orders_.begin(), helpers, round_);
    }
    wake_.notify_all();
    run.take_blocks();
    std::unique_lock<std::mutex> lock(state_);
    finished_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  // Starts workers until there are `wanted` (fewer if the system refuses) and returns how many
  // of them this run may use. They start with every signal blocked, and keep that mask.
  Index hire(Index wanted) {
    sigset_t every;
    sigset_t kept;
    sigfillset(&every);
    pthread_sigmask(SIG_SETMASK, &every, &kept);
    for (auto id = static_cast<Index>(orders_.size()); id < wanted; ++id) {
      orders_.push_back(round_);
      try {
        std::thread(&Team::work, this, id, round_).detach();
      } catch (const std::system_error&) {
        orders_.pop_back();
        break;
      }
    }
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    return std::min(wanted, static_cast<Index>(orders_.size()));
  }

  // done: the last order before the worker was hired.
  void work(Index id, std::uint64_t done) {
    std::unique_lock<std::mutex> lock(state_);
    for (;;) {
      wake_.wait(lock, [&] { return orders_[static_cast<std::size_t>(id)] != done; });
      done = orders_[static_cast<std::size_t>(id)];
      Run& run = *run_;
      lock.unlock();
      run.take_blocks();
      lock.lock();
      if (--running_ == 0) finished_.notify_one();
    }
  }

  std::mutex use_;
  std::mutex state_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<std::uint64_t> orders_;
  Run* run_ = nullptr;
  std::uint64_t round_ = 0;
  Index running_ = 0;
};

// Never destroyed: the workers wait on it until the process ends, whichever way it ends.
Team& team() {
  static Team* const the_team = new Team;
  return *the_team;
}

}  // namespace

int usable_processors() {
  cpu_set_t common;
  if (sched_getaffinity(0, sizeof common, &common) == 0) return std::max(1, CPU_COUNT(&common));
  for (int processors = 2 * CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
    const int found = processors_in_mask(processors);
    if (found > 0) return found;
  }
  return 1;
}

void run_on_team(std::ptrdiff_t count, int threads, const BlockRef& body) {
  team().run(count, threads, body);
}

}  // namespace sacorr::stats::detail
