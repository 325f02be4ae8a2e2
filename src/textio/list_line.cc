// List lines: texts and integers on channel 6, a new line begun before an item reaches
// column 80.
#include <cstdlib>
#include <string>

#include "textio/state.h"

namespace sacorr::textio {

namespace {

// A new line is begun when the item would bring the line to 80 characters or more, unless the
// line is empty: an item that begins a line is written whole, however long.
void break_before(OutputLine& line, std::size_t item_length) {
  if (line.position() > 0 && line.position() + item_length >= list_line_limit) line.finish();
}

void put_text(OutputLine& line, std::string_view text) {
  break_before(line, text.size());
  if (line.position() == 0) line.put(" ");
  line.put(text);
}

// The break counts the digits only, not the blank and sign before them, so that a line ending in
// a negative integer may run to 81 characters.
void put_integer(OutputLine& line, std::int32_t value) {
  const std::string digits = std::to_string(std::llabs(value));
  break_before(line, digits.size());
  line.put(value < 0 ? " -" : " ");
  line.put(digits);
}

}  // namespace

void TextLayer::list_line(std::initializer_list<ListItem> items) {
  state_->latest_channel = output_channel;
  state_->layout_text = list_layout_text;
  state_->latest_was_read = false;
  OutputLine& line = state_->output;
  for (const ListItem& item : items) {
    if (item.is_integer) {
      put_integer(line, item.integer);
    } else {
      put_text(line, item.text);
    }
  }
  line.finish();
}

}  // namespace sacorr::textio
