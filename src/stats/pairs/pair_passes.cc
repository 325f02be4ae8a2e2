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
// When the classes come from the distances, the units are sorted into spatial tiles (pair_tiles.h)
// and every pair is visited once, by bands of row tiles (pair_kernels.h): the bounds of the
// squares of a tile's pairs leave only the class limits between them to compare, and a tile pair
// or a unit-tile pair that one class takes whole is counted at once; each pair that is compared
// gets the class of its squared distance as squared_distance forms it, against the largest square
// whose root stays within each limit, so every pair has the class that classify_pairs gives it
// and the counts are the matrix products' route's exactly. The largest distance is found from the
// units at the extremes and the tile pairs whose bounds could exceed it. On the sphere the same
// is done with tiles of the units' points in three dimensions and the bounds of their squared
// chords (sphere_tiles.h), each pair's class coming from its chord or, in the chord's band of
// doubt, from its distance (great_circle.h), and its distance, when the means are asked for, from
// the points in two parts (sphere_distance.h). With the classes of the pairs read from a file, and
// on the sphere when the limits decrease, blocks of rows visit their later pairs in pair order.
// Limits of equal
// frequencies come from tiled counts of their own (square_quantiles.h) on the plane, from passes
// of their own on the sphere (sphere_quantiles.h).
//
// The threads add the column units' counts into sets of their own (thread_counts.h), added up at
// the end; on the tiles only for one stripe of column tiles at a time (count_stripes.h), added
// into the counts of every unit at the end of the stripe, so that the memory does not grow with
// the threads. Each band or block of rows adds its sums in a fixed order into double-doubles of
// its own, and those are added in band order, so that nothing depends on the number of threads.
// Nothing is allocated on the team's threads: all memory is had before, where its lack can be
// told.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stats/machine/bit_cast.h"
#include "stats/machine/parallel.h"
#include "stats/pairs/count_stripes.h"
#include "stats/pairs/double_double.h"
#include "stats/pairs/great_circle.h"
#include "stats/pairs/pair_kernels.h"
#include "stats/pairs/pair_tiles.h"
#include "stats/pairs/row_blocks.h"
#include "stats/pairs/sphere_quantiles.h"
#include "stats/pairs/sphere_tiles.h"
#include "stats/pairs/square_quantiles.h"
#include "stats/pairs/square_ranks.h"
#include "stats/pairs/stop_request.h"
#include "stats/pairs/thread_counts.h"
#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {

namespace {

using detail::DoubleDouble;
using detail::SquareRanks;
using detail::ThreadCounts;
using detail::TiledUnits;
using detail::Tile;
using Index = std::ptrdiff_t;

// The rows of a block of the passes by rows (row_blocks.h: the pass over classes read from a file,
// the great-circle passes), and the columns the pass over classes takes at a time (their counts,
// some hundred kilobytes, stay in the processor's cache meanwhile).
using detail::block_rows;
constexpr Index column_chunk = 1024;
// Every rank or class of the passes, and no class (rank R, class 0).
constexpr Index most_ranks = pair_pass_class_limit + 1;
// The units whose partners' products are added up together, by one thread.
constexpr Index product_chunk_units = 4096;
// The largest-distance pass checks a tile pair's bounds for about the work of this many pairs.
constexpr Index bound_weight = 64;

// Counts the work done, in pairs, on every thread, and reports the share done on the calling
// thread only (one of those that take blocks), so that the report needs no lock; after each
// report the caller's asking to stop is asked, which the searches for limits ask too.
class BlockProgress {
 public:
  BlockProgress(Progress progress, Index total)
      : progress_(progress), total_(std::max<Index>(total, 1)),
        caller_(std::this_thread::get_id()), stop_(progress) {}
  void block_done(Index weight) const {
    const Index done = done_ += weight;
    if (progress_.report != nullptr && std::this_thread::get_id() == caller_) {
      progress_.report(progress_.context, static_cast<double>(done) / static_cast<double>(total_));
      stop_.asked();
    }
  }
  // Whether the caller has asked to stop: a block not yet begun is then skipped.
  bool stopped() const { return stop_.was_asked(); }
  // Called on the calling thread between passes, when no block runs.
  void throw_if_stopped() const {
    if (stopped()) throw Stopped{};
  }
  const detail::StopRequest& stop() const { return stop_; }

 private:
  Progress progress_;
  Index total_;
  std::thread::id caller_;
  mutable std::atomic<Index> done_{0};
  detail::StopRequest stop_;
};

std::size_t at(Index i) { return static_cast<std::size_t>(i); }
Index tile_count(const TiledUnits& units) { return static_cast<Index>(units.tiles().size()); }
Index band_count(const TiledUnits& units) {
  return (tile_count(units) + detail::band_tiles - 1) / detail::band_tiles;
}

// ---- The largest distance ----------------------------------------------------------------

// The largest square so far, shared by the threads: squares are never negative, so their bits
// order as they do.
class LargestSquare {
 public:
  explicit LargestSquare(double start) : bits_(detail::bit_cast<std::uint64_t>(start)) {}
  double value() const { return detail::bit_cast<double>(bits_.load(std::memory_order_relaxed)); }
  void raise(double s) {
    const auto bits = detail::bit_cast<std::uint64_t>(s);
    std::uint64_t now = bits_.load(std::memory_order_relaxed);
    while (bits > now && !bits_.compare_exchange_weak(now, bits, std::memory_order_relaxed)) {
    }
  }

 private:
  std::atomic<std::uint64_t> bits_;
};

// The largest square of the pairs of the units at the extremes of x, y, x + y and x - y (0 when
// no unit has a box): a distance that the largest can only exceed where the tiles' bounds say it
// may.
double extremes_square(const TiledUnits& units) {
  std::vector<Index> extremes;
  const auto keep_extreme = [&](auto key) {
    Index low = -1;
    Index high = -1;
    for (const Tile& tile : units.tiles()) {
      for (Index slot = tile.first; slot < tile.first + tile.units; ++slot) {
        if (low < 0 || key(slot) < key(low)) low = slot;
        if (high < 0 || key(slot) > key(high)) high = slot;
      }
    }
    if (low >= 0) extremes.insert(extremes.end(), {low, high});
  };
  const double* x = units.x();
  const double* y = units.y();
  keep_extreme([x](Index s) { return x[s]; });
  keep_extreme([y](Index s) { return y[s]; });
  keep_extreme([x, y](Index s) { return x[s] + y[s]; });
  keep_extreme([x, y](Index s) { return x[s] - y[s]; });
  double best = 0.0;
  for (const Index i : extremes) {
    for (const Index j : extremes) {
      best = std::max(best, detail::squared_distance(x[i], y[i], x[j], y[j]));
    }
  }
  return best;
}

double largest_within_tile(const TiledUnits& units, const Tile& tile) {
  double best = 0.0;
  for (Index i = tile.first; i < tile.first + tile.units; ++i) {
    for (Index j = i + 1; j < tile.first + tile.units; ++j) {
      best = std::max(best, detail::squared_distance(units.x()[i], units.y()[i], units.x()[j],
                                                     units.y()[j]));
    }
  }
  return best;
}

// The pairs of the units without a box, as pair_distances takes them: not-a-number squares are
// passed over, infinite ones kept.
double largest_square_of_unboxed(const TiledUnits& units, double best) {
  const TiledUnits::Unboxed& unboxed = units.unboxed();
  const auto keep = [&best](double s) { best = s > best ? s : best; };
  for (Index q = 0; q < unboxed.count(); ++q) {
    for (const Tile& tile : units.tiles()) {
      for (Index slot = tile.first; slot < tile.first + tile.units; ++slot) {
        keep(detail::squared_distance(unboxed.x[at(q)], unboxed.y[at(q)], units.x()[slot],
                                      units.y()[slot]));
      }
    }
    for (Index r = q + 1; r < unboxed.count(); ++r) {
      keep(detail::squared_distance(unboxed.x[at(q)], unboxed.y[at(q)], unboxed.x[at(r)], unboxed.y[at(r)]));
    }
  }
  return best;
}

// The largest distance between two units, as pair_distances finds it: the root of the largest
// square, since the root never decreases.
double largest_distance(const TiledUnits& units, int threads, VectorSet set,
                        const BlockProgress& progress) {
  const std::span<const Tile> tiles = units.tiles();
  LargestSquare largest(extremes_square(units));
  const Index count = tile_count(units);
  detail::parallel_blocks(count, threads, [&](Index a) {
    if (progress.stopped()) return;
    double best = largest.value();
    for (Index b = a; b < count; ++b) {
      if (!(detail::square_bounds(tiles[at(a)].box, tiles[at(b)].box).high > best)) continue;
      const double s = a == b ? largest_within_tile(units, tiles[at(a)])
                              : detail::largest_square(units, a, b, set);
      if (s > best) largest.raise(s);
      best = std::max(best, largest.value());
    }
    progress.block_done((count - a) * bound_weight);
  });
  progress.throw_if_stopped();
  return std::sqrt(largest_square_of_unboxed(units, largest.value()));
}

Index largest_pass_work(Index tiles) { return tiles * (tiles + 1) / 2 * bound_weight; }

// ---- Sums of each band ---------------------------------------------------------------------

// The sums of each band or block, `width` of each kind: the deviation products of each of the
// variables in double-double, and the distances (on the sphere, never infinite, in double-double
// too).
class ItemSums {
 public:
  ItemSums(Index items, Index width, Index variables, bool arcs = false)
      : width_(width), variables_(variables), cross_(at(items * variables * width)),
        distances_(at(items * width)), arcs_(arcs ? at(items * width) : 0) {}
  Index width() const { return width_; }
  DoubleDouble* cross(Index item, Index v) {
    return cross_.data() + (item * variables_ + v) * width_;
  }
  double* distances(Index item) { return distances_.data() + item * width_; }
  DoubleDouble* arcs(Index item) { return arcs_.data() + item * width_; }

  // Every item's sums added in item order.
  std::vector<DoubleDouble> cross_totals(Index v) const {
    std::vector<DoubleDouble> sum(at(width_));
    for (Index item = 0; item < items(); ++item) {
      for (Index k = 0; k < width_; ++k) {
        sum[at(k)] += cross_[at((item * variables_ + v) * width_ + k)];
      }
    }
    return sum;
  }
  std::vector<double> distance_totals() const {
    std::vector<double> sum(at(width_));
    for (Index item = 0; item < items(); ++item) {
      for (Index k = 0; k < width_; ++k) sum[at(k)] += distances_[at(item * width_ + k)];
    }
    return sum;
  }
  std::vector<double> arc_totals() const {
    std::vector<DoubleDouble> sum(at(width_));
    for (Index item = 0; item < items(); ++item) {
      for (Index k = 0; k < width_; ++k) sum[at(k)] += arcs_[at(item * width_ + k)];
    }
    std::vector<double> out;
    for (const DoubleDouble& total : sum) out.push_back(total.value());
    return out;
  }

 private:
  Index items() const { return static_cast<Index>(distances_.size()) / width_; }

  Index width_;
  Index variables_;
  std::vector<DoubleDouble> cross_;
  std::vector<double> distances_;
  std::vector<DoubleDouble> arcs_;
};

// What the pass gives, class by class (from 0 for class 1): the totals of the partners of the
// units, their products M, the deviation products of each variable and the distances.
struct ClassTotals {
  std::vector<std::int64_t> partners;
  std::vector<PartnerProduct> products;
  std::vector<std::vector<DoubleDouble>> cross;
  std::vector<double> distances;
};

// The partners of each unit, class by class, added into the totals and their products.
class ProductSums {
 public:
  explicit ProductSums(Index width)
      : width_(width), partners_(at(width)), products_(at(width * width)) {}
  void add_unit(const std::int64_t* partners) {
    for (Index k = 0; k < width_; ++k) {
      const std::int64_t m = partners[k];
      if (m == 0) continue;
      partners_[at(k)] += m;
      PartnerProduct* row = products_.data() + k * width_;
      // Each product, at most (n - 1)^2, fits 64 bits; their sum may not.
      for (Index l = 0; l < width_; ++l) row[l] += m * partners[l];
    }
  }
  void add(const ProductSums& other) {
    for (std::size_t k = 0; k < partners_.size(); ++k) partners_[k] += other.partners_[k];
    for (std::size_t kl = 0; kl < products_.size(); ++kl) products_[kl] += other.products_[kl];
  }
  const std::vector<std::int64_t>& partners() const { return partners_; }
  const std::vector<PartnerProduct>& products() const { return products_; }

 private:
  Index width_;
  std::vector<std::int64_t> partners_;
  std::vector<PartnerProduct> products_;
};

// The products of `parts` parts of the units, each part's added by body(part, sums), on the
// threads, a chunk of parts at a time; integers, so the order of the parts does not matter.
template <class Body>
ProductSums products_by_parts(Index parts, Index parts_per_chunk, Index width, int threads,
                              const Body& body) {
  const Index chunks = (parts + parts_per_chunk - 1) / parts_per_chunk;
  std::vector<ProductSums> sums(at(chunks), ProductSums(width));
  detail::parallel_blocks(chunks, threads, [&](Index c) {
    for (Index part = c * parts_per_chunk; part < std::min(parts, (c + 1) * parts_per_chunk);
         ++part) {
      body(part, sums[at(c)]);
    }
  });
  ProductSums total(width);
  for (const ProductSums& s : sums) total.add(s);
  return total;
}

// ---- Classes from the distances, by rank ---------------------------------------------------

// The pairs of band `band` of row tiles with the column tiles first_column to end_column - 1
// (those of the band's own tiles among them with their later tiles, and within themselves); over
// the stripes they add up to the band's pairs with every later unit. Tiles of the plane or of the
// sphere.
template <class AnyTile>
Index band_stripe_work(std::span<const AnyTile> tiles, Index band, Index first_column,
                       Index end_column) {
  const Index first = band * detail::band_tiles;
  const Index end = std::min(first + detail::band_tiles, static_cast<Index>(tiles.size()));
  Index work = 0;
  for (Index t = first; t < end; ++t) {
    const Index own = tiles[at(t)].units;
    if (t >= first_column && t < end_column) work += own * (own - 1) / 2;
    for (Index b = std::max(t + 1, first_column); b < end_column; ++b) work += own * tiles[at(b)].units;
  }
  return work;
}

// The pairs of a unit without a box with the units after it in the tiles' order.
Index unboxed_work(const TiledUnits& units, Index q) {
  return units.tiled_units() + units.unboxed().count() - 1 - q;
}

// The band kernel counts the pairs and sums variables 0 and 1; the sums of any more variables
// are added after it, by the sums' kernel, over the same band.
constexpr Index band_variables = 2;

// The scratch of a band: its units' counts by rank, then, at a whole cache line, the room of the
// sums of the variables beyond the band kernel's.
std::size_t row_ranks_bytes(Index r) {
  return at(detail::band_capacity * (r + 1)) * sizeof(std::int32_t);
}
std::size_t more_sums_bytes(Index r, Index variables) {
  return variables > band_variables ? detail::band_sums_scratch_bytes(r, variables - band_variables)
                                    : 0;
}

// The bytes of a column tile's counts: its cumulated counts and its counts by tile.
template <class TileKind>
std::size_t tile_count_bytes(const TileKind& tile, Index r) {
  return at(tile.slots * r + r + 1) * sizeof(std::int32_t);
}

// The stripes of column tiles, stripe s the tiles from cuts[s] to cuts[s + 1] - 1: as many tiles
// as `bytes` of counts hold, one at least. The tiles of the plane or of the sphere.
template <class TileKind>
std::vector<Index> column_stripes(std::span<const TileKind> tiles, Index r, std::size_t bytes) {
  std::vector<Index> cuts{0};
  std::size_t held = 0;
  const auto count = static_cast<Index>(tiles.size());
  for (Index t = 0; t < count; ++t) {
    const std::size_t tile_bytes = tile_count_bytes(tiles[at(t)], r);
    if (held > 0 && held + tile_bytes > bytes) {
      cuts.push_back(t);
      held = 0;
    }
    held += tile_bytes;
  }
  cuts.push_back(count);
  return cuts;
}

// A thread's counts of the widest stripe's column tiles: its units' and its tiles'.
template <class TileKind>
detail::CountSizes stripe_sizes(std::span<const TileKind> tiles, const std::vector<Index>& cuts,
                                Index r) {
  Index slots = 0;
  Index widest = 0;
  for (std::size_t stripe = 0; stripe + 1 < cuts.size(); ++stripe) {
    const Index first = cuts[stripe];
    const Index end = cuts[stripe + 1];
    if (first == end) continue;
    const TileKind& last = tiles[at(end - 1)];
    slots = std::max(slots, last.first + last.slots - tiles[at(first)].first);
    widest = std::max(widest, end - first);
  }
  return {at(slots * r), at(widest * (r + 1)), 0};
}

// The threads' counts of a stripe's column tiles, from tile `first` to `end` - 1, added into the
// counts of every unit and tile, and cleared for the next stripe.
template <class TileKind>
void add_stripe_counts(std::span<const TileKind> tiles, Index r, Index first, Index end,
                       int threads, const ThreadCounts& counts, std::int32_t* all_units,
                       std::int32_t* all_tiles) {
  if (first == end) return;
  const Index first_entry = tiles[at(first)].first * r;
  const Index unit_entries = (tiles[at(end - 1)].first + tiles[at(end - 1)].slots) * r - first_entry;
  const Index tile_entries = (end - first) * (r + 1);
  const std::vector<ThreadCounts::Set> sets = counts.used();
  // Entries `from` to `until` - 1 of each set's array `field` into `to`'s.
  const auto add = [&sets](std::int32_t* to, std::int32_t* ThreadCounts::Set::*field, Index from,
                           Index until) {
    for (const ThreadCounts::Set& set : sets) {
      std::int32_t* held = set.*field;
      for (Index e = from; e < until; ++e) {
        to[e] += held[e];
        held[e] = 0;
      }
    }
  };
  constexpr Index chunk = Index{1} << 16;
  const Index unit_chunks = (unit_entries + chunk - 1) / chunk;
  const Index tile_chunks = (tile_entries + chunk - 1) / chunk;
  detail::parallel_blocks(unit_chunks + tile_chunks, threads, [&](Index c) {
    if (c < unit_chunks) {
      add(all_units + first_entry, &ThreadCounts::Set::units, c * chunk,
          std::min(unit_entries, (c + 1) * chunk));
    } else {
      const Index from = (c - unit_chunks) * chunk;
      add(all_tiles + first * (r + 1), &ThreadCounts::Set::tiles, from,
          std::min(tile_entries, from + chunk));
    }
  });
}

struct RankPass {
  const TiledUnits& units;
  const SquareRanks& ranks;
  Index n;
  bool sums;
  bool distances;
  int threads;
  VectorSet set;
  std::vector<Index> stripes;

  Index r() const { return ranks.count(); }
  Index items() const { return band_count(units) + units.unboxed().count(); }
  Index variables() const { return units.variables(); }
  Index stripe_count() const { return static_cast<Index>(stripes.size()) - 1; }
  // The cumulated counts of the units without a box follow the tiles', a row of R for each.
  Index unboxed_row(Index q) const { return units.slots() * r() + q * r(); }
  // The counts of every unit and every tile, kept once.
  detail::CountSizes all_sizes() const {
    return {at(units.slots() * r() + units.unboxed().count() * r()),
            at(tile_count(units) * (r() + 1)), 0};
  }
  // A thread's: the counts of the widest stripe's column tiles and its scratch.
  detail::CountSizes sizes() const {
    detail::CountSizes out = stripe_sizes(units.tiles(), stripes, r());
    out.scratch_bytes = row_ranks_bytes(r()) + (sums ? more_sums_bytes(r(), variables()) : 0);
    return out;
  }
  void* more_sums_scratch(const ThreadCounts::Set& counts) const {
    return static_cast<char*>(counts.scratch) + row_ranks_bytes(r());
  }
};

// The counts of every unit and tile: a band adds its own tiles' there while it runs (no other
// work adds to them meanwhile), each stripe's column counts are added from the threads' at the
// end of the stripe, and the units without a box add theirs there one after another.
class AllCounts {
 public:
  explicit AllCounts(const RankPass& pass)
      : units_(pass.all_sizes().units), tiles_(pass.all_sizes().tiles) {}
  // The counts as a set, with a scratch of the threads' sets.
  ThreadCounts::Set with(void* scratch) { return {units_.data(), tiles_.data(), scratch}; }
  std::int32_t* units() { return units_.data(); }
  std::int32_t* tiles() { return tiles_.data(); }

 private:
  std::vector<std::int32_t> units_;
  std::vector<std::int32_t> tiles_;
};

// A unit without a box with every unit after it in the tiles' order: the tiles, then the others
// that follow it, one pair at a time.
void pass_unboxed(const RankPass& pass, Index q, const ThreadCounts::Set& set, ItemSums& sums,
                    Index item) {
  const TiledUnits& units = pass.units;
  const TiledUnits::Unboxed& unboxed = units.unboxed();
  const Index r = pass.r();
  std::array<std::int32_t, most_ranks> partners{};
  std::array<double, most_ranks> deviations[2]{};
  std::array<double, most_ranks> distances{};
  const auto meet = [&](double s, std::int32_t* cumulated, Index stride,
                        const double* deviation) {
    const Index rank = pass.ranks.rank(s);
    for (Index m = 0; m < rank; ++m) cumulated[m * stride] += 1;
    ++partners[at(rank)];
    for (int v = 0; v < 2; ++v) deviations[v][at(rank)] += deviation[v];
    distances[at(rank)] += std::sqrt(s);
  };
  const double x = unboxed.x[at(q)];
  const double y = unboxed.y[at(q)];
  for (Index t = 0; t < tile_count(units); ++t) {
    const Tile& tile = units.tiles()[at(t)];
    for (Index unit = 0; unit < tile.units; ++unit) {
      const Index slot = tile.first + unit;
      const double deviation[2] = {units.deviations(0)[slot], units.deviations(1)[slot]};
      meet(detail::squared_distance(x, y, units.x()[slot], units.y()[slot]),
           set.units + tile.first * r + unit, tile.slots, deviation);
    }
  }
  for (Index later = q + 1; later < unboxed.count(); ++later) {
    const double deviation[2] = {unboxed.dev[0][at(later)], unboxed.dev[1][at(later)]};
    meet(detail::squared_distance(x, y, unboxed.x[at(later)], unboxed.y[at(later)]),
         set.units + pass.unboxed_row(later), 1, deviation);
  }
  std::int32_t beyond = 0;
  for (Index rank = r; rank > 0; --rank) {
    beyond += partners[at(rank)];
    set.units[pass.unboxed_row(q) + rank - 1] += beyond;
  }
  for (Index rank = 0; rank < r; ++rank) {
    if (pass.sums) {
      for (int v = 0; v < 2; ++v) {
        sums.cross(item, v)[rank] +=
            detail::two_product(unboxed.dev[at(v)][at(q)], deviations[v][at(rank)]);
      }
    }
    if (pass.distances) sums.distances(item)[rank] += distances[at(rank)];
  }
}

// The sums of the variables beyond the band kernel's of a unit without a box, over the same pairs
// in the same order as pass_unboxed, each variable's deviations of each rank summed in the
// start of the sums' kernel's scratch, which it leaves 0.
void unboxed_more_sums(const RankPass& pass, Index q, double* scratch, ItemSums& sums,
                         Index item) {
  const TiledUnits& units = pass.units;
  const TiledUnits::Unboxed& unboxed = units.unboxed();
  const Index r = pass.r();
  const Index more = pass.variables() - band_variables;
  const auto meet = [&](double s, const auto& deviation_of) {
    double* row = scratch + pass.ranks.rank(s) * more;
    for (Index v = 0; v < more; ++v) row[v] += deviation_of(band_variables + v);
  };
  const double x = unboxed.x[at(q)];
  const double y = unboxed.y[at(q)];
  for (const Tile& tile : units.tiles()) {
    for (Index slot = tile.first; slot < tile.first + tile.units; ++slot) {
      meet(detail::squared_distance(x, y, units.x()[slot], units.y()[slot]),
           [&](Index v) { return units.deviations(v)[slot]; });
    }
  }
  for (Index later = q + 1; later < unboxed.count(); ++later) {
    meet(detail::squared_distance(x, y, unboxed.x[at(later)], unboxed.y[at(later)]),
         [&](Index v) { return unboxed.dev[at(v)][at(later)]; });
  }
  for (Index rank = 0; rank <= r; ++rank) {
    for (Index v = 0; v < more; ++v) {
      double& sum = scratch[rank * more + v];
      if (rank < r) {
        const Index variable = band_variables + v;
        sums.cross(item, variable)[rank] +=
            detail::two_product(unboxed.dev[at(variable)][at(q)], sum);
      }
      sum = 0.0;
    }
  }
}

// Band `band` of `tiles` tiles with the column tiles first_column to end_column - 1: its own
// tiles' counts into those of every unit and tile, the column tiles' into the thread's set.
detail::BandStripe band_stripe(Index band, Index tiles, Index first_column, Index end_column,
                               std::int32_t* all_units, std::int32_t* all_tiles,
                               const ThreadCounts::Set& set) {
  const Index first = band * detail::band_tiles;
  return {first,     std::min(first + detail::band_tiles, tiles), first_column, end_column,
          all_units, all_tiles, set.units, set.tiles};
}

// Band `band`'s pairs with the column tiles of a stripe: its own tiles' counts into all, the
// column tiles' into the thread's set.
void pass_band_stripe(const RankPass& pass, Index band, Index stripe, const ThreadCounts::Set& set,
                      AllCounts& all, ItemSums& sums) {
  detail::BandWork work{&pass.units,
                        &pass.ranks,
                        band_stripe(band, tile_count(pass.units), pass.stripes[at(stripe)],
                                    pass.stripes[at(stripe + 1)], all.units(), all.tiles(), set),
                        static_cast<std::int32_t*>(set.scratch),
                        {pass.sums ? sums.cross(band, 0) : nullptr,
                         pass.sums ? sums.cross(band, 1) : nullptr},
                        pass.distances ? sums.distances(band) : nullptr};
  detail::pass_band(work, pass.set);
  if (!pass.sums || pass.variables() <= band_variables) return;
  const detail::BandSumsWork more{&pass.units,        &pass.ranks,      work.stripe,
                                  band_variables,     pass.variables(), sums.cross(band, 0),
                                  sums.width(),       pass.more_sums_scratch(set)};
  detail::pass_band_sums(more, pass.set);
}

// A unit without a box with every later unit, its counts into all.
void pass_unboxed_item(const RankPass& pass, Index q, const ThreadCounts::Set& scratch,
                       AllCounts& all, ItemSums& sums) {
  const Index item = band_count(pass.units) + q;
  pass_unboxed(pass, q, all.with(scratch.scratch), sums, item);
  if (pass.sums && pass.variables() > band_variables) {
    unboxed_more_sums(pass, q, static_cast<double*>(pass.more_sums_scratch(scratch)), sums, item);
  }
}

// Every unit's partners of each rank below R from the threads' counts, into the products.
class RankPartners {
 public:
  RankPartners(const RankPass& pass, std::vector<ThreadCounts::Set> sets)
      : pass_(pass), sets_(std::move(sets)), by_tile_(at(tile_count(pass.units) * pass.r())) {
    const Index r = pass.r();
    for (const ThreadCounts::Set& set : sets_) {
      for (Index t = 0; t < tile_count(pass.units); ++t) {
        const std::int32_t* tile = set.tiles + t * (r + 1);
        std::int64_t beyond = 0;
        for (Index rank = r; rank > 0; --rank) {
          beyond += tile[rank];
          by_tile_[at(t * r + rank - 1)] += beyond;
        }
      }
    }
  }

  // The tiles, then the units without a box by groups of as many.
  Index parts() const {
    const Index unboxed = pass_.units.unboxed().count();
    return tile_count(pass_.units) + (unboxed + detail::tile_capacity - 1) / detail::tile_capacity;
  }

  // The units of a part: unit by unit, the partners beyond each threshold m, then those of each
  // rank below R.
  void add_part(Index part, ProductSums& sums) const {
    const Index r = pass_.r();
    const bool tiled = part < tile_count(pass_.units);
    const Index first = tiled ? 0 : (part - tile_count(pass_.units)) * detail::tile_capacity;
    const Index units = tiled ? pass_.units.tiles()[at(part)].units
                              : std::min(detail::tile_capacity,
                                         pass_.units.unboxed().count() - first);
    std::array<std::int64_t, detail::tile_capacity * pair_pass_class_limit> beyond{};
    for (const ThreadCounts::Set& set : sets_) {
      for (Index m = 0; m < r; ++m) {
        for (Index unit = 0; unit < units; ++unit) {
          const Index entry = tiled ? entry_of(part, unit, m) : pass_.unboxed_row(first + unit) + m;
          beyond[at(unit * r + m)] += set.units[entry];
        }
      }
    }
    std::array<std::int64_t, pair_pass_class_limit> partners{};
    for (Index unit = 0; unit < units; ++unit) {
      std::int64_t above = pass_.n - 1;
      for (Index m = 0; m < r; ++m) {
        const std::int64_t own = beyond[at(unit * r + m)] + (tiled ? by_tile_[at(part * r + m)] : 0);
        partners[at(m)] = above - own;
        above = own;
      }
      sums.add_unit(partners.data());
    }
  }

 private:
  Index entry_of(Index t, Index unit, Index m) const {
    const Tile& tile = pass_.units.tiles()[at(t)];
    return tile.first * pass_.r() + m * tile.slots + unit;
  }

  const RankPass& pass_;
  const std::vector<ThreadCounts::Set> sets_;
  std::vector<std::int64_t> by_tile_;
};

// The totals by class of the sums by rank: a class that no rank has takes no pair.
ClassTotals class_totals(const RankPass& pass, const ProductSums& products, const ItemSums& sums,
                         Index nclass) {
  const Index variables = pass.variables();
  ClassTotals totals{std::vector<std::int64_t>(at(nclass)),
                     std::vector<PartnerProduct>(at(nclass * nclass)),
                     std::vector<std::vector<DoubleDouble>>(at(variables),
                                                            std::vector<DoubleDouble>(at(nclass))),
                     std::vector<double>(at(nclass))};
  std::vector<std::vector<DoubleDouble>> cross;
  for (Index v = 0; v < variables; ++v) cross.push_back(sums.cross_totals(v));
  const std::vector<double> distances = sums.distance_totals();
  const Index r = pass.r();
  for (Index rank = 0; rank < r; ++rank) {
    const auto k = at(pass.ranks.class_of(rank) - 1);
    totals.partners[k] = products.partners()[at(rank)];
    for (Index v = 0; v < variables; ++v) totals.cross[at(v)][k] = cross[at(v)][at(rank)];
    totals.distances[k] = distances[at(rank)];
    for (Index other = 0; other < r; ++other) {
      const auto l = at(pass.ranks.class_of(other) - 1);
      totals.products[k * at(nclass) + l] = products.products()[at(rank * r + other)];
    }
  }
  return totals;
}

// The counting pass, stripe by stripe of column tiles: in each, every band that meets the
// stripe, on the threads; then the units without a box, one after another, since each adds to
// every unit's counts. A band meets the stripes in their order, so its sums are added in the
// order of its column tiles whatever the stripes.
ClassTotals count_by_ranks(const RankPass& pass, Index nclass, const BlockProgress& progress) {
  const Index bands = band_count(pass.units);
  ThreadCounts counts(std::max<Index>(1, std::min<Index>(pass.threads, bands)), pass.sizes());
  AllCounts all(pass);
  ItemSums sums(pass.items(), pass.r() + 1, pass.variables());
  for (Index stripe = 0; stripe < pass.stripe_count(); ++stripe) {
    const Index first_column = pass.stripes[at(stripe)];
    const Index end_column = pass.stripes[at(stripe + 1)];
    // The bands whose first tile comes before the stripe's end.
    const Index meeting = (end_column + detail::band_tiles - 1) / detail::band_tiles;
    detail::parallel_blocks(meeting, pass.threads, [&](Index band) {
      if (progress.stopped()) return;
      const ThreadCounts::Lease lease(counts);
      pass_band_stripe(pass, band, stripe, lease.set(), all, sums);
      progress.block_done(band_stripe_work(pass.units.tiles(), band, first_column, end_column));
    });
    progress.throw_if_stopped();
    add_stripe_counts(pass.units.tiles(), pass.r(), first_column, end_column, pass.threads,
                      counts, all.units(), all.tiles());
  }
  for (Index q = 0; q < pass.units.unboxed().count() && !progress.stopped(); ++q) {
    const ThreadCounts::Lease lease(counts);
    pass_unboxed_item(pass, q, lease.set(), all, sums);
    progress.block_done(unboxed_work(pass.units, q));
  }
  progress.throw_if_stopped();
  const RankPartners partners(pass, {all.with(nullptr)});
  const ProductSums products = products_by_parts(
      partners.parts(), product_chunk_units / detail::tile_capacity, pass.r(), pass.threads,
      [&](Index part, ProductSums& chunk) { partners.add_part(part, chunk); });
  return class_totals(pass, products, sums, nclass);
}

// ---- Classes read for every pair, or found on the sphere -------------------------------------

// The classes of row i's pairs (i, j), start <= j < j1, in a pass by blocks of rows: read from
// the table of every pair's class, or found from the great-circle distances, with the pairs'
// distances too when their means are asked for (into the chunk's room, column_chunk of each).
struct TableClasses {
  std::span<const std::uint8_t> classes;
  Index n;
  static constexpr bool distances = false;
  const std::uint8_t* row(Index i, Index start, Index, std::uint8_t*, double*) const {
    return classes.data() + pair_position(i, start, n);
  }
};

struct SphereClasses {
  const detail::GreatCircleClasses& classes;
  bool distances;
  const std::uint8_t* row(Index i, Index start, Index j1, std::uint8_t* chunk_classes,
                          double* chunk_distances) const {
    if (distances) {
      classes.row(i, start, j1, chunk_classes, chunk_distances);
    } else {
      classes.row(i, start, j1, chunk_classes);
    }
    return chunk_classes;
  }
};

template <class Classes>
struct BlockPass {
  Classes classes;
  std::span<const double* const> deviation;  // each variable's; none when the correlograms are given
  Index n;
  Index width;  // classes and class 0
  int threads;

  bool distances() const { return classes.distances; }
  Index variables() const { return static_cast<Index>(deviation.size()); }
  Index blocks() const { return detail::block_count(n); }
  // The block's rows' counts and sums, then a chunk of a row's distances and classes.
  detail::CountSizes sizes() const {
    return {at(n * width), 0,
            at(block_rows * width) * (sizeof(std::int32_t) + at(variables()) * sizeof(double)) +
                at(column_chunk) * (sizeof(double) + sizeof(std::uint8_t))};
  }
  Index work(Index block) const {
    const Index first = block * block_rows;
    const Index rows = std::min(block_rows, n - first);
    return rows * (n - first) - rows * (rows + 1) / 2;
  }
};

// The pairs of block b's rows with every later unit, a chunk of columns at a time: each unit's
// partners in each class, over its later partners the sums of their deviations in each class
// and, when asked, their distances, in pair order; then the row's deviation times each sum, in
// row order.
template <class Classes>
void pass_block(const BlockPass<Classes>& pass, Index b, const ThreadCounts::Set& set,
                ItemSums& sums) {
  const Index first = b * block_rows;
  const Index end = std::min(pass.n, first + block_rows);
  const Index w = pass.width;
  const Index variables = pass.variables();
  auto* row_counts = static_cast<std::int32_t*>(set.scratch);
  // Variable v's sums of row i's class k.
  double* const row_sums = reinterpret_cast<double*>(row_counts + block_rows * w);
  const auto row_sum = [&](Index v, Index i, Index k) -> double& {
    return row_sums[(v * block_rows + i - first) * w + k];
  };
  double* chunk_distances = row_sums + variables * block_rows * w;
  auto* chunk_classes = reinterpret_cast<std::uint8_t*>(chunk_distances + column_chunk);
  double* distance_sums = sums.distances(b);
  for (Index j0 = first + 1; j0 < pass.n; j0 += column_chunk) {
    const Index j1 = std::min(pass.n, j0 + column_chunk);
    for (Index i = first; i < std::min(end, j1 - 1); ++i) {
      const Index start = std::max(j0, i + 1);
      const std::uint8_t* classes =
          pass.classes.row(i, start, j1, chunk_classes, chunk_distances);
      std::int32_t* row = row_counts + (i - first) * w;
      for (Index j = start; j < j1; ++j) {
        const std::uint8_t k = classes[j - start];
        ++row[k];
        ++set.units[j * w + k];
        if (pass.distances()) distance_sums[k] += chunk_distances[j - start];
        for (Index v = 0; v < variables; ++v) row_sum(v, i, k) += pass.deviation[at(v)][j];
      }
    }
  }
  for (Index i = first; i < end; ++i) {
    for (Index k = 0; k < w; ++k) {
      set.units[i * w + k] += row_counts[(i - first) * w + k];
      row_counts[(i - first) * w + k] = 0;
      for (Index v = 0; v < variables; ++v) {
        double& sum = row_sum(v, i, k);
        if (k > 0) sums.cross(b, v)[k] += detail::two_product(pass.deviation[at(v)][i], sum);
        sum = 0.0;
      }
    }
  }
}

// The pass of blocks of rows, given classes or classes on the sphere, and its totals by class.
template <class Pass>
ClassTotals count_by_blocks(const Pass& pass, Index nclass, const BlockProgress& progress) {
  const Index blocks = pass.blocks();
  ThreadCounts counts(std::max<Index>(1, std::min<Index>(pass.threads, blocks)), pass.sizes());
  ItemSums sums(blocks, pass.width, pass.variables());
  detail::parallel_blocks(blocks, pass.threads, [&](Index b) {
    if (progress.stopped()) return;
    const ThreadCounts::Lease lease(counts);
    pass_block(pass, b, lease.set(), sums);
    progress.block_done(pass.work(b));
  });
  progress.throw_if_stopped();
  const Index w = pass.width;
  const std::vector<ThreadCounts::Set> sets = counts.used();
  const ProductSums products = products_by_parts(
      pass.blocks(), product_chunk_units / block_rows, w, pass.threads,
      [&](Index b, ProductSums& chunk) {
        std::array<std::int64_t, most_ranks> partners{};
        for (Index i = b * block_rows; i < std::min(pass.n, (b + 1) * block_rows); ++i) {
          std::fill(partners.begin(), partners.end(), 0);
          for (const ThreadCounts::Set& set : sets) {
            for (Index k = 1; k < w; ++k) partners[at(k)] += set.units[i * w + k];
          }
          chunk.add_unit(partners.data());
        }
      });
  const Index variables = pass.variables();
  ClassTotals totals{std::vector<std::int64_t>(at(nclass)),
                     std::vector<PartnerProduct>(at(nclass * nclass)),
                     std::vector<std::vector<DoubleDouble>>(at(variables),
                                                            std::vector<DoubleDouble>(at(nclass))),
                     {}};
  std::vector<std::vector<DoubleDouble>> cross;
  for (Index v = 0; v < variables; ++v) cross.push_back(sums.cross_totals(v));
  const std::vector<double> distances = sums.distance_totals();
  for (Index k = 0; k < nclass; ++k) {
    totals.partners[at(k)] = products.partners()[at(k + 1)];
    if (pass.distances()) totals.distances.push_back(distances[at(k + 1)]);
    for (Index v = 0; v < variables; ++v) totals.cross[at(v)][at(k)] = cross[at(v)][at(k + 1)];
    for (Index l = 0; l < nclass; ++l) {
      totals.products[at(k * nclass + l)] = products.products()[at((k + 1) * w + l + 1)];
    }
  }
  return totals;
}

// ---- Classes on the sphere, by tiles -------------------------------------------------------

Index sphere_band_count(const detail::TiledSphere& units) {
  return (units.tile_count() + detail::band_tiles - 1) / detail::band_tiles;
}

// The largest great-circle distance, as largest_great_circle_distance finds it: the largest
// squared chord from the tile pairs whose bounds could exceed the largest so far (at first that
// of the units at the extremes of the three axes), then the largest distance of the pairs whose
// squared chords come within twice the doubt of it, among whom is the pair of the largest
// distance.
double largest_distance_on_tiles(const detail::TiledSphere& units, const detail::Sphere& sphere,
                                 int threads, const BlockProgress& progress) {
  const std::span<const detail::SphereTile> tiles = units.tiles();
  const Index count = units.tile_count();
  std::vector<Index> extremes;
  for (int c = 0; c < 3; ++c) {
    const double* axis = units.coordinate(c);
    Index low = -1;
    Index high = -1;
    for (const detail::SphereTile& tile : tiles) {
      for (Index slot = tile.first; slot < tile.first + tile.units; ++slot) {
        if (low < 0 || axis[slot] < axis[low]) low = slot;
        if (high < 0 || axis[slot] > axis[high]) high = slot;
      }
    }
    if (low >= 0) extremes.insert(extremes.end(), {low, high});
  }
  double start = 0.0;
  for (const Index i : extremes) {
    for (const Index j : extremes) {
      start = std::max(start, sphere.chord2(units.unit()[i], units.unit()[j]));
    }
  }
  LargestSquare largest(start);
  detail::parallel_blocks(count, threads, [&](Index a) {
    if (progress.stopped()) return;
    double best = largest.value();
    for (Index b = a; b < count; ++b) {
      if (!(detail::chord2_bounds(tiles[at(a)].box, tiles[at(b)].box).high > best)) continue;
      const double s = detail::largest_chord2(units, a, b);
      if (s > best) largest.raise(s);
      best = std::max(best, largest.value());
    }
    progress.block_done((count - a) * bound_weight);
  });
  progress.throw_if_stopped();
  const double from = largest.value() - 2.0 * detail::chord_doubt(largest.value());
  std::vector<double> farthest(at(count), 0.0);
  detail::parallel_blocks(count, threads, [&](Index a) {
    for (Index b = a; b < count; ++b) {
      if (!(detail::chord2_bounds(tiles[at(a)].box, tiles[at(b)].box).high >= from)) continue;
      farthest[at(a)] =
          std::max(farthest[at(a)], detail::largest_distance_from(units, sphere, a, b, from));
    }
  });
  return farthest.empty() ? 0.0 : *std::max_element(farthest.begin(), farthest.end());
}

struct SpherePass {
  const detail::TiledSphere& units;
  const detail::ChordRanks& ranks;
  const detail::GreatCircleClasses& classes;
  Index n;
  bool distances;
  int threads;
  VectorSet set;
  std::vector<Index> stripes;

  Index r() const { return ranks.count(); }
  Index items() const { return sphere_band_count(units); }
  Index variables() const { return units.variables(); }
  Index stripe_count() const { return static_cast<Index>(stripes.size()) - 1; }
  // The counts of every unit and every tile, kept once.
  detail::CountSizes all_sizes() const {
    return {at(units.slots() * r()), at(units.tile_count() * (r() + 1)), 0};
  }
  // A thread's: the counts of the widest stripe's column tiles and a band's scratch.
  detail::CountSizes sizes() const {
    detail::CountSizes out = stripe_sizes(units.tiles(), stripes, r());
    out.scratch_bytes = detail::sphere_band_scratch_bytes(r(), variables());
    return out;
  }
  // The pairs of a band's row tiles with themselves and the later tiles of the stripe of column
  // tiles first_column to end_column - 1; the last band takes in the last stripe the pairs of the
  // units left out too, so that the work adds up to every pair.
  Index work(Index band, Index first_column, Index end_column) const {
    Index pairs = band_stripe_work(units.tiles(), band, first_column, end_column);
    const Index tiled = units.tiled_units();
    if (band + 1 == items() && end_column == units.tile_count()) {
      pairs += n * (n - 1) / 2 - tiled * (tiled - 1) / 2;
    }
    return pairs;
  }
};

// Every unit's partners of each class from the counts of the units of tile t, added into the
// products: its partners of rank r are its counts of rank at most r less those of rank at most
// r - 1, and its tile's of rank r.
void add_sphere_tile(const SpherePass& pass, const std::int32_t* unit_counts,
                     const std::int32_t* tile_counts, Index t, ProductSums& sums) {
  const Index r = pass.r();
  const detail::SphereTile& tile = pass.units.tiles()[at(t)];
  std::array<std::int64_t, most_ranks> partners{};
  for (Index unit = 0; unit < tile.units; ++unit) {
    std::int64_t below = 0;
    for (Index rank = 0; rank < r; ++rank) {
      const std::int64_t upto = unit_counts[tile.first * r + rank * tile.slots + unit];
      partners[at(rank + 1)] = upto - below + tile_counts[t * (r + 1) + rank];
      below = upto;
    }
    sums.add_unit(partners.data());
  }
}

// The counting pass on the sphere, stripe by stripe of column tiles as on the plane: in each,
// every band that meets the stripe, on the threads, its own tiles' counts into those of every
// unit, the column tiles' into the thread's, added into every unit's at the end of the stripe.
ClassTotals count_by_sphere_tiles(const SpherePass& pass, const BlockProgress& progress) {
  const Index items = pass.items();
  const Index w = pass.r() + 1;
  ThreadCounts counts(std::max<Index>(1, std::min<Index>(pass.threads, items)), pass.sizes());
  std::vector<std::int32_t> all_units(pass.all_sizes().units);
  std::vector<std::int32_t> all_tiles(pass.all_sizes().tiles);
  ItemSums sums(items, w, pass.variables(), pass.distances);
  for (Index stripe = 0; stripe < pass.stripe_count(); ++stripe) {
    const Index first_column = pass.stripes[at(stripe)];
    const Index end_column = pass.stripes[at(stripe + 1)];
    const Index meeting = (end_column + detail::band_tiles - 1) / detail::band_tiles;
    detail::parallel_blocks(meeting, pass.threads, [&](Index item) {
      if (progress.stopped()) return;
      const ThreadCounts::Lease lease(counts);
      const detail::SphereBandWork work{
          &pass.units,
          &pass.ranks,
          &pass.classes,
          band_stripe(item, pass.units.tile_count(), first_column, end_column, all_units.data(),
                      all_tiles.data(), lease.set()),
          lease.set().scratch,
          pass.variables() > 0 ? sums.cross(item, 0) : nullptr,
          w,
          pass.distances ? sums.arcs(item) : nullptr};
      detail::pass_sphere_band(work, pass.set);
      progress.block_done(pass.work(item, first_column, end_column));
    });
    progress.throw_if_stopped();
    add_stripe_counts(pass.units.tiles(), pass.r(), first_column, end_column, pass.threads,
                      counts, all_units.data(), all_tiles.data());
  }
  const ProductSums products = products_by_parts(
      pass.units.tile_count(), product_chunk_units / detail::tile_capacity, w, pass.threads,
      [&](Index t, ProductSums& chunk) {
        add_sphere_tile(pass, all_units.data(), all_tiles.data(), t, chunk);
      });
  const Index nclass = pass.r();
  ClassTotals totals{std::vector<std::int64_t>(at(nclass)),
                     std::vector<PartnerProduct>(at(nclass * nclass)),
                     std::vector<std::vector<DoubleDouble>>(at(pass.variables())),
                     {}};
  for (Index v = 0; v < pass.variables(); ++v) {
    const std::vector<DoubleDouble> cross = sums.cross_totals(v);
    totals.cross[at(v)].assign(cross.begin() + 1, cross.end());
  }
  if (pass.distances) {
    const std::vector<double> arcs = sums.arc_totals();
    totals.distances.assign(arcs.begin() + 1, arcs.end());
  }
  for (Index k = 0; k < nclass; ++k) {
    totals.partners[at(k)] = products.partners()[at(k + 1)];
    for (Index l = 0; l < nclass; ++l) {
      totals.products[at(k * nclass + l)] = products.products()[at((k + 1) * w + l + 1)];
    }
  }
  return totals;
}

// ---- df and the results --------------------------------------------------------------------

DoubleDouble twice(DoubleDouble a) { return {2.0 * a.hi, 2.0 * a.lo}; }

// df = trace(A R1) trace(A R2) / trace(A R1 A R2) - 1 from the counts and the coefficients, by
// the formulas at the top. Classes without pairs take no part, whatever their coefficient.
double corrected_df(Index n, std::int32_t nclass, const std::vector<std::int64_t>& card,
                    const std::vector<PartnerProduct>& products, const double* moran1,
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
      const PartnerProduct m =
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

using Moments = std::vector<detail::Moments>;

Correlograms results(const Units& units, const Request& request, std::vector<double> upper,
                     ClassTotals totals, bool computed, const Moments& m) {
  const auto nclass = static_cast<std::int32_t>(upper.size());
  const auto classes = at(nclass);
  const std::size_t variables = units.variables.size();
  Correlograms out;
  out.upper = std::move(upper);
  out.moran.resize(variables);
  for (std::size_t v = 0; v < variables; ++v) {
    out.moran[v] = computed ? std::vector<double>(classes)
                            : detail::given_coefficients(request.given_moran[v], classes);
  }
  out.card.resize(classes);
  for (std::size_t k = 0; k < classes; ++k) {
    out.card[k] = totals.partners[k] / 2;
    const double pairs = static_cast<double>(out.card[k]);
    if (computed) {
      for (std::size_t v = 0; v < variables; ++v) {
        out.moran[v][k] = totals.cross[v][k].value() / pairs / m[v].variance;
      }
    }
    if (!totals.distances.empty()) out.mean_distance.push_back(totals.distances[k] / pairs);
  }
  out.partner_products = std::move(totals.products);
  out.df = pair_degrees_of_freedom(units.count(), out, 0, 1);
  return out;
}

// The deviations of every variable from its mean, unit by unit, when the correlograms are
// computed; none when they are given.
struct Deviations {
  Deviations(const Units& units, bool computed, const Moments& m) {
    if (!computed) return;
    values.resize(units.variables.size());
    for (std::size_t v = 0; v < values.size(); ++v) {
      for (const double value : units.variables[v]) values[v].push_back(value - m[v].mean);
      columns.push_back(values[v].data());
    }
  }
  std::vector<std::vector<double>> values;
  std::vector<const double*> columns;
};

// The classes read for every pair, in pair order.
Correlograms passes_over_given_classes(const Units& units, const Request& request,
                                       const GivenPairClasses& given, int threads,
                                       const Moments& m) {
  const bool computed = request.given_moran.empty();
  const Index nclass = std::max(class_count(request.classes), 0);
  const Deviations deviations(units, computed, m);
  const BlockPass<TableClasses> pass{{given.classes->narrow(), units.count()}, deviations.columns,
                                     units.count(), nclass + 1, threads};
  const BlockProgress progress(request.progress, pair_count(units.count()));
  ClassTotals totals = count_by_blocks(pass, nclass, progress);
  return results(units, request, detail::given_coefficients(given.shown_limits, at(nclass)),
                 std::move(totals), computed, m);
}

// The limits of classes from planar distances: equal frequencies from tiled counts, equal widths
// up to the largest distance after the pass that finds it, or the scheme's own.
std::vector<double> tiled_limits(const TiledUnits& tiled, const ClassScheme& scheme, int threads,
                                 VectorSet set, const BlockProgress& progress) {
  if (const auto* frequencies = std::get_if<EqualFrequencyClasses>(&scheme)) {
    return detail::equal_frequency_limits_by_tiled_counts(tiled, *frequencies, threads, set, {},
                                                          progress.stop());
  }
  const double largest =
      detail::needs_largest_distance(scheme) ? largest_distance(tiled, threads, set, progress) : 0.0;
  return detail::scheme_limits(scheme, largest);
}

// The classes from the distances, the units in tiles: the limits, then the pass by ranks.
Correlograms passes_by_tiles(const Units& units, const Request& request, int threads,
                             VectorSet set, const Moments& m, std::size_t stripe_bytes) {
  const bool computed = request.given_moran.empty();
  std::vector<double> means;
  for (const detail::Moments& moments : m) means.push_back(moments.mean);
  const TiledUnits tiled(units, computed, means);
  const bool finds_largest = detail::needs_largest_distance(request.classes);
  const BlockProgress progress(request.progress,
                               pair_count(units.count()) +
                                   (finds_largest ? largest_pass_work(tile_count(tiled)) : 0));
  std::vector<double> upper = tiled_limits(tiled, request.classes, threads, set, progress);
  const SquareRanks ranks(upper);
  const RankPass pass{tiled,   ranks, units.count(), computed, request.mean_distances,
                      threads, set,   column_stripes(tiled.tiles(), ranks.count(), stripe_bytes)};
  ClassTotals totals = count_by_ranks(pass, static_cast<Index>(upper.size()), progress);
  if (!request.mean_distances) totals.distances.clear();
  return results(units, request, std::move(upper), std::move(totals), computed, m);
}

// The limits of classes from great-circle distances, as tiled_limits gives them on the plane.
std::vector<double> sphere_limits(const Units& units, const detail::TiledSphere& tiled,
                                  const detail::Sphere& sphere, const ClassScheme& scheme,
                                  int threads, const BlockProgress& progress) {
  const detail::BlockDone row_block_done = [&] {
    progress.block_done(block_rows * units.count() / 2);
  };
  if (const auto* frequencies = std::get_if<EqualFrequencyClasses>(&scheme)) {
    return detail::equal_frequency_limits_by_sphere_passes(units, *frequencies, threads,
                                                          row_block_done, {}, progress.stop());
  }
  const double largest = detail::needs_largest_distance(scheme)
                             ? largest_distance_on_tiles(tiled, sphere, threads, progress)
                             : 0.0;
  return detail::scheme_limits(scheme, largest);
}

// The work of the passes before the counting pass on the sphere, in pairs: each pass over the
// pairs takes about a pair's time for each pair, the largest distance's pass over the tiles as
// on the plane.
Index sphere_limit_work(const Units& units, const detail::TiledSphere& tiled,
                        const ClassScheme& scheme) {
  if (std::holds_alternative<EqualFrequencyClasses>(scheme)) {
    const Index blocks = detail::block_count(units.count());
    return detail::sphere_ranking_passes * (blocks * (block_rows * units.count() / 2));
  }
  return detail::needs_largest_distance(scheme) ? largest_pass_work(tiled.tile_count()) : 0;
}

// Every unit's low parts (Sphere::low_parts), three a unit, on the threads: their sines and
// cosines in double-double take some microseconds a unit.
std::vector<double> sphere_low_parts(const detail::Sphere& sphere, int threads) {
  constexpr Index chunk = 4096;
  const Index n = sphere.count();
  std::vector<double> low(at(3 * n));
  detail::parallel_blocks((n + chunk - 1) / chunk, threads, [&](Index c) {
    for (Index i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
      double parts[3];
      sphere.low_parts(i, parts);
      for (Index k = 0; k < 3; ++k) low[at(3 * i + k)] = parts[k];
    }
  });
  return low;
}

// The classes from great-circle distances: the limits, then one pass over the tiles, with the mean
// distances when asked for, or, when the limits decrease (the ranks of the chords then give no
// classes), by blocks of rows.
Correlograms passes_on_the_sphere(const Units& units, const Request& request, int threads,
                                  VectorSet set, const Moments& m, std::size_t stripe_bytes) {
  const bool computed = request.given_moran.empty();
  const Deviations deviations(units, computed, m);
  const detail::Sphere sphere(units);
  // The low parts only while the tiles take them.
  const detail::TiledSphere tiled(
      sphere, deviations.columns,
      request.mean_distances ? sphere_low_parts(sphere, threads) : std::vector<double>{});
  const BlockProgress progress(
      request.progress,
      pair_count(units.count()) + sphere_limit_work(units, tiled, request.classes));
  std::vector<double> upper =
      sphere_limits(units, tiled, sphere, request.classes, threads, progress);
  progress.throw_if_stopped();
  const detail::GreatCircleClasses classes(units, upper);
  const detail::ChordRanks ranks(upper);
  if (ranks.ordered()) {
    const SpherePass pass{tiled,
                          ranks,
                          classes,
                          units.count(),
                          request.mean_distances,
                          threads,
                          set,
                          column_stripes(tiled.tiles(), ranks.count(), stripe_bytes)};
    ClassTotals totals = count_by_sphere_tiles(pass, progress);
    return results(units, request, std::move(upper), std::move(totals), computed, m);
  }
  const auto nclass = static_cast<Index>(upper.size());
  const BlockPass<SphereClasses> pass{{classes, request.mean_distances}, deviations.columns,
                                      units.count(), nclass + 1, threads};
  ClassTotals totals = count_by_blocks(pass, nclass, progress);
  return results(units, request, std::move(upper), std::move(totals), computed, m);
}

}  // namespace

double pair_degrees_of_freedom(std::int32_t units, const Correlograms& correlograms,
                               std::size_t a, std::size_t b) {
  return corrected_df(units, static_cast<std::int32_t>(correlograms.card.size()), correlograms.card,
                      correlograms.partner_products, correlograms.moran[a].data(),
                      correlograms.moran[b].data());
}

std::size_t pair_pass_bytes(std::int32_t units, std::int32_t classes, int threads,
                            std::int32_t variables) {
  const auto n = static_cast<std::size_t>(std::max(units, 0));
  const auto width = static_cast<std::size_t>(std::max(classes, 0)) + 1;
  const auto sets = static_cast<std::size_t>(threads > 0 ? threads : usable_processors());
  const auto columns = static_cast<std::size_t>(std::max(variables, 2));
  const std::size_t slots = (n + detail::lanes - 1) / detail::lanes * detail::lanes;
  // The tiled columns, a count of every slot and every tile for every class (a tile has at
  // least a quarter of the capacity, but for the last), and per set a stripe's counts of the
  // tiled pass (the passes by rows, on the sphere or over classes read from a file, hold a
  // count of every slot for each set instead: this is the tiled pass's figure), the band's
  // units', or the
  // block's rows' counts and sums, with a chunk of a row's distances and classes on the sphere,
  // and the room of the sums of the variables beyond two.
  const std::size_t tiles = slots / (detail::tile_capacity / 4) + 1;
  const std::size_t rows = static_cast<std::size_t>(std::max(detail::band_capacity, block_rows));
  const std::size_t all_counts = (slots + tiles) * width * sizeof(std::int32_t);
  const std::size_t per_set =
      std::min(all_counts, detail::stripe_count_bytes + detail::tile_capacity * width * 4) +
      rows * width * sizeof(std::int32_t) + rows * width * columns * sizeof(double) +
      column_chunk * (sizeof(double) + sizeof(std::uint8_t)) +
      more_sums_bytes(static_cast<Index>(width) - 1, static_cast<Index>(columns));
  const std::size_t bands = tiles / detail::band_tiles + 1;
  return (2 + columns) * slots * sizeof(double) + all_counts + sets * per_set +
         bands * (columns + 1) * width * sizeof(DoubleDouble);
}

Correlograms pair_passes(const Units& units, const Request& request, int threads, VectorSet set) {
  return detail::pair_passes_in_stripes(units, request, threads, set, detail::stripe_count_bytes);
}

Correlograms pair_passes(const Units& units, const Request& request, int threads) {
  return pair_passes(units, request, threads, widest_vector_set());
}

Correlograms detail::pair_passes_in_stripes(const Units& units, const Request& request,
                                            int threads, VectorSet set, std::size_t stripe_bytes) {
  // Every unit's counts of partners stay within 32 bits up to unit_limit units, and only there.
  if (units.x.size() > static_cast<std::size_t>(unit_limit)) {
    throw std::length_error("the pair passes count at most " + std::to_string(unit_limit) +
                            " units exactly, not " + std::to_string(units.x.size()));
  }
  std::vector<detail::Moments> m;
  for (const Column values : units.variables) m.push_back(detail::moments(values));
  if (const auto* given = std::get_if<GivenPairClasses>(&request.classes)) {
    return passes_over_given_classes(units, request, *given, threads, m);
  }
  if (units.distance == DistanceKind::great_circle) {
    return passes_on_the_sphere(units, request, threads, set, m, stripe_bytes);
  }
  return passes_by_tiles(units, request, threads, set, m, stripe_bytes);
}

}  // namespace sacorr::stats
