/*
 * Keeps the app's actions in one static table and answers questions from it: which action has this
 * id, which one a slash word names, and what the help page lists. A row ties together a key, its
 * texts, its slash words and the OrvaApp member function that runs it. Both lookups and the help
 * text walk the same rows through app_actions, so a changed row shows up in all of them. The
 * lookups hand out pointers into the table, not copies.
 */
#include "cli/app/actions.h"

#include "cli/app/help_text.h"
#include "cli/app/orva_app.h"

namespace vantrel::cli::app {

using tui::Priority;
using tui::Shown;

// The table is built on the first call and lives until the program ends, so the span and pointers
// to its rows stay valid.
std::span<const AppAction> app_actions() {
  // Designated initializers must follow the order in which AppAction declares its fields; a field
  // left out keeps its default. The first four rows have no run and serve the help table only. The
  // last five have slash words but no key_text, so they work as commands without a help row. An id
  // or slash word used twice would reach only the earlier row.
  static const AppAction ROWS[] = {
      {.id = "send", .key_text = "Enter", .does = "Send"},
      {.id = "recall", .key_text = "Up / Down", .does = "Your earlier messages"},
      {.id = "buttons",
       .key_text = "Left / Right",
       .does = "Move between the buttons of a card or an approval"},
      {.id = "approvals",
       .key_text = "Up / Down in Needs you",
       .does = "Move between the approvals"},
      {.id = "new",
       .key = "ctrl+n",
       .shown = Shown::yes,
       .label = "New",
       .key_text = "Ctrl+N",
       .does = "New session with this agent",
       .title = "New session",
       .about = "with the agent you are talking to",
       .slash = {"new"},
       .run = &OrvaApp::action_new},
      {.id = "agents",
       .key = "ctrl+k",
       .shown = Shown::yes,
       .over_fields = true,
       .label = "Agent",
       .key_text = "Ctrl+K",
       .does = "Switch agent",
       .title = "Switch agent",
       .about = "talk to another agent",
       .slash = {"agents"},
       .run = &OrvaApp::action_agents},
      {.id = "inbox",
       .key = "ctrl+i",
       .shown = Shown::yes,
       .priority = Priority::yes,
       .label = "Needs you",
       .key_text = "Ctrl+I",
       .does = "Needs you: approvals waiting on you",
       .title = "Needs you",
       .about = "approvals waiting on you",
       .slash = {"inbox", "needs"},
       .run = &OrvaApp::action_inbox},
      {.id = "palette",
       .key = "ctrl+p",
       .key_text = "Ctrl+P",
       .does = "Command palette: every action, agent and session",
       .run = &OrvaApp::action_palette},
      {.id = "search",
       .key = "ctrl+f",
       .label = "Search",
       .key_text = "Ctrl+F",
       .does = "Search sessions",
       .run = &OrvaApp::action_search},
      {.id = "sidebar",
       .key = "ctrl+b",
       .label = "Sessions",
       .key_text = "Ctrl+B",
       .does = "Show or hide the sessions list",
       .run = &OrvaApp::action_sidebar},
      {.id = "copy",
       .key = "ctrl+y",
       .label = "Copy",
       .key_text = "Ctrl+Y",
       .does = "Copy the last answer",
       .title = "Copy the last answer",
       .about = "to the clipboard",
       .slash = {"copy"},
       .run = &OrvaApp::action_copy},
      {.id = "export",
       .key = "ctrl+e",
       .over_fields = true,
       .label = "Export",
       .key_text = "Ctrl+E",
       .does = "Export this session as Markdown",
       .title = "Export this session",
       .about = "as a Markdown file in Downloads",
       .slash = {"export"},
       .run = &OrvaApp::action_export},
      {.id = "open",
       .key = "ctrl+o",
       .label = "Open in web",
       .key_text = "Ctrl+O",
       .does = "Open this session's agent in the web workspace",
       .title = "Open in the web workspace",
       .about = "in your browser",
       .slash = {"open"},
       .run = &OrvaApp::action_open},
      {.id = "theme",
       .key = "ctrl+t",
       .label = "Theme",
       .key_text = "Ctrl+T",
       .does = "Light or dark",
       .title = "Light or dark",
       .about = "switch the theme",
       .slash = {"theme"},
       .run = &OrvaApp::action_theme},
      {.id = "help",
       .key = "f1",
       .shown = Shown::yes,
       .label = "Help",
       .key_text = "F1",
       .does = "This help",
       .title = "Help",
       .about = "keys and commands",
       .slash = {"help"},
       .run = &OrvaApp::action_help},
      {.id = "quit",
       .key = "ctrl+q",
       .shown = Shown::yes,
       .priority = Priority::yes,
       .label = "Quit",
       .key_text = "Ctrl+Q",
       .does = "Quit",
       .title = "Quit",
       .about = "leave orva",
       .slash = {"quit", "exit"},
       .run = &OrvaApp::action_quit},
      {.id = "sessions", .slash = {"sessions"}, .run = &OrvaApp::action_sessions},
      {.id = "switch", .slash = {"switch"}, .run = &OrvaApp::action_switch},
      {.id = "attach", .slash = {"attach"}, .run = &OrvaApp::attach},
      {.id = "rename", .slash = {"rename"}, .run = &OrvaApp::rename},
      {.id = "feedback", .slash = {"feedback"}, .run = &OrvaApp::feedback},
  };
  return ROWS;
}

// Scans in table order for an exact, case-sensitive match and returns nullptr for an unknown id,
// so callers must check.
const AppAction* action_by_id(std::string_view id) {
  for (const AppAction& a : app_actions())
    if (a.id == id) return &a;
  return nullptr;
}

// The word comes without its slash, as the rows store it: "quit" and "exit" both find the quit
// row, while "/quit" finds nothing. Returns nullptr when no row matches.
const AppAction* action_by_slash(std::string_view word) {
  if (word.empty()) return nullptr;
  for (const AppAction& a : app_actions())
    for (std::string_view w : a.slash)
      if (w == word) return &a;
  return nullptr;
}

// Adds one Markdown table row per action, in table order, such as "| Ctrl+N | New session with
// this agent |". HELP_INTRO must therefore end where table rows can follow.
std::string help_markdown() {
  std::string md = HELP_INTRO;
  for (const AppAction& a : app_actions()) {
    // Skips actions without a key text, such as "rename", which would otherwise leave an empty
    // first cell.
    if (a.key_text.empty()) continue;
    md += "| ";
    md += a.key_text;
    md += " | ";
    // The text goes in unescaped, so a "|" in does or key_text would split the cell.
    md += a.does;
    md += " |\n";
  }
  return md + HELP_REST;
}

}  // namespace vantrel::cli::app
