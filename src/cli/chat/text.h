// Small text helpers the chat modules share: trimming, lower case, and the answers read from a
// person.
#pragma once

#include <istream>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::cli {

// `s` without leading and trailing white space.
std::string_view trimmed(std::string_view s);
// ASCII letters in lower case; everything else unchanged.
std::string lower(std::string_view s);
// Whether an answer read from a person is yes: "y" or "yes", trimmed, any case. The end of
// input (nothing) and every other word are no.
bool said_yes(const std::optional<std::string>& answer);
// The first `n` characters (code points) of UTF-8 `s`.
std::string first_chars(std::string_view s, std::size_t n);
// One line from `in` without its line end (a final CR too); nothing at the end of input.
// Throws Interrupted when Ctrl-C cut the read short, so an interrupted read is never taken for
// an answer.
std::optional<std::string> read_answer(std::istream& in);
// A whole number from 1 to `count` that `answer` spells (trimmed), or 0.
std::size_t pick_number(std::string_view answer, std::size_t count);

}  // namespace vantrel::cli
