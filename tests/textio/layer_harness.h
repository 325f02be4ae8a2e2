// A text layer over temporary streams, with ends that throw instead of ending the process, so a
// test can run an operation to its end and then read what it wrote.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "textio/textio.h"

namespace sacorr::textio::testing {

using textio::Ended;
using textio::throwing_ends;

// A stream holding exactly `text`, positioned at its start.
inline std::FILE* stream_holding(std::string_view text) {
  std::FILE* stream = std::tmpfile();
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
  std::rewind(stream);
  return stream;
}

// Everything written on `stream` from its start.
inline std::string written_on(std::FILE* stream) {
  std::fflush(stream);
  const long end = std::ftell(stream);
  std::string text(static_cast<std::size_t>(end), '\0');
  std::rewind(stream);
  const std::size_t got = std::fread(text.data(), 1, text.size(), stream);
  text.resize(got);
  std::fseek(stream, 0, SEEK_END);
  return text;
}

// How many of this process's descriptors are open on the file at `path`: a channel that forgets
// to close its file leaves one behind.
inline int descriptors_on(const std::string& path) {
  const std::filesystem::path file = std::filesystem::canonical(path);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code gone;  // the iterator's own descriptor is closed by the time it is read
    if (std::filesystem::read_symlink(entry.path(), gone) == file) ++count;
  }
  return count;
}

// How `operation` ended the run; a failure of the test if it returned instead.
inline Ended ending_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Ended& ended) {
    return ended;
  }
  ADD_FAILURE() << "the operation returned";
  return {Ended::Kind::exit, -1};
}

// A pseudo-terminal whose other side the test reads.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave >= 0) stream_ = ::fdopen(slave, "w");
  }
  ~Terminal() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (master_ >= 0) ::close(master_);
  }
  std::FILE* stream() const { return stream_; }
  std::string shown() const {
    std::string text;
    char buffer[256];
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t got; (got = ::read(master_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int master_ = -1;
  std::FILE* stream_ = nullptr;
};

inline bool never_terminal(std::FILE*) { return false; }
inline std::FILE* no_device() { return nullptr; }

class Harness {
 public:
  explicit Harness(std::string_view input = {}, Console console = {never_terminal, no_device})
      : in_(stream_holding(input)),
        out_(std::tmpfile()),
        err_(std::tmpfile()),
        layer_(in_, out_, err_, throwing_ends(), console) {}
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness() {
    std::fclose(in_);
    std::fclose(out_);
    std::fclose(err_);
  }

  TextLayer& layer() { return layer_; }
  std::FILE* in() { return in_; }
  std::string out() { return written_on(out_); }
  std::string err() { return written_on(err_); }
  std::string first_err_line() {
    const std::string text = err();
    return text.substr(0, text.find('\n'));
  }

 private:
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  TextLayer layer_;
};

}  // namespace sacorr::textio::testing
