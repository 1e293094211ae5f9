// Line differences of two texts in the unified format ("---"/"+++" headers, "@@" hunks).
//
// The script is a shortest one (Myers' O(ND) algorithm in linear space), found after cutting
// the common head and tail and setting aside lines that occur on one side only, which can never
// be matched: two documents that differ in a few places cost time in proportion to their length,
// and two that share nothing cost no search at all. Within a change, removed lines come before
// added ones. No state is shared: calls may run on several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::cli {

// The unified diff from `from` to `to`, split at line feeds (an empty text has no lines), with
// `context` lines around each change and the labels in the header lines, without timestamps.
// Every line of the result ends in a line feed; the result is empty when the texts are equal.
std::string unified_diff(std::string_view from, std::string_view to, std::string_view from_label,
                         std::string_view to_label, std::size_t context = 3);

}  // namespace vantrel::cli
