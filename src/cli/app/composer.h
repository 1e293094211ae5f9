// The composer: its plain logic (slash commands, "@agent" lines, the agent lookup, the recall of
// earlier lines, the /feedback vote and the /attach path), and the Composer part under the
// timeline with the shown agent's label, the input, the recall and the pending attachments.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/static.h"
#include "tui/text_input.h"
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

// The row "#composer": the label "#agent" and the input "#msg". Up and Down walk the recall
// while there is one; otherwise, and for Down past the newest line on an empty input, they are
// handed on (on_away), so that the session list can take them. UI thread only.
class Composer {
 public:
  // Mounts the row in `parent`.
  explicit Composer(tui::Widget& parent);

  // The label before the input.
  void set_agent(tui::StyledText label);
  // The input's placeholder, and whether it takes lines.
  void set_hint(std::string placeholder, bool enabled);
  // Gives the input the focus, unless it is disabled.
  void focus();
  // The input, for the keys the app takes from it.
  tui::Input& field() { return *msg_; }

  // The lines sent in this run; a line that answers a question is not added.
  void remember(std::string line) { recall_.add(std::move(line)); }

  // The attachments uploaded for the next message (their upload answers with "name" set).
  void attach(json::Value file) { files_.push_back(std::move(file)); }
  std::vector<json::Value> take_files() { return std::exchange(files_, {}); }

  // Enter: the line as typed; the input is emptied first.
  std::function<void(const std::string& line)> on_submit;
  // Up (-1) or Down (1) that the recall does not take.
  std::function<void(int step)> on_away;

 private:
  void walk(int step);
  tui::Label* agent_;
  tui::Input* msg_;
  Recall recall_;
  std::vector<json::Value> files_;
};

}  // namespace vantrel::cli::app
