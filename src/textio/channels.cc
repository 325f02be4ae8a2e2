// The channels: a file opened by name on one, its name asked back, one channel or all closed;
// and the copy of a text into a blank-padded variable, which the inquiry and text reads share.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

std::string_view without_trailing_blanks(std::string_view name) {
  const std::size_t last = name.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : name.substr(0, last + 1);
}

}  // namespace

void store_padded(std::string_view text, char* target, std::size_t length) {
  const std::size_t kept = std::min(text.size(), length);
  std::copy_n(text.data(), kept, target);
  std::fill(target + kept, target + length, ' ');
}

// The channel is named before the checks, so that a failed open is reported with its name.
void TextLayer::open(int channel, std::string_view name) {
  close(channel);
  state_->latest_channel = channel;
  Channel& target = state_->channels[static_cast<std::size_t>(channel)];
  try {
    target.name = without_trailing_blanks(name);
  } catch (const std::bad_alloc&) {
    fatal("no space", Failure::message("out of free space"));
  }
  target.named = true;
  if (target.name.empty()) fatal("open", Failure::message("null file name"));
  // No file name holds a NUL byte: the system would open the file named by the part before it.
  if (target.name.find('\0') != std::string::npos) fatal("open", Failure::system(ENOENT));
  struct stat status;
  if (::stat(target.name.c_str(), &status) != 0) fatal("open", Failure::system(errno));
  target.stream = std::fopen(target.name.c_str(), "r");
  if (target.stream == nullptr) fatal("open", Failure::system(errno));
  target.owned = true;
}

void TextLayer::inquire_name(int channel, char* name, std::size_t length) const {
  const Channel& source = state_->channels[static_cast<std::size_t>(channel)];
  if (source.named) store_padded(source.name, name, length);
}

void TextLayer::close(int channel) {
  Channel& target = state_->channels[static_cast<std::size_t>(channel)];
  if (target.owned) std::fclose(target.stream);
  target = Channel{};
}

void TextLayer::close_all() {
  if (state_->closing_done) return;
  state_->closing_done = true;
  for (int channel = 0; channel < channel_limit; ++channel) close(channel);
}

}  // namespace sacorr::textio
