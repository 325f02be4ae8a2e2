// The sets of counts of the pair passes' threads.
#include "stats/pairs/thread_counts.h"

#include <cstring>
#include <new>

namespace sacorr::stats::detail {

namespace {

// Whole cache lines, for the vectors of counts.
constexpr std::size_t line = 64;

void* reserved(std::size_t bytes) {
  // aligned_alloc wants a multiple of the alignment; the added line keeps the size above zero: 0
  // bytes take 64, 100 take 128.
  void* memory = std::aligned_alloc(line, (bytes / line + 1) * line);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

ThreadCounts::ThreadCounts(std::ptrdiff_t sets, CountSizes sizes) : sizes_(sizes) {
  for (std::ptrdiff_t s = 0; s < sets; ++s) {
    memory_.emplace_back(reserved(sizes.bytes()));
    auto* counts = static_cast<std::int32_t*>(memory_.back().get());
    sets_.push_back({counts, counts + sizes.units,
                     static_cast<char*>(memory_.back().get()) + sizes.scratch_offset()});
    free_.push_back(static_cast<std::size_t>(s));
  }
  prepared_.assign(sets_.size(), 0);
}

// Needs no lock: only the holder of set `at` calls it, and the flags are whole bytes, so threads
// writing neighbouring ones do not race.
void ThreadCounts::prepare(std::size_t at) {
  if (prepared_[at]) return;
  std::memset(sets_[at].units, 0, sizes_.bytes());
  prepared_[at] = 1;
}

// Reads the flags without the lock, so the blocks must have ended first.
std::vector<ThreadCounts::Set> ThreadCounts::used() const {
  std::vector<Set> sets;
  for (std::size_t at = 0; at < sets_.size(); ++at) {
    if (prepared_[at] != 0) sets.push_back(sets_[at]);
  }
  return sets;
}

// The set given back last goes out first, so sets already zeroed are reused before untouched ones.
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
