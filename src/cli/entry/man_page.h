// The manual pages of orva and vtl, written in the man macros from the command trees that print
// help: the same commands, help texts, descriptions, options and examples, so a page never
// tells of a command the build lacks. One page for orva, one per top-level command
// (orva-agents.1 holds every agents command), and one for vtl. The build writes them with
// orva-man; nothing at run time reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::cli {

struct ManPage {
  std::string file;  // "orva.1", "orva-agents.1", "vtl.1"
  std::string text;  // the roff source
};

// Every page: orva.1 first, then one per command in the order of the tree, vtl.1 last.
[[nodiscard]] std::vector<ManPage> man_pages();

// `text` as roff text that renders as typed: backslashes, hyphens, quotes and backticks kept
// ASCII, non-ASCII characters as glyph escapes, a line that would begin with a control
// character protected.
std::string roff_text(std::string_view text);

}  // namespace vantrel::cli
