// The correlograms and the corrected df by passes over the pairs, for runs above 400 units.
//
// With R the symmetric matrix with unit diagonal whose (i, j) entry is Moran's I of the class of
// pair (i, j) (0 for class 0), A = I - J/n the centring matrix, c the row sums of R, m_ik the
// number of partners of unit i in class k and card_k the number of pairs of class k:
//   S = 1'R1 = n + 2 sum_k card_k I_k, and trace(A R) = n - S / n;
//   trace(A R1 A R2) = sum_ij R1_ij R2_ij - (2 / n) sum_i c1_i c2_i + S1 S2 / n^2, where
//   sum_ij R1_ij R2_ij = n + 2 sum_k card_k I1_k I2_k and, since c_i = 1 + sum_k m_ik I_k,
//   sum_i c1_i c2_i = n + 2 sum_k card_k (I1_k + I2_k) + sum_kl M_kl I1_k I2_l,
//   with M_kl = sum_i m_ik m_il.
// One pass over the pairs that counts every unit's partners in each class thus gives card and M
// exactly, as integers, together with the Moran's I sums; df follows from them in O(nclass^2).
// The terms of trace(A R1 A R2) cancel strongly when both variables are strongly autocorrelated,
// so they are formed and added in double-double, from exact products of the integer counts.
//
// No distance is kept: each pass recomputes a pair's squared distance as pair_distances forms it,
// and compares it with the largest square whose root stays within the class limit, which gives
// the class classify_pairs gives, since the correctly rounded root never decreases (great-circle
// runs compare chords instead, great_circle.h; equal-frequency limits come from passes of their
// own, distance_ranks.h). The pairs of a unit are
// visited from both ends, so that each block of rows owns its units' counts outright; the blocks
// have a fixed number of rows and their partial results are combined in block order, so that
// nothing depends on the number of threads.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#include "stats/distance_ranks.h"
#include "stats/great_circle.h"
#include "stats/parallel.h"
#include "stats/stats.h"
#include "stats/steps.h"
#include "stats/double_double.h"

namespace sacorr::stats {

namespace {

using detail::DoubleDouble;
using Index = std::ptrdiff_t;

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr Index block_rows = 64;
// Pairs classified at a time into a buffer before they are counted.
constexpr Index chunk = 512;
constexpr std::size_t class_slots = pair_pass_class_limit + 1;  // class 0 included
// The pass that finds the largest distance visits half the pairs, and more cheaply, than the
// pass that counts them; so do the passes that find equal-frequency limits.
constexpr std::ptrdiff_t largest_pass_weight = 1;
constexpr std::ptrdiff_t ranking_pass_weight = 1;
constexpr std::ptrdiff_t counting_pass_weight = 4;
constexpr std::ptrdiff_t distance_pass_weight = 2;

Index block_count(Index n) { return (n + block_rows - 1) / block_rows; }
Index block_end(Index b, Index n) { return std::min(n, (b + 1) * block_rows); }

// Counts the work done in blocks of rows, weighted by their cost, on every thread, and reports
// the share done on the calling thread only (one of those that take blocks), so that the
// report needs no lock.
class BlockProgress {
 public:
  BlockProgress(Progress progress, Index total)
      : progress_(progress), total_(total), caller_(std::this_thread::get_id()) {}
  void block_done(Index weight) const {
    const Index done = done_ += weight;
    if (progress_.report != nullptr && std::this_thread::get_id() == caller_) {
      progress_.report(progress_.context, static_cast<double>(done) / static_cast<double>(total_));
    }
  }

 private:
  Progress progress_;
  Index total_;
  std::thread::id caller_;
  mutable std::atomic<Index> done_{0};
};

// The largest distance between two units, as pair_distances finds it: the root of the largest
// square, since the root never decreases. Not-a-number squares are passed over, as there.
double largest_distance(const Units& units, int threads, const BlockProgress& progress) {
  const double* x = units.x.data();
  const double* y = units.y.data();
  const Index n = units.count();
  std::vector<double> largest(static_cast<std::size_t>(block_count(n)), 0.0);
  detail::parallel_blocks(block_count(n), threads, [&](Index b) {
    double best = 0.0;
    for (Index i = b * block_rows; i < block_end(b, n); ++i) {
      for (Index j = i + 1; j < n; ++j) {
        const double s = detail::squared_distance(x[i], y[i], x[j], y[j]);
        best = s > best ? s : best;
      }
    }
    largest[static_cast<std::size_t>(b)] = best;
    progress.block_done(largest_pass_weight);
  });
  double best = 0.0;
  for (double s : largest) best = s > best ? s : best;
  return std::sqrt(best);
}

// The class of a squared distance: the first class whose square it does not exceed, 0 for none.
// With increasing limits a table over equal steps of the square gives a class to start from,
// at most a few classes off; otherwise the classes are searched in order.
class SquareClasses {
 public:
  SquareClasses(std::int32_t nclass, const double* upper) : count_(std::max(nclass, 0)) {
    for (Index k = 0; k < count_; ++k) squares_[at(k)] = detail::largest_square_within(upper[k]);
    const double last = count_ > 0 ? squares_[at(count_ - 1)] : 0.0;
    increasing_ = count_ > 0 && last > 0.0 && last < infinity &&
                  std::is_sorted(squares_.begin(), squares_.begin() + count_);
    if (!increasing_) return;
    last_ = last;
    scale_ = static_cast<double>(steps) / last;
    Index k = 0;
    for (Index step = 0; step <= steps; ++step) {
      const double s = static_cast<double>(step) / scale_;
      while (k < count_ - 1 && s > squares_[at(k)]) ++k;
      start_[at(step)] = static_cast<std::uint8_t>(k);
    }
  }

  std::uint8_t of(double s) const {
    if (!increasing_) return searched(s);
    if (!(s <= last_)) return 0;
    Index k = start_[at(std::min<Index>(steps, static_cast<Index>(s * scale_)))];
    while (k > 0 && s <= squares_[at(k - 1)]) --k;
    while (s > squares_[at(k)]) ++k;
    return static_cast<std::uint8_t>(k + 1);
  }

 private:
  static constexpr Index steps = 4096;
  static std::size_t at(Index k) { return static_cast<std::size_t>(k); }

  std::uint8_t searched(double s) const {
    for (Index k = 0; k < count_; ++k) {
      if (s <= squares_[at(k)]) return static_cast<std::uint8_t>(k + 1);
    }
    return 0;
  }

  Index count_;
  std::array<double, pair_pass_class_limit> squares_{};
  bool increasing_ = false;
  double last_ = 0.0;
  double scale_ = 0.0;
  std::array<std::uint8_t, steps + 1> start_{};
};

// The classes of pairs (i, j) for j from j0 to j1 - 1, all on one side of i, from the distances.
class DistanceClasses {
 public:
  DistanceClasses(const Units& units, std::span<const double> upper)
      : x_(units.x.data()), y_(units.y.data()),
        classes_(static_cast<std::int32_t>(upper.size()), upper.data()) {}
  void row(Index i, Index j0, Index j1, std::uint8_t* out) const {
    for (Index j = j0; j < j1; ++j) {
      out[j - j0] = classes_.of(detail::squared_distance(x_[i], y_[i], x_[j], y_[j]));
    }
  }
  // The same with each pair's distance.
  void row(Index i, Index j0, Index j1, std::uint8_t* out, double* distances) const {
    for (Index j = j0; j < j1; ++j) {
      const double square = detail::squared_distance(x_[i], y_[i], x_[j], y_[j]);
      out[j - j0] = classes_.of(square);
      distances[j - j0] = std::sqrt(square);
    }
  }

 private:
  const double* x_;
  const double* y_;
  SquareClasses classes_;
};

// The same from the classes read for every pair, in pair order.
class GivenClasses {
 public:
  GivenClasses(std::span<const std::uint8_t> classes, Index n) : classes_(classes), n_(n) {}
  void row(Index i, Index j0, Index j1, std::uint8_t* out) const {
    if (j0 > i) {
      std::memcpy(out, classes_.data() + pair_position(i, j0, n_), static_cast<std::size_t>(j1 - j0));
      return;
    }
    for (Index j = j0; j < j1; ++j) {
      out[j - j0] = classes_[static_cast<std::size_t>(pair_position(j, i, n_))];
    }
  }

 private:
  std::span<const std::uint8_t> classes_;
  Index n_;
};

// What one block of rows adds up, laid out in one table for all blocks.
class BlockSums {
 public:
  BlockSums(Index blocks, std::int32_t nclass)
      : classes_(static_cast<std::size_t>(nclass)),
        cross_(static_cast<std::size_t>(blocks) * 2 * classes_),
        counts_(static_cast<std::size_t>(blocks) * (classes_ + classes_ * classes_)) {}

  // Variable v's sums of deviation products of the block's pairs of class k + 1, k from 0.
  DoubleDouble* cross(Index block, int v) {
    return cross_.data() +
           (static_cast<std::size_t>(block) * 2 + static_cast<std::size_t>(v - 1)) * classes_;
  }
  // The block's units' partners in class k + 1, counted from both ends of every pair.
  std::int64_t* partners(Index block) {
    return counts_.data() + static_cast<std::size_t>(block) * (classes_ + classes_ * classes_);
  }
  // The block's share of M, classes_ x classes_.
  std::int64_t* products(Index block) { return partners(block) + classes_; }

 private:
  std::size_t classes_;
  std::vector<DoubleDouble> cross_;
  std::vector<std::int64_t> counts_;
};

// Per unit: its partners in each class (index 0: class 0) and, over its partners j > i, the
// sums of their deviations in each class.
struct UnitSums {
  std::array<std::int64_t, class_slots> partners{};
  std::array<double, class_slots> deviations1{};
  std::array<double, class_slots> deviations2{};
};

struct Deviations {
  const double* values1;
  const double* values2;
  double mean1;
  double mean2;
};

template <class Classes>
void count_row(const Classes& classes, Index i, Index n, const Deviations* dev, UnitSums& sums) {
  std::array<std::uint8_t, chunk> buffer;
  for (Index j0 = 0; j0 < i; j0 += chunk) {
    const Index j1 = std::min(i, j0 + chunk);
    classes.row(i, j0, j1, buffer.data());
    for (Index q = 0; q < j1 - j0; ++q) ++sums.partners[buffer[static_cast<std::size_t>(q)]];
  }
  for (Index j0 = i + 1; j0 < n; j0 += chunk) {
    const Index j1 = std::min(n, j0 + chunk);
    classes.row(i, j0, j1, buffer.data());
    if (dev == nullptr) {
      for (Index q = 0; q < j1 - j0; ++q) ++sums.partners[buffer[static_cast<std::size_t>(q)]];
      continue;
    }
    for (Index q = 0; q < j1 - j0; ++q) {
      const std::uint8_t k = buffer[static_cast<std::size_t>(q)];
      ++sums.partners[k];
      sums.deviations1[k] += dev->values1[j0 + q] - dev->mean1;
      sums.deviations2[k] += dev->values2[j0 + q] - dev->mean2;
    }
  }
}

// Adds unit i's counts and sums to its block's.
void add_unit(const UnitSums& unit, Index i, const Deviations* dev, std::int32_t nclass,
              BlockSums& sums, Index block) {
  std::int64_t* partners = sums.partners(block);
  std::int64_t* products = sums.products(block);
  for (Index k = 0; k < nclass; ++k) {
    const std::int64_t m = unit.partners[static_cast<std::size_t>(k + 1)];
    partners[k] += m;
    if (m == 0) continue;
    for (Index l = 0; l < nclass; ++l) {
      products[k * nclass + l] += m * unit.partners[static_cast<std::size_t>(l + 1)];
    }
  }
  if (dev == nullptr) return;
  const double d1 = dev->values1[i] - dev->mean1;
  const double d2 = dev->values2[i] - dev->mean2;
  DoubleDouble* cross1 = sums.cross(block, 1);
  DoubleDouble* cross2 = sums.cross(block, 2);
  for (Index k = 0; k < nclass; ++k) {
    cross1[k] += detail::two_product(d1, unit.deviations1[static_cast<std::size_t>(k + 1)]);
    cross2[k] += detail::two_product(d2, unit.deviations2[static_cast<std::size_t>(k + 1)]);
  }
}

// The totals of all blocks, added in block order.
struct Totals {
  std::vector<std::int64_t> partners;
  std::vector<std::int64_t> products;
  std::vector<DoubleDouble> cross1;
  std::vector<DoubleDouble> cross2;
};

template <class Classes>
Totals count_pairs(const Classes& classes, const Units& units, std::int32_t nclass,
                   const Deviations* dev, int threads, const BlockProgress& progress) {
  const Index n = units.count();
  const Index blocks = block_count(n);
  BlockSums sums(blocks, nclass);
  detail::parallel_blocks(blocks, threads, [&](Index b) {
    for (Index i = b * block_rows; i < block_end(b, n); ++i) {
      UnitSums unit;
      count_row(classes, i, n, dev, unit);
      add_unit(unit, i, dev, nclass, sums, b);
    }
    progress.block_done(counting_pass_weight);
  });
  const auto classes_count = static_cast<std::size_t>(nclass);
  Totals totals{std::vector<std::int64_t>(classes_count),
                std::vector<std::int64_t>(classes_count * classes_count),
                std::vector<DoubleDouble>(classes_count), std::vector<DoubleDouble>(classes_count)};
  for (Index b = 0; b < blocks; ++b) {
    for (std::size_t k = 0; k < classes_count; ++k) {
      totals.partners[k] += sums.partners(b)[k];
      totals.cross1[k] += sums.cross(b, 1)[k];
      totals.cross2[k] += sums.cross(b, 2)[k];
    }
    for (std::size_t kl = 0; kl < classes_count * classes_count; ++kl) {
      totals.products[kl] += sums.products(b)[kl];
    }
  }
  return totals;
}

DoubleDouble twice(DoubleDouble a) { return {2.0 * a.hi, 2.0 * a.lo}; }

// df = trace(A R1) trace(A R2) / trace(A R1 A R2) - 1 from the counts and the coefficients, by
// the formulas at the top. Classes without pairs take no part, whatever their coefficient.
double corrected_df(Index n, std::int32_t nclass, const std::vector<std::int64_t>& card,
                    const std::vector<std::int64_t>& products, const double* moran1,
                    const double* moran2) {
  const DoubleDouble units{static_cast<double>(n)};
  DoubleDouble s1 = units;
  DoubleDouble s2 = units;
  DoubleDouble same_pairs = units;
  DoubleDouble partner_products;
  for (Index k = 0; k < nclass; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    if (card[kk] == 0) continue;
    const DoubleDouble card_i1 = detail::two_product(static_cast<double>(card[kk]), moran1[k]);
    s1 += twice(card_i1);
    s2 += twice(detail::two_product(static_cast<double>(card[kk]), moran2[k]));
    same_pairs += twice(card_i1 * DoubleDouble{moran2[k]});
    for (Index l = 0; l < nclass; ++l) {
      const std::int64_t m =
          products[kk * static_cast<std::size_t>(nclass) + static_cast<std::size_t>(l)];
      if (m == 0) continue;
      partner_products += detail::two_product(static_cast<double>(m), moran1[k]) * DoubleDouble{moran2[l]};
    }
  }
  const DoubleDouble row_products = s1 + s2 - units + partner_products;
  const DoubleDouble t1 = units - s1 / units;
  const DoubleDouble t2 = units - s2 / units;
  const DoubleDouble t3 = same_pairs - twice(row_products) / units + s1 * s2 / (units * units);
  return (t1 * t2 / t3).value() - 1.0;
}

// The mean distance of the pairs of each class: the distances of the pairs (i, j), j > i, of each
// block of rows summed in the block, the blocks' sums added in block order, divided by the
// class's card; not-a-number for an empty class.
template <class Classes>
std::vector<double> mean_distances(const Classes& classes, Index n,
                                   const std::vector<std::int64_t>& card, int threads,
                                   const BlockProgress& progress) {
  const std::size_t nclass = card.size();
  const Index blocks = block_count(n);
  std::vector<double> sums(static_cast<std::size_t>(blocks) * class_slots);
  detail::parallel_blocks(blocks, threads, [&](Index b) {
    double* block = sums.data() + static_cast<std::size_t>(b) * class_slots;
    std::array<std::uint8_t, chunk> buffer;
    std::array<double, chunk> distances;
    for (Index i = b * block_rows; i < block_end(b, n); ++i) {
      for (Index j0 = i + 1; j0 < n; j0 += chunk) {
        const Index j1 = std::min(n, j0 + chunk);
        classes.row(i, j0, j1, buffer.data(), distances.data());
        for (Index q = 0; q < j1 - j0; ++q) {
          const auto at = static_cast<std::size_t>(q);
          block[buffer[at]] += distances[at];
        }
      }
    }
    progress.block_done(distance_pass_weight);
  });
  std::vector<double> mean(nclass);
  for (std::size_t k = 0; k < nclass; ++k) {
    double total = 0.0;
    for (Index b = 0; b < blocks; ++b) {
      total += sums[static_cast<std::size_t>(b) * class_slots + k + 1];
    }
    mean[k] = total / static_cast<double>(card[k]);
  }
  return mean;
}

template <class Classes>
Correlograms pass_over_pairs(const Classes& classes, const Units& units, const Request& request,
                             std::vector<double> upper, int threads,
                             const BlockProgress& progress) {
  const auto nclass = static_cast<std::int32_t>(upper.size());
  const bool computed = request.given_moran.empty();
  const detail::Moments m1 = detail::moments(units.variables[0]);
  const detail::Moments m2 = detail::moments(units.variables[1]);
  const Deviations dev{units.variables[0].data(), units.variables[1].data(), m1.mean, m2.mean};
  Totals totals =
      count_pairs(classes, units, nclass, computed ? &dev : nullptr, threads, progress);
  Correlograms out;
  out.upper = std::move(upper);
  const auto classes_count = static_cast<std::size_t>(std::max(nclass, 0));
  out.moran.resize(2);
  for (std::size_t v = 0; v < 2; ++v) {
    out.moran[v] = computed ? std::vector<double>(classes_count)
                            : detail::given_coefficients(request.given_moran[v], classes_count);
  }
  out.card.resize(classes_count);
  for (std::size_t k = 0; k < classes_count; ++k) {
    out.card[k] = totals.partners[k] / 2;
    if (!computed) continue;
    const double pairs = static_cast<double>(out.card[k]);
    out.moran[0][k] = totals.cross1[k].value() / pairs / m1.variance;
    out.moran[1][k] = totals.cross2[k].value() / pairs / m2.variance;
  }
  out.df = corrected_df(units.count(), nclass, out.card, totals.products, out.moran[0].data(),
                        out.moran[1].data());
  out.partner_products = std::move(totals.products);
  if constexpr (!std::is_same_v<Classes, GivenClasses>) {
    if (request.mean_distances) {
      out.mean_distance = mean_distances(classes, units.count(), out.card, threads, progress);
    }
  }
  return out;
}

}  // namespace

std::size_t pair_pass_bytes(std::int32_t units, std::int32_t classes) {
  const auto count = static_cast<std::size_t>(std::max(classes, 0));
  const auto blocks = static_cast<std::size_t>(block_count(units));
  const std::size_t per_block = 2 * count * sizeof(DoubleDouble) +
                                (count + count * count) * sizeof(std::int64_t) + sizeof(double);
  return blocks * per_block;
}

namespace {

// The limits of classes by distance: equal frequencies by passes of their own, equal widths up
// to the largest distance after the pass that finds it, or the scheme's own.
std::vector<double> class_limits(const Units& units, const ClassScheme& scheme, int threads,
                                 const BlockProgress& progress) {
  if (const auto* frequencies = std::get_if<EqualFrequencyClasses>(&scheme)) {
    return detail::equal_frequency_limits(units, *frequencies, threads,
                                          [&] { progress.block_done(ranking_pass_weight); });
  }
  if (!detail::needs_largest_distance(scheme)) return detail::scheme_limits(scheme, 0.0);
  const double largest =
      units.distance == DistanceKind::great_circle
          ? detail::largest_great_circle_distance(
                units, threads, [&] { progress.block_done(largest_pass_weight); })
          : largest_distance(units, threads, progress);
  return detail::scheme_limits(scheme, largest);
}

}  // namespace

Correlograms pair_passes(const Units& units, const Request& request, int threads) {
  const Index blocks = block_count(units.count());
  const auto* given = std::get_if<GivenPairClasses>(&request.classes);
  const bool finds_largest = detail::needs_largest_distance(request.classes);
  const Index ranking = std::holds_alternative<EqualFrequencyClasses>(request.classes)
                            ? detail::equal_frequency_passes(units.distance) * ranking_pass_weight
                            : 0;
  const bool sums_distances = request.mean_distances && given == nullptr;
  const BlockProgress blocks_done(
      request.progress, blocks * (counting_pass_weight + (finds_largest ? largest_pass_weight : 0) +
                                  ranking + (sums_distances ? distance_pass_weight : 0)));
  if (given != nullptr) {
    std::vector<double> shown = detail::given_coefficients(
        given->shown_limits, static_cast<std::size_t>(std::max(given->count, 0)));
    return pass_over_pairs(GivenClasses(given->classes->narrow(), units.count()), units, request,
                           std::move(shown), threads, blocks_done);
  }
  std::vector<double> upper = class_limits(units, request.classes, threads, blocks_done);
  if (units.distance == DistanceKind::great_circle) {
    const detail::GreatCircleClasses classes(units, upper);
    return pass_over_pairs(classes, units, request, std::move(upper), threads, blocks_done);
  }
  const DistanceClasses classes(units, upper);
  return pass_over_pairs(classes, units, request, std::move(upper), threads, blocks_done);
}

}  // namespace sacorr::stats
