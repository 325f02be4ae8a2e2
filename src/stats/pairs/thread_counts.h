// Room for the counts of the threads of the pair passes, internal to the stats module: a few sets
// of integer arrays, each held by one block of work at a time, so that every count is added
// without a lock; the sets are added up at the end, in any order, since integers add exactly.
// A set's memory is first written, with zeros, by the thread that first holds it: a page first
// read would be the system's page of zeros, and its first write would then make the system stop
// every thread of the process to flush their address caches (a quarter of a run's time,
// measured). Its pages are the system's small ones, which the system supplies far faster than
// pages of 2 MiB, which it zeroes on one processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace sacorr::stats::detail {

// The sizes of a set's arrays: the counts of the units, the counts of the tiles (entries of
// 32 bits each, all 0 at first), and bytes of scratch for a block, which leaves them as it found
// them.
struct CountSizes {
  std::size_t units = 0;
  std::size_t tiles = 0;
  std::size_t scratch_bytes = 0;

  // The counts, then the scratch at a whole cache line.
  std::size_t scratch_offset() const { return ((units + tiles) * sizeof(std::int32_t) + 63) / 64 * 64; }
  std::size_t bytes() const { return scratch_offset() + scratch_bytes; }
};

class ThreadCounts {
 public:
  // `sets` sets, which must be at least the threads that take blocks at one time. Throws
  // std::bad_alloc when the memory cannot be had.
  ThreadCounts(std::ptrdiff_t sets, CountSizes sizes);

  struct Set {
    std::int32_t* units;
    std::int32_t* tiles;
    void* scratch;
  };

  // A set held by one block while it runs.
  class Lease {
   public:
    explicit Lease(ThreadCounts& counts) : counts_(counts), at_(counts.take()) {
      counts_.prepare(at_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { counts_.give_back(at_); }
    const Set& set() const { return counts_.sets_[at_]; }

   private:
    ThreadCounts& counts_;
    std::size_t at_;
  };

  // The sets that some block has held, the only ones with counts.
  std::vector<Set> used() const;

 private:
  std::size_t take();
  void give_back(std::size_t at);
  void prepare(std::size_t at);

  struct Free {
    void operator()(void* memory) const { std::free(memory); }
  };
  CountSizes sizes_;
  std::vector<std::unique_ptr<void, Free>> memory_;
  std::vector<Set> sets_;
  std::vector<std::uint8_t> prepared_;
  std::mutex mutex_;
  std::vector<std::size_t> free_;
};

}  // namespace sacorr::stats::detail
