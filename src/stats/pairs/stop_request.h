// A caller's asking to stop, as the passes over the pairs see it, internal to the stats module:
// the progress sink is asked on the thread that called the engine only (a sink need not be safe
// to call from another thread), before each block that thread takes; every thread reads the
// answer before its blocks, so that blocks not yet begun are skipped, and the calling thread
// throws Stopped between passes, before any count of a pass cut short is read.
#pragma once

#include <atomic>
#include <thread>

#include "stats/stats.h"

namespace sacorr::stats::detail {

class StopRequest {
 public:
  StopRequest() = default;
  explicit StopRequest(Progress progress)
      : progress_(progress), caller_(std::this_thread::get_id()) {}
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Whether the caller has asked to stop; on the calling thread the sink is asked first.
  bool asked() const {
    if (progress_.stop != nullptr && !was_asked() && std::this_thread::get_id() == caller_ &&
        progress_.stop(progress_.context)) {
      asked_.store(true, std::memory_order_relaxed);
    }
    return was_asked();
  }
  // Asks the sink once on the calling thread before a pass begins, and throws Stopped if it
  // says stop: the calling thread may take no block of a short pass, and a pass must still
  // hear the stop.
  void before_pass() const {
    if (asked()) throw Stopped{};
  }
  // Whether an earlier asking said stop, without asking the sink: after a pass, on the calling
  // thread, which then throws Stopped.
  bool was_asked() const { return asked_.load(std::memory_order_relaxed); }

 private:
  Progress progress_{};
  std::thread::id caller_{};
  mutable std::atomic<bool> asked_{false};
};

}  // namespace sacorr::stats::detail
