// The pair passes' kernels over spatial tiles, internal to the stats module, built for each
// vector instruction set: the classes of the pairs of a band of row tiles with every later tile,
// with the partners' counts and the Moran's I sums, and the largest squared distance of two tiles.
// Every set gives the same bits: the eight lanes of a vector hold the same sums in every set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stats/machine/vector_sets.h"
#include "stats/pairs/double_double.h"
#include "stats/pairs/pair_tiles.h"
#include "stats/pairs/square_ranks.h"

namespace sacorr::stats::detail {

// The counts are kept by rank (square_ranks.h), R ranks of classes and rank R for no class. A
// unit's partners of each rank are counted in three ways, which add up:
//  - cumulated: for each m < R the partners of rank above m, where the thresholds between the
//    bounds of a unit-tile pair are compared (the pairs beyond a threshold, one vector at a time);
//  - by tile: the partners of rank r that every unit of a tile has, where a unit's pairs with the
//    tile, or two tiles' pairs, have one rank, or at least rank r;
//  - by unit: the partners of rank r of a unit of the band, which the band keeps while it runs.
// Unit u of tile t, in slot t.first + l, has its cumulated counts at unit_counts[t.first * R +
// m * t.slots + l], one row of the tile's slots for each m; tile t's counts at tile_counts[t *
// (R + 1) + r]; the band's unit at row_ranks[(slot - first slot of the band) * (R + 1) + r].
// The column tiles' counts go to arrays of the same layout that start at a stripe's first tile,
// tile first_column: its first slot's counts at column_unit_counts[0], its at
// column_tile_counts[0].
struct BandStripe {
  // The band's row tiles, paired with themselves and every later tile of the stripe of column
  // tiles first_column to end_column - 1.
  std::ptrdiff_t first_tile;
  std::ptrdiff_t end_tile;
  std::ptrdiff_t first_column;
  std::ptrdiff_t end_column;
  // The counts of the band's tiles, added to; no other band's work adds to them meanwhile.
  std::int32_t* unit_counts;
  std::int32_t* tile_counts;
  // The thread's counts of the stripe's column tiles, added to.
  std::int32_t* column_unit_counts;
  std::int32_t* column_tile_counts;
};

struct BandWork {
  const TiledUnits* units;
  const SquareRanks* ranks;
  BandStripe stripe;
  // Room for the band's units' counts by unit, all 0; left so.
  std::int32_t* row_ranks;
  // The band's sums of each rank, R + 1 of each, added to: the deviation products of the pairs of
  // each variable, in double-double, and their distances (which may be infinite, and so are
  // summed in plain doubles); null where not asked for.
  DoubleDouble* cross[2];
  double* distances;
};

// The most units of a band: the room its counts by unit need.
inline constexpr std::ptrdiff_t band_tiles = 4;
inline constexpr std::ptrdiff_t band_capacity = band_tiles * tile_capacity;

void pass_band(const BandWork& work, VectorSet set);

// The Moran's I sums of more variables over a band, with no counts: the sums of each variable
// from `first_variable` to `end_variable` added, lane by lane and rank by rank, exactly as the
// band kernel adds those of variables 0 and 1, so that every variable's sums have the bits they
// have in a band of two variables; the ranks of the pairs that it compares are found again from
// their squares. Variable v's sums of each rank, R + 1 of them, are at cross + v * stride.
struct BandSumsWork {
  const TiledUnits* units;
  const SquareRanks* ranks;
  // The band's tiles and the stripe's, as the band's counting work has them; no count is added to.
  BandStripe stripe;
  std::ptrdiff_t first_variable;
  std::ptrdiff_t end_variable;
  DoubleDouble* cross;
  std::ptrdiff_t stride;
  // Room of band_sums_scratch_bytes at a whole cache line, all 0 at first: its first
  // (R + 1) * (end_variable - first_variable) lanes of eight are left 0, and the rest is written
  // before it is read.
  void* scratch;
};

// The variables whose sums pass_band_sums adds side by side.
inline constexpr std::ptrdiff_t band_sums_group = 8;
// The room that pass_band_sums needs for R ranks and that many variables.
std::size_t band_sums_scratch_bytes(std::ptrdiff_t ranks, std::ptrdiff_t variables);

void pass_band_sums(const BandSumsWork& work, VectorSet set);

// The largest squared distance between the units of two different tiles, 0 for none.
double largest_square(const TiledUnits& units, std::ptrdiff_t a, std::ptrdiff_t b, VectorSet set);

}  // namespace sacorr::stats::detail
