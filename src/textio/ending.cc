// The fatal report, the pause, the stop and the exits: everything that ends a run.
#include <cstdlib>
#include <cstring>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

void write_text(std::FILE* stream, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

void write_failure_line(std::FILE* stream, const FatalReport& report) {
  write_text(stream, report.step);
  write_text(stream, ": ");
  write_text(stream, report.reason());
  write_text(stream, "\n");
}

// Reads the answer to a pause: true only for g, o and a line end; nothing past the first
// character that differs is read.
bool answer_is_go(std::FILE* source) {
  // End of input differs from every expected character, so it counts as a refusal.
  for (const char expected : {'g', 'o', '\n'}) {
    if (std::fgetc(source) != expected) return false;
  }
  return true;
}

}  // namespace

std::string FatalReport::reason() const {
  switch (kind) {
    case Failure::Kind::system_error:
      return std::strerror(error_number);
    case Failure::Kind::end_of_input:
      return "end of file";
    case Failure::Kind::message:
      break;
  }
  return text;
}

const std::optional<FatalReport>& TextLayer::fatal_report() const { return state_->fatal_report; }

// Does not return. The report copies its texts, so it does not depend on the caller's views.
void TextLayer::fatal(std::string_view prefix, Failure failure) {
  std::FILE* err = state_->error_stream;
  const FatalReport report{std::string(prefix), failure.kind, failure.error_number,
                           std::string(failure.text)};
  write_failure_line(err, report);
  // A second report is printed but does not replace the first, which fatal_report() keeps giving.
  if (!state_->fatal_report) state_->fatal_report = report;
  if (state_->report_made) {
    // Only the end-of-run closing of the first report can get here; the abort handler, still
    // installed, finishes the line.
    write_text(err, "second fatal report, aborting: ");
    std::fflush(err);
    std::abort();
  }
  // Set before the closing below, so that a report made from then on takes the branch above
  // instead of closing again.
  state_->report_made = true;
  // A reference into the channel table: the name must be printed before close_all, which resets
  // each channel.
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
  // The report goes out before the closing starts, so it is not lost if that fails.
  std::fflush(err);
  close_all();
  std::fflush(err);
  state_->ends.abort();
  // Reached only if the hook above returns; callers such as open rely on fatal never coming back.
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
  // An input that is not a terminal holds data, so the answer is then read from the device and
  // none of that data is used up.
  const bool from_input = state_->console.is_terminal(state_->input_stream);
  std::FILE* source = from_input ? state_->input_stream : state_->console.open_device();
  if (source == nullptr) {
    write_text(err, "PAUSE: cannot open the terminal to read the answer\n");
    std::fflush(err);
    // This is the member exit, which does not return, so source is not null below.
    exit(1);
  }
  write_text(err, "To resume execution, type go.  Other input will terminate the job.\n");
  std::fflush(err);
  const bool resume = answer_is_go(source);
  // Only the device opened here is closed; the input stream stays open for later reads.
  if (!from_input) std::fclose(source);
  if (!resume) {
    write_text(err, "STOP\n");
    // A refused pause ends with status 0, as stop does; only a terminal that cannot be opened
    // gives 1.
    exit(0);
  }
  write_text(err, "Execution resumes after PAUSE.\n");
  std::fflush(err);
}

// An empty message prints nothing, and the run still ends with status 0.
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

// The error stream is flushed first because the hook may end the process without doing so. If the
// hook returns, abort keeps the promise that pause and stop depend on: control never comes back.
void TextLayer::exit(int status) {
  std::fflush(state_->error_stream);
  state_->ends.exit(status);
  std::abort();
}

}  // namespace sacorr::textio
