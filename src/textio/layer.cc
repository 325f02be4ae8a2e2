// The text layer's construction, with channels 0, 5 and 6 connected to the streams it is given,
// and its destruction.
#include "textio/state.h"

namespace sacorr::textio {

TextLayer::State::State(std::FILE* in, std::FILE* out, std::FILE* err, Ends e, Console c)
    : output(out), input_stream(in), error_stream(err), ends(e), console(c) {
  channels[error_channel].stream = err;
  channels[input_channel].stream = in;
  channels[output_channel].stream = out;
}

TextLayer::TextLayer(std::FILE* in, std::FILE* out, std::FILE* err, Ends ends, Console console)
    : state_(new State(in, out, err, ends, console)) {}

// Files still open are closed, whether or not the end-of-run closing has run; the standard
// streams belong to the caller.
TextLayer::~TextLayer() {
  forget_for_exit(this);
  for (Channel& channel : state_->channels) {
    if (channel.owned) std::fclose(channel.stream);
  }
  delete state_;
}

}  // namespace sacorr::textio
