// Threads for the stats routines, internal to the module: one team of threads for the whole
// process, started as runs first need them and kept asleep between runs, its threads blocking
// every signal so that signals reach the program's own thread. A child made by fork starts a
// team of its own.
#pragma once

#include <chrono>
#include <cstddef>

namespace sacorr::stats::detail {

// Starts, in the background, the threads that a run on `threads` threads will need, so that
// the run finds them ready; returns at once.
void prepare_threads(int threads);

// Wakes the team's sleeping threads (unless a run has the team) and keeps every thread that
// waits for work watching for it for `window`: runs known to come within it then find the
// threads awake, without the delay of waking them (tens of microseconds a thread on virtual
// machines). A window of 0 ends the one under way: the threads go back to sleep after their
// usual short watch.
void keep_threads_awake(std::chrono::microseconds window);

// A block body by reference: the callable stays in the caller's frame, so handing it to the
// team allocates nothing (a std::function may copy a lambda to the heap). The body is called
// as const, since the team's threads call it at the same time.
class BlockRef {
 public:
  template <class Body>
  explicit BlockRef(const Body& body)
      : body_(&body),
        call_([](const void* b, std::ptrdiff_t i) { (*static_cast<const Body*>(b))(i); }) {}
  void operator()(std::ptrdiff_t i) const { call_(body_, i); }

 private:
  const void* body_;
  void (*call_)(const void*, std::ptrdiff_t);
};

// Runs body(i) for every i from 0 to count - 1 on the team, at most `threads` of its threads
// taking the blocks in turn; the calling thread is one of them. A caller that finds the team
// busy with another run (another thread's, or the one that this body belongs to) runs its
// blocks on its own thread alone.
void run_on_team(std::ptrdiff_t count, int threads, const BlockRef& body);

// Runs body(i) for every i in [0, count) on at most `threads` threads (the calling one
// included) and returns when all are done; any thread may call it, at any time. Which thread
// runs which block is not fixed: a body must give the same result wherever it runs.
template <class Body>
void parallel_blocks(std::ptrdiff_t count, int threads, Body&& body) {
  if (threads <= 1 || count <= 1) {
    for (std::ptrdiff_t i = 0; i < count; ++i) body(i);
    return;
  }
  run_on_team(count, threads, BlockRef(body));
}

}  // namespace sacorr::stats::detail
