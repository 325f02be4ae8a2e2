// Whole runs of the driver: a random answer script, random data and optional files, and a random
// answer to the pause. Input: six sections separated by the byte 0x1e: the answers, then the files
// data, limits, moran and classes, then the pause's answer at the console. A missing section is a
// missing file (no console, for the pause). An answers section that begins with the byte 0x1f is
// a run from the command line instead: its arguments follow, each after a 0x1f; those with a
// slash are left out, so that every file read or written lies in the run's folder. The files lie in a private folder, on tmpfs where
// there is one, which is the working folder while a run lasts; a folder named dir is there too.
// Run the target with an absolute -artifact_prefix, since a crash may leave it in that folder.
//
// Properties: every run ends through the text layer's ends, never otherwise; each way it ends
// leaves exactly its own traces: a fatal report alone on the error stream and no result line,
// the stop or refusal of a count of units with nothing after its message, a pause only after the
// whole results; standard output is whole lines; every results line has its width. A run from
// the command line ends with status 0 and its results (text, JSON, help or version) and nothing
// on the error stream but warnings, 1 and one line on the error stream after any warnings, or 2
// and a line with the hint to --help; only a run that succeeded writes on standard output, and a plot is whole or absent.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"

namespace {

using sacorr::fuzz::Capture;
using sacorr::fuzz::Ended;
using sacorr::fuzz::expect;

constexpr char section_separator = '\x1e';
constexpr char argument_mark = '\x1f';
constexpr std::array<const char*, 4> file_names = {"data", "limits", "moran", "classes"};
constexpr std::string_view pause_line =
    "PAUSE   -- Press the RETURN key to terminate the program. statement executed\n";
constexpr std::string_view pause_prompt =
    "To resume execution, type go.  Other input will terminate the job.\n";
constexpr std::string_view moran_header = " D_class   Card  UpperLimit  I(var.1)  I(var.2)\n";

std::string folder;
int original_folder = -1;

void remove_folder() {
  for (const char* name : file_names) unlink((folder + "/" + name).c_str());
  unlink((folder + "/pause").c_str());
  rmdir((folder + "/dir").c_str());
  rmdir(folder.c_str());
}

// The pause's answer for this run, or no console at all.
bool has_console = false;
std::FILE* open_console() { return has_console ? std::fopen("pause", "r") : nullptr; }
bool never_terminal(std::FILE*) { return false; }

void put_file(const char* name, const std::string_view* content) {
  const std::string path = folder + "/" + name;
  if (content == nullptr) {
    unlink(path.c_str());
    return;
  }
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) sacorr::fuzz::broken("cannot write the run's files", path);
  std::fwrite(content->data(), 1, content->size(), file);
  std::fclose(file);
}

struct Sections {
  std::string_view script;
  std::array<std::string_view, 5> files;  // data, limits, moran, classes, pause
  std::size_t files_given = 0;
};

Sections split(std::string_view input) {
  Sections sections;
  std::size_t end = input.find(section_separator);
  sections.script = input.substr(0, end);
  while (end != std::string_view::npos && sections.files_given < sections.files.size()) {
    input.remove_prefix(end + 1);
    end = input.find(section_separator);
    sections.files[sections.files_given++] = input.substr(0, end);
  }
  return sections;
}

void lay_out_files(const Sections& sections) {
  for (std::size_t i = 0; i < file_names.size(); ++i) {
    put_file(file_names[i], i < sections.files_given ? &sections.files[i] : nullptr);
  }
  has_console = sections.files_given == sections.files.size();
  put_file("pause", has_console ? &sections.files.back() : nullptr);
}

bool has_line(std::string_view text, std::string_view line_start) {
  return text.starts_with(line_start) || text.find("\n" + std::string(line_start)) != text.npos;
}

bool ends_with_line(std::string_view text, std::string_view line) {
  return text.ends_with("\n" + std::string(line) + "\n");
}

// Whether a field of the results is filled with asterisks, as a value too wide for it renders:
// any asterisk outside the variables' names, which may hold one (the lines that name a variable,
// and the two name columns of the pairs' table, `name_columns` places from the second).
bool has_filled_field(std::string_view out, std::size_t name_columns) {
  bool in_pairs = false;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    std::string_view line = out.substr(start, end - start);
    start = end + 1;
    if (line.starts_with(" Moran's I of ") || line.starts_with(" Moran's I table: ")) continue;
    if (line.starts_with(" Variable a ")) {
      in_pairs = true;
      continue;
    }
    if (in_pairs) line.remove_prefix(std::min(line.size(), 1 + name_columns));
    if (line.find('*') != line.npos) return true;
  }
  return false;
}

// The rows of the Moran's I table and the coefficient lines keep their widths whatever the values:
// the dialogue's 47 and 70 characters; in a run from options, which widens a field too narrow for
// a value, the heading's width for every row, and at least 70 for both coefficient lines alike,
// with never a field of asterisks.
void check_results(std::string_view out, bool fitted) {
  std::size_t at = out.find("\n D_class ");
  expect(at != out.npos, "the results begin with the Moran's I table", out);
  const std::size_t heading_end = out.find('\n', at + 1);
  const std::size_t width = heading_end - at - 1;
  expect(fitted ? width >= 47 : out.substr(at + 1, width + 1) == moran_header,
         "the Moran's I table has its heading", out);
  std::string_view rest = out.substr(heading_end + 2);
  for (std::size_t end = rest.find('\n'); end != 0; end = rest.find('\n')) {
    expect(end == width, "a row of the Moran's I table is as wide as its heading", out);
    rest.remove_prefix(end + 1);
  }
  std::size_t line_width = 0;
  for (std::string_view label : {" Pearson  r =", " Spearman r ="}) {
    at = out.find("\n" + std::string(label));
    if (at == out.npos) continue;
    const std::size_t length = out.find('\n', at + 1) - at - 1;
    expect(fitted ? length >= 70 && (line_width == 0 || length == line_width) : length == 70,
           "a coefficient line is 70 characters, or both alike when widened", out);
    line_width = length;
  }
  expect(!fitted || !has_filled_field(out, 0), "a run from options widens rather than fills", out);
  expect(has_line(out, " Pearson  r ="), "the results hold the Pearson line", out);
}

// The text results of more than two variables: each variable's Moran's I table, every row as
// wide as its heading, then the pairs' table, every row as wide as its heading, never a field of
// asterisks.
void check_pair_results(std::string_view out) {
  const auto rows_as_wide_as = [&](std::size_t heading_at) {
    const std::size_t heading_end = out.find('\n', heading_at + 1);
    const std::size_t width = heading_end - heading_at - 1;
    std::string_view rest = out.substr(heading_end + 2);
    for (std::size_t end = rest.find('\n'); end != 0 && end != rest.npos; end = rest.find('\n')) {
      expect(end == width, "a row of the tables of many variables is as wide as its heading", out);
      rest.remove_prefix(end + 1);
    }
  };
  std::size_t tables = 0;
  for (std::size_t at = out.find("\n D_class "); at != out.npos; at = out.find("\n D_class ", at + 1)) {
    rows_as_wide_as(at);
    ++tables;
  }
  expect(tables >= 3, "every variable has its Moran's I table", out);
  const std::size_t pairs = out.find("\n Variable a ");
  expect(pairs != out.npos, "the pairs' table follows the variables' tables", out);
  rows_as_wide_as(pairs);
  // The heading's "Variable b" begins where the second name column does: each column is as
  // wide as the place before it less the leading blank and the two between the columns.
  const std::size_t name_width = out.find("Variable b", pairs) - (pairs + 1) - 3;
  expect(!has_filled_field(out, 2 * name_width + 2), "a run from options widens rather than fills",
         out);
}

void check_fatal_end(std::string_view out, std::string_view err) {
  expect(!has_line(out, " Moran's I table"), "no result line after a fatal report", out);
  const std::size_t state = err.find("\napparent state: unit ");
  expect(state != err.npos, "a fatal report names a channel", err);
  const char channel = err[state + 22];
  expect(channel >= '1' && channel <= '5' && err[state + 23] == ' ',
         "only the files and the console can fail", err);
  sacorr::fuzz::expect_fatal_report(err, channel - '0');
}

void check_pause_end(std::string_view out, std::string_view err, int status) {
  check_results(out, false);
  expect(err.starts_with(pause_line), "the pause comes after the results", err);
  const std::string_view answer = err.substr(pause_line.size());
  if (status == 1) {
    expect(answer == "PAUSE: cannot open the terminal to read the answer\n",
           "without a console the pause ends with status 1", err);
  } else {
    expect(status == 0 && answer.starts_with(pause_prompt), "the pause asks for its answer", err);
    const std::string_view ending = answer.substr(pause_prompt.size());
    expect(ending == "STOP\n" || ending == "Execution resumes after PAUSE.\n",
           "the pause's answer ends the run", err);
  }
}

// The count of units is refused from above and from below before any record is read.
bool stopped_for_the_count(std::string_view out, std::string_view err, int status) {
  const bool too_many = ends_with_line(out, " Too many objects. Redimension and recompile the program.");
  const bool too_few = ends_with_line(out, " Too few objects. At least 2 sampling units are needed.");
  if (!too_many && !too_few) return false;
  expect(err.empty() && status == (too_many ? 0 : 1), "the count's refusal ends alone", err);
  return true;
}

void check_normal_end(std::string_view out, std::string_view err, int status) {
  if (stopped_for_the_count(out, err, status)) return;
  if (err.starts_with("File with distance classes: pair (")) {
    expect(status == 1 && !has_line(out, " Moran's I table"),
           "a pair class outside the classes ends the run before the results", out);
    return;
  }
  check_pause_end(out, err, status);
}

// The arguments of a command-line run, each with its terminating NUL, and argv over them.
struct Arguments {
  std::vector<std::string> texts{"sacorr"};
  std::vector<char*> argv;
  explicit Arguments(std::string_view script) {
    while (!script.empty()) {
      script.remove_prefix(1);
      const std::size_t end = script.find(argument_mark);
      const std::string_view argument = script.substr(0, end);
      if (argument.find('/') == argument.npos) texts.emplace_back(argument);
      script.remove_prefix(std::min(end, script.size()));
    }
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
  }
};

bool is_run_file(std::string_view name) {
  for (std::string_view known : {".", "..", "data", "limits", "moran", "classes", "pause", "dir"}) {
    if (name == known) return true;
  }
  return false;
}

// Every file that a run left in its folder: only whole plots may be there; each is removed.
void check_and_remove_plots(bool succeeded) {
  DIR* listing = opendir(".");
  if (listing == nullptr) sacorr::fuzz::broken("opendir", folder);
  std::vector<std::string> left;
  while (const dirent* entry = readdir(listing)) {
    if (!is_run_file(entry->d_name)) left.emplace_back(entry->d_name);
  }
  closedir(listing);
  for (const std::string& name : left) {
    expect(!name.starts_with(".sacorr-plot-"), "no temporary plot is left", name);
    expect(succeeded, "a run that failed writes no plot", name);
    std::FILE* plot = std::fopen(name.c_str(), "r");
    std::string text;
    if (plot != nullptr) {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, plot)) > 0;) text.append(buffer, got);
      std::fclose(plot);
    }
    expect(text.starts_with("<?xml ") && text.ends_with("</svg>\n"), "a plot is whole", text);
    expect(text.find("=\"nan") == text.npos && text.find("=\"inf") == text.npos &&
               text.find("=\"-nan") == text.npos && text.find("=\"-inf") == text.npos,
           "every coordinate of a plot is a number", text);
    unlink(name.c_str());
  }
}

// Warnings lead the error stream, each one line; what follows them.
std::string_view after_warnings(std::string_view err) {
  while (err.starts_with("sacorr: warning: ")) {
    const std::size_t end = err.find('\n');
    expect(end != err.npos, "a warning is a whole line", err);
    err.remove_prefix(end + 1);
  }
  return err;
}

void check_option_end(int status, std::string_view out, std::string_view all_err) {
  const std::string_view err = after_warnings(all_err);
  if (status == 0) {
    expect(err.empty(), "a run that succeeded says nothing on the error stream but warnings",
           all_err);
    if (out.starts_with("Usage: sacorr ") || out == "sacorr " SACORR_VERSION "\n") return;
    if (out.starts_with("{\n")) {
      // The JSON of many variables writes their names as the data file gives them.
      const bool named = out.find("\n  \"variables\": ") != out.npos;
      expect(out.ends_with("\n}\n") &&
                 (named || (out.find("nan") == out.npos && out.find("inf") == out.npos)),
             "the JSON results are whole, without NaN or infinities", out);
      return;
    }
    if (out.starts_with("\n Moran's I table: ")) {
      check_pair_results(out);
      return;
    }
    expect(out.starts_with("\n Moran's I table\n"), "the text results are the dialogue's", out);
    check_results(out, true);
    return;
  }
  expect(out.empty(), "a run that failed writes nothing on standard output", out);
  expect(err.starts_with("sacorr: "), "a failure is said by the program's name", err);
  const std::size_t first = err.find('\n');
  if (status == 1) {
    expect(first == err.size() - 1, "a failure to read or use an input is one line", err);
  } else {
    expect(status == 2 && err.substr(first + 1) == "Try 'sacorr --help' for more information.\n",
           "wrong usage is a line and the hint to --help", err);
  }
}

void run_from_options(std::string_view script) {
  Arguments arguments(script);
  Capture out;
  Capture err;
  const int status = sacorr::driver::run_from_options(static_cast<int>(arguments.texts.size()),
                                                      arguments.argv.data(), out.stream(),
                                                      err.stream());
  check_option_end(status, out.text(), err.text());
  check_and_remove_plots(status == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string base = "/tmp";
  struct stat status;
  if (stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode)) base = "/dev/shm";
  std::string pattern = base + "/sacorr-run-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) sacorr::fuzz::broken("mkdtemp", pattern);
  folder = pattern;
  mkdir((folder + "/dir").c_str(), 0700);
  original_folder = open(".", O_RDONLY | O_DIRECTORY);
  std::atexit(remove_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Sections sections = split({reinterpret_cast<const char*>(data), size});
  lay_out_files(sections);
  if (sections.script.starts_with(argument_mark)) {
    if (chdir(folder.c_str()) != 0) sacorr::fuzz::broken("chdir", folder);
    run_from_options(sections.script);
    if (fchdir(original_folder) != 0) sacorr::fuzz::broken("fchdir");
    return 0;
  }
  std::FILE* in = sacorr::fuzz::reading(sections.script);
  Capture out;
  Capture err;
  if (chdir(folder.c_str()) != 0) sacorr::fuzz::broken("chdir", folder);
  {
    sacorr::textio::TextLayer io(in, out.stream(), err.stream(), sacorr::fuzz::throwing_ends(),
                                 {never_terminal, open_console});
    try {
      sacorr::driver::run(io);
    } catch (const Ended& ended) {
      expect(out.text().ends_with('\n'), "standard output holds whole lines", out.text());
      if (ended.kind == Ended::Kind::abort) {
        check_fatal_end(out.text(), err.text());
      } else {
        check_normal_end(out.text(), err.text(), ended.status);
      }
    }
  }
  if (fchdir(original_folder) != 0) sacorr::fuzz::broken("fchdir");
  std::fclose(in);
  return 0;
}
