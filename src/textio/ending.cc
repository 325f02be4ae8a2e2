// The fatal report, the pause, the stop and the exits: everything that ends a run.
#include <cstdlib>
#include <cstring>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

void write_text(std::FILE* stream, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

void write_failure_line(std::FILE* stream, std::string_view prefix, const Failure& failure) {
  write_text(stream, prefix);
  write_text(stream, ": ");
  switch (failure.kind) {
    case Failure::Kind::system_error:
      write_text(stream, std::strerror(failure.error_number));
      break;
    case Failure::Kind::end_of_input:
      write_text(stream, "end of file");
      break;
    case Failure::Kind::message:
      write_text(stream, failure.text);
      break;
  }
  write_text(stream, "\n");
}

// Reads the answer to a pause: true only for g, o and a line end; nothing past the first
// character that differs is read.
bool answer_is_go(std::FILE* source) {
  for (const char expected : {'g', 'o', '\n'}) {
    if (std::fgetc(source) != expected) return false;
  }
  return true;
}

}  // namespace

void TextLayer::fatal(std::string_view prefix, Failure failure) {
  std::FILE* err = state_->error_stream;
  write_failure_line(err, prefix, failure);
  if (state_->report_made) {
    // Only the end-of-run closing of the first report can get here; the abort handler, still
    // installed, finishes the line.
    write_text(err, "second fatal report, aborting: ");
    std::fflush(err);
    std::abort();
  }
  state_->report_made = true;
  const Channel& channel = state_->channels[static_cast<std::size_t>(state_->latest_channel)];
  std::fprintf(err, "apparent state: unit %d ", state_->latest_channel);
  if (channel.named) {
    write_text(err, "named ");
    write_text(err, channel.name);
    write_text(err, "\n");
  } else {
    write_text(err, "(unnamed)\n");
  }
  if (!state_->layout_text.empty()) {
    write_text(err, "last format: ");
    write_text(err, state_->layout_text);
    write_text(err, "\n");
  }
  std::fprintf(err, "lately %s sequential formatted external IO\n",
               state_->latest_was_read ? "reading" : "writing");
  std::fflush(err);
  close_all();
  std::fflush(err);
  state_->ends.abort();
  std::abort();
}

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

void TextLayer::error_line(std::string_view line) {
  write_text(state_->error_stream, line);
  write_text(state_->error_stream, "\n");
  std::fflush(state_->error_stream);
}

void TextLayer::exit(int status) {
  std::fflush(state_->error_stream);
  state_->ends.exit(status);
  std::abort();
}

}  // namespace sacorr::textio
