// The modal screens over the app (the agent picker, the "Needs you" inbox, the help) and the
// command palette's provider. All of them run on the UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tui/option_list.h"
#include "tui/palette.h"
#include "tui/screen.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::app {

class OrvaApp;

// The agents as options; closes with the chosen agent (a json::Value), or nothing on Escape.
class AgentPicker : public tui::ModalScreen {
 public:
  AgentPicker(const std::vector<json::Value>& agents, int screen_height,
              const std::string& heading = "Talk to which agent?");

 private:
  std::vector<json::Value> agents_;
};

// The approvals of every agent that wait on the person, each with Approve and Reject.
class InboxScreen : public tui::ModalScreen {
 public:
  InboxScreen(OrvaApp& app, int screen_height);
  // Rebuilds the list from the app's needs.
  void draw();

 private:
  OrvaApp& app_;
  tui::Widget* list_ = nullptr;
};

// The keys and commands, as Markdown; Escape or F1 closes it.
class HelpScreen : public tui::ModalScreen {
 public:
  explicit HelpScreen(int screen_height);
};

// The palette's entries: the nine actions, the agents, the listed sessions.
class OrvaCommands : public tui::Provider {
 public:
  explicit OrvaCommands(OrvaApp& app) : app_(app) {}
  std::vector<tui::Hit> commands() override;

 private:
  OrvaApp& app_;
};

}  // namespace vantrel::cli::app
