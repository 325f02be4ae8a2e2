#include "driver/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "driver/driver.h"

namespace sacorr::driver::detail {

namespace {

constexpr std::string_view version_text = "sacorr 1.0.0\n";
constexpr std::string_view hint = "Try 'sacorr --help' for more information.\n";

std::string help_text() {
  return "Usage: sacorr [OPTION]... DATAFILE\n"
         "Tests the Pearson correlation of variables 1 and 2 of DATAFILE (records of x, y,\n"
         "variable 1, variable 2) with degrees of freedom corrected for spatial\n"
         "autocorrelation (Dutilleul 1993). Without arguments, asks its questions instead.\n"
         "\n"
         "  -n, --units N             the first N records (default: every record of the file)\n"
         "  -l, --limits FILE         upper limits of the distance classes\n"
         "  -k, --classes N           number of classes (default: the number of limits or of\n"
         "                            coefficient pairs in the file given, else Sturges' rule)\n"
         "  -m, --moran FILE          Moran's I coefficients of both variables, a pair per class\n"
         "  -p, --pair-classes FILE   the class of every pair (upper triangle without diagonal)\n"
         "  -s, --spearman R          also test this Spearman coefficient (below -1: no test)\n"
         "  -f, --format FORMAT       text (default): the Moran's I table and the coefficient\n"
         "                            lines; json: the same results as one JSON object\n"
         "  -o, --plot FILE.svg       draw the correlograms\n"
         "  -h, --help                this help, then exit\n"
         "  -V, --version             the name and version, then exit\n"
         "  -c, --columns X,Y,V1,V2[,...]\n"
         "                            the columns of x, y, variable 1, variable 2 and any\n"
         "                            more variables in DATAFILE, by header name or number\n"
         "                            from 1 (default: the first four); with more than two\n"
         "                            variables, every pair is tested\n"
         "  -d, --delimiter D         comma, tab, semicolon or blanks (default: found from\n"
         "                            the first line)\n"
         "      --decimal SEP         point (default) or comma: the decimal separator of\n"
         "                            DATAFILE's numbers; with comma, semicolon is the\n"
         "                            default delimiter\n"
         "      --header              the first line of DATAFILE names its columns\n"
         "      --no-header           the first line of DATAFILE is a record (default:\n"
         "                            a header when a field of it is not a number)\n"
         "      --missing drop        leave out the records that have a missing value in\n"
         "                            a column used (default: a missing value ends the run)\n"
         "  -r, --rank                also test Spearman's coefficient computed from the data\n"
         "                            (of every pair, with more than two variables)\n"
         "  -t, --tests               after the results: the uncorrected test, the exact\n"
         "                            probabilities and the test of each class's Moran's I\n"
         "                            (with more than two variables: every pair's uncorrected\n"
         "                            test and every variable's class tests)\n"
         "  -a, --alpha A             the plot fills the classes significant at A after Holm's\n"
         "                            correction (default 0.05)\n"
         "      --great-circle        x and y are longitude and latitude in degrees; the\n"
         "                            distances are great-circle distances in km\n"
         "      --planar              planar distances are meant: no warning that x and y\n"
         "                            are named as longitude and latitude (lon, lat, ...)\n"
         "      --max-distance D      pairs farther apart than D are in no class; equal\n"
         "                            widths span 0 to D\n"
         "      --equal-frequency     classes of about equal numbers of pairs\n"
         "\n"
         "DATAFILE is delimited text, one record per line. Up to " +
         std::to_string(stats::unit_limit) + " units, the most\n"
         "the engine counts exactly, and up to " + std::to_string(stats::pair_pass_class_limit) +
         " classes; the dialogue of this build takes\n"
         "at most " + std::to_string(nmax) + " units and " + std::to_string(ncmax) + " classes.\n"
         "Exit status: 0 results written, 1 an input could not be read or used, 2 wrong usage.\n"
         "Documentation: the manual page sacorr(1) and README.md.\n";
}

Stop usage_error(const std::string& message) {
  std::string err = "sacorr: ";
  err.append(message).append("\n").append(hint);
  return {2, {}, err};
}

// The values of the long options that have no short form: beyond every character.
constexpr int header_option = 256;
constexpr int no_header_option = 257;
constexpr int missing_option = 258;
constexpr int great_circle_option = 259;
constexpr int max_distance_option = 260;
constexpr int equal_frequency_option = 261;
constexpr int decimal_option = 262;
constexpr int planar_option = 263;

constexpr option long_options[] = {
    {"units", required_argument, nullptr, 'n'},   {"limits", required_argument, nullptr, 'l'},
    {"classes", required_argument, nullptr, 'k'}, {"moran", required_argument, nullptr, 'm'},
    {"pair-classes", required_argument, nullptr, 'p'},
    {"spearman", required_argument, nullptr, 's'}, {"format", required_argument, nullptr, 'f'},
    {"plot", required_argument, nullptr, 'o'},    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},       {"columns", required_argument, nullptr, 'c'},
    {"delimiter", required_argument, nullptr, 'd'},
    {"decimal", required_argument, nullptr, decimal_option},
    {"header", no_argument, nullptr, header_option},
    {"no-header", no_argument, nullptr, no_header_option},
    {"missing", required_argument, nullptr, missing_option},
    {"rank", no_argument, nullptr, 'r'},          {"tests", no_argument, nullptr, 't'},
    {"alpha", required_argument, nullptr, 'a'},
    {"great-circle", no_argument, nullptr, great_circle_option},
    {"planar", no_argument, nullptr, planar_option},
    {"max-distance", required_argument, nullptr, max_distance_option},
    {"equal-frequency", no_argument, nullptr, equal_frequency_option},
    {nullptr, 0, nullptr, 0}};
constexpr const char* short_options = ":n:l:k:m:p:s:f:o:hVc:d:rta:";

std::string long_name(int value) {
  std::string name = "--";
  for (const option& o : long_options) {
    if (o.val == value) return name.append(o.name);
  }
  return name;
}

std::string short_name(int value) { return {'-', static_cast<char>(value)}; }

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(printable(text)).push_back('\'');
  return out;
}

// A whole number: an optional sign and decimal digits, nothing else; one too large for 64 bits
// is taken as the largest, which every capacity refuses.
std::optional<std::int64_t> whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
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
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Four column names or numbers or more, separated by commas: x, y and two variables or more.
std::optional<Stop> take_columns(std::string_view argument, Options& options) {
  std::vector<std::string> names;
  for (std::size_t start = 0;;) {
    const std::size_t comma = std::min(argument.find(',', start), argument.size());
    names.emplace_back(argument.substr(start, comma - start));
    if (comma == argument.size()) break;
    start = comma + 1;
  }
  const std::string name = long_name('c');
  if (names.size() < table_columns) {
    return usage_error(name + ": " + quoted(argument) + " names " + std::to_string(names.size()) +
                       (names.size() == 1 ? " column" : " columns") +
                       "; 4 are needed: x, y, variable 1, variable 2");
  }
  if (std::find(names.begin(), names.end(), "") != names.end()) {
    return usage_error(name + ": " + quoted(argument) + " leaves a column without a name");
  }
  options.table.columns = std::move(names);
  return std::nullopt;
}

// A file of limits or of pair classes gives the classes itself, which a maximum distance or
// equal frequencies would form otherwise.
std::optional<Stop> two_class_schemes(const Options& options) {
  const char* formed = options.equal_frequency ? "--equal-frequency"
                       : options.max_distance  ? "--max-distance"
                                               : nullptr;
  const char* given = options.pair_classes ? "--pair-classes" : options.limits ? "--limits" : nullptr;
  if (formed == nullptr || given == nullptr) return std::nullopt;
  return usage_error(std::string(formed) + " and " + given +
                     " both make the classes; give one of them");
}

// Takes the argument of one option into `options`, or says what is wrong with it.
std::optional<Stop> take_option(int value, std::string_view argument, Options& options) {
  const std::string name = long_name(value);
  switch (value) {
    case 'c':
      return take_columns(argument, options);
    case 'd':
      options.table.delimiter = delimiter_named(argument);
      if (!options.table.delimiter) {
        return usage_error(name + ": " + quoted(argument) +
                           " is not comma, tab, semicolon or blanks");
      }
      return std::nullopt;
    case decimal_option: {
      const std::optional<Decimal> decimal = decimal_named(argument);
      if (!decimal) return usage_error(name + ": " + quoted(argument) + " is neither point nor comma");
      options.table.decimal = *decimal;
      return std::nullopt;
    }
    case header_option:
    case no_header_option:
      options.table.header = value == header_option;
      return std::nullopt;
    case missing_option:
      if (argument != "drop" && argument != "refuse") {
        return usage_error(name + ": " + quoted(argument) + " is neither drop nor refuse");
      }
      options.table.drop_missing = argument == "drop";
      return std::nullopt;
    case great_circle_option:
      options.great_circle = true;
      return std::nullopt;
    case planar_option:
      options.planar = true;
      return std::nullopt;
    case max_distance_option:
      options.max_distance = real_number(argument);
      if (!options.max_distance || *options.max_distance <= 0.0) {
        return usage_error(name + ": " + quoted(argument) + " is not a distance above 0");
      }
      return std::nullopt;
    case equal_frequency_option:
      options.equal_frequency = true;
      return std::nullopt;
    case 'n':
    case 'k': {
      const std::optional<std::int64_t> count = whole_number(argument);
      if (!count) return usage_error(name + ": " + quoted(argument) + " is not a whole number");
      if (value == 'n' && *count < stats::minimum_units) {
        return usage_error(name + ": at least " + std::to_string(stats::minimum_units) +
                           " units are needed");
      }
      if (value == 'k' && *count < 1) return usage_error(name + ": at least 1 class is needed");
      (value == 'n' ? options.units : options.classes) = *count;
      return std::nullopt;
    }
    case 's':
      options.spearman = real_number(argument);
      if (!options.spearman) return usage_error(name + ": " + quoted(argument) + " is not a number");
      return std::nullopt;
    case 'f':
      if (argument != "text" && argument != "json") {
        return usage_error(name + ": " + quoted(argument) + " is neither text nor json");
      }
      options.format = argument == "json" ? Format::json : Format::text;
      return std::nullopt;
    case 'l':
      options.limits = argument;
      return std::nullopt;
    case 'm':
      options.moran = argument;
      return std::nullopt;
    case 'p':
      options.pair_classes = argument;
      return std::nullopt;
    case 'r':
      options.rank = true;
      return std::nullopt;
    case 't':
      options.tests = true;
      return std::nullopt;
    case 'a': {
      const std::optional<double> alpha = real_number(argument);
      if (!alpha || !(*alpha > 0.0 && *alpha < 1.0)) {
        return usage_error(name + ": " + quoted(argument) + " is not a probability between 0 and 1");
      }
      options.alpha = *alpha;
      return std::nullopt;
    }
    default:
      options.plot = argument;
      return std::nullopt;
  }
}

// The options that give the results of one pair, which a run of more than two variables does not
// have: a Spearman coefficient computed elsewhere and Moran's I coefficients of two columns.
std::optional<Stop> one_pair_only(const Options& options) {
  if (!options.table.columns || options.table.columns->size() == table_columns) return std::nullopt;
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
  return one_pair_only(options);
}

// The long options that `given` (after its "--", up to any '=') abbreviates.
std::vector<std::string> abbreviated(std::string_view given) {
  const std::string_view prefix = given.substr(2, given.find('=') - 2);
  std::vector<std::string> names;
  for (const option& o : long_options) {
    if (o.name != nullptr && std::string_view(o.name).starts_with(prefix)) {
      names.push_back(std::string("--") + o.name);
    }
  }
  return names;
}

// "--a, --b or --c".
std::string alternatives(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

// What getopt_long found wrong, from the option it stopped at. It tells an abbreviation of more
// than one long option from an unknown one by neither: both are told apart here.
Stop option_error(int found, const char* text) {
  if (found == ':') return usage_error("option " + quoted(long_name(optopt)) + " needs an argument");
  const std::string_view given = text;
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
    const int found = getopt_long(argc, argv, short_options, long_options, nullptr);
    if (found == -1) break;
    if (found == 'h') return Stop{0, help_text(), {}};
    if (found == 'V') return Stop{0, std::string(version_text), {}};
    if (found == '?' || found == ':') return option_error(found, argv[optind - 1]);
    const std::string_view argument = optarg == nullptr ? "" : optarg;
    if (std::optional<Stop> stop = take_option(found, argument, options)) return *stop;
  }
  if (std::optional<Stop> stop = conflict(options)) return *stop;
  if (optind == argc) return usage_error("no data file given");
  if (argc - optind > 1) return usage_error("one data file only: " + quoted(argv[optind + 1]) + " is extra");
  if (std::optional<Stop> stop = two_class_schemes(options)) return *stop;
  options.data = argv[optind];
  return options;
}

}  // namespace sacorr::driver::detail
