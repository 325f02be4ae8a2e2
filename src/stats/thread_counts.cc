// The sets of counts of the pair passes' threads.
#include "stats/thread_counts.h"

#include <new>

namespace sacorr::stats::detail {

namespace {

// Zeroed memory of the system's own: the pages that are never written cost nothing.
void* zeroed(std::size_t bytes) {
  void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

ThreadCounts::ThreadCounts(std::ptrdiff_t sets, CountSizes sizes) {
  for (std::ptrdiff_t s = 0; s < sets; ++s) {
    auto* counts = static_cast<std::int32_t*>(zeroed((sizes.units + sizes.tiles) * sizeof(std::int32_t)));
    memory_.emplace_back(counts);
    memory_.emplace_back(zeroed(sizes.scratch_bytes));
    sets_.push_back({counts, counts + sizes.units, memory_.back().get()});
    free_.push_back(static_cast<std::size_t>(s));
  }
}

// The set given back last goes out first, so sets already prepared are used again before untouched
// ones. free_ must not be empty here.
std::size_t ThreadCounts::take() {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t at = free_.back();
  free_.pop_back();
  return at;
}

void ThreadCounts::give_back(std::size_t at) {
  const std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(at);
}

}  // namespace sacorr::stats::detail
