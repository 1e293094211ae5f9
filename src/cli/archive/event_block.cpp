/*
 * Splits text into lines and formats each non-blank one into a block. The text overload of
 * format_event checks or canonicalizes a line directly and parses it into a value only for the
 * other forms, which the value overload handles.
 */
#include "cli/archive/event_block.h"

#include <utility>

#include "vantrel/agecrypt/keys.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::archive {

void format_event(EventForm form, json::Value&& event, EventBlock& block) {
  ++block.count;
  switch (form) {
    case EventForm::checked:
      break;
    case EventForm::line:
      json::append_canonical(block.text, event);
      block.text += '\n';
      break;
    case EventForm::item:
      // An item of the list that is a member of the printed object: two levels deep.
      block.text += ",\n    ";
      json::append_pretty(block.text, event, 2);
      break;
    case EventForm::value:
      block.values.push_back(std::move(event));
      break;
  }
}

void format_event(EventForm form, std::string_view line, EventBlock& block) {
  switch (form) {
    case EventForm::checked:
      json::validate(line);
      // Counted only after validate() has returned, so a line that throws is not counted.
      ++block.count;
      break;
    case EventForm::line:
      json::append_canonical_text(block.text, line);
      block.text += '\n';
      ++block.count;
      break;
    default:
      format_event(form, json::parse(line), block);
  }
}

EventBlock format_lines(std::string text, std::string out, EventForm form) {
  EventBlock block;
  block.text = std::move(out);
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    if (!agecrypt::trim(line).empty()) format_event(form, line, block);
    // A last line without a line break ends the loop here; npos + 1 would wrap to 0 and read it
    // again forever.
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  // Moved only now, since `rest` and `line` are views into `text`.
  block.lines = std::move(text);
  return block;
}

}  // namespace vantrel::cli::archive
