// The units laid out on the grid that their coordinates form.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "run/run.h"

namespace sacorr::run {

namespace {

// A coordinate lies on its axis when within this share of a step of a whole number of steps.
constexpr double step_tolerance = 1e-6;

// One axis of the grid: its centres, its step and each unit's place along it.
struct Axis {
  std::vector<double> centres;
  double step = 1.0;
  std::vector<std::int64_t> place;
};

// The axis of the coordinates, or the first unit (in the coordinates' order) that lies off it.
std::variant<Axis, NotAGrid> axis_of(stats::Column coordinates, NotAGrid::Reason off) {
  for (std::size_t unit = 0; unit < coordinates.size(); ++unit) {
    if (!std::isfinite(coordinates[unit])) return NotAGrid{off, unit, 0, coordinates[unit], 0, 0, 0};
  }
  std::vector<double> distinct(coordinates.begin(), coordinates.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  Axis axis;
  const double start = distinct.front();
  for (std::size_t i = 1; i < distinct.size(); ++i) {
    const double step = distinct[i] - distinct[i - 1];
    axis.step = i == 1 ? step : std::min(axis.step, step);
  }
  for (std::size_t unit = 0; unit < coordinates.size(); ++unit) {
    const double steps = std::nearbyint((coordinates[unit] - start) / axis.step);
    const double off_by = std::fabs(coordinates[unit] - (start + steps * axis.step));
    if (!(off_by <= step_tolerance * axis.step) ||
        !(steps < static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
      return NotAGrid{off, unit, 0, coordinates[unit], start, axis.step, 0};
    }
    axis.place.push_back(static_cast<std::int64_t>(steps));
  }
  const std::int64_t count = *std::max_element(axis.place.begin(), axis.place.end()) + 1;
  axis.centres.assign(static_cast<std::size_t>(count), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t unit = 0; unit < coordinates.size(); ++unit) {
    axis.centres[static_cast<std::size_t>(axis.place[unit])] = coordinates[unit];
  }
  // A column or row without a unit has the centre its place gives.
  for (std::size_t k = 0; k < axis.centres.size(); ++k) {
    if (std::isnan(axis.centres[k])) axis.centres[k] = start + static_cast<double>(k) * axis.step;
  }
  return axis;
}

}  // namespace

stats::Grid GridLayout::grid() const {
  return {column_x, row_y, cell_width, cell_height, present, columns};
}

std::variant<GridLayout, NotAGrid> grid_layout(const stats::Units& units) {
  std::variant<Axis, NotAGrid> columns = axis_of(units.x, NotAGrid::Reason::off_the_columns);
  if (const auto* off = std::get_if<NotAGrid>(&columns)) return *off;
  std::variant<Axis, NotAGrid> rows = axis_of(units.y, NotAGrid::Reason::off_the_rows);
  if (const auto* off = std::get_if<NotAGrid>(&rows)) return *off;
  Axis& x = std::get<Axis>(columns);
  Axis& y = std::get<Axis>(rows);
  const auto width = static_cast<std::int64_t>(x.centres.size());
  const auto cells = width * static_cast<std::int64_t>(y.centres.size());
  const auto n = static_cast<std::int64_t>(units.x.size());
  if (cells > most_grid_cells_per_unit * n) {
    return NotAGrid{NotAGrid::Reason::mostly_empty, 0, 0, 0.0, 0.0, 0.0, cells};
  }
  GridLayout layout;
  layout.cell_width = x.step;
  layout.cell_height = y.step;
  layout.present.assign(static_cast<std::size_t>(cells), 0);
  layout.values.assign(units.variables.size(), std::vector<double>(static_cast<std::size_t>(cells)));
  std::vector<std::size_t> unit_of(static_cast<std::size_t>(cells));
  for (std::size_t unit = 0; unit < units.x.size(); ++unit) {
    const auto cell = static_cast<std::size_t>(y.place[unit] * width + x.place[unit]);
    if (layout.present[cell] != 0) {
      return NotAGrid{NotAGrid::Reason::same_cell, unit, unit_of[cell], 0.0, 0.0, 0.0, 0};
    }
    layout.present[cell] = 1;
    unit_of[cell] = unit;
    for (std::size_t v = 0; v < units.variables.size(); ++v) {
      layout.values[v][cell] = units.variables[v][unit];
    }
  }
  layout.column_x = std::move(x.centres);
  layout.row_y = std::move(y.centres);
  for (const std::vector<double>& values : layout.values) layout.columns.emplace_back(values);
  return layout;
}

}  // namespace sacorr::run
