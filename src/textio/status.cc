// A status line on the error stream, for progress that must leave nothing behind: shown only
// when the stream is a terminal, so that none of it reaches a file or a pipe.
#include <unistd.h>

#include <algorithm>
#include <string>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

void put(std::FILE* stream, const std::string& text) {
  write_text(stream, text);
  std::fflush(stream);
}

// Keeps the signal handlers told of a status line on the process's standard error.
void note_width(std::FILE* stream, std::size_t width) {
  if (fileno(stream) == STDERR_FILENO) status_on_standard_error = width;
}

}  // namespace

std::atomic<std::size_t> status_on_standard_error{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

void TextLayer::status_line(std::string_view text) {
  if (!is_terminal(state_->error_stream)) return;
  std::string line(1, '\r');
  line.append(text);
  // Blanks over whatever a longer previous text left.
  if (state_->status_width > text.size()) line.append(state_->status_width - text.size(), ' ');
  state_->status_width = std::max(state_->status_width, text.size());
  put(state_->error_stream, line);
  note_width(state_->error_stream, state_->status_width);
}

void TextLayer::clear_status() {
  if (state_->status_width == 0) return;
  std::string blanks(1, '\r');
  blanks.append(state_->status_width, ' ');
  blanks.push_back('\r');
  put(state_->error_stream, blanks);
  state_->status_width = 0;
  note_width(state_->error_stream, 0);
}

}  // namespace sacorr::textio
