// The engine of the web page, built to WebAssembly: the command line's own runs and its reading
// of a data file's columns, called by the page's worker with the arguments of a command line on
// files of the module's memory file system. Its results and messages are the command line's,
// byte for byte; the pair passes' progress goes to the worker's JavaScript.
#include <emscripten.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>

#include "driver/driver.h"
#include "run/run.h"

namespace {

// Tells the worker the share of the pair passes done (Module.onProgress, set by the worker).
EM_JS(void, tell_progress, (double done), { Module["onProgress"](done); });

class PageProgress : public sacorr::run::Progress {
 public:
  void report(double done) override { tell_progress(done); }
  bool stop_asked() override { return false; }
};

// A text as a JSON string: quotes, backslashes and control characters escaped.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string columns_json(const sacorr::driver::DataColumns& columns) {
  std::string out = std::string("{\"header\": ") + (columns.header ? "true" : "false") +
                    ", \"count\": " + std::to_string(columns.count) + ", \"names\": [";
  for (std::size_t i = 0; i < columns.names.size(); ++i) {
    if (i > 0) out += ", ";
    out += json_string(columns.names[i]);
  }
  return out + "]}";
}

// Runs `body(out, err)` with standard output and error as the files out_name and err_name.
template <class Body>
int with_files(const char* out_name, const char* err_name, Body body) {
  std::FILE* out = std::fopen(out_name, "wb");
  std::FILE* err = std::fopen(err_name, "wb");
  const int status = out != nullptr && err != nullptr ? body(out, err) : 1;
  if (out != nullptr) std::fclose(out);
  if (err != nullptr) std::fclose(err);
  return status;
}

}  // namespace

extern "C" {

// A run from these arguments (argv[0] the program's name): its exit status; its standard output
// in out_name and its standard error in err_name.
EMSCRIPTEN_KEEPALIVE int page_run(int argc, char** argv, const char* out_name, const char* err_name) {
  return with_files(out_name, err_name, [&](std::FILE* out, std::FILE* err) {
    PageProgress progress;
    return sacorr::driver::run_from_options(argc, argv, out, err, progress);
  });
}

// The columns of the data file of a run from these arguments, as JSON in out_name ({"header",
// "count", "names"}), status 0; else the run's failure in err_name and its status.
EMSCRIPTEN_KEEPALIVE int page_columns(int argc, char** argv, const char* out_name,
                                      const char* err_name) {
  return with_files(out_name, err_name, [&](std::FILE* out, std::FILE* err) {
    const std::variant<sacorr::driver::DataColumns, int> found =
        sacorr::driver::data_file_columns(argc, argv, err);
    if (const int* status = std::get_if<int>(&found)) return *status;
    const std::string json = columns_json(std::get<sacorr::driver::DataColumns>(found));
    std::fwrite(json.data(), 1, json.size(), out);
    return 0;
  });
}

}  // extern "C"
