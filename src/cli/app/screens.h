// The modal screens over the app (the agent picker, the "Needs you" inbox, the help) and the
// command palette's provider. All of them run on the UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/app/text.h"
#include "tui/option_list.h"
#include "tui/palette.h"
#include "tui/screen.h"
#include "tui/term.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::app {

class OrvaApp;

// The agents as options; closes with the chosen agent (a json::Value), or nothing on Escape.
// Each "about" is wrapped to the box, its lines indented two blanks; the agents' texts go
// through `mask`.
class AgentPicker : public tui::ModalScreen {
 public:
  AgentPicker(const std::vector<json::Value>& agents, tui::TermSize screen,
              const std::string& heading = "Talk to which agent?", const Mask& mask = {});

 private:
  std::vector<json::Value> agents_;
};

// The approvals of every agent that wait on the person (the app's approvals()), each with
// Approve and Reject; Left and Right move between the two, Up and Down between the approvals.
class InboxScreen : public tui::ModalScreen {
 public:
  InboxScreen(OrvaApp& app, int screen_height);
  // Rebuilds the list; the first Approve takes the focus.
  void draw();

 private:
  // Moves the focus to the buttons of the approval `step` rows away.
  void move_between_rows(int step);
  OrvaApp& app_;
  tui::Widget* list_ = nullptr;
};

// The keys and commands, as Markdown; Escape or F1 closes it.
class HelpScreen : public tui::ModalScreen {
 public:
  explicit HelpScreen(int screen_height);
};

// The palette's entries: the action table's, the agents, the listed sessions.
class OrvaCommands : public tui::Provider {
 public:
  explicit OrvaCommands(OrvaApp& app) : app_(app) {}
  std::vector<tui::Hit> commands() override;

 private:
  OrvaApp& app_;
};

}  // namespace vantrel::cli::app
