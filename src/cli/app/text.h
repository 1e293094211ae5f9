// Small text helpers of the full-screen app, beside the chat modules' own (cli/chat/text.h:
// trimmed, lower, first_chars) and the terminal layer's strip_ansi, which it uses.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cli/chat/text.h"
#include "tui/text.h"

namespace vantrel::cli::app {

using cli::first_chars;
using cli::lower;
// Colour codes removed from the engine's painted text.
inline std::string strip_codes(std::string_view s) { return tui::strip_ansi(s); }

// `s` without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string trim(std::string_view s);
// ASCII letters in upper case; everything else as it is.
std::string upper(std::string_view s);
// The number of code points of UTF-8 text (as first_chars counts them).
std::size_t char_count(std::string_view s);
// `s` cut to `n` code points with "…" appended when it was longer.
std::string cut_with_ellipsis(std::string_view s, std::size_t n);
// `s` without trailing blanks.
std::string rtrim(std::string_view s);

// Server text to the same text with the run's secrets masked (OrvaApp::mask()). The pure
// builders take one, and show the text as it is without one (their tests, the benchmarks).
using Mask = std::function<std::string(std::string_view)>;
// `text` through `mask`, or as it is when there is none.
inline std::string masked_by(const Mask& mask, std::string_view text) {
  return mask ? mask(text) : std::string(text);
}

}  // namespace vantrel::cli::app
