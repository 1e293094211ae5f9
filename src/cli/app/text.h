// Small text helpers of the full-screen app: trimming, case, code-point cuts and the removal of
// the terminal colour codes the chat engine paints with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::cli::app {

// `s` without leading and trailing blanks (space, tab, CR, LF, FF, VT).
std::string trim(std::string_view s);
// ASCII letters in lower case; everything else as it is.
std::string lower(std::string_view s);
// ASCII letters in upper case; everything else as it is.
std::string upper(std::string_view s);
// The number of code points of UTF-8 text (a byte that begins no sequence counts as one).
std::size_t char_count(std::string_view s);
// The first `n` code points of `s`.
std::string first_chars(std::string_view s, std::size_t n);
// `s` cut to `n` code points with "…" appended when it was longer.
std::string cut_with_ellipsis(std::string_view s, std::size_t n);
// `s` with every SGR sequence (ESC "[" digits and ";" "m") removed.
std::string strip_codes(std::string_view s);
// `s` without trailing blanks.
std::string rtrim(std::string_view s);

}  // namespace vantrel::cli::app
