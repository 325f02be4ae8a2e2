// The pair passes' kernels over spatial tiles.
//
// A band of row tiles meets each column tile b in turn. The bounds of the squares between the
// boxes of a row tile and b give the ranks their pairs can have: when one rank takes them all, the
// two tiles' counts go by tile and their Moran's I sums are the products of the tiles' sums of
// deviations; their distances, when asked for, are only summed, every pair's root a vector at a
// time, with no threshold compared. Else each row unit i meets b: the bounds of its squares with b's box give its ranks
// there; with one rank, its counts go by tile and by unit and its deviation joins the rank's row
// sum, multiplied by b's sum once the band is done with b (its distances summed likewise). With more, the squares of i's pairs
// with b are formed one vector at a time, and each threshold between the bounds is compared: the
// pairs beyond it add to the column units' cumulated counts (one row of b's counts a threshold),
// to i's, and to lane sums of their deviations, whose differences are the sums of each rank's
// pairs. i's deviation times those lane sums is added, lane by lane, to the rank's lane sums;
// once the band is done with b, each lane sum and row sum product is added to the band's
// double-double sums in a fixed order. A tile's pairs with itself are taken one by one.
//
// Every lane of the vectors sums the same pairs in the same order whatever the instruction set,
// and every square is squared_distance's (0 + dx^2 is dx^2 exactly: a square is never -0), so
// the results do not depend on the set.
#include "stats/pairs/pair_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "stats/machine/vector_lanes.h"
#include "stats/route_steps.h"

namespace sacorr::stats::detail {

namespace {

using Index = std::ptrdiff_t;

// The registers of an instruction set, `bytes` wide, and the eight lanes of the kernels in `parts`
// of them: one AVX-512 register, two AVX2 ones, four SSE2 ones. Every operation works part by
// part and lane by lane, so each lane holds the same sum in every set; the compiler splits no
// vector that its set cannot hold in one register (it would compare lane by lane).
template <int bytes>
struct Registers : VectorLanes<bytes> {
  typedef std::int32_t Counts __attribute__((vector_size(bytes / 2)));
  static constexpr Index parts = lanes / VectorLanes<bytes>::width;
};
using Sse2 = Registers<16>;
using Avx2 = Registers<32>;
using Avx512 = Registers<64>;

// Eight lanes, in parts.
template <class Part, Index parts>
struct Eight {
  Part part[parts];
};

// The most thresholds compared in one sweep over a tile's vectors, so that their sums stay in
// registers; more take further sweeps.
constexpr int sweep_thresholds = 3;
constexpr Index most_ranks = pair_pass_class_limit + 1;

// The lanes of v where the mask is set kept, the others made +0.
template <class Doubles, class Masks>
[[gnu::always_inline]] inline void keep_only(Doubles& v, const Masks& mask) {
  v = (Doubles)((Masks)v & mask);
}
// The lanes of v where the mask is set; the others add +0, which keeps their sum (a sum from +0
// is never -0). The mask is applied to v's bits: a select of two sums, for a mask made of
// several comparisons, would be taken lane by lane.
template <class Doubles, class Masks>
[[gnu::always_inline]] inline void add_masked(Doubles& sum, const Doubles& v, const Masks& mask) {
  Doubles kept = v;
  keep_only(kept, mask);
  sum += kept;
}
// The eight lanes added in order.
template <class Part, Index parts>
[[gnu::always_inline]] inline double total(const Eight<Part, parts>& v) {
  constexpr Index width = lanes / parts;
  double sum = v.part[0][0];
  for (Index l = 1; l < lanes; ++l) sum += v.part[l / width][l % width];
  return sum;
}
template <class Part, Index parts>
[[gnu::always_inline]] inline std::int32_t count_total(const Eight<Part, parts>& v) {
  constexpr Index width = lanes / parts;
  std::int32_t sum = 0;
  for (Index l = 0; l < lanes; ++l) sum += v.part[l / width][l % width];
  return sum;
}
// The lanes of a comparison's mask as 32-bit counts of -1 or 0: the low half of each 64-bit lane.
template <class R, std::size_t... lane>
[[gnu::always_inline]] inline void narrow(typename R::Counts& to, const typename R::Masks& mask,
                                          std::index_sequence<lane...>) {
  typedef std::int32_t Halves __attribute__((vector_size(sizeof(typename R::Masks))));
  const Halves halves = (Halves)mask;
  to = __builtin_shufflevector(halves, halves, (2 * lane)...);
}
template <class R>
[[gnu::always_inline]] inline void narrow(typename R::Counts& to, const typename R::Masks& mask) {
  narrow<R>(to, mask, std::make_index_sequence<static_cast<std::size_t>(R::width)>());
}
// The lanes' square roots, a register at a time, through memory: a loop over the lanes of the
// register itself would take the square apart lane by lane, and with it every comparison of the
// square.
template <class R>
[[gnu::always_inline]] inline void roots(typename R::Doubles& root,
                                         const typename R::Doubles& square) {
  alignas(64) double lane[R::width];
  store(lane, square);
  for (Index l = 0; l < R::width; ++l) lane[l] = std::sqrt(lane[l]);
  load(root, lane);
}

// A row unit as its pairs with a tile need it.
struct RowUnit {
  double x;
  double y;
  double deviation[2];
};

// What a sweep from threshold m finds: for each of its thresholds the pairs beyond it, counted
// lane by lane (negated), and their deviations' lane sums; the lane sums of the distances of the
// pairs of each rank from m, each under its own mask (a difference of sums would take infinity
// from infinity), and of the pairs beyond the last threshold.
template <class R, int thresholds>
struct Beyond {
  using Lanes = Eight<typename R::Doubles, R::parts>;
  std::array<Eight<typename R::Counts, R::parts>, thresholds> count{};
  std::array<Lanes, thresholds> deviation[2]{};
  std::array<Lanes, thresholds> distance{};
  Lanes distance_beyond{};
};

// One sweep of the row unit's pairs with tile b against `thresholds` thresholds from t: the
// column units' cumulated counts of those thresholds' rows, from `counts`, and what it finds. The
// first sweep's pairs of rank m are all those with a square (padding has none); a later sweep's
// are those beyond the threshold before t.
template <class R, int thresholds, bool sums, bool distances, bool first>
[[gnu::always_inline]] inline void sweep(const RowUnit& row, const TiledUnits& units,
                                         const Tile& b, const double* t, std::int32_t* counts,
                                         Beyond<R, thresholds>& found) {
  using Doubles = typename R::Doubles;
  using Masks = typename R::Masks;
  using Counts = typename R::Counts;
  const double* xs = units.x() + b.first;
  const double* ys = units.y() + b.first;
  const double* devs1 = units.deviations(0) + b.first;
  const double* devs2 = units.deviations(1) + b.first;
  const Index slots = b.slots;
  std::array<double, thresholds> limit;
  for (int k = 0; k < thresholds; ++k) limit[static_cast<std::size_t>(k)] = t[k];
  const double below = distances && !first ? t[-1] : 0.0;
  for (Index v = 0; v < slots; v += lanes) {
    for (Index q = 0; q < R::parts; ++q) {
      const Index at = v + q * R::width;
      Doubles x, y;
      load(x, xs + at);
      load(y, ys + at);
      const Doubles dx = row.x - x;
      const Doubles dy = row.y - y;
      const Doubles s = dx * dx + dy * dy;
      // The roots of the pairs not yet given a rank, 0 in the other lanes.
      Doubles rest{};
      if constexpr (distances) {
        roots<R>(rest, s);
        if constexpr (first) {
          keep_only(rest, 0.0 <= s);
        } else {
          keep_only(rest, below < s);
        }
      }
      Doubles d1{}, d2{};
      if constexpr (sums) {
        load(d1, devs1 + at);
        load(d2, devs2 + at);
      }
      for (int k = 0; k < thresholds; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const Masks beyond = limit[i] < s;
        Counts one;
        narrow<R>(one, beyond);
        std::int32_t* column = counts + k * slots + at;
        Counts c;
        load(c, column);
        c -= one;
        store(column, c);
        found.count[i].part[q] += one;
        if constexpr (sums) {
          add_masked(found.deviation[0][i].part[q], d1, beyond);
          add_masked(found.deviation[1][i].part[q], d2, beyond);
        }
        if constexpr (distances) {
          add_masked(found.distance[i].part[q], rest, ~beyond);
          keep_only(rest, beyond);
        }
      }
      if constexpr (distances) found.distance_beyond.part[q] += rest;
    }
  }
}

// The band's sums of one column tile, rank by rank: lane sums, and the row sums of the
// deviations of the row units (or row tiles) whose pairs with the column tile have one rank.
template <class Lanes>
struct ColumnSums {
  Lanes cross[2][most_ranks];
  Lanes distance[most_ranks];
  double row[2][most_ranks];
  Index low;
  Index high;

  void touch(Index from, Index to) {
    low = std::min(low, from);
    high = std::max(high, to);
  }
};

template <class R, bool sums, bool distances>
class Band {
  using Lanes = Eight<typename R::Doubles, R::parts>;
  static_assert(sizeof(Lanes) == lanes * sizeof(double), "eight lanes, loaded and stored whole");

 public:
  [[gnu::always_inline]] inline explicit Band(const BandWork& work)
      : w_(work), units_(*work.units), ranks_(*work.ranks), r_(work.ranks->count()),
        tiles_(work.units->tiles().data()),
        first_slot_(tiles_[work.stripe.first_tile].first),
        first_column_slot_(tiles_[work.stripe.first_column].first) {}

  [[gnu::always_inline]] inline void run() {
    for (Index b = std::max(w_.stripe.first_tile, w_.stripe.first_column); b < w_.stripe.end_column; ++b) {
      sums_.low = r_;
      sums_.high = 0;
      for (Index a = w_.stripe.first_tile; a < std::min(w_.stripe.end_tile, b + 1); ++a) {
        if (a == b) {
          pairs_within(a);
        } else {
          pairs_between(a, b);
        }
      }
      add_column_sums(b);
    }
    fold_row_ranks();
  }

 private:
  std::int32_t& tile_count(Index tile, Index rank) { return w_.stripe.tile_counts[tile * (r_ + 1) + rank]; }
  std::int32_t& column_tile_count(Index tile, Index rank) {
    return w_.stripe.column_tile_counts[(tile - w_.stripe.first_column) * (r_ + 1) + rank];
  }
  std::int32_t& row_rank(Index slot, Index rank) {
    return w_.row_ranks[(slot - first_slot_) * (r_ + 1) + rank];
  }
  // Row tile t's row of cumulated counts for rank m, and column tile t's.
  std::int32_t* cumulated(const Tile& t, Index m) {
    return w_.stripe.unit_counts + t.first * r_ + m * t.slots;
  }
  std::int32_t* column_cumulated(const Tile& t, Index m) {
    return w_.stripe.column_unit_counts + (t.first - first_column_slot_) * r_ + m * t.slots;
  }

  // The pairs of row tile a with column tile b, a before b.
  [[gnu::always_inline]] inline void pairs_between(Index a, Index b) {
    const Tile& row_tile = tiles_[a];
    const Tile& column = tiles_[b];
    const SquareBounds both = square_bounds(row_tile.box, column.box);
    const Index low = ranks_.rank(both.low);
    const Index high = ranks_.rank(both.high);
    sums_.touch(low, high);
    if (low == high) {
      column_tile_count(b, low) += static_cast<std::int32_t>(row_tile.units);
      tile_count(a, low) += static_cast<std::int32_t>(column.units);
      if constexpr (sums) {
        for (int v = 0; v < 2; ++v) sums_.row[v][low] += units_.sum(v, a);
      }
      if constexpr (distances) {
        for (Index slot = row_tile.first; slot < row_tile.first + row_tile.units; ++slot) {
          add_distances(units_.x()[slot], units_.y()[slot], column, low);
        }
      }
      return;
    }
    for (Index slot = row_tile.first; slot < row_tile.first + row_tile.units; ++slot) {
      const double x = units_.x()[slot];
      const double y = units_.y()[slot];
      const SquareBounds bounds = square_bounds(x, y, column.box);
      const Index r0 = ranks_.rank_between(bounds.low, low, high);
      const Index r1 = ranks_.rank_between(bounds.high, r0, high);
      column_tile_count(b, r0) += 1;
      row_rank(slot, r0) += static_cast<std::int32_t>(column.units);
      if (r0 == r1) {
        if constexpr (sums) {
          for (int v = 0; v < 2; ++v) sums_.row[v][r0] += units_.deviations(v)[slot];
        }
        if constexpr (distances) add_distances(x, y, column, r0);
        continue;
      }
      const RowUnit row{x, y, {units_.deviations(0)[slot], units_.deviations(1)[slot]}};
      meet(row, row_tile, slot - row_tile.first, b, r0, r1);
    }
  }

  // The distances of the point's pairs with a column tile that one rank takes whole: their roots,
  // a vector at a time, summed lane by lane (padding's squares are not numbers and add nothing),
  // then added to the rank's lane sums, as a sweep adds those of the pairs it compares. A square
// is compared as at least 0, which a square not a number never is.
  [[gnu::always_inline]] inline void add_distances(double x, double y, const Tile& column,
                                                   Index rank) {
    using Doubles = typename R::Doubles;
    const double* xs = units_.x() + column.first;
    const double* ys = units_.y() + column.first;
    Lanes found{};
    for (Index v = 0; v < column.slots; v += lanes) {
      for (Index q = 0; q < R::parts; ++q) {
        Doubles cx, cy;
        load(cx, xs + v + q * R::width);
        load(cy, ys + v + q * R::width);
        const Doubles dx = x - cx;
        const Doubles dy = y - cy;
        const Doubles s = dx * dx + dy * dy;
        Doubles root;
        roots<R>(root, s);
        add_masked(found.part[q], root, 0.0 <= s);
      }
    }
    for (Index q = 0; q < R::parts; ++q) sums_.distance[rank].part[q] += found.part[q];
  }

  // Row unit `unit` of tile a with column tile b, its pairs of ranks r0 to r1: sweeps of at most
  // sweep_thresholds thresholds each, one at least.
  [[gnu::always_inline]] inline void meet(const RowUnit& row, const Tile& a, Index unit, Index b,
                                          Index r0, Index r1) {
    Carry carry;
    for (int v = 0; v < 2; ++v) load(carry.deviation[v], units_.lane_sums(v, b));
    Index m = r0;
    do {
      switch (std::min<Index>(sweep_thresholds, r1 - m)) {
        case 0:
          step<0, true>(row, a, unit, b, m, carry);
          break;
        case 1:
          m == r0 ? step<1, true>(row, a, unit, b, m, carry)
                  : step<1, false>(row, a, unit, b, m, carry);
          break;
        case 2:
          m == r0 ? step<2, true>(row, a, unit, b, m, carry)
                  : step<2, false>(row, a, unit, b, m, carry);
          break;
        default:
          m == r0 ? step<3, true>(row, a, unit, b, m, carry)
                  : step<3, false>(row, a, unit, b, m, carry);
          break;
      }
      m += std::min<Index>(sweep_thresholds, r1 - m);
    } while (m < r1);
    add_rank(row, m, carry.deviation, carry.distance);
  }

  // The lane sums of the pairs beyond the last threshold compared: of the next rank and beyond.
  struct Carry {
    Lanes deviation[2];
    Lanes distance{};
  };

  // One sweep from threshold m, then the sums of ranks m to m + thresholds - 1 by differences.
  template <int thresholds, bool first>
  [[gnu::always_inline]] inline void step(const RowUnit& row, const Tile& a, Index unit, Index b,
                                          Index m, Carry& carry) {
    const Tile& column = tiles_[b];
    Beyond<R, thresholds> found;
    sweep<R, thresholds, sums, distances, first>(row, units_, column, ranks_.thresholds() + m,
                                                 column_cumulated(column, m), found);
    for (int k = 0; k < thresholds; ++k) {
      const auto at = static_cast<std::size_t>(k);
      cumulated(a, m + k)[unit] -= count_total(found.count[at]);
      Lanes deviation[2];
      for (int v = 0; v < 2; ++v) {
        for (Index q = 0; q < R::parts; ++q) {
          deviation[v].part[q] = carry.deviation[v].part[q] - found.deviation[v][at].part[q];
        }
        carry.deviation[v] = found.deviation[v][at];
      }
      add_rank(row, m + k, deviation, found.distance[at]);
    }
    carry.distance = found.distance_beyond;
  }

  [[gnu::always_inline]] inline void add_rank(const RowUnit& row, Index rank,
                                              const Lanes (&deviation)[2], const Lanes& distance) {
    for (Index q = 0; q < R::parts; ++q) {
      if constexpr (sums) {
        for (int v = 0; v < 2; ++v) {
          sums_.cross[v][rank].part[q] += row.deviation[v] * deviation[v].part[q];
        }
      }
      if constexpr (distances) sums_.distance[rank].part[q] += distance.part[q];
    }
  }

  // The pairs of tile a with itself, one by one, their sums added to the band's at once.
  [[gnu::always_inline]] inline void pairs_within(Index a) {
    const Tile& tile = tiles_[a];
    const SquareBounds both = square_bounds(tile.box, tile.box);
    const Index low = ranks_.rank(both.low);
    const Index high = ranks_.rank(both.high);
    double cross[2][most_ranks]{};
    double distance[most_ranks]{};
    const double* dev[2] = {units_.deviations(0), units_.deviations(1)};
    for (Index i = tile.first; i < tile.first + tile.units; ++i) {
      for (Index j = i + 1; j < tile.first + tile.units; ++j) {
        const double s =
            squared_distance(units_.x()[i], units_.y()[i], units_.x()[j], units_.y()[j]);
        const Index rank = ranks_.rank_between(s, low, high);
        row_rank(i, rank) += 1;
        row_rank(j, rank) += 1;
        if constexpr (sums) {
          for (int v = 0; v < 2; ++v) cross[v][rank] += dev[v][i] * dev[v][j];
        }
        if constexpr (distances) distance[rank] += std::sqrt(s);
      }
    }
    for (Index rank = low; rank <= high; ++rank) {
      if constexpr (sums) {
        for (int v = 0; v < 2; ++v) w_.cross[v][rank] += DoubleDouble{cross[v][rank]};
      }
      if constexpr (distances) w_.distances[rank] += distance[rank];
    }
  }

  // The column tile's sums into the band's, rank by rank, and cleared.
  [[gnu::always_inline]] inline void add_column_sums(Index b) {
    for (Index rank = sums_.low; rank <= sums_.high; ++rank) {
      if constexpr (sums) {
        for (int v = 0; v < 2; ++v) {
          w_.cross[v][rank] += two_product(sums_.row[v][rank], units_.sum(v, b));
          w_.cross[v][rank] += DoubleDouble{total(sums_.cross[v][rank])};
          sums_.row[v][rank] = 0.0;
          sums_.cross[v][rank] = Lanes{};
        }
      }
      if constexpr (distances) {
        w_.distances[rank] += total(sums_.distance[rank]);
        sums_.distance[rank] = Lanes{};
      }
    }
  }

  // The band's counts by unit into its cumulated counts: a partner of rank r is beyond every
  // threshold m < r.
  [[gnu::always_inline]] inline void fold_row_ranks() {
    for (Index a = w_.stripe.first_tile; a < w_.stripe.end_tile; ++a) {
      const Tile& tile = tiles_[a];
      for (Index unit = 0; unit < tile.units; ++unit) {
        const Index slot = tile.first + unit;
        std::int32_t beyond = 0;
        for (Index rank = r_; rank > 0; --rank) {
          beyond += row_rank(slot, rank);
          row_rank(slot, rank) = 0;
          cumulated(tile, rank - 1)[unit] += beyond;
        }
        row_rank(slot, 0) = 0;
      }
    }
  }

  const BandWork& w_;
  const TiledUnits& units_;
  const SquareRanks& ranks_;
  const Index r_;
  const Tile* tiles_;
  const Index first_slot_;
  const Index first_column_slot_;
  ColumnSums<Lanes> sums_{};
};

// The band kernel's Moran's I sums for the variables of a BandSumsWork, with the same lanes, the
// same sweeps' differences and the same order of every addition, each variable's on its own; a
// tile pair or a unit-tile pair of one rank is summed at once, as the band kernel does. A column tile's pairs that need their squares compared are first
// listed with their squares; then the variables take them a group at a time, so that the group's
// deviations of the column tile stay in the processor's nearest cache over the band's units, and
// the group's sums, side by side, wait for none another.
template <class R>
class BandSums {
  using Doubles = typename R::Doubles;
  using Masks = typename R::Masks;
  using Lanes = Eight<Doubles, R::parts>;
  using LaneMasks = Eight<Masks, R::parts>;
  static_assert(sizeof(Lanes) == lanes * sizeof(double), "eight lanes, as the scratch holds them");
  static constexpr Index tile_vectors = tile_capacity / lanes;
  static constexpr Index group = band_sums_group;

 public:
  [[gnu::always_inline]] inline explicit BandSums(const BandSumsWork& work)
      : w_(work), units_(*work.units), ranks_(*work.ranks), r_(work.ranks->count()),
        variables_(work.end_variable - work.first_variable), tiles_(work.units->tiles().data()),
        first_slot_(tiles_[work.stripe.first_tile].first),
        grouped_((variables_ + group - 1) / group * group),
        cross_(static_cast<Lanes*>(work.scratch)), column_lanes_(cross_ + (r_ + 1) * variables_),
        squares_(column_lanes_ + grouped_),
        column_(reinterpret_cast<double*>(squares_ + band_capacity * tile_vectors)),
        rows_(column_ + grouped_ * tile_capacity), row_(rows_ + band_capacity * grouped_),
        within_(row_ + (r_ + 1) * variables_),
        meets_(reinterpret_cast<Meet*>(within_ + (r_ + 1) * variables_)) {}

  [[gnu::always_inline]] inline void run() {
    gather_rows();
    for (Index b = std::max(w_.stripe.first_tile, w_.stripe.first_column); b < w_.stripe.end_column; ++b) {
      low_ = r_;
      high_ = 0;
      meet_count_ = 0;
      for (Index a = w_.stripe.first_tile; a < std::min(w_.stripe.end_tile, b + 1); ++a) {
        if (a == b) {
          pairs_within(a);
        } else {
          pairs_between(a, b);
        }
      }
      if (meet_count_ > 0) {
        gather_column(b);
        for (Index first = 0; first < variables_; first += group) add_meets(first);
      }
      add_column_sums(b);
    }
  }

 private:
  // Variable v's (counted from first_variable) column sums, row sums and sums within a tile of
  // a rank, and its sums in the band; the deviation of the band's unit in `slot`.
  Lanes& cross(Index rank, Index v) { return cross_[rank * variables_ + v]; }
  double& row(Index rank, Index v) { return row_[rank * variables_ + v]; }
  double& within(Index rank, Index v) { return within_[rank * variables_ + v]; }
  DoubleDouble& band(Index rank, Index v) {
    return w_.cross[(w_.first_variable + v) * w_.stride + rank];
  }
  double row_deviation(Index slot, Index v) const { return rows_[(slot - first_slot_) * grouped_ + v]; }
  const double* deviations(Index v) const { return units_.deviations(w_.first_variable + v); }
  double tile_sum(Index v, Index t) const { return units_.sum(w_.first_variable + v, t); }

  // The band's units' deviations of every variable side by side.
  [[gnu::always_inline]] inline void gather_rows() {
    for (Index a = w_.stripe.first_tile; a < w_.stripe.end_tile; ++a) {
      const Tile& tile = tiles_[a];
      for (Index slot = tile.first; slot < tile.first + tile.units; ++slot) {
        for (Index v = 0; v < variables_; ++v) rows_[(slot - first_slot_) * grouped_ + v] = deviations(v)[slot];
      }
    }
  }

  // The column tile's deviations and lane sums of every variable, each variable's side by side;
  // the variables' last group filled up with zeros.
  [[gnu::always_inline]] inline void gather_column(Index b) {
    const Tile& column = tiles_[b];
    for (Index v = 0; v < variables_; ++v) {
      std::memcpy(column_ + v * tile_capacity, deviations(v) + column.first,
                  static_cast<std::size_t>(column.slots) * sizeof(double));
      load(column_lanes_[v], units_.lane_sums(w_.first_variable + v, b));
    }
    column_vectors_ = column.slots / lanes;
  }

  [[gnu::always_inline]] inline void pairs_between(Index a, Index b) {
    const Tile& row_tile = tiles_[a];
    const Tile& column = tiles_[b];
    const SquareBounds both = square_bounds(row_tile.box, column.box);
    const Index low = ranks_.rank(both.low);
    const Index high = ranks_.rank(both.high);
    low_ = std::min(low_, low);
    high_ = std::max(high_, high);
    if (low == high) {
      for (Index v = 0; v < variables_; ++v) row(low, v) += tile_sum(v, a);
      return;
    }
    for (Index slot = row_tile.first; slot < row_tile.first + row_tile.units; ++slot) {
      const double x = units_.x()[slot];
      const double y = units_.y()[slot];
      const SquareBounds bounds = square_bounds(x, y, column.box);
      const Index r0 = ranks_.rank_between(bounds.low, low, high);
      const Index r1 = ranks_.rank_between(bounds.high, r0, high);
      if (r0 == r1) {
        for (Index v = 0; v < variables_; ++v) row(r0, v) += row_deviation(slot, v);
        continue;
      }
      list_meet(x, y, slot, column, r0, r1);
    }
  }

  // A row unit whose pairs with the column tile have ranks r0 to r1, and the squares of its pairs.
  struct Meet {
    Index slot;
    Index r0;
    Index r1;
  };

  [[gnu::always_inline]] inline void list_meet(double x, double y, Index slot, const Tile& column,
                                               Index r0, Index r1) {
    Lanes* squares = squares_ + meet_count_ * tile_vectors;
    for (Index vector = 0; vector < column.slots / lanes; ++vector) {
      for (Index q = 0; q < R::parts; ++q) {
        const Index at = column.first + vector * lanes + q * R::width;
        Doubles xs, ys;
        load(xs, units_.x() + at);
        load(ys, units_.y() + at);
        const Doubles dx = x - xs;
        const Doubles dy = y - ys;
        squares[vector].part[q] = dx * dx + dy * dy;
      }
    }
    meets_[meet_count_++] = {slot, r0, r1};
  }

  // The listed row units' pairs for the group of variables from `first`, unit by unit in their
  // order: for each threshold between a unit's ranks, the lane sums of the deviations of the
  // pairs beyond it, whose differences are the sums of each rank.
  [[gnu::always_inline]] inline void add_meets(Index first) {
    const Index vectors = column_vectors_;
    const Index count = std::min(group, variables_ - first);
    for (Index e = 0; e < meet_count_; ++e) {
      const Meet& meet = meets_[e];
      const Lanes* squares = squares_ + e * tile_vectors;
      const double* deviation = rows_ + (meet.slot - first_slot_) * grouped_ + first;
      Lanes before[group];
      for (Index g = 0; g < group; ++g) before[g] = column_lanes_[first + g];
      for (Index m = meet.r0; m < meet.r1; ++m) {
        const double limit = ranks_.thresholds()[m];
        Lanes found[group]{};
        for (Index vector = 0; vector < vectors; ++vector) {
          LaneMasks beyond;
          for (Index q = 0; q < R::parts; ++q) beyond.part[q] = limit < squares[vector].part[q];
          for (Index g = 0; g < group; ++g) {
            const double* column_deviations = column_ + (first + g) * tile_capacity + vector * lanes;
            for (Index q = 0; q < R::parts; ++q) {
              Doubles d;
              load(d, column_deviations + q * R::width);
              add_masked(found[g].part[q], d, beyond.part[q]);
            }
          }
        }
        for (Index g = 0; g < group; ++g) {
          if (g == count) break;
          Lanes difference;
          for (Index q = 0; q < R::parts; ++q) difference.part[q] = before[g].part[q] - found[g].part[q];
          before[g] = found[g];
          add_rank(deviation[g], m, first + g, difference);
        }
      }
      for (Index g = 0; g < group; ++g) {
        if (g == count) break;
        add_rank(deviation[g], meet.r1, first + g, before[g]);
      }
    }
  }

  [[gnu::always_inline]] inline void add_rank(double deviation, Index rank, Index v,
                                              const Lanes& sums) {
    Lanes& to = cross(rank, v);
    for (Index q = 0; q < R::parts; ++q) to.part[q] += deviation * sums.part[q];
  }

  // The pairs of tile a with itself, one by one, their sums added to the band's at once.
  [[gnu::always_inline]] inline void pairs_within(Index a) {
    const Tile& tile = tiles_[a];
    const SquareBounds both = square_bounds(tile.box, tile.box);
    const Index low = ranks_.rank(both.low);
    const Index high = ranks_.rank(both.high);
    for (Index i = tile.first; i < tile.first + tile.units; ++i) {
      for (Index j = i + 1; j < tile.first + tile.units; ++j) {
        const double s =
            squared_distance(units_.x()[i], units_.y()[i], units_.x()[j], units_.y()[j]);
        const Index rank = ranks_.rank_between(s, low, high);
        for (Index v = 0; v < variables_; ++v) {
          within(rank, v) += row_deviation(i, v) * row_deviation(j, v);
        }
      }
    }
    for (Index rank = low; rank <= high; ++rank) {
      for (Index v = 0; v < variables_; ++v) {
        band(rank, v) += DoubleDouble{within(rank, v)};
        within(rank, v) = 0.0;
      }
    }
  }

  // The column tile's sums into the band's, rank by rank, and cleared.
  [[gnu::always_inline]] inline void add_column_sums(Index b) {
    for (Index rank = low_; rank <= high_; ++rank) {
      for (Index v = 0; v < variables_; ++v) {
        band(rank, v) += two_product(row(rank, v), tile_sum(v, b));
        band(rank, v) += DoubleDouble{total(cross(rank, v))};
        row(rank, v) = 0.0;
        cross(rank, v) = Lanes{};
      }
    }
  }

  const BandSumsWork& w_;
  const TiledUnits& units_;
  const SquareRanks& ranks_;
  const Index r_;
  const Index variables_;
  const Tile* tiles_;
  const Index first_slot_;
  const Index grouped_;
  Lanes* const cross_;
  Lanes* const column_lanes_;
  Lanes* const squares_;
  double* const column_;
  double* const rows_;
  double* const row_;
  double* const within_;
  Meet* const meets_;
  Index column_vectors_ = 0;
  Index meet_count_ = 0;
  Index low_ = 0;
  Index high_ = 0;
};

template <class R>
[[gnu::always_inline]] inline void band_sums(const BandSumsWork& work) {
  BandSums<R>(work).run();
}

template <class R, bool sums, bool distances>
[[gnu::always_inline]] inline void band_with(const BandWork& work) {
  Band<R, sums, distances>(work).run();
}

template <class R>
[[gnu::always_inline]] inline void band(const BandWork& work) {
  const bool sums = work.cross[0] != nullptr;
  if (work.distances != nullptr) {
    sums ? band_with<R, true, true>(work) : band_with<R, false, true>(work);
  } else {
    sums ? band_with<R, true, false>(work) : band_with<R, false, false>(work);
  }
}

template <class R>
[[gnu::always_inline]] inline double largest(const TiledUnits& units, Index a, Index b) {
  using Doubles = typename R::Doubles;
  const Tile& row_tile = units.tiles()[static_cast<std::size_t>(a)];
  const Tile& column = units.tiles()[static_cast<std::size_t>(b)];
  Doubles best{};
  for (Index i = row_tile.first; i < row_tile.first + row_tile.units; ++i) {
    const double xi = units.x()[i];
    const double yi = units.y()[i];
    for (Index v = column.first; v < column.first + column.slots; v += R::width) {
      Doubles x, y;
      load(x, units.x() + v);
      load(y, units.y() + v);
      const Doubles dx = xi - x;
      const Doubles dy = yi - y;
      const Doubles s = dx * dx + dy * dy;
      best = s > best ? s : best;
    }
  }
  double most = 0.0;
  for (Index l = 0; l < R::width; ++l) most = best[l] > most ? best[l] : most;
  return most;
}

struct PairKernels {
  void (*band)(const BandWork&);
  void (*band_sums)(const BandSumsWork&);
  double (*largest)(const TiledUnits&, Index, Index);
};

void baseline_band(const BandWork& work) { band<Sse2>(work); }
void baseline_band_sums(const BandSumsWork& work) { band_sums<Sse2>(work); }
double baseline_largest(const TiledUnits& units, Index a, Index b) {
  return largest<Sse2>(units, a, b);
}
SACORR_AVX2_KERNEL void avx2_band(const BandWork& work) { band<Avx2>(work); }
SACORR_AVX2_KERNEL void avx2_band_sums(const BandSumsWork& work) { band_sums<Avx2>(work); }
SACORR_AVX2_KERNEL double avx2_largest(const TiledUnits& units, Index a, Index b) {
  return largest<Avx2>(units, a, b);
}
SACORR_AVX512_KERNEL void avx512_band(const BandWork& work) { band<Avx512>(work); }
SACORR_AVX512_KERNEL void avx512_band_sums(const BandSumsWork& work) {
  band_sums<Avx512>(work);
}
SACORR_AVX512_KERNEL double avx512_largest(const TiledUnits& units, Index a, Index b) {
  return largest<Avx512>(units, a, b);
}

constexpr Kernels<PairKernels> pair_kernels{{baseline_band, baseline_band_sums, baseline_largest},
                                            {avx2_band, avx2_band_sums, avx2_largest},
                                            {avx512_band, avx512_band_sums, avx512_largest}};

}  // namespace

void pass_band(const BandWork& work, VectorSet set) { pair_kernels[set].band(work); }

// Each variable's lane sums of every rank; for the variables' groups the column tile's lane sums;
// the squares of the pairs of a band's units with a tile; the column tile's deviations and the
// band's units' of the variables' groups; each variable's row sums and sums within a tile of
// every rank; the list of the band's units whose pairs with a tile are compared.
std::size_t band_sums_scratch_bytes(std::ptrdiff_t ranks, std::ptrdiff_t variables) {
  const auto entries = static_cast<std::size_t>((ranks + 1) * variables);
  const auto grouped =
      static_cast<std::size_t>((variables + band_sums_group - 1) / band_sums_group * band_sums_group);
  const auto units = static_cast<std::size_t>(band_capacity);
  const auto slots = static_cast<std::size_t>(tile_capacity);
  return (entries + grouped) * lanes * sizeof(double) + units * slots * sizeof(double) +
         (grouped * slots + units * grouped + 2 * entries) * sizeof(double) +
         units * 3 * sizeof(std::ptrdiff_t);
}

void pass_band_sums(const BandSumsWork& work, VectorSet set) {
  pair_kernels[set].band_sums(work);
}

double largest_square(const TiledUnits& units, std::ptrdiff_t a, std::ptrdiff_t b,
                      VectorSet set) {
  return pair_kernels[set].largest(units, a, b);
}

}  // namespace sacorr::stats::detail
