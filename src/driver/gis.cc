// GIS files as data: the content that goes to GDAL, and the GIS reader run as a program of its
// own, beside sacorr (the build folder) or in its library folder (an installed sacorr), its
// units read back from a pipe.
#include "driver/gis.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <string_view>

#include "textio/textio.h"

extern char** environ;

namespace sacorr::driver::gis {

namespace {

#ifndef SACORR_GIS_READER
#define SACORR_GIS_READER ""
#endif
// The GIS reader's path from the folder of the running program, in the build folder and
// installed; empty in a build without GDAL.
constexpr std::string_view reader_name = SACORR_GIS_READER;
constexpr std::array<std::string_view, 2> reader_folders = {"/", "/../lib/sacorr/"};

std::string program_folder() {
  std::array<char, PATH_MAX> path{};
  const ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (size <= 0) return ".";
  const std::string_view program(path.data(), static_cast<std::size_t>(size));
  return std::string(program.substr(0, program.rfind('/')));
}

std::optional<std::string> reader_path() {
  if (reader_name.empty()) return std::nullopt;
  const std::string folder = program_folder();
  for (const std::string_view place : reader_folders) {
    std::string path = folder + std::string(place) + std::string(reader_name);
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

std::string shown(const std::string& file) { return textio::printable(file); }

std::vector<std::string> arguments(const std::string& program, const Request& request) {
  std::vector<std::string> out{program};
  if (request.layer) out.insert(out.end(), {"--layer", *request.layer});
  if (request.bands) out.insert(out.end(), {"--bands", *request.bands});
  if (request.columns) {
    std::string joined;
    for (const std::string& name : *request.columns) joined += (joined.empty() ? "" : ",") + name;
    out.insert(out.end(), {"--columns", joined});
  }
  if (request.drop_missing) out.emplace_back("--drop");
  out.emplace_back("--");
  out.insert(out.end(), request.files.begin(), request.files.end());
  return out;
}

// The two outputs of a child, read together to their ends so that neither pipe fills.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> into{&out, &err};
  std::array<char, 1 << 16> buffer;
  for (int open = 2; open > 0;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t got = ::read(fds[k].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[k].fd = -1;
        --open;
      } else {
        into[k]->append(buffer.data(), static_cast<std::size_t>(got));
      }
    }
  }
}

// The GIS reader's run: its exit status, its standard output and its standard error.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

std::optional<Ran> run_reader(const std::vector<std::string>& args) {
  std::array<int, 2> out_pipe{}, err_pipe{};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The reader starts with no signal blocked and the usual ends of the signals that stop a
  // program, whatever this process has made of them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, usual;
  sigemptyset(&none);
  sigemptyset(&usual);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&usual, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &usual);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, args[0].c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Ran ran;
  if (spawned == 0) read_both(out_pipe[0], err_pipe[0], ran.out, ran.err);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (spawned != 0) {
    errno = spawned;  // posix_spawn returns its error, which the caller reads from errno
    return std::nullopt;
  }
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ran.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return ran;
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "no message" : line;
}

// The first word of `text` from `at`, and where the line after it begins.
std::string_view word_at(std::string_view text, std::size_t& at) {
  const std::size_t first = text.find_first_not_of(" \t\r\n", at);
  if (first == std::string_view::npos) {
    at = text.size();
    return {};
  }
  const std::size_t end = std::min(text.find_first_of(" \t\r\n", first), text.size());
  const std::size_t line_end = text.find('\n', first);
  at = line_end == std::string_view::npos ? text.size() : line_end + 1;
  return text.substr(first, end - first);
}

bool named(std::string_view word, std::string_view name) {
  return word.size() == name.size() &&
         std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// An ASCII grid, a raster as text, begins with the numbers of its columns and rows, one a line
// (ncols, nrows, either first, in any case): a delimited file does not.
bool ascii_grid(std::string_view text) {
  std::size_t at = 0;
  const std::string_view first = word_at(text, at);
  const std::string_view second = word_at(text, at);
  return (named(first, "ncols") && named(second, "nrows")) ||
         (named(first, "nrows") && named(second, "ncols"));
}

}  // namespace

bool available() { return reader_path().has_value(); }

bool for_gdal(const std::string& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 4096> head{};
  const ssize_t got = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (got <= 0) return false;
  std::string_view text(head.data(), static_cast<std::size_t>(got));
  if (text.find('\0') != std::string_view::npos) return true;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos &&
         (text[first] == '{' || text[first] == '<' || ascii_grid(text));
}

std::variant<Units, Refusal> read(const Request& request) {
  const std::optional<std::string> program = reader_path();
  if (!program) {
    return Refusal{shown(request.files[0]) + ": not delimited text; GIS files are read through "
                   "GDAL, and this build of sacorr has no GIS reader (built without GDAL: "
                   "Debian's libgdal-dev builds it)"};
  }
  const std::optional<Ran> ran = run_reader(arguments(*program, request));
  if (!ran) {
    return Refusal{"cannot run the GIS reader " + shown(*program) + ": " + std::strerror(errno)};
  }
  if (ran->status == units_written) {
    if (std::optional<Units> units = decode(ran->out)) return std::move(*units);
    return Refusal{"the GIS reader " + shown(*program) + " wrote no units: " + first_line(ran->err)};
  }
  if (ran->status == refused || ran->status == not_read_by_gdal) {
    return Refusal{first_line(ran->err), ran->status == refused};
  }
  return Refusal{"the GIS reader " + shown(*program) + " failed: " + first_line(ran->err)};
}

}  // namespace sacorr::driver::gis
