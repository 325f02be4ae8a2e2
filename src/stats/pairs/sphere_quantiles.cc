// Great-circle pair distances by rank without a table of them, and the pairs within a distance.
//
// A rank's distance is found by narrowing a range of values known to hold it, with exact counts.
// The bit patterns of non-negative doubles increase with their values, so a range of values is a
// range of patterns. The first pass counts the pairs in 131,072 ranges of patterns that span the
// 24 powers of 2 below the largest value the units' bounding box allows, about 5,500 to each, and
// the pairs below them apart. Each later pass, for each rank still sought, keeps every value of
// its range when there are few enough; else it keeps those of the window where the rank would
// lie if the values spread evenly over the range, or counts the range in 4,096 smaller ones, the
// two in turn. A range that holds a single value has found it. Pairs are ranked by their squared
// chords first; then each rank is sought again among the pairs whose chords lie within a few
// doubts of the chord found, by their distances themselves: every pair below that band of chords
// is nearer than those whose distances come into question, every pair above it farther.
#include "stats/pairs/sphere_quantiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <utility>

#include "stats/equal_frequency.h"
#include "stats/machine/bit_cast.h"
#include "stats/machine/parallel.h"
#include "stats/pairs/great_circle.h"

namespace sacorr::stats {

namespace {

using detail::BlockDone;
using detail::block_count;
using detail::block_end;
using detail::block_rows;
using detail::RankBudget;
using Index = std::ptrdiff_t;
using Bits = std::uint64_t;

constexpr double infinity = std::numeric_limits<double>::infinity();
// Every pattern of a non-negative double, infinity included, lies below this.
constexpr Bits all_patterns = Bits{1} << 63;
// The first pass's ranges, about one for every 64 pairs within these bounds, and the powers of
// 2 they span; a later pass's ranges.
constexpr std::size_t fewest_frame_ranges = 4096;
constexpr std::size_t most_frame_ranges = std::size_t{1} << 17;
constexpr Bits frame_span = Bits{24} << 52;
constexpr std::size_t fine_ranges = 4096;
// Values that a thread keeps before they join those of the pass.
constexpr std::size_t thread_kept = 4096;
// Keys formed at a time, side by side in vector registers.
constexpr Index stretch = 512;
// A thread adds its counts into the pass's before they may reach 2^32.
constexpr std::int64_t pairs_between_hand_overs = std::int64_t{1} << 31;

Bits pattern(double value) { return detail::bit_cast<Bits>(value); }
double value_of(Bits bits) { return detail::bit_cast<double>(bits); }

// Great-circle pairs: keyed by their squared chords; `within` leaves in `distance` the distance
// when it had to compute it.
class SpherePairs {
 public:
  SpherePairs(const Units& units, std::optional<double> max_distance)
      : sphere_(units), max_distance_(max_distance.value_or(infinity)),
        band_(max_distance ? detail::chord_band(*max_distance)
                           : detail::ChordBand{infinity, infinity}) {}
  double key(Index i, Index j) const { return sphere_.chord2(i, j); }
  void keys(Index i, Index j0, Index j1, double* out) const {
    for (Index j = j0; j < j1; ++j) out[j - j0] = key(i, j);
  }
  bool within(double key, Index i, Index j, double& distance) const {
    if (key <= band_.within) return true;
    if (!(key <= band_.beyond)) return false;
    distance = sphere_.distance(i, j);
    return distance <= max_distance_;
  }
  double distance(Index i, Index j) const { return sphere_.distance(i, j); }
  double largest_key() const { return std::min(sphere_.largest_chord2(), band_.beyond); }
  static double limit(double ranked) { return ranked; }

 private:
  detail::Sphere sphere_;
  double max_distance_;
  detail::ChordBand band_;
};

// What a pass counts for one rank sought, or for several that share it: the pairs whose keys
// lie in [key_lo, key_hi), by their keys or, by_distance, by their distances, of which only the
// values in [lo, hi) count: those below, within and above [window_lo, window_hi), the ones
// within in ranges of 2^shift patterns from window_lo, or kept. Keys below `split` (when not 0)
// are counted apart, whatever their values.
struct Probe {
  enum class Count { in_ranges, in_window };
  Bits key_lo;
  Bits key_hi;
  bool by_distance;
  Bits lo;
  Bits hi;
  Count count;
  Bits window_lo;
  Bits window_hi;
  int shift = 0;
  Bits split = 0;
  bool operator==(const Probe&) const = default;
  std::size_t range_count() const {
    return static_cast<std::size_t>(((window_hi - window_lo - 1) >> shift) + 1);
  }
};

// What a pass counted for one probe: `up_to` holds the values of each range and of those before
// it; `overflowed`: the window held more values than are kept.
struct Totals {
  std::vector<std::int64_t> ranges;
  std::vector<std::int64_t> up_to;
  std::int64_t below = 0;
  std::int64_t within = 0;
  std::int64_t above = 0;
  std::int64_t keys_below_split = 0;
  std::vector<Bits> kept;
  bool overflowed = false;
  Bits least = all_patterns;
  Bits most = 0;
};

// The smallest shift that counts `width` patterns in at most `ranges` ranges.
int shift_for(Bits width, std::size_t ranges) {
  int shift = 0;
  while (((width - 1) >> shift) >= ranges) ++shift;
  return shift;
}

// The first pass's ranges over the powers of 2 below the largest key, at most frame_span of
// them.
struct Frame {
  Bits lo;
  Bits hi;
  std::size_t ranges;
  int shift;
};

Frame frame_below(double largest_key, std::int64_t pairs) {
  const Bits hi = std::isnan(largest_key) ? all_patterns : pattern(largest_key) + 1;
  const Bits lo = hi > frame_span ? hi - frame_span : 0;
  const std::size_t ranges = std::clamp(std::bit_ceil(static_cast<std::size_t>(pairs / 64)),
                                        fewest_frame_ranges, most_frame_ranges);
  return {lo, hi, ranges, shift_for(hi - lo, ranges)};
}

// Whether some probe may look at a key, by the first pass's range of the key: whether one is
// marked for that range, or, for keys outside the ranges, whether some probe reaches outside.
struct KeyFilter {
  Bits lo;
  Bits width;
  int shift;
  const std::uint64_t* marked;
  bool outside;
  bool may_look(Bits key) const {
    const Bits offset = key - lo;
    if (offset >= width) return outside;
    const Bits s = offset >> shift;
    return ((marked[s / 64] >> (s % 64)) & 1) != 0;
  }
};

// The probes that a key may be counted for: by the first pass's range of the key, or, for keys
// outside them, those of the probes that reach outside.
class ProbeIndex {
 public:
  ProbeIndex(const std::vector<Probe>& probes, const Frame& frame)
      : frame_(frame), start_(frame.ranges + 1), marked_(frame.ranges / 64) {
    const auto spanned = [&](const Probe& p, auto visit) {
      const Bits lo = std::max(p.key_lo, frame_.lo);
      const Bits hi = std::min(p.key_hi, frame_.hi);
      if (lo >= hi) return;
      for (std::size_t s = slot(lo); s <= slot(hi - 1); ++s) visit(s);
    };
    for (const Probe& p : probes) spanned(p, [&](std::size_t s) { ++start_[s + 1]; });
    std::partial_sum(start_.begin(), start_.end(), start_.begin());
    entries_.resize(start_.back());
    std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
    for (std::size_t at = 0; at < probes.size(); ++at) {
      const auto p = static_cast<std::uint16_t>(at);
      spanned(probes[at], [&](std::size_t s) {
        entries_[next[s]++] = p;
        marked_[s / 64] |= std::uint64_t{1} << (s % 64);
      });
      if (probes[at].key_lo < frame_.lo || probes[at].key_hi > frame_.hi) outside_.push_back(p);
    }
  }
  KeyFilter filter() const { return {frame_.lo, width_, frame_.shift, marked_.data(), !outside_.empty()}; }

  // The probes for a key.
  std::span<const std::uint16_t> at(Bits key) const {
    const Bits offset = key - frame_.lo;
    if (offset >= width_) return outside_;
    const std::size_t s = static_cast<std::size_t>(offset >> frame_.shift);
    if (((marked_[s / 64] >> (s % 64)) & 1) == 0) return {};
    return std::span<const std::uint16_t>(entries_).subspan(start_[s], start_[s + 1] - start_[s]);
  }

 private:
  std::size_t slot(Bits key) const { return static_cast<std::size_t>((key - frame_.lo) >> frame_.shift); }
  Frame frame_;
  Bits width_ = frame_.hi - frame_.lo;
  std::vector<std::uint32_t> start_;
  std::vector<std::uint16_t> entries_;
  std::vector<std::uint64_t> marked_;
  std::vector<std::uint16_t> outside_;
};

// What one thread counts in one pass: counts in ranges, and for each probe those below, within
// and above (its window, or its ranges), the split's, and the least and most values in its window.
struct ThreadTally {
  std::vector<std::uint32_t> ranges;
  std::vector<std::int64_t> counts;
  std::vector<Bits> least;
  std::vector<Bits> most;
  std::vector<std::pair<std::uint16_t, Bits>> kept;
  std::int64_t pairs = 0;
};

constexpr std::size_t below_at = 0, within_at = 1, above_at = 2, split_at = 3;
constexpr std::size_t counts_per_probe = 4;

// One pass over the pairs for a set of probes. Each thread counts into a tally of its own, made
// at its first block of the pass; the tallies are added up when the pass is over, or whenever a
// thread's counts might otherwise overflow.
class Pass {
 public:
  // `first`: the first pass, whose one probe counts every pair in the frame's ranges.
  Pass(const std::vector<Probe>& probes, const Frame& frame, std::int64_t kept, bool first)
      : probes_(probes), index_(probes, frame), filter_(index_.filter()), totals_(probes.size()),
        kept_(kept), first_(first), serial_(++serials) {
    for (std::size_t p = 0; p < probes.size(); ++p) {
      offsets_.push_back(range_total_);
      if (probes[p].count == Probe::Count::in_ranges) {
        range_total_ += probes[p].range_count();
        totals_[p].ranges.assign(probes[p].range_count(), 0);
      }
    }
  }

  // Every pair of rows [i0, i1) with the units after it, their keys formed a stretch at a time.
  template <class Pairs>
  void count_rows(const Pairs& pairs, Index i0, Index i1, Index n) {
    ThreadTally& tally = thread_tally();
    std::array<double, stretch> keys;
    for (Index i = i0; i < i1; ++i) {
      for (Index j0 = i + 1; j0 < n; j0 += stretch) {
        const Index j1 = std::min(n, j0 + stretch);
        pairs.keys(i, j0, j1, keys.data());
        if (first_) {
          count_first(pairs, i, j0, j1, keys.data(), tally);
        } else {
          count_probed(pairs, i, j0, j1, keys.data(), tally);
        }
      }
      tally.pairs += n - 1 - i;
    }
    if (tally.kept.size() >= thread_kept) take_kept(tally);
    if (tally.pairs >= pairs_between_hand_overs) take(tally);
  }

  // The totals, once every block is done.
  std::vector<Totals> totals() {
    for (const std::unique_ptr<ThreadTally>& tally : tallies_) take(*tally);
    for (Totals& t : totals_) {
      t.up_to.resize(t.ranges.size());
      std::partial_sum(t.ranges.begin(), t.ranges.end(), t.up_to.begin());
    }
    return std::move(totals_);
  }

 private:
  // The tally of the calling thread for this pass.
  ThreadTally& thread_tally() {
    thread_local std::uint64_t serial = 0;
    thread_local ThreadTally* tally = nullptr;
    if (serial == serial_) return *tally;
    auto fresh = std::make_unique<ThreadTally>();
    clear(*fresh);
    const std::lock_guard lock(mutex_);
    tallies_.push_back(std::move(fresh));
    serial = serial_;
    tally = tallies_.back().get();
    return *tally;
  }

  void clear(ThreadTally& tally) const {
    tally.ranges.assign(range_total_, 0);
    tally.counts.assign(probes_.size() * counts_per_probe, 0);
    tally.least.assign(probes_.size(), all_patterns);
    tally.most.assign(probes_.size(), 0);
    tally.kept.clear();
    tally.pairs = 0;
  }

  // The first pass: the pairs (i, j), j from j0 to j1 - 1, within the maximum distance, by their
  // keys.
  template <class Pairs>
  void count_first(const Pairs& pairs, Index i, Index j0, Index j1, const double* keys,
                   ThreadTally& tally) const {
    const Bits lo = probes_[0].window_lo;
    const Bits width = probes_[0].window_hi - lo;
    const int shift = probes_[0].shift;
    std::uint32_t* const ranges = tally.ranges.data();
    std::int64_t below = 0;
    std::int64_t above = 0;
    for (Index j = j0; j < j1; ++j) {
      const double key = keys[j - j0];
      double distance = 0.0;
      if (!pairs.within(key, i, j, distance)) continue;
      const Bits offset = pattern(key) - lo;
      if (offset < width) {
        ++ranges[offset >> shift];
      } else if (pattern(key) < lo) {
        ++below;
      } else {
        ++above;
      }
    }
    tally.counts[below_at] += below;
    tally.counts[above_at] += above;
  }

  // A later pass: the pairs (i, j), j from j0 to j1 - 1, whose keys some probe looks at, which
  // are few.
  template <class Pairs>
  void count_probed(const Pairs& pairs, Index i, Index j0, Index j1, const double* keys,
                    ThreadTally& tally) const {
    const KeyFilter filter = filter_;
    for (Index j = j0; j < j1; ++j) {
      const Bits k = pattern(keys[j - j0]);
      if (!filter.may_look(k)) continue;
      const std::span<const std::uint16_t> looking = index_.at(k);
      double distance = std::numeric_limits<double>::quiet_NaN();
      if (!pairs.within(keys[j - j0], i, j, distance)) continue;
      for (const std::uint16_t p : looking) {
        const Probe& probe = probes_[p];
        if (k < probe.key_lo || k >= probe.key_hi) continue;
        if (probe.by_distance && std::isnan(distance)) distance = pairs.distance(i, j);
        count(tally, p, probe.by_distance ? pattern(distance) : k, k);
      }
    }
  }

  void count(ThreadTally& tally, std::uint16_t p, Bits value, Bits key) const {
    const Probe& probe = probes_[p];
    std::int64_t* counts = tally.counts.data() + std::size_t{p} * counts_per_probe;
    if (key < probe.split) ++counts[split_at];
    if (value < probe.lo || value >= probe.hi) return;
    if (value < probe.window_lo) {
      ++counts[below_at];
    } else if (value >= probe.window_hi) {
      ++counts[above_at];
    } else if (probe.count == Probe::Count::in_ranges) {
      const auto at = static_cast<std::size_t>((value - probe.window_lo) >> probe.shift);
      ++tally.ranges[offsets_[p] + at];
    } else {
      ++counts[within_at];
      tally.least[p] = std::min(tally.least[p], value);
      tally.most[p] = std::max(tally.most[p], value);
      tally.kept.emplace_back(p, value);
    }
  }

  // The thread's kept values join the pass's, up to kept_ a probe; those beyond are dropped.
  void take_kept(ThreadTally& tally) {
    const std::lock_guard lock(mutex_);
    for (const auto& [p, value] : tally.kept) {
      std::vector<Bits>& kept = totals_[p].kept;
      if (static_cast<std::int64_t>(kept.size()) < kept_) kept.push_back(value);
    }
    tally.kept.clear();
  }

  void take(ThreadTally& tally) {
    take_kept(tally);
    const std::lock_guard lock(mutex_);
    for (std::size_t p = 0; p < probes_.size(); ++p) {
      Totals& t = totals_[p];
      const std::int64_t* counts = tally.counts.data() + p * counts_per_probe;
      t.below += counts[below_at];
      t.within += counts[within_at];
      t.above += counts[above_at];
      t.keys_below_split += counts[split_at];
      t.overflowed = t.within > kept_;
      t.least = std::min(t.least, tally.least[p]);
      t.most = std::max(t.most, tally.most[p]);
      for (std::size_t c = 0; c < t.ranges.size(); ++c) t.ranges[c] += tally.ranges[offsets_[p] + c];
    }
    clear(tally);
  }

  static inline std::atomic<std::uint64_t> serials{0};

  const std::vector<Probe>& probes_;
  ProbeIndex index_;
  KeyFilter filter_;
  std::vector<std::size_t> offsets_;
  std::size_t range_total_ = 0;
  std::vector<Totals> totals_;
  std::int64_t kept_;
  bool first_;
  std::uint64_t serial_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ThreadTally>> tallies_;
};

// One rank sought, from 1, among the pairs it is sought among, and what the passes know of it:
// its value lies in [lo, hi), above `below` of those pairs' values and among `inside` of them.
// Sought by distances, the pairs are those whose keys lie in [key_lo, key_hi), and the first
// pass counts those whose keys lie below `split`, to tell the rank among them.
struct Rank {
  enum class Step { in_ranges, in_guessed_window, every_value };
  std::int64_t rank = 0;
  Bits lo = 0;
  Bits hi = all_patterns;
  std::int64_t below = 0;
  std::int64_t inside = 0;
  Step next = Step::in_ranges;
  bool by_distance = false;
  Bits key_lo = 0;
  Bits key_hi = all_patterns;
  Bits split = 0;
  std::optional<Bits> found = std::nullopt;
  // The values below the one found.
  std::int64_t below_found = 0;
  // The rank is not among the pairs it was sought among.
  bool outside = false;
  bool sought() const { return !found && !outside; }
};

// The window of the rank's range where its value would lie if the values spread evenly over the
// patterns of the range, wide enough for some `aimed` values.
std::pair<Bits, Bits> guessed_window(const Rank& r, std::int64_t aimed) {
  const auto width = static_cast<long double>(r.hi - r.lo);
  const long double per_value = width / static_cast<long double>(r.inside);
  const long double centre = static_cast<long double>(r.lo) +
                             per_value * (static_cast<long double>(r.rank - r.below) - 0.5L);
  const long double half = std::max(1.0L, per_value * static_cast<long double>(aimed) / 2.0L);
  const auto clamp = [&](long double at) {
    return static_cast<Bits>(std::clamp(at, static_cast<long double>(r.lo),
                                        static_cast<long double>(r.hi)));
  };
  const Bits lo = std::min(clamp(centre - half), r.hi - 1);
  return {lo, std::max(clamp(centre + half), lo + 1)};
}

Probe probe_for(const Rank& r, std::int64_t aimed) {
  Probe p{r.by_distance ? r.key_lo : r.lo, r.by_distance ? r.key_hi : r.hi, r.by_distance,
          r.lo, r.hi, Probe::Count::in_window, r.lo, r.hi};
  p.split = r.split;
  switch (r.next) {
    case Rank::Step::in_ranges:
      p.count = Probe::Count::in_ranges;
      p.shift = shift_for(r.hi - r.lo, fine_ranges);
      break;
    case Rank::Step::in_guessed_window:
      std::tie(p.window_lo, p.window_hi) = guessed_window(r, aimed);
      break;
    case Rank::Step::every_value:
      break;
  }
  return p;
}

// The rank among the values counted in ranges: its range becomes the one of them that holds it,
// or the part of its range below or above them.
void narrow_to_range(Rank& r, const Probe& probe, const Totals& t) {
  const std::int64_t before = r.below + t.below;
  if (r.rank <= before) {
    r.hi = probe.window_lo;
    r.inside = t.below;
    return;
  }
  // The first range whose values, with all those before it, reach the rank.
  const auto reach = std::lower_bound(t.up_to.begin(), t.up_to.end(), r.rank - before);
  if (reach == t.up_to.end()) {
    r.lo = probe.window_hi;
    r.below = before + (t.up_to.empty() ? 0 : t.up_to.back());
    r.inside = t.above;
    return;
  }
  const auto c = static_cast<std::size_t>(reach - t.up_to.begin());
  r.lo = probe.window_lo + (static_cast<Bits>(c) << probe.shift);
  r.hi = std::min(probe.window_hi, r.lo + (Bits{1} << probe.shift));
  r.below = before + *reach - t.ranges[c];
  r.inside = t.ranges[c];
}

// The rank among the values counted about a window: found among those kept, or its range
// narrowed to the part below, within or above the window that holds it.
void narrow_to_window(Rank& r, const Probe& probe, Totals& t) {
  const std::int64_t at = r.rank - r.below;
  if (at <= t.below) {
    r.hi = probe.window_lo;
    r.inside = t.below;
  } else if (at <= t.below + t.within && !t.overflowed) {
    const auto nth = t.kept.begin() + (at - t.below - 1);
    std::nth_element(t.kept.begin(), nth, t.kept.end());
    const Bits value = *nth;
    r.found = value;
    r.below_found = r.below + t.below +
                    std::count_if(t.kept.begin(), t.kept.end(), [&](Bits v) { return v < value; });
  } else if (at <= t.below + t.within) {
    r.lo = t.least;
    r.hi = t.most + 1;
    r.below += t.below;
    r.inside = t.within;
  } else {
    r.lo = probe.window_hi;
    r.below += t.below + t.within;
    r.inside = t.above;
  }
}

// What the rank seeks next after a pass counted its probe.
void narrow(Rank& r, const Probe& probe, Totals& t, const RankBudget& budget) {
  if (probe.count == Probe::Count::in_ranges) {
    narrow_to_range(r, probe, t);
    r.next = Rank::Step::in_guessed_window;
  } else {
    narrow_to_window(r, probe, t);
    r.next = Rank::Step::in_ranges;
  }
  if (r.found) return;
  if (r.hi - r.lo == 1) {
    r.found = r.lo;
    r.below_found = r.below;
  } else if (r.inside <= budget.kept) {
    r.next = Rank::Step::every_value;
  }
}

// The passes of one search for the limits, which tell `done` of their blocks while they are
// among the first `told` passes, and skip the rest of a pass once `stop` is asked.
template <class Pairs>
class Passes {
 public:
  Passes(const Pairs& pairs, Index n, int threads, const BlockDone& done, RankBudget budget,
         int told, const detail::StopRequest& stop)
      : pairs_(pairs), n_(n), threads_(threads), done_(done), budget_(budget), told_(told),
        stop_(stop),
        frame_(frame_below(pairs.largest_key(), pair_count(static_cast<std::int32_t>(n)))) {}

  // The first pass: every pair within the maximum distance, in the frame's ranges.
  std::pair<Probe, Totals> count_everything() {
    const Probe everything{0, all_patterns, false, 0, all_patterns, Probe::Count::in_ranges,
                           frame_.lo, frame_.hi, frame_.shift};
    return {everything, std::move(count({everything}).front())};
  }

  // Passes until every rank in `ranks` is found. After the pass that counts a rank first,
  // `first(r, totals)` may tell ranks[r] where it stands among the pairs it is sought among.
  template <class First>
  void seek(std::vector<Rank>& ranks, First first) {
    std::vector<bool> counted(ranks.size(), false);
    for (;;) {
      std::vector<Probe> probes;
      std::vector<std::size_t> probe_of(ranks.size(), 0);
      for (std::size_t r = 0; r < ranks.size(); ++r) {
        if (!ranks[r].sought()) continue;
        const Probe p = probe_for(ranks[r], budget_.aimed);
        const auto same = std::find(probes.begin(), probes.end(), p);
        probe_of[r] = static_cast<std::size_t>(same - probes.begin());
        if (same == probes.end()) probes.push_back(p);
      }
      if (probes.empty()) return;
      std::vector<Totals> totals = count(probes);
      for (std::size_t r = 0; r < ranks.size(); ++r) {
        if (!ranks[r].sought()) continue;
        Totals& t = totals[probe_of[r]];
        if (!counted[r]) first(r, t);
        counted[r] = true;
        if (ranks[r].sought()) narrow(ranks[r], probes[probe_of[r]], t, budget_);
      }
    }
  }

 private:
  std::vector<Totals> count(const std::vector<Probe>& probes) {
    Pass pass(probes, frame_, budget_.kept, passes_ == 0);
    const bool telling = passes_++ < told_;
    stop_.before_pass();
    detail::parallel_blocks(block_count(n_), threads_, [&](Index b) {
      if (stop_.asked()) return;
      pass.count_rows(pairs_, b * block_rows, block_end(b, n_), n_);
      if (telling) done_();
    });
    if (stop_.was_asked()) throw Stopped{};
    return pass.totals();
  }

  const Pairs& pairs_;
  Index n_;
  int threads_;
  const BlockDone& done_;
  RankBudget budget_;
  int told_;
  const detail::StopRequest& stop_;
  Frame frame_;
  int passes_ = 0;
};

// The rank, found by the keys, sought again among the pairs whose keys lie within `doubts`
// chord doubts of the key found.
Rank by_distance(const Rank& key_rank, double doubts) {
  const double key = value_of(*key_rank.found);
  const double margin = doubts * detail::chord_doubt(key);
  Rank r;
  r.rank = key_rank.rank;
  r.by_distance = true;
  r.key_lo = pattern(std::max(0.0, key - margin));
  r.key_hi = pattern(key + margin) + 1;
  r.split = *key_rank.found;
  r.next = Rank::Step::every_value;
  return r;
}

// Whether the distance found among the pairs of its keys is the rank's among all pairs: the
// keys below those pairs' are certainly of nearer pairs than it, those above of farther ones, or
// there are none (no key exceeds `largest_key`).
bool certain(const Rank& r, double largest_key) {
  const double distance = value_of(*r.found);
  const double key_lo = value_of(r.key_lo);
  const double key_hi = value_of(r.key_hi - 1);
  const bool nearer = key_lo == 0.0 ||
                      detail::chord_band(std::nextafter(distance, -infinity)).within >= key_lo;
  const bool farther = key_hi >= largest_key || detail::chord_band(distance).beyond <= key_hi;
  return nearer && farther;
}

// Great-circle ranks by distance: each rank found by its chord is sought among the pairs whose
// chords lie about it, among which the first pass that counts them places it; until the distance
// found is certain, with ever wider bands of chords, the widest of which hold every pair.
void seek_distances(Passes<SpherePairs>& passes, double largest_key, std::vector<Rank>& key_ranks) {
  std::vector<double> doubts(key_ranks.size(), 4.0);
  std::vector<Rank> ranks;
  for (std::size_t r = 0; r < key_ranks.size(); ++r) {
    ranks.push_back(by_distance(key_ranks[r], doubts[r]));
  }
  for (;;) {
    passes.seek(ranks, [&](std::size_t r, const Totals& t) {
      const std::int64_t below_pairs = key_ranks[r].below_found - t.keys_below_split;
      ranks[r].rank = key_ranks[r].rank - below_pairs;
      ranks[r].inside = t.within;
      ranks[r].outside = ranks[r].rank < 1 || ranks[r].rank > t.within;
    });
    bool every_one_certain = true;
    for (std::size_t r = 0; r < ranks.size(); ++r) {
      if (!ranks[r].outside && certain(ranks[r], largest_key)) continue;
      doubts[r] *= 16.0;
      ranks[r] = by_distance(key_ranks[r], doubts[r]);
      every_one_certain = false;
    }
    if (every_one_certain) break;
  }
  key_ranks = std::move(ranks);
}

template <class Pairs>
std::vector<double> limits_of(const Pairs& pairs, Index n, const EqualFrequencyClasses& scheme,
                              int threads, const BlockDone& done, RankBudget budget,
                              int told, const detail::StopRequest& stop) {
  Passes<Pairs> passes(pairs, n, threads, done, budget, told, stop);
  auto [everything, first] = passes.count_everything();
  const std::int64_t within = first.below + first.above +
      std::accumulate(first.ranges.begin(), first.ranges.end(), std::int64_t{0});
  std::vector<Rank> ranks;
  for (const std::int64_t rank : detail::equal_frequency_ranks(within, scheme.count)) {
    Rank r;
    r.rank = rank;
    narrow(r, everything, first, budget);
    ranks.push_back(r);
  }
  passes.seek(ranks, [](std::size_t, const Totals&) {});
  seek_distances(passes, pairs.largest_key(), ranks);
  std::vector<double> limits;
  for (const Rank& r : ranks) limits.push_back(Pairs::limit(value_of(*r.found)));
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

template <class Pairs>
std::int64_t count_within(const Pairs& pairs, Index n, int threads,
                          const detail::StopRequest& stop) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(block_count(n)), 0);
  stop.before_pass();
  detail::parallel_blocks(block_count(n), threads, [&](Index b) {
    if (stop.asked()) return;
    std::int64_t count = 0;
    for (Index i = b * block_rows; i < block_end(b, n); ++i) {
      for (Index j = i + 1; j < n; ++j) {
        double distance = 0.0;
        count += pairs.within(pairs.key(i, j), i, j, distance) ? 1 : 0;
      }
    }
    counts[static_cast<std::size_t>(b)] = count;
  });
  if (stop.was_asked()) throw Stopped{};
  return std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
}

}  // namespace

namespace detail {

std::int64_t great_circle_pairs_within(const Units& units, double max_distance, int threads,
                                       const StopRequest& stop) {
  return count_within(SpherePairs(units, max_distance), units.count(), threads, stop);
}

std::vector<double> equal_frequency_limits_by_sphere_passes(const Units& units,
                                                           const EqualFrequencyClasses& scheme,
                                                           int threads, const BlockDone& done,
                                                           RankBudget budget,
                                                           const StopRequest& stop) {
  return limits_of(SpherePairs(units, scheme.max_distance), units.count(), scheme, threads, done,
                   budget, sphere_ranking_passes, stop);
}

}  // namespace detail

}  // namespace sacorr::stats
