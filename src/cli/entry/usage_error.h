// The messages of usage errors: what was wrong, in this program's own words, and the closest
// valid word when there is one ("did you mean 'agents'?").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace vantrel::cli {

// The message for the parse error `e` raised while parsing `words` (in their original order),
// the deepest command reached being `at`.
std::string usage_error_message(const CLI::App& at, const CLI::ParseError& e,
                                const std::vector<std::string>& words);

// The candidate closest to `word`: its unique prefix match, else the nearest within an edit
// distance of 2 (ties go to the earlier candidate); nullopt when none is close.
std::optional<std::string> closest(std::string_view word,
                                   const std::vector<std::string>& candidates);

}  // namespace vantrel::cli
