// The exact counts of the grid route, internal to the stats module: the pairs of present cells at
// each lag and every unit's partners in each class, from transforms of the grid's plane of
// present cells (plane_transform.h). A count is an integer that the transforms give within
// rounding: it is rounded to the nearest integer only where the transforms' error bound is
// below a half, and every value rounded is checked to lie within the bound of its integer; where
// either fails, the counts are taken directly from the pairs instead, O(N^2).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "stats/grid/plane_transform.h"
#include "stats/stats.h"

namespace sacorr::stats::detail {

// How the counts are had: by the transforms where their bound allows (direct elsewhere), or
// directly from the pairs (what tests hold the transforms to).
enum class Counting { by_transforms, direct };

// An allocator that leaves the values of a new vector unwritten, for counts that the threads
// write whole: the pages are then supplied to the threads that write them.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  UnwrittenAllocator() = default;
  template <class U>
  explicit UnwrittenAllocator(const UnwrittenAllocator<U>&) {}
  template <class U>
  void construct(U* at) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
template <class Count>
using CountVector = std::vector<Count, UnwrittenAllocator<Count>>;

// Counts and the way they were had: by the transforms, or directly where their bound did not
// allow rounding (or where asked).
template <class Count>
struct Counts {
  CountVector<Count> values;
  Counting taken;
};

// The lags between two cells a rows and b columns apart in either direction, 0 <= a < R and
// 0 <= b < C, in a table of R x C at a C + b: (0, 0) no pair.
struct LagTable {
  std::ptrdiff_t rows;
  std::ptrdiff_t columns;
  std::size_t at(std::ptrdiff_t a, std::ptrdiff_t b) const {
    return static_cast<std::size_t>(a * columns + b);
  }
  std::size_t size() const { return static_cast<std::size_t>(rows * columns); }
  // The lags of a grid: every lag an index of its tables (std::bad_alloc if not).
  static LagTable of(const Grid& grid) {
    addressable(grid.cells(), sizeof(double));
    return {addressable(grid.rows(), sizeof(double)), addressable(grid.columns(), sizeof(double))};
  }
};

// The circular correlation of a plane with itself (lag (a, b) at transform.lag_at(a, b)) folded
// into the lag table: the pairs one way round, lags (a, b) and (a, -b) added for a, b > 0.
std::vector<double> fold_lags(const PlaneTransform& transform, const LagTable& lags,
                              std::span<const double> correlation);

// The plane of the grid's present cells, 1 at a unit and 0 elsewhere, and its spectrum.
class PresentPlane {
 public:
  PresentPlane(const Grid& grid, const PlaneTransform& transform);
  std::span<const Spectrum> spectrum() const { return spectrum_; }
  std::int64_t units() const { return units_; }

 private:
  std::vector<Spectrum> spectrum_;
  std::int64_t units_ = 0;
};

// The pairs of present cells at each lag of the table, every pair once.
Counts<std::int64_t> lag_pair_counts(const Grid& grid, const PlaneTransform& transform,
                                          const PresentPlane& present, Counting counting,
                                          int threads);

// Every unit's partners in each class given the class of every lag (in the lag table, 0 for
// none, (0, 0) in none), class by class: entry (k - 1) n + i is unit i's partners in class k, n
// the units. The transforms, one for each class that a lag has, share the threads.
Counts<std::int32_t> unit_partners(const Grid& grid, const PlaneTransform& transform,
                                        const PresentPlane& present,
                                        std::span<const std::int32_t> lag_classes,
                                        std::int32_t classes, Counting counting, int threads,
                                        const Progress& progress);

// grid_route with its counts had the given way.
Correlograms grid_route(const Grid& grid, const Request& request, int threads, Counting counting);

}  // namespace sacorr::stats::detail
