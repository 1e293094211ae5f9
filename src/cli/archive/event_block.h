// The events of an archive formatted a block at a time, in the form the output asks for.
//
// A block is the formatted text (or values) of a run of events, in order, with its own count,
// so blocks formatted apart are joined by appending. Pure functions: a block formatted on one
// thread is handed to another whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vantrel/json/value.h"

namespace vantrel::cli::archive {

// What becomes of each event: only checked, a canonical line for --out, an item of the indented
// JSON list for standard output, or kept as a value (YAML, whose layout needs the whole list).
enum class EventForm { checked, line, item, value };

// Events formatted from a run of whole lines, in order.
struct EventBlock {
  std::string text;  // the formatted events; an item starts with ",\n    "
  json::Array values;
  std::size_t count = 0;
  std::string lines;  // the text read, handed back so its buffer can be used again
};

// Adds `event` to `block` in `form`.
void format_event(EventForm form, json::Value&& event, EventBlock& block);
// Adds the event whose JSON text is `line` to `block`: a canonical line and a check need no
// tree. Throws json::ParseError, with `block` as it was.
void format_event(EventForm form, std::string_view line, EventBlock& block);

// Parses every line of `text` that is not blank as one event; `out` is a buffer to format into.
// Throws json::ParseError.
EventBlock format_lines(std::string text, std::string out, EventForm form);

}  // namespace vantrel::cli::archive
