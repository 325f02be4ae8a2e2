// The fatal report: what failed, on which channel, in which layout and in which direction, on
// the error stream; then every channel closed and the process aborted.
#include <cstdlib>
#include <cstring>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

void write_failure_line(std::FILE* stream, const FatalReport& report) {
  write_text(stream, report.step);
  write_text(stream, ": ");
  write_text(stream, report.reason());
  write_text(stream, "\n");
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

void TextLayer::fatal(std::string_view prefix, Failure failure) {
  std::FILE* err = state_->error_stream;
  const FatalReport report{std::string(prefix), failure.kind, failure.error_number,
                           std::string(failure.text)};
  write_failure_line(err, report);
  if (!state_->fatal_report) state_->fatal_report = report;
  if (state_->report_made) {
    // Only the end of the first report, its closing of the channels or its abort, can get here.
    // The state told would be that of the first: the failure line is all, and the abort
    // handler, where start_up installed it, finishes that line with "IOT Trap".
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
  std::abort();  // the ends never return; one that did would still end the process
}

}  // namespace sacorr::textio
