// The command line of a run from options: one table of the options, which gives the help text,
// the long options that getopt_long reads and the function that takes each option's argument;
// the checks of what the options ask for together; and the usage errors, each with the hint.
#include "driver/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/decimal.h"
#include "driver/driver.h"

namespace sacorr::driver::detail {

namespace {

// Closes each usage error; usage_error appends it after the message, so messages carry neither a
// line end nor this advice.
constexpr std::string_view hint = "Try 'sacorr --help' for more information.\n";

// Status 2 with an empty `out`: "x" becomes "sacorr: x", a line end and the hint, all in `err`.
// The message should therefore start without the program name.
Stop usage_error(const std::string& message) {
  std::string err = "sacorr: ";
  err.append(message).append("\n").append(hint);
  return {2, {}, err};
}

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(printable(text)).push_back('\'');
  return out;
}

// A whole number: an optional sign and decimal digits, nothing else; one too large for 64 bits
// is taken as the largest, which every capacity refuses.
std::optional<std::int64_t> whole_number(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so the plus is removed first; a lone "+"
  // leaves an empty text, refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // This test comes before the range test so that trailing text is refused even after too many
  // digits: from_chars moves `end` past all the digits of an overflowing number. "12x" and "1.5"
  // stop early and give nullopt, while 9223372036854775808 is read to its end and goes on to
  // become INT64_MAX.
  if (end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    return text.starts_with('-') ? INT64_MIN : INT64_MAX;
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

// A finite decimal number, such as 0.9032, -.5 or 1e-3.
std::optional<double> real_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = decimal_from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// What an option does with its argument ("" for an option without one): takes it into the
// options, or says what is wrong with it, or ends the program (the help, the version). `name` is
// the option's long name with its "--".
using Take = std::optional<Stop> (*)(const std::string& name, std::string_view argument,
                                     Options& options);

std::optional<Stop> take_help(const std::string&, std::string_view, Options&);

std::optional<Stop> take_version(const std::string&, std::string_view, Options&) {
  return Stop{0, "sacorr " SACORR_VERSION "\n", {}};
}

// Four column names or numbers or more, separated by commas: x, y and two variables or more.
std::optional<Stop> take_columns(const std::string& name, std::string_view argument,
                                 Options& options) {
  std::vector<std::string> names;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(argument.find(',', start), argument.size());
    names.emplace_back(argument.substr(start, comma - start));
    if (comma == argument.size()) break;
    start = comma + 1;
  }
  if (names.size() < 2) {
    return usage_error(name + ": " + quoted(argument) + " names 1 column; 4 are needed: x, y, "
                       "variable 1, variable 2");
  }
  if (std::find(names.begin(), names.end(), "") != names.end()) {
    return usage_error(name + ": " + quoted(argument) + " leaves a column without a name");
  }
  // A GIS file's points take their variables' fields alone (x and y are their geometry's): the
  // data file decides whether fewer than four names will do.
  if (names.size() < table_columns && options.usage_unless_gis.empty()) {
    options.usage_unless_gis =
        usage_error(name + ": " + quoted(argument) + " names " + std::to_string(names.size()) +
                    " columns; 4 are needed: x, y, variable 1, variable 2").err;
  }
  options.table.columns = std::move(names);
  return std::nullopt;
}

std::optional<Stop> take_delimiter(const std::string& name, std::string_view argument,
                                   Options& options) {
  options.table.delimiter = delimiter_named(argument);
  if (!options.table.delimiter) {
    return usage_error(name + ": " + quoted(argument) + " is not comma, tab, semicolon or blanks");
  }
  return std::nullopt;
}

std::optional<Stop> take_decimal(const std::string& name, std::string_view argument,
                                 Options& options) {
  const std::optional<Decimal> decimal = decimal_named(argument);
  if (!decimal) return usage_error(name + ": " + quoted(argument) + " is neither point nor comma");
  options.table.decimal = *decimal;
  return std::nullopt;
}

std::optional<Stop> take_missing(const std::string& name, std::string_view argument,
                                 Options& options) {
  if (argument != "drop" && argument != "refuse") {
    return usage_error(name + ": " + quoted(argument) + " is neither drop nor refuse");
  }
  options.table.drop_missing = argument == "drop";
  return std::nullopt;
}

std::optional<Stop> take_max_distance(const std::string& name, std::string_view argument,
                                      Options& options) {
  options.max_distance = real_number(argument);
  if (!options.max_distance || *options.max_distance <= 0.0) {
    return usage_error(name + ": " + quoted(argument) + " is not a distance above 0");
  }
  return std::nullopt;
}

std::optional<Stop> take_units(const std::string& name, std::string_view argument,
                               Options& options) {
  options.units = whole_number(argument);
  if (!options.units) return usage_error(name + ": " + quoted(argument) + " is not a whole number");
  if (*options.units < stats::minimum_units) {
    return usage_error(name + ": at least " + std::to_string(stats::minimum_units) +
                       " units are needed");
  }
  return std::nullopt;
}

std::optional<Stop> take_classes(const std::string& name, std::string_view argument,
                                 Options& options) {
  options.classes = whole_number(argument);
  if (!options.classes) {
    return usage_error(name + ": " + quoted(argument) + " is not a whole number");
  }
  if (*options.classes < 1) return usage_error(name + ": at least 1 class is needed");
  return std::nullopt;
}

std::optional<Stop> take_spearman(const std::string& name, std::string_view argument,
                                  Options& options) {
  options.spearman = real_number(argument);
  if (!options.spearman) return usage_error(name + ": " + quoted(argument) + " is not a number");
  return std::nullopt;
}

std::optional<Stop> take_format(const std::string& name, std::string_view argument,
                                Options& options) {
  if (argument != "text" && argument != "json") {
    return usage_error(name + ": " + quoted(argument) + " is neither text nor json");
  }
  options.format = argument == "json" ? Format::json : Format::text;
  return std::nullopt;
}

std::optional<Stop> take_alpha(const std::string& name, std::string_view argument,
                               Options& options) {
  const std::optional<double> alpha = real_number(argument);
  if (!alpha || !(*alpha > 0.0 && *alpha < 1.0)) {
    return usage_error(name + ": " + quoted(argument) + " is not a probability between 0 and 1");
  }
  options.alpha = *alpha;
  return std::nullopt;
}

// ---- The permutation tests and the multiple correlation ----

// The most permutations taken: more would rarely change a pseudo p-value's first digits and
// would cost more memory than most machines have.
constexpr std::int64_t most_permutations = 1'000'000;
// The default that the help gives.
static_assert(stats::default_permutation_seed == 12345);

std::optional<Stop> take_permutations(const std::string& name, std::string_view argument,
                                      Options& options) {
  options.permutations = whole_number(argument);
  if (!options.permutations) {
    return usage_error(name + ": " + quoted(argument) + " is not a whole number");
  }
  if (*options.permutations < 1 || *options.permutations > most_permutations) {
    return usage_error(name + ": from 1 to " + std::to_string(most_permutations) +
                       " permutations are taken");
  }
  return std::nullopt;
}

std::optional<Stop> take_seed(const std::string& name, std::string_view argument,
                              Options& options) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
  if (error != std::errc() || end != argument.data() + argument.size() || argument.empty()) {
    return usage_error(name + ": " + quoted(argument) + " is not a whole number from 0 to " +
                       std::to_string(UINT64_MAX));
  }
  options.seed = value;
  return std::nullopt;
}

// An option whose argument is a file name, or one without argument that sets a flag: the member
// of `Options` it fills.
template <auto member>
std::optional<Stop> take_text(const std::string&, std::string_view argument, Options& options) {
  options.*member = std::string(argument);
  return std::nullopt;
}

template <auto member>
std::optional<Stop> take_flag(const std::string&, std::string_view, Options& options) {
  options.*member = true;
  return std::nullopt;
}

std::optional<Stop> take_header(const std::string&, std::string_view, Options& options) {
  options.table.header = true;
  return std::nullopt;
}

std::optional<Stop> take_no_header(const std::string&, std::string_view, Options& options) {
  options.table.header = false;
  return std::nullopt;
}

// One option of the command line: its names, its argument as the help names it (empty: it takes
// none), its lines of help, and what it does.
struct OptionEntry {
  const char* long_name;
  char short_name;  // '\0': a long name only
  std::string_view argument;
  std::string_view help;  // lines after the first start where the first starts
  Take take;
};

// The options in the order of the help; getopt_long matches abbreviations in this order too.
constexpr OptionEntry options_table[] = {
    {"units", 'n', "N", "the first N records (default: every record of the file)", take_units},
    {"limits", 'l', "FILE", "upper limits of the distance classes", take_text<&Options::limits>},
    {"classes", 'k', "N",
     "number of classes (default: the number of limits or of\n"
     "coefficient pairs in the file given, else Sturges' rule)",
     take_classes},
    {"moran", 'm', "FILE", "Moran's I coefficients of both variables, a pair per class",
     take_text<&Options::moran>},
    {"pair-classes", 'p', "FILE", "the class of every pair (upper triangle without diagonal)",
     take_text<&Options::pair_classes>},
    {"spearman", 's', "R", "also test this Spearman coefficient (below -1: no test)",
     take_spearman},
    {"format", 'f', "FORMAT",
     "text (default): the Moran's I table and the coefficient\n"
     "lines; json: the same results as one JSON object",
     take_format},
    {"plot", 'o', "FILE.svg", "draw the correlograms", take_text<&Options::plot>},
    {"help", 'h', "", "this help, then exit", take_help},
    {"version", 'V', "", "the name and version, then exit", take_version},
    {"columns", 'c', "X,Y,V1,V2[,...]",
     "the columns of x, y, variable 1, variable 2 and any\n"
     "more variables in DATAFILE, by header name or number\n"
     "from 1 (default: the first four); with more than two\n"
     "variables, every pair is tested",
     take_columns},
    {"delimiter", 'd', "D",
     "comma, tab, semicolon or blanks (default: found from\n"
     "the first line)",
     take_delimiter},
    {"decimal", '\0', "SEP",
     "point (default) or comma: the decimal separator of\n"
     "DATAFILE's numbers; with comma, semicolon is the\n"
     "default delimiter",
     take_decimal},
    {"header", '\0', "", "the first line of DATAFILE names its columns", take_header},
    {"no-header", '\0', "",
     "the first line of DATAFILE is a record (default:\n"
     "a header when a field of it is not a number)",
     take_no_header},
    {"missing", '\0', "drop",
     "leave out the records that have a missing value in\n"
     "a column used (default: a missing value ends the run)",
     take_missing},
    {"rank", 'r', "",
     "also test Spearman's coefficient computed from the data\n"
     "(of every pair, with more than two variables)",
     take_flag<&Options::rank>},
    {"tests", 't', "",
     "after the results: the uncorrected test, the exact\n"
     "probabilities and the test of each class's Moran's I\n"
     "(with more than two variables: every pair's uncorrected\n"
     "test and every variable's class tests)",
     take_flag<&Options::tests>},
    {"alpha", 'a', "A",
     "the plot fills the classes significant at A after Holm's\n"
     "correction (default 0.05)",
     take_alpha},
    {"great-circle", '\0', "",
     "x and y are longitude and latitude in degrees; the\n"
     "distances are great-circle distances in km",
     take_flag<&Options::great_circle>},
    {"planar", '\0', "",
     "planar distances are meant: no warning that x and y\n"
     "are named as longitude and latitude (lon, lat, ...)",
     take_flag<&Options::planar>},
    {"max-distance", '\0', "D",
     "pairs farther apart than D are in no class; equal\n"
     "widths span 0 to D",
     take_max_distance},
    {"equal-frequency", '\0', "", "classes of about equal numbers of pairs",
     take_flag<&Options::equal_frequency>},
    // The permutation tests and the multiple correlation.
    {"permutations", '\0', "N",
     "with --tests, json or --plot: each class's Moran's I\n"
     "also tested against N permutations of the units\n"
     "(p_sim, with Holm's correction)",
     take_permutations},
    {"seed", '\0', "S",
     "the seed of the permutations (default 12345)", take_seed},
    {"multiple", '\0', "",
     "the multiple correlation of the first variable of\n"
     "--columns with the others, by the modified F test\n"
     "on the effective sample size, instead of the pairs",
     take_flag<&Options::multiple>},
    // GIS files (read through GDAL).
    {"layer", '\0', "NAME",
     "the layer of points of a GIS file that has several",
     take_text<&Options::layer>},
    {"bands", '\0', "B1,B2[,...]",
     "the bands of a raster that are the variables\n"
     "(default 1,2)",
     take_text<&Options::bands>},
    // The grid route.
    {"grid", '\0', "",
     "the units are the centres of a regular grid's cells:\n"
     "above 400 units, Fourier transforms of the grid give\n"
     "the correlograms and df",
     take_flag<&Options::grid>},
    {"pair-passes", '\0', "",
     "with --grid or a raster: the passes over the pairs\n"
     "instead, for comparison",
     take_flag<&Options::pair_passes>},
};
constexpr std::size_t option_count = std::size(options_table);

// No entry's name is another's: getopt_long would take the first of two alike, and the help
// would list both. (An entry without its function is a missing initializer, which -Wextra
// reports; a comparison of a function's address is not a constant under the sanitizers.)
constexpr bool names_are_distinct() {
  for (std::size_t i = 0; i < option_count; ++i) {
    const OptionEntry& entry = options_table[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (std::string_view(entry.long_name) == options_table[j].long_name) return false;
      if (entry.short_name != '\0' && entry.short_name == options_table[j].short_name) return false;
    }
  }
  return true;
}
static_assert(names_are_distinct(), "an option's name twice");

// The value getopt_long returns for an entry: its short name, or a value beyond every character
// for a long name only.
constexpr int first_long_only = 256;
constexpr int option_value(std::size_t index) {
  const char short_name = options_table[index].short_name;
  return short_name != '\0' ? short_name : first_long_only + static_cast<int>(index);
}

// The entry of a value getopt_long returned, or none.
const OptionEntry* entry_of(int value) {
  for (std::size_t i = 0; i < option_count; ++i) {
    if (option_value(i) == value) return &options_table[i];
  }
  return nullptr;
}

// getopt_long's tables, made from the options' table: the long options (ending in a null entry)
// and the short ones (':' first: a missing argument is told from an unknown option).
const option* long_options() {
  static const std::array<option, option_count + 1> table = [] {
    std::array<option, option_count + 1> made{};
    for (std::size_t i = 0; i < option_count; ++i) {
      const OptionEntry& entry = options_table[i];
      made[i] = {entry.long_name, entry.argument.empty() ? no_argument : required_argument,
                 nullptr, option_value(i)};
    }
    made[option_count] = {nullptr, 0, nullptr, 0};
    return made;
  }();
  return table.data();
}

const char* short_options() {
  static const std::string text = [] {
    std::string made = ":";
    for (const OptionEntry& entry : options_table) {
      if (entry.short_name == '\0') continue;
      made.push_back(entry.short_name);
      if (!entry.argument.empty()) made.push_back(':');
    }
    return made;
  }();
  return text.c_str();
}

std::string long_name(int value) {
  std::string name = "--";
  const OptionEntry* entry = entry_of(value);
  return entry != nullptr ? name.append(entry->long_name) : name;
}

// The braces make a string of two characters, so 'x' gives "-x"; parentheses would choose another
// constructor.
std::string short_name(int value) { return {'-', static_cast<char>(value)}; }

// The help of one option: its names and argument, then its help from the description column,
// on the next line when the names reach it.
std::string option_help(const OptionEntry& entry) {
  constexpr std::size_t description_column = 28;
  std::string names = entry.short_name != '\0' ? std::string("  -") + entry.short_name + ", "
                                               : std::string(6, ' ');
  names.append("--").append(entry.long_name);
  if (!entry.argument.empty()) names.append(" ").append(entry.argument);
  const std::string indent(description_column, ' ');
  std::string out = names.size() < description_column
                        ? names + std::string(description_column - names.size(), ' ')
                        : names + "\n" + indent;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(entry.help.find('\n', start), entry.help.size());
    out.append(entry.help.substr(start, end - start)).push_back('\n');
    if (end == entry.help.size()) return out;
    out += indent;
    start = end + 1;
  }
}

std::string help_text() {
  std::string out =
      "Usage: sacorr [OPTION]... DATAFILE\n"
      "Tests the Pearson correlation of variables 1 and 2 of DATAFILE (records of x, y,\n"
      "variable 1, variable 2) with degrees of freedom corrected for spatial\n"
      "autocorrelation (Dutilleul 1993). Without arguments, asks its questions instead.\n"
      "\n";
  for (const OptionEntry& entry : options_table) out += option_help(entry);
  return out +
         "\n"
         "DATAFILE is delimited text, one record per line, or a GIS file that GDAL\n"
         "reads: a layer of points, or rasters of one grid (as several DATAFILEs).\n"
         "Up to " + std::to_string(stats::unit_limit) + " units, the most"
         " the engine counts exactly, and up to " + std::to_string(stats::pair_pass_class_limit) +
         " classes;\nthe dialogue of this build takes"
         " at most " + std::to_string(dialogue_unit_capacity) + " units and " +
         std::to_string(dialogue_class_capacity) + " classes.\n"
         "Exit status: 0 results written, 1 an input could not be read or used, 2 wrong usage.\n"
         "Documentation: the manual page sacorr(1) and README.md.\n";
}

std::optional<Stop> take_help(const std::string&, std::string_view, Options&) {
  return Stop{0, help_text(), {}};
}

// A file of limits or of pair classes gives the classes itself, which a maximum distance or
// equal frequencies would form otherwise.
std::optional<Stop> two_class_schemes(const Options& options) {
  // One option of each group is enough for the message, so the first one set is named:
  // --equal-frequency, --max-distance 5 and --limits F together report --equal-frequency and
  // --limits. Two options of the same group are not refused here; equal frequencies may go with a
  // maximum distance.
  const char* formed = options.equal_frequency ? "--equal-frequency"
                       : options.max_distance  ? "--max-distance"
                                               : nullptr;
  const char* given = options.pair_classes ? "--pair-classes" : options.limits ? "--limits" : nullptr;
  if (formed == nullptr || given == nullptr) return std::nullopt;
  return usage_error(std::string(formed) + " and " + given +
                     " both make the classes; give one of them");
}

// The options that give the results of one pair, which a run of more than two variables does not
// have: a Spearman coefficient computed elsewhere and Moran's I coefficients of two columns.
std::optional<Stop> one_pair_only(const Options& options) {
  if (!options.table.columns || options.table.columns->size() <= table_columns) return std::nullopt;
  const std::string variables =
      "--columns names " + std::to_string(options.table.columns->size() - 2) + " variables";
  if (options.spearman) {
    return usage_error("--spearman gives the coefficient of one pair, but " + variables +
                       "; run each pair of your own for its Spearman test");
  }
  if (options.moran) {
    return usage_error("--moran: the file gives the coefficients of two variables, but " +
                       variables + "; name two of them with it, or leave it out");
  }
  return std::nullopt;
}

// Permutations need the class tests, which only some outputs show, and values to permute.
std::optional<Stop> permutations_conflict(const Options& options) {
  if (options.seed && !options.permutations) {
    return usage_error("--seed seeds the permutations, but no --permutations N is given");
  }
  if (!options.permutations) return std::nullopt;
  if (options.moran) {
    return usage_error("--permutations permutes the data's values, but --moran gives the "
                       "coefficients; leave one of them out");
  }
  if (!options.tests && options.format != Format::json && !options.plot) {
    return usage_error("--permutations: the permutation tests are shown by --tests, --format "
                       "json or --plot; give one of them");
  }
  return std::nullopt;
}

// A multiple correlation tests no pair: the options of a pair's test are not for it.
std::optional<Stop> multiple_conflict(const Options& options) {
  if (!options.multiple) return std::nullopt;
  for (const auto& [given, name] : {std::pair{options.rank, "--rank"},
                                    std::pair{options.spearman.has_value(), "--spearman"},
                                    std::pair{options.moran.has_value(), "--moran"}}) {
    if (given) {
      return usage_error(std::string("--multiple tests no pair of variables, but ") + name +
                         " is for a pair's test; leave it out");
    }
  }
  return std::nullopt;
}

// What the options ask for together that cannot be done: the Spearman coefficient both typed
// and computed; a plot in a format other than SVG, refused before any computation (the program
// draws SVG only: a renderer linked in would cost every run its start-up).
std::optional<Stop> conflict(const Options& options) {
  if (options.rank && options.spearman) {
    return usage_error("--rank and --spearman both give the Spearman coefficient; use one of them");
  }
  if (options.planar && options.great_circle) {
    return usage_error("--planar and --great-circle both say how distances are measured; use one "
                       "of them");
  }
  if (options.plot && !options.plot->ends_with(".svg")) {
    return usage_error("--plot: " + quoted(*options.plot) +
                       " does not end in .svg; the plot is SVG only: write FILE.svg and "
                       "convert it, e.g. rsvg-convert -o plot.png FILE.svg");
  }
  if (std::optional<Stop> stop = permutations_conflict(options)) return *stop;
  if (std::optional<Stop> stop = multiple_conflict(options)) return *stop;
  return std::nullopt;
}

// The long options that `given` (after its "--", up to any '=') abbreviates.
std::vector<std::string> abbreviated(std::string_view given) {
  const std::string_view prefix = given.substr(2, given.find('=') - 2);
  std::vector<std::string> names;
  for (const OptionEntry& entry : options_table) {
    if (std::string_view(entry.long_name).starts_with(prefix)) {
      names.push_back(std::string("--") + entry.long_name);
    }
  }
  return names;
}

// "--a, --b or --c".
std::string alternatives(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name gets " or " and the others between get a comma; a single name gets no joint at
    // all.
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

// What getopt_long found wrong, from the option it stopped at. It tells an abbreviation of more
// than one long option from an unknown one by neither: both are told apart here.
Stop option_error(int found, const char* text) {
  // getopt_long leaves the option's val in optopt here, for either form, so "-n" without its
  // number is reported as '--units'.
  if (found == ':') return usage_error("option " + quoted(long_name(optopt)) + " needs an argument");
  const std::string_view given = text;
  // An optopt of 0 means that no entry of the table was settled on. For "--m" the candidates are
  // --moran, --missing and --max-distance, so it is ambiguous; with no candidate the option is
  // unknown and falls through to the last return.
  if (optopt == 0 && given.starts_with("--")) {
    const std::vector<std::string> candidates = abbreviated(given);
    if (candidates.size() > 1) {
      return usage_error("option " + quoted(given.substr(0, given.find('='))) +
                         " is ambiguous: it may be " + alternatives(candidates));
    }
  }
  if (optopt != 0 && given.starts_with("--")) {
    return usage_error("option " + quoted(long_name(optopt)) + " takes no argument");
  }
  if (optopt != 0) return usage_error("unrecognized option " + quoted(short_name(optopt)));
  return usage_error("unrecognized option " + quoted(given));
}

}  // namespace

std::variant<Options, Stop> parse_command_line(int argc, char** argv) {
  Options options;
  optind = 0;  // a fresh scan, also when a process parses more than one command line
  opterr = 0;
  for (;;) {
    const int found = getopt_long(argc, argv, short_options(), long_options(), nullptr);
    if (found == -1) break;
    if (found == '?' || found == ':') return option_error(found, argv[optind - 1]);
    // getopt_long returns only the table's values; any other is no option of the program.
    const OptionEntry* entry = entry_of(found);
    if (entry == nullptr) return usage_error("unrecognized option " + quoted(argv[optind - 1]));
    const std::string_view argument = optarg == nullptr ? "" : optarg;
    if (std::optional<Stop> stop = entry->take(long_name(found), argument, options)) return *stop;
  }
  if (std::optional<Stop> stop = conflict(options)) return *stop;
  // --columns counts x and y among the columns of delimited text only: a GIS file's fields are
  // its variables alone, which its reading counts.
  if (std::optional<Stop> stop = one_pair_only(options); stop && options.usage_unless_gis.empty()) {
    options.usage_unless_gis = stop->err;
  }
  // A raster takes the grid route without --grid.
  if (options.pair_passes && !options.grid && options.usage_unless_gis.empty()) {
    options.usage_unless_gis =
        usage_error("--pair-passes takes the pair passes in place of the grid route of --grid; "
                    "give --grid too").err;
  }
  if (optind == argc) return usage_error("no data file given");
  // Rasters of one grid may come as several data files; any other data come as one.
  if (argc - optind > 1 && options.usage_unless_gis.empty()) {
    options.usage_unless_gis =
        usage_error("one data file only: " + quoted(argv[optind + 1]) + " is extra").err;
  }
  if (std::optional<Stop> stop = two_class_schemes(options)) return *stop;
  options.data = argv[optind];
  options.more_data.assign(argv + optind + 1, argv + argc);
  return options;
}

}  // namespace sacorr::driver::detail
