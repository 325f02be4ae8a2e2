// The correlograms and the corrected df of a grid's cells by fast Fourier transforms.
//
// On a grid the class of a pair depends only on its lag, the rows and columns between its cells,
// so every sum the df needs is a sum over lags (the formulas of the pair passes,
// pairs/pair_passes.cc): each class's pairs (the correlation of the plane of present cells with
// itself, summed over the class's lags), each variable's sum of deviation products over the
// class's pairs (the correlation of the plane of its deviations with itself), and every unit's
// partners in each class (the convolution of the plane of present cells with the plane of the
// class's lags), whose products M give the rest; the mean distances from the pairs at each lag.
// The counts are exact (grid_counts.h), the sums of products within the transforms' rounding.
// Each lag's distance is that of two cells of the grid's first column and row when the grid's
// differences depend only on the lag (grid_lags_exact), so that every pair has the class the
// pair passes give it; otherwise the lag times the cell size.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "stats/equal_frequency.h"
#include "stats/grid/grid_counts.h"
#include "stats/grid/plane_transform.h"
#include "stats/machine/parallel.h"
#include "stats/route_steps.h"
#include "stats/stats.h"

namespace sacorr::stats {

namespace {

using detail::Counting;
using detail::LagTable;
using detail::PlaneTransform;
using detail::PresentPlane;
using detail::Spectrum;
using Index = std::ptrdiff_t;

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

// The units whose partners' products are added up together, by one thread.
constexpr Index product_chunk_units = 4096;

// Whether every difference of two centres one lag apart is that of the first two.
bool steps_exact(std::span<const double> centres) {
  const auto n = static_cast<Index>(centres.size());
  for (Index lag = 1; lag < n; ++lag) {
    const double step = centres[at(lag)] - centres[0];
    for (Index c = 1; c + lag < n; ++c) {
      if (centres[at(c + lag)] - centres[at(c)] != step) return false;
    }
  }
  return true;
}

// The coordinate difference of each lag: from the grid's first centres when exact, else the lag
// times the cell size.
std::vector<double> lag_steps(std::span<const double> centres, double cell, bool exact) {
  std::vector<double> steps(centres.size());
  for (std::size_t lag = 0; lag < centres.size(); ++lag) {
    steps[lag] = exact ? centres[lag] - centres[0] : static_cast<double>(lag) * cell;
  }
  return steps;
}

// The squared distance of each lag as the pair passes form it.
std::vector<double> lag_squares(const Grid& grid, const LagTable& lags) {
  const bool exact = grid_lags_exact(grid);
  const std::vector<double> dx = lag_steps(grid.column_x, grid.cell_width, exact);
  const std::vector<double> dy = lag_steps(grid.row_y, grid.cell_height, exact);
  std::vector<double> squares(lags.size());
  for (Index a = 0; a < lags.rows; ++a) {
    for (Index b = 0; b < lags.columns; ++b) {
      squares[lags.at(a, b)] = detail::squared_distance(dx[at(b)], dy[at(a)], 0.0, 0.0);
    }
  }
  return squares;
}

// What the route finds of the grid before the classes: its transform, its plane of present
// cells, the pairs at each lag and each lag's square.
struct GridLags {
  GridLags(const Grid& grid, Counting counting, int threads)
      : table(LagTable::of(grid)), transform(grid.rows(), grid.columns()),
        present(grid, transform),
        pairs(detail::lag_pair_counts(grid, transform, present, counting, threads).values),
        squares(lag_squares(grid, table)) {}
  LagTable table;
  PlaneTransform transform;
  PresentPlane present;
  detail::CountVector<std::int64_t> pairs;
  std::vector<double> squares;
};

std::int64_t pairs_within_of(const GridLags& lags, double max_distance) {
  std::int64_t within = 0;
  for (std::size_t l = 0; l < lags.pairs.size(); ++l) {
    if (std::sqrt(lags.squares[l]) <= max_distance) within += lags.pairs[l];
  }
  return within;
}

// The largest distance between two units: the root of the largest square of a lag with pairs.
double largest_distance(const GridLags& lags) {
  double largest = 0.0;
  for (std::size_t l = 0; l < lags.pairs.size(); ++l) {
    if (lags.pairs[l] > 0) largest = std::max(largest, lags.squares[l]);
  }
  return std::sqrt(largest);
}

// The limits of equal frequencies: the distances of the ranks among the lags' pairs sorted by
// distance.
std::vector<double> equal_frequency_limits(const GridLags& lags,
                                           const EqualFrequencyClasses& scheme) {
  const double max_distance =
      scheme.max_distance.value_or(std::numeric_limits<double>::infinity());
  std::vector<std::pair<double, std::int64_t>> by_distance;
  for (std::size_t l = 0; l < lags.pairs.size(); ++l) {
    const double d = std::sqrt(lags.squares[l]);
    if (lags.pairs[l] > 0 && d <= max_distance) by_distance.emplace_back(d, lags.pairs[l]);
  }
  std::sort(by_distance.begin(), by_distance.end());
  std::int64_t within = 0;
  for (const auto& lag : by_distance) within += lag.second;
  std::vector<double> limits;
  std::size_t next = 0;
  std::int64_t below = 0;
  for (const std::int64_t rank : detail::equal_frequency_ranks(within, scheme.count)) {
    while (below + by_distance[next].second < rank) below += by_distance[next++].second;
    limits.push_back(by_distance[next].first);
  }
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

std::vector<double> class_limits(const GridLags& lags, const ClassScheme& scheme) {
  if (const auto* frequencies = std::get_if<EqualFrequencyClasses>(&scheme)) {
    return equal_frequency_limits(lags, *frequencies);
  }
  const double largest = detail::needs_largest_distance(scheme) ? largest_distance(lags) : 0.0;
  return detail::scheme_limits(scheme, largest);
}

// The class of every lag as classify_pairs gives it from the lag's distance; (0, 0) in none.
std::vector<std::int32_t> lag_classes(const GridLags& lags, std::span<const double> upper) {
  std::vector<std::int32_t> classes(lags.squares.size());
  for (std::size_t l = 1; l < classes.size(); ++l) {
    const double d = std::sqrt(lags.squares[l]);
    for (std::size_t k = 0; k < upper.size(); ++k) {
      if (d <= upper[k]) {
        classes[l] = static_cast<std::int32_t>(k + 1);
        break;
      }
    }
  }
  return classes;
}

// The values of the units of one variable, row by row.
std::vector<double> unit_values(const Grid& grid, Column cells) {
  std::vector<double> values;
  for (Index cell = 0; cell < grid.cells(); ++cell) {
    if (grid.is_present(cell)) values.push_back(cells[at(cell)]);
  }
  return values;
}

// Each variable's sum of deviation products at each lag, every pair once: the correlation of the
// plane of its deviations with itself, one variable on each thread.
std::vector<std::vector<double>> lag_products(const Grid& grid, const GridLags& lags,
                                              const std::vector<detail::Moments>& moments,
                                              int threads) {
  const auto variables = static_cast<Index>(grid.variables.size());
  const Index q = lags.transform.plane_columns();
  std::vector<std::vector<double>> planes(at(variables),
                                          std::vector<double>(lags.transform.plane_size()));
  std::vector<std::vector<Spectrum>> spectra(
      at(variables), std::vector<Spectrum>(lags.transform.spectrum_size()));
  std::vector<std::vector<double>> products(at(variables));
  detail::parallel_blocks(variables, threads, [&](Index v) {
    std::vector<double>& plane = planes[at(v)];
    const Column cells = grid.variables[at(v)];
    for (Index cell = 0; cell < grid.cells(); ++cell) {
      if (!grid.is_present(cell)) continue;
      plane[at(cell / grid.columns() * q + cell % grid.columns())] =
          cells[at(cell)] - moments[at(v)].mean;
    }
    lags.transform.forward(plane, spectra[at(v)]);
    for (Spectrum& f : spectra[at(v)]) f = std::norm(f);
    lags.transform.inverse(spectra[at(v)], plane);
  });
  for (Index v = 0; v < variables; ++v) {
    products[at(v)] = detail::fold_lags(lags.transform, lags.table, planes[at(v)]);
  }
  return products;
}

// M, class by class, from every unit's partners: chunks of units on the threads, each chunk's
// integers added up, so that their order does not matter.
std::vector<PartnerProduct> partner_products(std::span<const std::int32_t> partners, Index n,
                                             Index classes, int threads) {
  const Index chunks = (n + product_chunk_units - 1) / product_chunk_units;
  std::vector<std::vector<PartnerProduct>> sums(at(chunks),
                                                std::vector<PartnerProduct>(at(classes * classes)));
  detail::parallel_blocks(chunks, threads, [&](Index chunk) {
    std::vector<PartnerProduct>& sum = sums[at(chunk)];
    const Index end = std::min(n, (chunk + 1) * product_chunk_units);
    for (Index k = 0; k < classes; ++k) {
      for (Index l = k; l < classes; ++l) {
        PartnerProduct kl = 0;
        const std::int32_t* mk = partners.data() + k * n;
        const std::int32_t* ml = partners.data() + l * n;
        for (Index i = chunk * product_chunk_units; i < end; ++i) {
          kl += PartnerProduct{mk[i]} * ml[i];
        }
        sum[at(k * classes + l)] = kl;
      }
    }
  });
  std::vector<PartnerProduct> total(at(classes * classes));
  for (const std::vector<PartnerProduct>& sum : sums) {
    for (Index k = 0; k < classes; ++k) {
      for (Index l = k; l < classes; ++l) total[at(k * classes + l)] += sum[at(k * classes + l)];
    }
  }
  for (Index k = 0; k < classes; ++k) {
    for (Index l = 0; l < k; ++l) total[at(k * classes + l)] = total[at(l * classes + k)];
  }
  return total;
}

// A sum with Neumaier's compensation, in the order of its additions: the lags of a class add up
// values of both signs that cancel.
class CompensatedSum {
 public:
  void add(double x) {
    const double t = sum_ + x;
    compensation_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
    sum_ = t;
  }
  double value() const { return sum_ + compensation_; }

 private:
  double sum_ = 0.0;
  double compensation_ = 0.0;
};

int team_threads(int threads) { return threads > 0 ? threads : usable_processors(); }

}  // namespace

bool grid_lags_exact(const Grid& grid) {
  return steps_exact(grid.column_x) && steps_exact(grid.row_y);
}

namespace {

std::int64_t present_units(const Grid& grid) {
  std::int64_t units = 0;
  for (Index cell = 0; cell < grid.cells(); ++cell) units += grid.is_present(cell) ? 1 : 0;
  return units;
}

// Each class's pairs into card, and the sum of their distances.
std::vector<double> cards_and_distances(const GridLags& lags,
                                        std::span<const std::int32_t> lag_class,
                                        Correlograms& out) {
  std::vector<double> distances(out.card.size());
  for (std::size_t l = 0; l < lag_class.size(); ++l) {
    if (lag_class[l] == 0) continue;
    out.card[at(lag_class[l] - 1)] += lags.pairs[l];
    distances[at(lag_class[l] - 1)] +=
        static_cast<double>(lags.pairs[l]) * std::sqrt(lags.squares[l]);
  }
  return distances;
}

// Each variable's Moran's I of every class: its lags' sums of deviation products over the
// class's pairs and the variable's variance.
void computed_correlograms(const Grid& grid, const GridLags& lags,
                           std::span<const std::int32_t> lag_class,
                           const std::vector<detail::Moments>& moments, int threads,
                           Correlograms& out) {
  const std::vector<std::vector<double>> products = lag_products(grid, lags, moments, threads);
  for (std::size_t v = 0; v < products.size(); ++v) {
    std::vector<CompensatedSum> sums(out.card.size());
    for (std::size_t l = 0; l < lag_class.size(); ++l) {
      if (lag_class[l] != 0) sums[at(lag_class[l] - 1)].add(products[v][l]);
    }
    for (std::size_t k = 0; k < sums.size(); ++k) {
      out.moran[v][k] = sums[k].value() / static_cast<double>(out.card[k]) / moments[v].variance;
    }
  }
}

}  // namespace

namespace detail {

// The route, its counts had the given way (tests take both).
Correlograms grid_route(const Grid& grid, const Request& request, int threads,
                        Counting counting) {
  if (std::holds_alternative<GivenPairClasses>(request.classes)) {
    throw std::invalid_argument("the grid route takes the classes from the distances");
  }
  const std::int64_t n = present_units(grid);
  if (n > unit_limit) {
    throw std::length_error("the grid route counts at most " + std::to_string(unit_limit) +
                            " units exactly, not " + std::to_string(n));
  }
  threads = team_threads(threads);
  const GridLags lags(grid, counting, threads);
  Correlograms out;
  out.upper = class_limits(lags, request.classes);
  const std::size_t classes = out.upper.size();
  const std::vector<std::int32_t> lag_class = lag_classes(lags, out.upper);
  out.card.assign(classes, 0);
  const std::vector<double> distances = cards_and_distances(lags, lag_class, out);
  const bool computed = request.given_moran.empty();
  for (std::size_t v = 0; v < grid.variables.size(); ++v) {
    out.moran.push_back(detail::given_coefficients(
        computed ? std::span<const double>() : request.given_moran[v], classes));
  }
  if (computed) {
    std::vector<detail::Moments> moments;
    for (const Column cells : grid.variables) {
      moments.push_back(detail::moments(unit_values(grid, cells)));
    }
    computed_correlograms(grid, lags, lag_class, moments, threads, out);
  }
  if (request.mean_distances) {
    for (std::size_t k = 0; k < classes; ++k) {
      out.mean_distance.push_back(distances[k] / static_cast<double>(out.card[k]));
    }
  }
  const auto nclass = static_cast<std::int32_t>(classes);
  const detail::CountVector<std::int32_t> partners =
      detail::unit_partners(grid, lags.transform, lags.present, lag_class, nclass, counting,
                            grid_class_transforms(grid.rows(), grid.columns(), nclass, threads,
                                                  static_cast<std::int32_t>(grid.variables.size()),
                                                  request.memory_budget),
                            request.progress)
          .values;
  out.partner_products = partner_products(partners, n, nclass, threads);
  out.df = pair_degrees_of_freedom(static_cast<std::int32_t>(n), out, 0, 1);
  return out;
}

}  // namespace detail

Correlograms grid_route(const Grid& grid, const Request& request, int threads) {
  return detail::grid_route(grid, request, threads, Counting::by_transforms);
}

std::int64_t grid_pairs_within(const Grid& grid, double max_distance, int threads) {
  const GridLags lags(grid, Counting::by_transforms, team_threads(threads));
  return pairs_within_of(lags, max_distance);
}

std::size_t grid_route_bytes(std::int64_t rows, std::int64_t columns, std::int32_t classes,
                             int threads, std::int32_t variables) {
  // Counted in 64 bits, and said as the most a size holds where it is narrower (a 32-bit
  // target's): the figure of a grid too large to be held at all.
  const auto p = static_cast<std::uint64_t>(PlaneTransform::plane_length(rows));
  const auto q = static_cast<std::uint64_t>(PlaneTransform::plane_length(columns));
  const auto team = static_cast<std::uint64_t>(team_threads(threads));
  const auto cells = static_cast<std::uint64_t>(rows * columns);
  const auto k = static_cast<std::uint64_t>(std::max(classes, 0));
  const auto v = static_cast<std::uint64_t>(std::max(variables, 2));
  const std::uint64_t plane = p * q * sizeof(double);
  const std::uint64_t spectrum = p * (q / 2 + 1) * sizeof(Spectrum);
  // Throughout: the spectrum of the plane of present cells and the lag tables (pairs, squares,
  // classes, each variable's products). Then each variable's plane and spectrum at once; then
  // a plane and a spectrum for each class transform at work, and every unit's partners in each
  // class.
  const std::uint64_t kept = spectrum + cells * (3 + v) * sizeof(double);
  const std::uint64_t variables_step = (plane + spectrum) * v;
  const std::uint64_t classes_step =
      (plane + spectrum) * std::max<std::uint64_t>(1, std::min(team, k)) +
      cells * k * sizeof(std::int32_t);
  const std::uint64_t bytes = kept + std::max(variables_step, classes_step);
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(bytes, std::numeric_limits<std::size_t>::max()));
}

int grid_class_transforms(std::int64_t rows, std::int64_t columns, std::int32_t classes,
                          int threads, std::int32_t variables, std::size_t budget) {
  int at_once = std::max(1, std::min(team_threads(threads), classes));
  while (at_once > 1 && budget > 0 &&
         grid_route_bytes(rows, columns, classes, at_once, variables) > budget) {
    --at_once;
  }
  return at_once;
}

}  // namespace sacorr::stats
