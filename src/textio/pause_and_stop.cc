// The pause, the stop, and the normal exit through which both of them end a run.
#include <cstdlib>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

// Reads the answer to a pause: true only for g, o and a line end; nothing past the first
// character that differs is read.
bool answer_is_go(std::FILE* source) {
  for (const char expected : {'g', 'o', '\n'}) {
    if (std::fgetc(source) != expected) return false;
  }
  return true;
}

}  // namespace

void TextLayer::pause(std::string_view message) {
  std::FILE* err = state_->error_stream;
  write_text(err, "PAUSE ");
  if (!message.empty()) {
    write_text(err, " ");
    write_text(err, message);
  }
  write_text(err, " statement executed\n");
  const bool from_input = state_->console.is_terminal(state_->input_stream);
  std::FILE* source = from_input ? state_->input_stream : state_->console.open_device();
  if (source == nullptr) {
    write_text(err, "PAUSE: cannot open the terminal to read the answer\n");
    std::fflush(err);
    exit(1);
  }
  write_text(err, "To resume execution, type go.  Other input will terminate the job.\n");
  std::fflush(err);
  const bool resume = answer_is_go(source);
  if (!from_input) std::fclose(source);
  if (!resume) {
    write_text(err, "STOP\n");
    exit(0);
  }
  write_text(err, "Execution resumes after PAUSE.\n");
  std::fflush(err);
}

void TextLayer::stop(std::string_view message) {
  if (!message.empty()) {
    std::FILE* err = state_->error_stream;
    write_text(err, "STOP ");
    write_text(err, message);
    write_text(err, " statement executed\n");
  }
  exit(0);
}

void TextLayer::exit(int status) {
  std::fflush(state_->error_stream);
  state_->ends.exit(status);
  std::abort();  // the ends never return; one that did would still end the process
}

}  // namespace sacorr::textio
