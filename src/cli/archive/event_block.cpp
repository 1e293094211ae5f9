#include "cli/archive/event_block.h"

#include <utility>

#include "vantrel/agecrypt/keys.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::archive {

namespace {

// Appends `pretty` one level deeper: its line feeds only ever separate lines.
void append_indented(std::string& out, const std::string& pretty) {
  std::size_t start = 0;
  for (std::size_t nl = pretty.find('\n'); nl != std::string::npos; nl = pretty.find('\n', start)) {
    out.append(pretty, start, nl + 1 - start);
    out += "    ";
    start = nl + 1;
  }
  out.append(pretty, start);
}

}  // namespace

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
      block.text += ",\n    ";
      append_indented(block.text, json::write_pretty(event));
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
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  }
  block.lines = std::move(text);
  return block;
}

}  // namespace vantrel::cli::archive
