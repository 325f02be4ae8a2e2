// The correlograms of a run drawn as one SVG picture, for a browser or any SVG viewer: both of a
// run of two variables, or those of the first plotted_variables of a run of more.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace sacorr::report {

namespace {

constexpr double width = 720;
// The height of a drawing whose pair counts stand upright above their bars; counts turned on end
// below the bars make it taller.
constexpr double least_height = 550;
constexpr double plot_left = 80;
constexpr double plot_right = 560;
constexpr double plot_top = 90;
constexpr double plot_bottom = 410;
// The strip of bars under the axis title, one per class, as high as its number of pairs.
constexpr double strip_top = 490;
constexpr double strip_bottom = 530;
// The bars are this wide, or 0.8 of the narrowest gap between two classes when that is less.
constexpr double widest_bar = 8;
// The counts' font size, and the width of one of their digits at it (sans-serif digits are at
// most 0.64 of the font size wide), which tells whether two counts would overlap.
constexpr double count_font = 9;
constexpr double count_digit_width = 0.64 * count_font;
// The room across a count turned on end: the font size and a point between counts.
constexpr double on_end_count_room = count_font + 1;
// The vertical range spans 0, E(I) and every class's Moran's I, unless that would make it more
// than widest_stretch times as tall as the span of the classes of at least fewest_pairs_for_range
// pairs (the rule of thumb for a variogram's lags, Journel and Huijbregts 1978); then it is the
// latter, and a point beyond it is drawn on the frame with its value. The coefficient of a class
// of few pairs is so variable that one such class could otherwise squash every correlogram to a
// band near 0; within the stretch the others keep at least half the height.
constexpr std::int64_t fewest_pairs_for_range = 30;
constexpr double widest_stretch = 2.0;
// Values this far from 0 cannot be placed on an axis with room to spare; they are left out,
// as classes without a coefficient are.
constexpr double largest_plotted = 1e300;

bool plotted(double value) { return std::isfinite(value) && std::fabs(value) <= largest_plotted; }

std::string number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string coordinate(double value) { return number("%.2f", value); }

// Text as SVG content: the markup characters as entities.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A range over lo to hi in whole steps: the step is 1, 2, 5 or 10 times a power of ten, the one
// nearest a fifth of the range, and the ends go out to whole steps. An empty range is first
// widened by a tenth of its value each way, or by 1 around 0.
struct Axis {
  double lo;
  double hi;
  double step;
  int ticks;
};

Axis round_axis(double lo, double hi) {
  if (!(hi > lo)) {
    const double margin = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
    lo -= margin;
    hi += margin;
  }
  const double raw = (hi - lo) / 5.0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double ratio = raw / power;
  const double step = (ratio < 1.5 ? 1.0 : ratio < 3.5 ? 2.0 : ratio < 7.5 ? 5.0 : 10.0) * power;
  const double first = std::floor(lo / step);
  const double last = std::ceil(hi / step);
  return {first * step, last * step, step, static_cast<int>(last - first) + 1};
}

// Tick labels with as many decimals as the step has places after the point, none for steps of 1
// and more; a value within a billionth of a step of 0 is 0. Steps below 1e-6 and values 1e12 or
// more from 0 take the %g form.
std::string tick_label(double value, double step) {
  if (std::fabs(value) < step * 1e-9) value = 0.0;
  const double decimals = -std::floor(std::log10(step));
  if (step >= 1e-6 && std::fabs(value) < 1e12) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(std::max(0.0, decimals)), value);
    return text;
  }
  return number("%g", value);
}

double place(double value, const Axis& axis, double from, double to) {
  return from + (value - axis.lo) / (axis.hi - axis.lo) * (to - from);
}

// An exact probability as --tests' Prob (exact) column writes it, in the exponent form that
// keeps a tiny probability readable.
std::string exact_probability(double p) { return number("%.5e", p); }

// The coefficient line of the text results, r, df and F rendered as there with five decimals (in
// 8 places for r, 10 for df and F, more for a value that needs them, as the results of a run from
// options widen them), less its leading blanks; then the exact probability, not the interpolated
// Prob, whose five decimals show a small probability as 0.
std::string coefficient_text(std::string_view label, const Coefficient& c) {
  auto field = [](double value, int places) {
    const std::string text =
        textio::render_fixed(value, textio::fitting_width(value, places, 5), 5);
    return text.substr(std::min(text.find_first_not_of(' '), text.size()));
  };
  return std::string(label) + " r = " + field(c.value, 8) + ",  df = " + field(c.df, 10) +
         ",  F = " + field(c.f, 10) + ",  Prob (exact) = " + exact_probability(c.p_value);
}

// A class's point of a series; `beyond` is 1 above the vertical range, -1 below it (drawn at the
// frame), else 0.
struct Point {
  double x;
  double y;
  bool present;
  int beyond;
};

// How the pair counts are written under the axis: upright above their bars while every count
// has room beside its neighbours, else turned on end in a row below the bars, and thinned from
// the left where even so two would overlap (the last class's count always kept).
struct PairStrip {
  double bar_width = widest_bar;
  bool on_end = false;
  std::vector<bool> labelled;
  bool thinned = false;
  double height = least_height;
};

// One variable's correlogram and its class tests (empty: not tested), and how it is drawn.
struct Series {
  std::string_view name;
  std::span<const double> moran;
  std::span<const stats::MoranTest> tests;
};

// The colours of the series in turn; their markers are circles and squares in turn.
constexpr std::array<std::string_view, plotted_variables> colours{
    "#1f77b4", "#d62728", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f", "#17becf"};

std::vector<Series> series_of(const Results& results) {
  std::vector<Series> series;
  for (std::size_t v = 0; v < std::min(results.names.size(), plotted_variables); ++v) {
    series.push_back({results.names[v], results.correlograms[v], results.tests_of(v)});
  }
  return series;
}

// Where the classes stand on the x axis: at their mean pair distance when the run has them, else
// at their upper limit when every limit can be placed, else at their number.
enum class Abscissa { mean_distance, upper_limit, class_number };

class Drawing {
 public:
  Drawing(const Results& results, double alpha)
      : results_(results), series_(series_of(results)), alpha_(alpha) {}
  std::string draw();

 private:
  void choose_axes();
  void plan_pair_strip();
  void put_titles();
  void put_frame_and_ticks();
  void put_expected_value();
  void put_pair_strip();
  void put_series(std::size_t variable);
  void put_paint(std::string_view colour, bool filled);
  void put_marker(double x, double y, std::string_view colour, bool square, bool filled = true);
  void put_edge_marker(double x, double tip, int beyond, std::string_view colour, bool filled);
  void put_beyond_value(double x, int beyond, double value, std::string_view colour);
  void put_legend();
  double x_of(std::size_t at) const;
  std::array<double, 2> value_span(bool enough_pairs_only) const;
  bool any_beyond() const;
  bool significant(std::size_t variable, std::size_t at) const;
  bool has_class_tests() const;
  double expected_value() const;
  void text(double x, double y, std::string_view anchor, std::string_view content,
            std::string_view extra = {});

  const Results& results_;
  const std::vector<Series> series_;
  double alpha_;
  Abscissa abscissa_ = Abscissa::upper_limit;
  Axis x_{};
  Axis y_{};
  PairStrip strip_{};
  // The values written on the frame, above and below: rows of the spans they take across.
  std::array<std::vector<std::vector<std::array<double, 2>>>, 2> beyond_rows_;
  std::string out_;
};

// Not-a-number for a class without a mean distance (it has no pairs, and so no point).
double Drawing::x_of(std::size_t at) const {
  switch (abscissa_) {
    case Abscissa::mean_distance: return results_.mean_distance[at];
    case Abscissa::upper_limit: return results_.upper[at];
    case Abscissa::class_number: break;
  }
  return static_cast<double>(at + 1);
}

// The lowest and highest of 0, E(I) and the Moran's I of the classes (those of at least
// fewest_pairs_for_range pairs, when `enough_pairs_only` and some class has them); -1 and 1 when
// all are 0.
std::array<double, 2> Drawing::value_span(bool enough_pairs_only) const {
  std::array<double, 2> span{0.0, 0.0};
  const double expected = expected_value();
  if (plotted(expected)) span[0] = std::min(span[0], expected);
  const std::span<const std::int64_t> card = results_.card;
  const auto enough = [&](std::size_t at) {
    return at < card.size() && card[at] >= fewest_pairs_for_range;
  };
  bool any_enough = false;
  for (std::size_t at = 0; at < card.size(); ++at) any_enough = any_enough || enough(at);
  enough_pairs_only = enough_pairs_only && any_enough;
  for (const Series& s : series_) {
    for (std::size_t at = 0; at < s.moran.size(); ++at) {
      if (!plotted(s.moran[at]) || (enough_pairs_only && !enough(at))) continue;
      span = {std::min(span[0], s.moran[at]), std::max(span[1], s.moran[at])};
    }
  }
  if (span[0] == 0.0 && span[1] == 0.0) span = {-1.0, 1.0};
  return span;
}

// Whether any point lies beyond the vertical range.
bool Drawing::any_beyond() const {
  for (const Series& s : series_) {
    for (std::size_t at = 0; at < s.moran.size(); ++at) {
      const double value = s.moran[at];
      if (plotted(value) && plotted(x_of(at)) && (value > y_.hi || value < y_.lo)) return true;
    }
  }
  return false;
}

bool Drawing::has_class_tests() const {
  return std::any_of(series_.begin(), series_.end(), [](const Series& s) { return !s.tests.empty(); });
}

// Significant at alpha after Holm's correction, of the permutation tests when the run has them;
// a class without a test is not.
bool Drawing::significant(std::size_t variable, std::size_t at) const {
  const std::span<const stats::MoranTest> tests = series_[variable].tests;
  if (at >= tests.size()) return false;
  return (results_.permutations > 0 ? tests[at].p_sim_holm : tests[at].p_holm) <= alpha_;
}

// -1/(n - 1) as the class tests give it; not-a-number without them.
double Drawing::expected_value() const {
  for (const Series& s : series_) {
    for (const stats::MoranTest& t : s.tests) {
      if (plotted(t.expected)) return t.expected;
    }
  }
  return no_value;
}

void Drawing::choose_axes() {
  const std::span<const double> distances = results_.mean_distance;
  bool by_distance = !distances.empty() && distances.size() == results_.card.size();
  for (std::size_t at = 0; by_distance && at < distances.size(); ++at) {
    by_distance = results_.card[at] == 0 || plotted(distances[at]);
  }
  const bool by_limit = !results_.upper.empty() &&
                        std::all_of(results_.upper.begin(), results_.upper.end(), plotted);
  abscissa_ = by_distance ? Abscissa::mean_distance
              : by_limit  ? Abscissa::upper_limit
                          : Abscissa::class_number;
  double x_lo = 0.0;
  double x_hi = 0.0;
  for (std::size_t at = 0; at < results_.upper.size(); ++at) {
    if (!plotted(x_of(at))) continue;
    x_lo = std::min(x_lo, x_of(at));
    x_hi = std::max(x_hi, x_of(at));
  }
  x_ = round_axis(x_lo, x_hi);
  const std::array<double, 2> every = value_span(false);
  const std::array<double, 2> well_founded = value_span(true);
  const bool squashed = every[1] - every[0] > widest_stretch * (well_founded[1] - well_founded[0]);
  const auto [y_lo, y_hi] = squashed ? well_founded : every;
  // A twentieth of the range on each side keeps every marker off the frame, even at an end
  // that falls on a whole step.
  const double margin = (y_hi - y_lo) / 20.0;
  y_ = round_axis(y_lo - margin, y_hi + margin);
}

std::size_t digits(std::int64_t count) { return std::to_string(count).size(); }

// Which of the counts at xs (in increasing order) are written when turned on end: from the left,
// each at least a count's room from the one before it, and the last one always, in place of those
// too near it.
std::vector<bool> counts_on_end_kept(const std::vector<double>& xs) {
  std::vector<bool> kept(xs.size(), false);
  double last = -on_end_count_room;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    kept[i] = xs[i] - last >= on_end_count_room;
    if (kept[i]) last = xs[i];
  }
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    kept[i] = kept[i] && xs.back() - xs[i] >= on_end_count_room;
  }
  if (!kept.empty()) kept.back() = true;
  return kept;
}

void Drawing::plan_pair_strip() {
  const std::span<const std::int64_t> card = results_.card;
  std::vector<std::size_t> placed;
  for (std::size_t at = 0; at < card.size(); ++at) {
    if (plotted(x_of(at))) placed.push_back(at);
  }
  const auto x_at = [&](std::size_t at) { return place(x_of(at), x_, plot_left, plot_right); };
  std::stable_sort(placed.begin(), placed.end(),
                   [&](std::size_t a, std::size_t b) { return x_at(a) < x_at(b); });
  std::vector<double> xs;
  for (const std::size_t at : placed) xs.push_back(x_at(at));
  strip_ = PairStrip{};
  bool side_by_side = true;
  for (std::size_t i = 1; i < placed.size(); ++i) {
    const double gap = xs[i] - xs[i - 1];
    strip_.bar_width = std::clamp(0.8 * gap, 1.0, strip_.bar_width);
    const std::size_t both = digits(card[placed[i]]) + digits(card[placed[i - 1]]);
    side_by_side = side_by_side && gap >= static_cast<double>(both) * count_digit_width / 2 + 2;
  }
  strip_.on_end = !side_by_side;
  const std::vector<bool> kept = side_by_side ? std::vector<bool>(xs.size(), true)
                                              : counts_on_end_kept(xs);
  strip_.labelled.assign(card.size(), false);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    strip_.labelled[placed[i]] = kept[i];
    strip_.thinned = strip_.thinned || !kept[i];
    if (kept[i]) longest = std::max(longest, digits(card[placed[i]]));
  }
  if (strip_.on_end) {
    const double longest_count = static_cast<double>(longest) * count_digit_width;
    strip_.height = std::max(least_height, strip_bottom + 5 + longest_count + 10);
  }
}

void Drawing::text(double x, double y, std::string_view anchor, std::string_view content,
                   std::string_view extra) {
  out_ += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"";
  out_ += anchor;
  out_ += "\"";
  if (!extra.empty()) {
    out_ += " ";
    out_ += extra;
  }
  out_ += ">";
  out_ += content;
  out_ += "</text>\n";
}

// The pair of a run of more than two variables whose test has the smallest probability after
// Holm's correction (the first of equals).
const PairTest& strongest_pair(std::span<const PairTest> pairs) {
  return *std::min_element(pairs.begin(), pairs.end(), [](const PairTest& a, const PairTest& b) {
    return a.p_holm < b.p_holm;
  });
}

void Drawing::put_titles() {
  const double middle = (plot_left + plot_right) / 2;
  const std::string_view bold = "font-size=\"16\" font-weight=\"bold\"";
  if (results_.multiple) {
    const stats::MultipleTest& t = *results_.multiple;
    text(middle, 28, "middle",
         "Moran's I correlograms of " + escaped(results_.names[0]) + " and its fitted values",
         bold);
    text(middle, 50, "middle",
         "Multiple correlation R = " + number("%.5f", t.r) + " on " + std::to_string(t.predictors) +
             (t.predictors == 1 ? " predictor" : " predictors") + ": n' = " +
             number("%.5f", t.effective_n) + ", F = " + number("%.5f", t.f) + ", P = " +
             exact_probability(t.p_value));
  } else if (!results_.many_variables()) {
    const std::span<const std::string> names = results_.names;
    const PairTest& pair = results_.pairs.front();
    text(middle, 28, "middle",
         "Moran's I correlograms of " + escaped(names[0]) + " and " + escaped(names[1]), bold);
    text(middle, 50, "middle", coefficient_text("Pearson ", pair.pearson));
    if (pair.spearman) text(middle, 70, "middle", coefficient_text("Spearman", *pair.spearman));
  } else {
    text(middle, 28, "middle",
         "Moran's I correlograms of " + std::to_string(results_.names.size()) + " variables", bold);
    const PairTest& pair = strongest_pair(results_.pairs);
    text(middle, 50, "middle",
         "Smallest P_Holm of the " + std::to_string(results_.pairs.size()) + " pairs: " +
             escaped(results_.names[pair.a]) + " and " + escaped(results_.names[pair.b]) +
             ", P_Holm = " + exact_probability(pair.p_holm));
    text(middle, 70, "middle", coefficient_text("Pearson ", pair.pearson));
  }
  // A distance axis names its unit: "distance" (the coordinates' own) when the data do not say.
  constexpr std::string_view axis_titles[] = {"Mean distance of the class's pairs",
                                              "Upper limit of the distance class",
                                              "Distance class"};
  std::string axis_title(axis_titles[static_cast<int>(abscissa_)]);
  if (abscissa_ != Abscissa::class_number) {
    const std::string& unit = results_.distance_unit;
    axis_title += " (" + (unit.empty() ? std::string("distance") : escaped(unit)) + ")";
  }
  text(middle, plot_bottom + 48, "middle", axis_title);
  text(24, (plot_top + plot_bottom) / 2, "middle", "Moran's I",
       "transform=\"rotate(-90 24 " + coordinate((plot_top + plot_bottom) / 2) + ")\"");
}

void Drawing::put_frame_and_ticks() {
  out_ += "<rect x=\"" + coordinate(plot_left) + "\" y=\"" + coordinate(plot_top) + "\" width=\"" +
          coordinate(plot_right - plot_left) + "\" height=\"" +
          coordinate(plot_bottom - plot_top) + "\" fill=\"none\" stroke=\"black\"/>\n";
  for (int i = 0; i < x_.ticks; ++i) {
    const double value = x_.lo + i * x_.step;
    const double x = place(value, x_, plot_left, plot_right);
    out_ += "<line x1=\"" + coordinate(x) + "\" y1=\"" + coordinate(plot_bottom) + "\" x2=\"" +
            coordinate(x) + "\" y2=\"" + coordinate(plot_bottom + 6) + "\" stroke=\"black\"/>\n";
    text(x, plot_bottom + 22, "middle", tick_label(value, x_.step));
  }
  for (int i = 0; i < y_.ticks; ++i) {
    const double value = y_.lo + i * y_.step;
    const double y = place(value, y_, plot_bottom, plot_top);
    out_ += "<line x1=\"" + coordinate(plot_left - 6) + "\" y1=\"" + coordinate(y) + "\" x2=\"" +
            coordinate(plot_left) + "\" y2=\"" + coordinate(y) + "\" stroke=\"black\"/>\n";
    text(plot_left - 10, y + 4, "end", tick_label(value, y_.step));
  }
  const std::string zero = coordinate(place(0.0, y_, plot_bottom, plot_top));
  out_ += "<line x1=\"" + coordinate(plot_left) + "\" y1=\"" + zero + "\" x2=\"" +
          coordinate(plot_right) + "\" y2=\"" + zero +
          "\" stroke=\"gray\" stroke-dasharray=\"4 3\"/>\n";
}

// The end of a marker's element: filled with its colour, or open, white inside a coloured edge.
void Drawing::put_paint(std::string_view colour, bool filled) {
  if (filled) {
    out_ += colour;
  } else {
    out_ += "white\" stroke=\"";
    out_ += colour;
    out_ += "\" stroke-width=\"1.5";
  }
  out_ += "\"/>\n";
}

// A filled marker, or an open one: white inside its coloured edge.
void Drawing::put_marker(double x, double y, std::string_view colour, bool square, bool filled) {
  if (square) {
    out_ += "<rect x=\"" + coordinate(x - 4) + "\" y=\"" + coordinate(y - 4) +
            "\" width=\"8\" height=\"8\" fill=\"";
  } else {
    out_ += "<circle cx=\"" + coordinate(x) + "\" cy=\"" + coordinate(y) + "\" r=\"4\" fill=\"";
  }
  put_paint(colour, filled);
}

// The expected value of Moran's I without autocorrelation, dotted across the plot.
void Drawing::put_expected_value() {
  const double expected = expected_value();
  if (!plotted(expected)) return;
  const std::string y = coordinate(place(expected, y_, plot_bottom, plot_top));
  out_ += "<line x1=\"" + coordinate(plot_left) + "\" y1=\"" + y + "\" x2=\"" +
          coordinate(plot_right) + "\" y2=\"" + y +
          "\" stroke=\"#2ca02c\" stroke-dasharray=\"1 3\" stroke-width=\"1.5\"/>\n";
}

// Each class's number of pairs as a bar under its point, the tallest class filling the strip,
// with the number above it or, turned on end, below it (plan_pair_strip); a note says when some
// numbers are left out for room.
void Drawing::put_pair_strip() {
  if (results_.card.empty()) return;
  const std::int64_t most = *std::max_element(results_.card.begin(), results_.card.end());
  text(plot_left - 10, strip_bottom, "end", "Pairs");
  if (most <= 0) return;
  const std::string font = "font-size=\"" + number("%g", count_font) + "\"";
  for (std::size_t at = 0; at < results_.card.size(); ++at) {
    const double x_value = x_of(at);
    if (!plotted(x_value)) continue;
    const double x = place(x_value, x_, plot_left, plot_right);
    const double share = static_cast<double>(results_.card[at]) / static_cast<double>(most);
    const double top = strip_bottom - share * (strip_bottom - strip_top);
    const double bar = strip_.bar_width;
    out_ += "<rect x=\"" + coordinate(x - bar / 2) + "\" y=\"" + coordinate(top) +
            "\" width=\"" + coordinate(bar) + "\" height=\"" + coordinate(strip_bottom - top) +
            "\" fill=\"#bbbbbb\"/>\n";
    if (!strip_.labelled[at]) continue;
    const std::string count = std::to_string(results_.card[at]);
    if (!strip_.on_end) {
      text(x, top - 3, "middle", count, font);
      continue;
    }
    // Turned a quarter left about its end, the count reads upwards and hangs below the strip,
    // its digits centred on the bar.
    const double end_x = x + count_font / 3;
    const double end_y = strip_bottom + 5;
    text(end_x, end_y, "end", count,
         font + " transform=\"rotate(-90 " + coordinate(end_x) + " " + coordinate(end_y) + ")\"");
  }
  if (strip_.thinned) {
    text(plot_right + 8, strip_bottom, "start", "some counts left out for room", font);
  }
}

// The marker of a point beyond the vertical range: a triangle whose tip, at (x, tip), points up
// for a point above the range and down for one below it.
void Drawing::put_edge_marker(double x, double tip, int beyond, std::string_view colour,
                              bool filled) {
  const double base = tip + (beyond > 0 ? 9.0 : -9.0);
  out_ += "<polygon points=\"" + coordinate(x) + "," + coordinate(tip) + " " +
          coordinate(x - 5) + "," + coordinate(base) + " " + coordinate(x + 5) + "," +
          coordinate(base) + "\" fill=\"";
  put_paint(colour, filled);
}

// The value of a point beyond the range beside its triangle (before it near the right of the
// frame), in the first row along the frame where it overlaps no value written before.
void Drawing::put_beyond_value(double x, int beyond, double value, std::string_view colour) {
  const std::string label = number("%.3g", value);
  const double length = static_cast<double>(label.size()) * count_digit_width;
  const bool before = x + 7 + length > plot_right;
  const double from = before ? x - 7 - length : x + 7;
  std::vector<std::vector<std::array<double, 2>>>& rows = beyond_rows_[beyond > 0 ? 0 : 1];
  std::size_t row = 0;
  for (; row < rows.size(); ++row) {
    const bool clear = std::none_of(rows[row].begin(), rows[row].end(), [&](const auto& taken) {
      return from < taken[1] + 2 && taken[0] < from + length + 2;
    });
    if (clear) break;
  }
  if (row == rows.size()) rows.emplace_back();
  rows[row].push_back({from, from + length});
  const double step = 10.0 * static_cast<double>(row);
  const double y = beyond > 0 ? plot_top + 10 + step : plot_bottom - 3 - step;
  text(before ? x - 7 : x + 7, y, before ? "end" : "start", label,
       "font-size=\"9\" fill=\"" + std::string(colour) + "\"");
}

// One path per run of classes that all have a coefficient: a class without one is a gap. A point
// beyond the vertical range stands on the frame.
void Drawing::put_series(std::size_t variable) {
  const std::span<const double> moran = series_[variable].moran;
  const std::string_view colour = colours[variable];
  const bool square = variable % 2 == 1;
  std::vector<Point> points;
  for (std::size_t at = 0; at < moran.size(); ++at) {
    const bool present = plotted(moran[at]) && plotted(x_of(at));
    const int beyond = !present ? 0 : moran[at] > y_.hi ? 1 : moran[at] < y_.lo ? -1 : 0;
    const double y = !present  ? 0.0
                     : beyond > 0 ? plot_top
                     : beyond < 0 ? plot_bottom
                                  : place(moran[at], y_, plot_bottom, plot_top);
    points.push_back({place(x_of(at), x_, plot_left, plot_right), y, present, beyond});
  }
  std::string path;
  for (std::size_t at = 0; at < points.size(); ++at) {
    if (!points[at].present) continue;
    const bool starts = at == 0 || !points[at - 1].present;
    path += (starts ? "M" : " L") + coordinate(points[at].x) + " " + coordinate(points[at].y);
  }
  if (!path.empty()) {
    out_ += "<path d=\"" + path + "\" fill=\"none\" stroke=\"";
    out_ += colour;
    out_ += "\" stroke-width=\"2\"/>\n";
  }
  // Without class tests every marker is filled; with them, only the significant ones.
  for (std::size_t at = 0; at < points.size(); ++at) {
    const Point& point = points[at];
    if (!point.present) continue;
    const bool filled = !has_class_tests() || significant(variable, at);
    if (point.beyond == 0) {
      put_marker(point.x, point.y, colour, square, filled);
    } else {
      put_edge_marker(point.x, point.y, point.beyond, colour, filled);
      put_beyond_value(point.x, point.beyond, moran[at], colour);
    }
  }
}

// Each series' line, marker and name, then the expected value, what the markers' filling means
// and the variables not drawn.
void Drawing::put_legend() {
  const double x = plot_right + 24;
  const double y = plot_top + 20;
  double at = y;
  for (std::size_t v = 0; v < series_.size(); ++v, at += 24) {
    out_ += "<line x1=\"" + coordinate(x) + "\" y1=\"" + coordinate(at) + "\" x2=\"" +
            coordinate(x + 30) + "\" y2=\"" + coordinate(at) + "\" stroke=\"";
    out_ += colours[v];
    out_ += "\" stroke-width=\"2\"/>\n";
    put_marker(x + 15, at, colours[v], v % 2 == 1);
    text(x + 40, at + 5, "start", escaped(series_[v].name));
  }
  const double expected = expected_value();
  if (plotted(expected)) {
    out_ += "<line x1=\"" + coordinate(x) + "\" y1=\"" + coordinate(at) + "\" x2=\"" +
            coordinate(x + 30) + "\" y2=\"" + coordinate(at) +
            "\" stroke=\"#2ca02c\" stroke-dasharray=\"1 3\" stroke-width=\"1.5\"/>\n";
    text(x + 40, at + 5, "start", "E(I) = " + number("%.4f", expected));
  }
  at += 32;
  if (has_class_tests()) {
    text(x, at, "start", "filled: significant", "font-size=\"11\"");
    text(x, at + 14, "start", "at " + number("%g", alpha_) + " after Holm's", "font-size=\"11\"");
    text(x, at + 28, "start", "correction; open: not", "font-size=\"11\"");
    at += 56;
    if (results_.permutations > 0) {
      text(x, at - 14, "start",
           "(p_sim, " + std::to_string(results_.permutations) + " permutations)",
           "font-size=\"11\"");
      at += 14;
    }
  }
  if (any_beyond()) {
    put_edge_marker(x + 5, at - 8, 1, "black", false);
    const std::string small = "font-size=\"11\"";
    text(x + 14, at, "start", "on the frame: I", small);
    text(x, at + 14, "start",
         escaped("of a class of < " + std::to_string(fewest_pairs_for_range) + " pairs"), small);
    text(x, at + 28, "start", "beyond the range,", small);
    text(x, at + 42, "start", "its value beside", small);
    at += 70;
  }
  if (results_.names.size() > series_.size()) {
    std::string left_out;
    for (std::size_t v = series_.size(); v < results_.names.size(); ++v) {
      left_out += (v == series_.size() ? "" : ", ") + results_.names[v];
    }
    text(x, at, "start",
         std::to_string(results_.names.size() - series_.size()) +
             " more variables not drawn: " + escaped(left_out),
         "font-size=\"11\"");
  }
}

std::string Drawing::draw() {
  choose_axes();
  plan_pair_strip();
  beyond_rows_ = {};
  const double height = strip_.height;
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + coordinate(width) +
          "\" height=\"" + coordinate(height) + "\" viewBox=\"0 0 " + coordinate(width) + " " +
          coordinate(height) + "\" font-family=\"sans-serif\" font-size=\"13\">\n";
  out_ += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  put_titles();
  put_frame_and_ticks();
  put_expected_value();
  put_pair_strip();
  for (std::size_t v = 0; v < series_.size(); ++v) put_series(v);
  put_legend();
  out_ += "</svg>\n";
  return out_;
}

}  // namespace

std::string svg_correlograms(const Results& results, double alpha) {
  return Drawing(results, alpha).draw();
}

}  // namespace sacorr::report
