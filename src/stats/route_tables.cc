// The tables of a run's route, reserved once the number of units is known, and the classes of
// the pairs read from a file.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "stats/machine/parallel.h"
#include "stats/matrix_products.h"
#include "stats/stats.h"

namespace sacorr::stats {

namespace {

// The matrix products' tables take megabytes, most of them written in every run: they share one
// block that starts at a page of 2 MiB and is advised to be made of such pages, which the system
// then supplies with one fault each in place of 512.
constexpr std::size_t huge_page = std::size_t{2} << 20;

constexpr std::size_t whole_vectors(std::size_t doubles) { return (doubles + 7) / 8 * 8; }

// Where each table starts in the block, in doubles. The classes of the pairs and the first
// matrix come first, in the first 2 MiB page at 400 units, which the classes' first writing has
// the system supply; then the distances, which the distance step writes, the second matrix and
// the two columns; the triple-loop build's further matrices last. Each table starts at a whole
// vector of doubles.
struct BlockLayout {
  std::size_t classes = 0;
  std::array<std::size_t, RouteTables::matrix_count> matrices{};
  std::size_t distances = 0;
  std::size_t columns = 0;
  std::size_t end = 0;
};

BlockLayout block_layout(std::int32_t n, Route route) {
  if (route != Route::matrix_products || n <= 0) return {};
  const auto units = static_cast<std::size_t>(n);
  const auto pairs = static_cast<std::size_t>(pair_count(n));
  const std::size_t matrix = whole_vectors(units * units);
  BlockLayout at;
  // The classes take half a double each.
  at.matrices[0] = whole_vectors((pairs + 1) / 2);
  at.distances = at.matrices[0] + matrix;
  at.matrices[1] = at.distances + whole_vectors(pairs);
  at.columns = at.matrices[1] + matrix;
  // The triple-loop build writes whole matrices where the blocked products keep two columns.
  at.end = at.columns + (RouteTables::matrix_count == 2 ? whole_vectors(2 * units) : 0);
  for (std::size_t m = 2; m < at.matrices.size(); ++m) {
    at.matrices[m] = at.end;
    at.end += matrix;
  }
  return at;
}

}  // namespace

struct RouteTables::Block {
  explicit Block(std::size_t doubles) {
    const std::size_t bytes = (doubles * sizeof(double) + huge_page - 1) / huge_page * huge_page;
    start = static_cast<double*>(std::aligned_alloc(huge_page, bytes));
    if (start == nullptr) throw std::bad_alloc();
    madvise(start, bytes, MADV_HUGEPAGE);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { std::free(start); }
  double* start;
};

RouteTables::RouteTables(std::int32_t units, int threads, Route route)
    : units_(units), threads_(threads > 0 ? threads : usable_processors()), route_(route) {
  const BlockLayout at = block_layout(units, route);
  if (at.end == 0) return;
  // Every distance and every matrix entry that is read is written first.
  block_ = new Block(at.end);
  double* const start = block_->start;
  const auto pairs = static_cast<std::size_t>(pair_count(units));
  classes_ = {reinterpret_cast<std::int32_t*>(start + at.classes), pairs};
  std::fill(classes_.begin(), classes_.end(), 0);
  distances_ = {start + at.distances, pairs};
  for (std::size_t m = 0; m < matrices_.size(); ++m) matrices_[m] = start + at.matrices[m];
  if (matrix_count == 2) columns_ = start + at.columns;
  read_classes_.view(classes_);
  // The products' threads start while the units are read, long before the products need them.
  prepare_product(units, threads_);
}

RouteTables::~RouteTables() { delete block_; }

std::size_t RouteTables::bytes(std::int32_t units, Route route) {
  return block_layout(units, route).end * sizeof(double);
}

std::size_t RouteTables::read_classes_bytes(std::int32_t units, Route route) {
  if (route == Route::matrix_products) return 0;
  return static_cast<std::size_t>(pair_count(units));
}

PairClassTable& RouteTables::reserve_read_classes() {
  if (route_ == Route::pair_passes) read_classes_.reserve_narrow(pair_count(units_));
  return read_classes_;
}

void PairClassTable::view(std::span<std::int32_t> wide) {
  wide_ = wide;
  pairs_ = static_cast<std::int64_t>(wide.size());
}

void PairClassTable::reserve_narrow(std::int64_t pairs) {
  narrow_.assign(static_cast<std::size_t>(pairs), 0);
  pairs_ = pairs;
}

void PairClassTable::store(std::int64_t pair, std::int32_t value) {
  const auto at = static_cast<std::size_t>(pair);
  if (!wide_.empty()) {
    wide_[at] = value;
    return;
  }
  constexpr std::int32_t unkept = 255;
  if (value >= 0 && value < unkept) {
    narrow_[at] = static_cast<std::uint8_t>(value);
    return;
  }
  narrow_[at] = unkept;
  if (first_unkept_ < 0) {
    first_unkept_ = pair;
    unkept_value_ = value;
  }
}

std::int32_t PairClassTable::at(std::int64_t pair) const {
  const auto index = static_cast<std::size_t>(pair);
  if (!wide_.empty()) return wide_[index];
  return pair == first_unkept_ ? unkept_value_ : narrow_[index];
}

}  // namespace sacorr::stats
