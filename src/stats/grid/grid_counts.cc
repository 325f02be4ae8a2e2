// The grid route's exact counts.
#include "stats/grid/grid_counts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "stats/machine/parallel.h"
#include "stats/machine/unwritten_array.h"

namespace sacorr::stats::detail {

namespace {

using Index = std::ptrdiff_t;

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

// The plane of the present cells.
std::vector<double> present_plane(const Grid& grid, const PlaneTransform& transform) {
  std::vector<double> plane(transform.plane_size());
  const Index q = transform.plane_columns();
  for (Index r = 0; r < grid.rows(); ++r) {
    for (Index c = 0; c < grid.columns(); ++c) {
      if (grid.is_present(r * grid.columns() + c)) plane[at(r * q + c)] = 1.0;
    }
  }
  return plane;
}

// The values rounded to the nearest integers when each lies within `bound` of its integer and
// the bound below a half, so that the nearest integer is the exact value; none otherwise.
std::optional<CountVector<std::int64_t>> rounded_within(std::span<const double> values,
                                                        double bound) {
  if (!(bound < 0.5)) return std::nullopt;
  CountVector<std::int64_t> rounded(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double nearest = std::nearbyint(values[i]);
    if (!(std::fabs(values[i] - nearest) <= bound)) return std::nullopt;
    rounded[i] = static_cast<std::int64_t>(nearest);
  }
  return rounded;
}

// The cells of the present units, row by row.
std::vector<Index> unit_cells(const Grid& grid) {
  std::vector<Index> cells;
  for (Index cell = 0; cell < grid.cells(); ++cell) {
    if (grid.is_present(cell)) cells.push_back(cell);
  }
  return cells;
}

// The pairs at each lag counted pair by pair: for lag (a, b), every present cell (r, c) with a
// present cell at (r + a, c + b), and at (r + a, c - b) for a, b > 0; the lags of each a on a
// thread.
CountVector<std::int64_t> lag_pairs_directly(const Grid& grid, const LagTable& lags, int threads) {
  const Index rows = lags.rows;
  const Index columns = lags.columns;
  const auto present = [&](Index r, Index c) {
    return r >= 0 && r < rows && c >= 0 && c < columns && grid.is_present(r * columns + c);
  };
  CountVector<std::int64_t> counts(lags.size(), 0);
  parallel_blocks(rows, threads, [&](Index a) {
    for (Index b = a == 0 ? 1 : 0; b < columns; ++b) {
      std::int64_t pairs = 0;
      for (Index r = 0; r + a < rows; ++r) {
        for (Index c = 0; c < columns; ++c) {
          if (!present(r, c)) continue;
          pairs += present(r + a, c + b) ? 1 : 0;
          if (a > 0 && b > 0) pairs += present(r + a, c - b) ? 1 : 0;
        }
      }
      counts[lags.at(a, b)] = pairs;
    }
  });
  return counts;
}

// Unit by unit, its partners in each class counted pair by pair.
CountVector<std::int32_t> partners_directly(const Grid& grid, const LagTable& lags,
                                            std::span<const std::int32_t> lag_classes,
                                            std::int32_t classes, int threads) {
  const std::vector<Index> cells = unit_cells(grid);
  const auto n = static_cast<Index>(cells.size());
  const Index c = lags.columns;
  CountVector<std::int32_t> partners(at(classes * n), 0);
  parallel_blocks(n, threads, [&](Index i) {
    for (Index j = 0; j < n; ++j) {
      if (j == i) continue;
      const Index a = std::abs(cells[at(j)] / c - cells[at(i)] / c);
      const Index b = std::abs(cells[at(j)] % c - cells[at(i)] % c);
      const std::int32_t k = lag_classes[lags.at(a, b)];
      if (k > 0) ++partners[at((k - 1) * n + i)];
    }
  });
  return partners;
}

// The planes and spectra of the transforms under way, one for each thread at most, had before
// the threads start so that none allocates. Their memory is left unwritten here: each
// transform writes its plane whole first, on its own thread, so that the pages are supplied
// there, in parallel.
class Scratch {
 public:
  struct Room {
    std::unique_ptr<double[]> plane_memory;
    std::unique_ptr<Spectrum[]> spectrum_memory;
    std::span<double> plane;
    std::span<Spectrum> spectrum;
  };
  Scratch(Index count, const PlaneTransform& transform) : rooms_(at(count)) {
    for (Room& room : rooms_) {
      room.plane_memory = unwritten_array<double>(transform.plane_size());
      room.spectrum_memory = unwritten_array<Spectrum>(transform.spectrum_size());
      room.plane = {room.plane_memory.get(), transform.plane_size()};
      room.spectrum = {room.spectrum_memory.get(), transform.spectrum_size()};
      free_.push_back(&room);
    }
  }
  Room* take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Room* room = free_.back();
    free_.pop_back();
    return room;
  }
  void give_back(Room* room) {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(room);
  }

 private:
  std::vector<Room> rooms_;
  std::vector<Room*> free_;
  std::mutex mutex_;
};

// The partners of every unit in class k by the transforms: the convolution of the plane of
// present cells with the plane of the class's lags, rounded where the bound allows; false when
// it does not.
bool class_partners_by_transform(const Grid& grid, const PlaneTransform& transform,
                                 const PresentPlane& present, const LagTable& lags,
                                 std::span<const std::int32_t> lag_classes, std::int32_t k,
                                 Scratch::Room& room, std::span<std::int32_t> partners) {
  std::fill(room.plane.begin(), room.plane.end(), 0.0);
  double lag_count = 0.0;
  for (Index a = 0; a < lags.rows; ++a) {
    for (Index b = 0; b < lags.columns; ++b) {
      if (lag_classes[lags.at(a, b)] != k) continue;
      for (const Index sa : {a, -a}) {
        for (const Index sb : {b, -b}) {
          double& lag = room.plane[transform.lag_at(sa, sb)];
          if (lag == 0.0) lag_count += 1.0;
          lag = 1.0;
        }
      }
    }
  }
  transform.forward(room.plane, room.spectrum);
  const std::span<const Spectrum> cells = present.spectrum();
  for (std::size_t f = 0; f < room.spectrum.size(); ++f) room.spectrum[f] *= cells[f];
  transform.inverse(room.spectrum, room.plane);
  const double bound = transform.convolution_error_bound(
      std::sqrt(static_cast<double>(present.units())), std::sqrt(lag_count));
  if (!(bound < 0.5)) return false;
  const Index q = transform.plane_columns();
  Index unit = 0;
  for (Index cell = 0; cell < grid.cells(); ++cell) {
    if (!grid.is_present(cell)) continue;
    const double value = room.plane[at(cell / grid.columns() * q + cell % grid.columns())];
    const double nearest = std::nearbyint(value);
    if (!(std::fabs(value - nearest) <= bound)) return false;
    partners[at(unit++)] = static_cast<std::int32_t>(nearest);
  }
  return true;
}

// Reports the share of the classes done on the calling thread, and asks it whether to stop.
class ClassProgress {
 public:
  ClassProgress(const Progress& progress, Index total)
      : progress_(progress), total_(std::max<Index>(total, 1)),
        caller_(std::this_thread::get_id()) {}
  void done() {
    const Index now = ++done_;
    if (progress_.report == nullptr || std::this_thread::get_id() != caller_) return;
    progress_.report(progress_.context, static_cast<double>(now) / static_cast<double>(total_));
    if (progress_.stop != nullptr && progress_.stop(progress_.context)) stopped_ = true;
  }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  Progress progress_;
  Index total_;
  std::thread::id caller_;
  std::atomic<Index> done_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::vector<double> fold_lags(const PlaneTransform& transform, const LagTable& lags,
                              std::span<const double> correlation) {
  std::vector<double> folded(lags.size());
  for (Index a = 0; a < lags.rows; ++a) {
    for (Index b = 0; b < lags.columns; ++b) {
      if (a == 0 && b == 0) continue;
      double sum = correlation[transform.lag_at(a, b)];
      if (a > 0 && b > 0) sum = sum + correlation[transform.lag_at(a, -b)];
      folded[lags.at(a, b)] = sum;
    }
  }
  return folded;
}

PresentPlane::PresentPlane(const Grid& grid, const PlaneTransform& transform)
    : spectrum_(transform.spectrum_size()) {
  for (Index cell = 0; cell < grid.cells(); ++cell) units_ += grid.is_present(cell) ? 1 : 0;
  transform.forward(present_plane(grid, transform), spectrum_);
}

Counts<std::int64_t> lag_pair_counts(const Grid& grid, const PlaneTransform& transform,
                                          const PresentPlane& present, Counting counting,
                                          int threads) {
  const LagTable lags = LagTable::of(grid);
  if (counting == Counting::by_transforms) {
    std::vector<Spectrum> power(present.spectrum().begin(), present.spectrum().end());
    for (Spectrum& f : power) f = std::norm(f);
    std::vector<double> correlation(transform.plane_size());
    transform.inverse(power, correlation);
    // Each folded count adds two values of the correlation: twice the bound of one.
    const double bound = 2.0 * transform.convolution_error_bound(
                                   std::sqrt(static_cast<double>(present.units())),
                                   std::sqrt(static_cast<double>(present.units())));
    if (auto counts = rounded_within(fold_lags(transform, lags, correlation), bound)) {
      return {std::move(*counts), Counting::by_transforms};
    }
  }
  return {lag_pairs_directly(grid, lags, threads), Counting::direct};
}

Counts<std::int32_t> unit_partners(const Grid& grid, const PlaneTransform& transform,
                                        const PresentPlane& present,
                                        std::span<const std::int32_t> lag_classes,
                                        std::int32_t classes, Counting counting, int threads,
                                        const Progress& progress) {
  const LagTable lags = LagTable::of(grid);
  const Index n = present.units();
  if (counting == Counting::direct) {
    return {partners_directly(grid, lags, lag_classes, classes, threads), Counting::direct};
  }
  // Each class's transform writes its units' counts; a class without lags has none.
  CountVector<std::int32_t> partners(at(classes * n));
  std::vector<bool> taken(at(classes) + 1);
  for (const std::int32_t k : lag_classes) taken[at(k)] = true;
  std::vector<std::int32_t> with_lags;
  for (std::int32_t k = 1; k <= classes; ++k) {
    if (taken[at(k)]) {
      with_lags.push_back(k);
    } else {
      std::fill_n(partners.begin() + (k - 1) * n, n, 0);
    }
  }
  const auto count = static_cast<Index>(with_lags.size());
  const Index most = std::max<Index>(1, threads > 0 ? threads : usable_processors());
  Scratch scratch(std::min(count, most), transform);
  ClassProgress done(progress, count);
  std::atomic<bool> failed{false};
  parallel_blocks(count, threads, [&](Index block) {
    if (done.stopped() || failed.load(std::memory_order_relaxed)) return;
    const std::int32_t k = with_lags[at(block)];
    Scratch::Room* room = scratch.take();
    const std::span<std::int32_t> own(partners.data() + (k - 1) * n, at(n));
    if (!class_partners_by_transform(grid, transform, present, lags, lag_classes, k, *room,
                                     own)) {
      failed = true;
    }
    scratch.give_back(room);
    done.done();
  });
  if (done.stopped()) throw Stopped{};
  if (failed) {
    return {partners_directly(grid, lags, lag_classes, classes, threads), Counting::direct};
  }
  return {std::move(partners), Counting::by_transforms};
}

}  // namespace sacorr::stats::detail
