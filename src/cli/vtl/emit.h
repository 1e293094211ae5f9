// The legacy verbs' output: a stream is either JSON or prose, never both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/vtl/verbs.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::vtl {

// A table: its first row is the header.
using Table = std::vector<std::vector<json::Value>>;

// `_emit`: with --json, or without a table, the payload as indented JSON (keys sorted,
// non-ASCII escaped). Otherwise the table: cells left-justified to their column's width and
// joined by two blanks, trailing blanks removed, a line of dashes under the header; a table
// without data rows prints "(nothing to show)". Text from the instance is made visible.
void _emit(Ctx& ctx, const json::Value& payload, const std::optional<Table>& table);

// The table alone, as _emit prints it (each line ending in a line feed). A data cell is the
// instance's text, its secrets masked, unless it is orva's own (own_cell(), yes/no, null).
[[nodiscard]] std::string table_text(const Console& con, const Table& table);

// A cell's text: text as it is, numbers in their shortest form, null as "-", booleans as
// "true"/"false", lists and objects as one-line JSON.
[[nodiscard]] std::string cell_text(const json::Value& v);

// Server text for a one-line place (a report line, a refusal): its secrets masked
// (from_outside()), line breaks and every other control character made visible, so that no
// text can forge a line of its own.
[[nodiscard]] std::string one_line(const Ctx& ctx, std::string_view text);

// Prints `text` and a line feed on stdout, control characters made visible. The server's
// pieces of it, and echoed input, are masked where they were put (one_line(), from_outside());
// a secret that can be no word of orva's is masked in the rest too.
void print_line(Ctx& ctx, const std::string& text);
// Writes `text` and a line feed on stderr (flushing stdout first), made visible, masked as
// print_line() masks.
void warn(Ctx& ctx, const std::string& text);

}  // namespace vantrel::cli::vtl
