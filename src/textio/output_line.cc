// The current output line: built piece by piece, handed to its stream whole and flushed.
#include "textio/state.h"

namespace sacorr::textio {

namespace {
constexpr std::size_t initial_line_capacity = 400;
}

OutputLine::OutputLine(std::FILE* stream) : stream_(stream) { line_.reserve(initial_line_capacity); }

void OutputLine::put(std::string_view characters) { line_.append(characters); }

void OutputLine::put_blanks(std::size_t count) { line_.append(count, ' '); }

// Write failures on standard output are not reported: the run goes on as if the line was shown.
void OutputLine::finish() {
  line_.push_back('\n');
  std::fwrite(line_.data(), 1, line_.size(), stream_);
  std::fflush(stream_);
  line_.clear();
}

}  // namespace sacorr::textio
