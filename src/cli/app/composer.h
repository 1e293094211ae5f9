// The composer's plain logic: slash commands, "@agent" lines, the agent lookup, the recall of
// earlier lines, the /feedback vote and the /attach path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/json/value.h"

namespace vantrel::cli::app {

// A line that begins with "/": the word after it in lower case, and the rest trimmed.
struct Command {
  std::string word;
  std::string rest;
};
Command parse_command(std::string_view line);

// A line that begins with "@": the word up to the first blank (as typed) and the message.
struct Spinoff {
  std::string word;
  std::string message;  // trimmed
};
Spinoff parse_spinoff(std::string_view line);

// The agent a word names: key equal (any case), else name equal, else the first key that
// begins with it; nothing for an empty word. A leading "@" is dropped.
const json::Value* agent_by(const std::vector<json::Value>& agents, std::string_view word);

// The composer's recall: the lines sent in this run and the position (size() = past the newest).
struct Recall {
  std::vector<std::string> history;
  std::size_t hpos = 0;
  void add(std::string line);
  // One back (up) or forward; the line to show ("" past the newest). REQUIRES: !history.empty().
  std::string up();
  std::string down();
};

// The vote of "/feedback {rest}": helpful for "up", not for "down" (as typed), and the comment;
// nothing for any other vote.
struct Vote {
  bool helpful = false;
  std::string comment;
};
std::optional<Vote> parse_vote(std::string_view rest);

// The path "/attach {arg}" names: trimmed, quotes stripped from both ends, a leading "~" as
// `home`.
std::string attach_path(std::string_view arg, const std::string& home);

}  // namespace vantrel::cli::app
