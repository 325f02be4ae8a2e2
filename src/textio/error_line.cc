// Text on the error stream: the writer that the fatal report, the pause, the stop and the status
// line share, and the whole lines of the driver's messages.
#include "textio/state.h"

namespace sacorr::textio {

void write_text(std::FILE* stream, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

void TextLayer::error_line(std::string_view line) {
  write_text(state_->error_stream, line);
  write_text(state_->error_stream, "\n");
  std::fflush(state_->error_stream);
}

}  // namespace sacorr::textio
