// A turn's steps as the timeline draws them: one collapsed row per step, its title a mark and
// the step's line, its body the arguments, the result and the time taken.
#pragma once

#include <cstddef>
#include <string>

#include "vantrel/json/value.h"

namespace vantrel::cli::app {

// The step's line without colour codes and without its leading "●", trimmed ("" when the step
// gives no line).
std::string step_row_line(const json::Value& step);
// "⏸" for a held step, "✕" for a refused or failed one, else "✓".
std::string step_mark(const json::Value& step);
// The row's body: "arguments", "result" and "took {s}s" parts separated by an empty line, or
// "No details were kept.".
std::string step_body(const json::Value& step);
// `v` as indented JSON (a text parsed as JSON first), cut to `limit` characters followed by a
// line end and "…" when longer.
std::string pretty(const json::Value& v, std::size_t limit);

}  // namespace vantrel::cli::app
