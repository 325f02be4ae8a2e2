// The team of threads: workers kept for the whole process. Between runs a worker waits a few
// tens of microseconds for the next order, then sleeps on a word of its own (std::atomic's
// wait), leaving its processor to others: on a shared machine a worker that spun while it waited
// would hold a processor that a late worker needs. Only when told that runs are coming soon do
// the workers watch longer, for the time they are told. A run ends when its last block is done,
// not when every worker it woke has come: a worker that the system starts late finds no block
// left and goes back to sleep, and the others have taken its share.
#include "stats/machine/parallel.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "stats/stats.h"

namespace sacorr::stats::detail {

namespace {

using Index = std::ptrdiff_t;
using Word = std::atomic<std::uint32_t>;
static_assert(sizeof(Word) == sizeof(std::uint32_t) && Word::is_always_lock_free);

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

// The processors in this process's affinity mask, never fewer than 1. A WebAssembly build runs
// on the one thread that calls it: it starts none.
int processors_of_affinity_mask() {
#if defined(__EMSCRIPTEN__)
  return 1;
#endif
  cpu_set_t common;
  if (sched_getaffinity(0, sizeof common, &common) == 0) return std::max(1, CPU_COUNT(&common));
  for (int processors = 2 * CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
    const int found = processors_in_mask(processors);
    if (found > 0) return found;
  }
  return 1;
}

using Clock = std::chrono::steady_clock;
constexpr auto short_watch = std::chrono::microseconds(50);

// Watches the word until it no longer holds `value`, or until `until` has passed; returns what
// it holds then.
std::uint32_t watch(const Word& word, std::uint32_t value, Clock::time_point until) {
  for (int look = 1;; ++look) {
    const std::uint32_t now = word.load(std::memory_order_acquire);
    if (now != value) return now;
    if (look % 64 == 0 && Clock::now() > until) return now;
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
}

// Waits until the word no longer holds `value` and returns what it holds: first by watching it
// until `until` (back-to-back runs then wake no one), then asleep. One thread at most waits on
// each word, so a change is announced with notify_one.
std::uint32_t wait_for_change(const Word& word, std::uint32_t value, Clock::time_point until) {
  const std::uint32_t now = watch(word, value, until);
  if (now != value) return now;
  word.wait(value, std::memory_order_acquire);
  return word.load(std::memory_order_acquire);
}

// Runs `start` on a new thread that blocks every signal, as every thread it starts will;
// false if the system refuses the thread.
template <class Start>
bool start_thread(Start start) {
  sigset_t every;
  sigset_t kept;
  sigfillset(&every);
  pthread_sigmask(SIG_SETMASK, &every, &kept);
  bool started = true;
  try {
    std::thread(start).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  return started;
}

// A worker's order: the number of the last run it was woken for; orders only grow.
struct alignas(64) Worker {
  Word order{0};

  void order_run(std::uint32_t run) {
    std::uint32_t now = order.load(std::memory_order_relaxed);
    while (now < run && !order.compare_exchange_weak(now, run, std::memory_order_release)) {
    }
    order.notify_one();
  }
};

// Run r hands out its blocks through one word, r in the high half and the number of blocks
// left in the low half, so that a worker woken for an earlier run can never take a block of a
// later one. The run's body and count are read only by a worker that has taken one of its
// blocks, and stay valid until that block is done, since the run does not end before; a worker
// that looked at them before taking a block could find those of the next run, already being
// set, and take a block of it in the name of the last.
class Team {
 public:
  // Hires workers until there are `wanted`, on a thread of its own, and returns at once.
  void prepare(Index wanted) {
    start_thread([this, wanted] {
      const std::lock_guard<std::mutex> one_hirer(hiring_);
      hire(wanted);
    });
  }

  // Workers that wait keep watching until `until`; the sleeping ones are woken to do so by a
  // run of no blocks, unless the team is busy.
  void keep_awake(Clock::time_point until, bool rousing) {
    watch_until_.store(until.time_since_epoch().count(), std::memory_order_relaxed);
    if (!rousing) return;
    const Claim claim(busy_);
    if (claim) start_run(0, hired_.load(std::memory_order_acquire), nullptr);
  }

  // Runs the blocks on the team, or on the calling thread alone when the team is busy: another
  // thread's run has it, or the caller is a block of a run. Waiting for the team instead would
  // never end for a block, whose run waits for it.
  void run(Index count, int threads, const BlockRef& body) {
    const Claim claim(busy_);
    if (!claim) {
      for (Index i = 0; i < count; ++i) body(i);
      return;
    }
    const Index helpers = helpers_for(std::min<Index>(threads, count) - 1);
    const std::uint32_t r = start_run(count, helpers, &body);
    take_blocks(r);
    const auto blocks = static_cast<std::uint32_t>(count);
    for (std::uint32_t done = done_.load(std::memory_order_acquire); done != blocks;
         done = wait_for_change(done_, done, Clock::now() + short_watch)) {
    }
  }

 private:
  static constexpr Index most_workers = 1023;

  // The workers a run of `wanted` helpers takes: it hires them itself, unless the workers are
  // being hired in the background; then it goes on with those hired so far, since a thread
  // takes tens of microseconds to start, and the later ones join the next runs.
  Index helpers_for(Index wanted) {
    std::unique_lock<std::mutex> hiring(hiring_, std::try_to_lock);
    if (hiring.owns_lock()) return hire(wanted);
    return std::min(wanted, hired_.load(std::memory_order_acquire));
  }

  // Starts workers until there are `wanted` (fewer if the system refuses) and returns how many
  // of them this run may use. They start with every signal blocked, and keep that mask.
  Index hire(Index wanted) {
    wanted = std::min(wanted, most_workers);
    for (Index id = hired_.load(std::memory_order_relaxed); id < wanted; ++id) {
      if (!start_thread([this, id] { work(id); })) break;
      hired_.store(id + 1, std::memory_order_release);
    }
    return std::min(wanted, hired_.load(std::memory_order_relaxed));
  }

  // Starts a run of `count` blocks on `helpers` workers and the calling thread, which must have
  // claimed the team, and returns its number.
  std::uint32_t start_run(Index count, Index helpers, const BlockRef* body) {
    const std::uint32_t r = ++round_;
    body_.store(body, std::memory_order_relaxed);
    count_.store(static_cast<std::uint32_t>(count), std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    helpers_.store(helpers, std::memory_order_relaxed);
    ticket_.store(std::uint64_t{r} << 32 | static_cast<std::uint32_t>(count),
                  std::memory_order_release);
    wake(0, helpers, r);
    return r;
  }

  // Workers first and first + 1, if the run has them; worker k wakes 2k + 2 and 2k + 3, so that
  // the wake-ups spread as a tree from the calling thread's two.
  void wake(Index first, Index helpers, std::uint32_t r) {
    for (Index id = first; id < std::min(first + 2, helpers); ++id) {
      workers_[static_cast<std::size_t>(id)].order_run(r);
    }
  }

  // Takes and runs the blocks of run r while it has any left.
  void take_blocks(std::uint32_t r) {
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    for (;;) {
      const auto left = static_cast<std::uint32_t>(ticket);
      if (ticket >> 32 != r || left == 0) return;
      if (!ticket_.compare_exchange_weak(ticket, ticket - 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        continue;
      }
      const std::uint32_t blocks = count_.load(std::memory_order_relaxed);
      (*body_.load(std::memory_order_relaxed))(blocks - left);
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == blocks) done_.notify_one();
      ticket = ticket_.load(std::memory_order_acquire);
    }
  }

  // A worker's first block may keep tens of kilobytes on its stack (the centered product's
  // terms do): the pages are had while the worker has nothing to do yet, not during the run.
  // Each page costs microseconds on virtual machines, so no more are touched than that.
  [[gnu::noinline]] static void touch_stack() {
    char pages[96 * 1024];
    for (std::size_t i = 0; i < sizeof pages; i += 4096) pages[i] = 0;
    // The stores must happen though nothing reads them.
    asm volatile("" : : "r"(pages) : "memory");
  }

  Clock::time_point watch_until() const {
    return Clock::time_point(Clock::duration(watch_until_.load(std::memory_order_relaxed)));
  }

  // A worker's wait for its next order: watching for it, then asleep.
  std::uint32_t next_order(Index id, std::uint32_t seen) {
    const Clock::time_point until = std::max(Clock::now() + short_watch, watch_until());
    return wait_for_change(workers_[static_cast<std::size_t>(id)].order, seen, until);
  }

  void work(Index id) {
    touch_stack();
    std::uint32_t seen = 0;
    for (;;) {
      seen = next_order(id, seen);
      wake(2 * id + 2, helpers_.load(std::memory_order_relaxed), seen);
      take_blocks(seen);
    }
  }

  // Whether a run has the team: one at a time, since a run's state is the team's.
  class Claim {
   public:
    explicit Claim(std::atomic_flag& busy)
        : busy_(busy), held_(!busy.test_and_set(std::memory_order_acquire)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
      if (held_) busy_.clear(std::memory_order_release);
    }
    explicit operator bool() const { return held_; }

   private:
    std::atomic_flag& busy_;
    const bool held_;
  };

  std::atomic_flag busy_;
  std::mutex hiring_;
  // Never moved: the workers keep their places for the whole process.
  const std::unique_ptr<Worker[]> workers_ = std::make_unique<Worker[]>(most_workers);
  std::atomic<Index> hired_{0};
  std::uint32_t round_ = 0;
  std::atomic<std::uint64_t> ticket_{0};
  std::atomic<const BlockRef*> body_{nullptr};
  std::atomic<std::uint32_t> count_{0};
  std::atomic<Index> helpers_{0};
  Word done_{0};
  std::atomic<Clock::rep> watch_until_{0};
};

// This process's team, made at its first use and never destroyed: the workers wait on it until
// the process ends, whichever way it ends. Made without a lock, so that a child made by fork
// while another thread made it finds none held.
std::atomic<Team*> the_team{nullptr};

Team& team() {
  Team* current = the_team.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  auto made = std::make_unique<Team>();
  if (the_team.compare_exchange_strong(current, made.get(), std::memory_order_acq_rel)) {
    return *made.release();
  }
  return *current;
}

// A child made by fork has none of its parent's threads, and its copy of the team may be in the
// middle of a run that no one will finish: the child leaves it and makes a team of its own at
// its first run. Registered as the program starts, before any team can be made.
[[maybe_unused]] const int leave_team_in_child =
    pthread_atfork(nullptr, nullptr, [] { the_team.store(nullptr, std::memory_order_relaxed); });

}  // namespace

}  // namespace sacorr::stats::detail

namespace sacorr::stats {

// The processors in this process's affinity mask (never fewer than 1): a run limited to one
// processor computes on one thread, whatever the machine has. The mask is read at the first
// call only: reading it takes microseconds, the products ask each time they run, and it does not
// change during a run (a child made by fork has its parent's).
int usable_processors() {
  // 0 until counted; threads that count at the same time find the same answer. No lock, so that
  // a child made by fork while another thread counted finds none held.
  static std::atomic<int> counted{0};
  int processors = counted.load(std::memory_order_relaxed);
  if (processors == 0) {
    processors = detail::processors_of_affinity_mask();
    counted.store(processors, std::memory_order_relaxed);
  }
  return processors;
}

}  // namespace sacorr::stats

namespace sacorr::stats::detail {

void prepare_threads(int threads) {
  if (threads > 1) team().prepare(threads - 1);
}

void keep_threads_awake(std::chrono::microseconds window) {
  team().keep_awake(Clock::now() + window, window.count() > 0);
}

void run_on_team(std::ptrdiff_t count, int threads, const BlockRef& body) {
  // A run numbers its blocks in 32 bits.
  constexpr std::ptrdiff_t most = std::ptrdiff_t{1} << 31;
  for (std::ptrdiff_t first = 0; first < count; first += most) {
    const std::ptrdiff_t blocks = std::min(most, count - first);
    if (first == 0) {
      team().run(blocks, threads, body);
    } else {
      const auto shifted = [&](std::ptrdiff_t i) { body(first + i); };
      team().run(blocks, threads, BlockRef(shifted));
    }
  }
}

}  // namespace sacorr::stats::detail
