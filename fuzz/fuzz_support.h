// What the fuzz targets share: ends that throw instead of ending the process, so that the fatal
// end is observed and the fuzzer goes on, and streams held in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "textio/textio.h"

namespace sacorr::fuzz {

using sacorr::textio::Ended;
using sacorr::textio::throwing_ends;

// A property of the program does not hold: report it and crash, so the fuzzer keeps the input.
[[noreturn]] inline void broken(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %.*s\n%.*s\n", static_cast<int>(property.size()),
               property.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void expect(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) broken(property, detail);
}

// A stream that reads exactly `text`.
inline std::FILE* reading(std::string_view text) {
  std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (stream == nullptr) broken("fmemopen");
  return stream;
}

// A stream that keeps everything written on it.
class Capture {
 public:
  Capture() : stream_(open_memstream(&data_, &size_)) {
    if (stream_ == nullptr) broken("open_memstream");
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() {
    std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }
  std::string_view text() {
    std::fflush(stream_);
    return {data_, size_};
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

inline bool starts_with_one_of(std::string_view line, std::initializer_list<std::string_view> heads) {
  for (std::string_view head : heads) {
    if (line.starts_with(head)) return true;
  }
  return false;
}

// The first line of every fatal report the reader and the opening can make.
inline bool is_failure_line(std::string_view line) {
  return starts_with_one_of(line, {"open: ", "no space: out of free space",
                                   "read start: end of file", "read start: ",
                                   "list in: ", "invalid number: incomprehensible list input",
                                   "bad repetition count: incomprehensible list input",
                                   "exponent field: incomprehensible list input",
                                   "invalid integer: read unexpected character",
                                   "realloc failure: out of free space"});
}

// A fatal report: the failure, the channel, the layout text and the direction. A quoted file
// name can hold a line end, so the channel's line is only known by its start.
inline void expect_fatal_report(std::string_view err, int channel) {
  const std::string state = "apparent state: unit " + std::to_string(channel) + " ";
  const std::size_t first = err.find('\n');
  expect(first != std::string_view::npos && is_failure_line(err.substr(0, first)),
         "a fatal report begins with a known failure", err);
  const std::string_view rest = err.substr(first + 1);
  expect(rest.starts_with(state), "the report names the channel", err);
  expect(rest.ends_with("\nlast format: list io\nlately reading sequential formatted external IO\n"),
         "the report ends with the layout and the direction", err);
}

}  // namespace sacorr::fuzz
