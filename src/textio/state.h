// The text layer's state, private to src/textio.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "textio/textio.h"

namespace sacorr::textio {

// The current output line, shared by list lines and fixed-field lines. A finished line goes to
// the stream whole, trailing blanks included, with its line end, and the stream is flushed.
class OutputLine {
 public:
  explicit OutputLine(std::FILE* stream);
  void put(std::string_view characters);
  void put_blanks(std::size_t count);
  std::size_t position() const { return line_.size(); }
  void finish();

 private:
  std::FILE* stream_;
  std::string line_;
};

struct Channel {
  std::FILE* stream = nullptr;
  bool owned = false;      // opened by name, closed by the layer
  bool named = false;
  std::string name;        // as opened, trailing blanks removed
  bool end_mark = false;
};

struct TextLayer::State {
  State(std::FILE* in, std::FILE* out, std::FILE* err, Ends e, Console c);
  std::array<Channel, channel_limit> channels;
  OutputLine output;
  std::FILE* input_stream;
  std::FILE* error_stream;
  Ends ends;
  Console console;
  // What the fatal report tells of the latest operation.
  int latest_channel = 0;
  std::string_view layout_text;  // empty: none current
  bool latest_was_read = false;
  bool report_made = false;
  std::optional<FatalReport> fatal_report;
  bool closing_done = false;
  std::size_t status_width = 0;  // characters of the status line on the screen
};

// The characters of a status line now on the process's standard error, which a signal's message
// blanks first; lock-free, so that a handler may read it.
extern std::atomic<std::size_t> status_on_standard_error;

// Withdraws `layer` from the end-of-run closing registered by start_up, if it is the one there.
void forget_for_exit(const TextLayer* layer);

// Whether `stream` is connected to a terminal; a stream without a descriptor never is.
bool is_terminal(std::FILE* stream);

// Ends the process by the abort signal with that signal's default action, so that the handler
// start_up installs does not run again for it. Async-signal-safe: the handlers end with it too.
[[noreturn]] void abort_with_default_action();

// Writes `text` on `stream`, without flushing it.
void write_text(std::FILE* stream, std::string_view text);

// Copies `text` into the `length` characters at `target`, cut or padded with blanks.
void store_padded(std::string_view text, char* target, std::size_t length);

// The text of the current layout while a list line or a free-format read runs.
inline constexpr std::string_view list_layout_text = "list io";

}  // namespace sacorr::textio
