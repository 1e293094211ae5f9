// The app's actions, one row each: its id, the key that runs it with the footer's label and
// whether the footer shows it, its line in the help screen, its entry in the command palette,
// its slash commands, and its handler. The key bindings, the footer, the palette's actions, the
// help screen's key table and the composer's slash commands are all made from these rows, so
// they cannot disagree.
//
// A row without a handler documents keys that a widget handles itself (Enter in the composer,
// Left and Right between buttons); a row without a key is a slash command only.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "tui/widget.h"

namespace vantrel::cli::app {

class OrvaApp;

struct AppAction {
  std::string_view id{};
  std::string_view key{};  // as bindings name it ("ctrl+n"); "" when the app binds none
  tui::Shown shown = tui::Shown::no;
  tui::Priority priority = tui::Priority::no;
  // The key is taken from the composer and the search field too, whose line editing would
  // otherwise use it (Ctrl+K, Ctrl+E).
  bool over_fields = false;
  std::string_view label{};     // the footer's hint ("New")
  std::string_view key_text{};  // the key as the help screen writes it; "" for no help line
  std::string_view does{};      // the help screen's line ("New session with this agent")
  std::string_view title{};     // the palette's entry; "" when the palette does not offer it
  std::string_view about{};     // the palette's help text
  std::array<std::string_view, 2> slash{};          // slash command words, without the "/"
  void (OrvaApp::*run)(const std::string& rest){};  // what is left of a slash command's line
};

// Every row, in the key table's order (the footer's and the help screen's).
std::span<const AppAction> app_actions();
// The row of an id, or of a slash command word (lower case); null when none.
const AppAction* action_by_id(std::string_view id);
const AppAction* action_by_slash(std::string_view word);

// The help screen's Markdown, its key table made from the rows.
std::string help_markdown();

}  // namespace vantrel::cli::app
