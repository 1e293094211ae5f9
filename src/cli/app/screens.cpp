#include "cli/app/screens.h"

#include "cli/app/help_text.h"
#include "cli/app/needs.h"
#include "cli/app/orva_app.h"
#include "cli/app/palette.h"
#include "cli/app/text.h"
#include "cli/base/cli_error.h"
#include "cli/output/output.h"
#include "tui/button.h"
#include "tui/containers.h"
#include "tui/markdown.h"
#include "tui/static.h"

namespace vantrel::cli::app {

namespace {

using tui::Size;

constexpr tui::Color SIGNAL_COLOR = tui::Color::hex(SIGNAL);

// The centred dialog box every screen here shows.
tui::Vertical& dialog(tui::Screen& screen, int width, Size height) {
  auto& box = screen.add<tui::Vertical>();
  box.add_class("dialog");
  box.box.width = Size::cells(width);
  box.box.height = height;
  box.box.border = tui::Border::all(tui::BorderKind::rounded);
  box.box.padding = tui::Edges::vh(1, 2);
  return box;
}

tui::Style bold() { return {{}, {}, tui::BOLD}; }
tui::Style dim() { return {{}, {}, tui::DIM}; }

struct InboxPress {
  json::Value approval;
  std::string decision;
};

}  // namespace

AgentPicker::AgentPicker(const std::vector<json::Value>& agents, int screen_height,
                         const std::string& heading)
    : agents_(agents) {
  box.align_x = tui::Align::center;
  box.align_y = tui::Align::center;
  auto& d = dialog(*this, 84, Size::automatic().at_most(screen_height * 85 / 100));
  d.add<tui::Label>(tui::StyledText(heading, bold()));
  auto& list = d.add<tui::OptionList>();
  list.max_lines = 24;
  for (const json::Value& a : agents_) {
    const std::string key = a.get_string("key");
    std::string name = a.get_string("name");
    if (name.empty()) name = key;
    tui::StyledText prompt(visible(name, Lines::Replace), bold());
    prompt.add("  @" + visible(key, Lines::Replace), dim());
    const json::Value* paused = a.find("paused");
    if (paused && paused->is_bool() && paused->as_bool())
      prompt.add("  (paused)", {tui::Color::hex(0xd9a441), {}, 0});
    prompt.add("\n  " + visible(first_chars(a.get_string("about"), 90), Lines::Replace), dim());
    list.add_option({std::move(prompt), key, false});
  }
  list.on_selected = [this](tui::OptionList&, const tui::Option& o, int) {
    for (const json::Value& a : agents_)
      if (a.get_string("key") == o.id) {
        dismiss(a);
        return;
      }
  };
  list.focus();
}

InboxScreen::InboxScreen(OrvaApp& app, int screen_height) : app_(app) {
  box.align_x = tui::Align::center;
  box.align_y = tui::Align::center;
  auto& d = dialog(*this, 100, Size::cells(screen_height * 85 / 100));
  tui::StyledText heading("Needs you", bold());
  heading.add(std::string_view("  approvals waiting on your decision"));
  d.add<tui::Label>(heading);
  auto& list = d.add<tui::VerticalScroll>();
  list.set_id("inbox-list");
  list.box.height = Size::fr(1);
  list_ = &list;
  d.add<tui::Label>(
      tui::StyledText("Esc closes. Each decision is signed into the audit trail.", dim()));
  draw();
}

void InboxScreen::draw() {
  list_->clear();
  std::vector<const json::Value*> items;
  for (const json::Value& n : app_.needs)
    if (n.get_string("kind") == "approval") items.push_back(&n);
  if (items.empty()) {
    list_->add<tui::Static>("Nothing waits on you. New ones show here and in the header.");
    return;
  }
  const tui::Style signal{SIGNAL_COLOR, {}, tui::BOLD};
  const tui::Style red{tui::Color::hex(0xe5534b), {}, tui::BOLD};
  bool first_button = true;
  for (const json::Value* item : items) {
    InboxBlock b = inbox_block(*item, app_.wall_now());
    auto& block = list_->add<tui::Vertical>();
    block.add_class("inbox-block");
    block.box.border = tui::Border::all(tui::BorderKind::rounded);
    block.box.padding = tui::Edges::vh(0, 1);
    block.box.margin.bottom = 1;
    tui::StyledText first;
    for (const Span& s : b.first)
      first.add(s.text, s.tone == Tone::SignalBold ? signal
                        : s.tone == Tone::RedBold  ? red
                                                   : dim());
    block.add<tui::Label>(first);
    if (!b.summary.empty()) block.add<tui::Static>(b.summary);
    if (!b.tool.empty()) block.add<tui::Label>(tui::StyledText(b.tool, dim()));
    for (const std::string& line : b.args) block.add<tui::Label>(line);
    auto& row = block.add<tui::Horizontal>();
    for (const char* decision : {"approve", "reject"}) {
      const bool approve = std::string(decision) == "approve";
      auto& button = row.add<tui::Button>(approve ? "Approve" : "Reject",
                                          approve ? tui::Variant::success : tui::Variant::error,
                                          InboxPress{b.approval, decision});
      button.box.margin.right = 2;
      tui::Widget* blk = &block;
      button.on_press = [this, blk](tui::Button& pressed) {
        auto p = std::any_cast<InboxPress>(pressed.data);
        app_.decide_in_inbox(*blk, p.approval, p.decision);
      };
      if (first_button) {
        button.focus();
        first_button = false;
      }
    }
  }
}

HelpScreen::HelpScreen(int screen_height) {
  box.align_x = tui::Align::center;
  box.align_y = tui::Align::center;
  auto& d = dialog(*this, 90, Size::cells(screen_height * 85 / 100));
  auto& scroll = d.add<tui::VerticalScroll>();
  scroll.box.height = Size::fr(1);
  scroll.add<tui::Markdown>(HELP_TEXT);
  scroll.focus();
  bind(
      "f1", [this] { dismiss(); }, "Close");
}

std::vector<tui::Hit> OrvaCommands::commands() {
  std::vector<tui::Hit> hits;
  OrvaApp& app = app_;
  for (PaletteEntry& e : palette_entries(
           app.agents, app.chats, [&app](const std::string& k) { return app.name_of(k); },
           app.wall_now())) {
    tui::Hit h;
    h.name = e.name;
    h.help = e.help;
    json::Value data = e.data;
    switch (e.action) {
      case Action::New:
        h.run = [&app] { app.action_new(); };
        break;
      case Action::Agents:
        h.run = [&app] { app.action_agents(); };
        break;
      case Action::Inbox:
        h.run = [&app] { app.action_inbox(); };
        break;
      case Action::Copy:
        h.run = [&app] { app.action_copy(); };
        break;
      case Action::Export:
        h.run = [&app] { app.action_export(); };
        break;
      case Action::Open:
        h.run = [&app] { app.action_open(); };
        break;
      case Action::Theme:
        h.run = [&app] { app.action_theme(); };
        break;
      case Action::Help:
        h.run = [&app] { app.action_help(); };
        break;
      case Action::Quit:
        h.run = [&app] { app.action_quit(); };
        break;
      case Action::Talk:
        h.run = [&app, data] { app.start(data); };
        break;
      case Action::OpenChat:
        h.run = [&app, data] { app.open_chat(data); };
        break;
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

// --- The app's actions of these screens.

void OrvaApp::action_agents() {
  if (agents.empty()) return;
  push_screen(std::make_unique<AgentPicker>(agents, size().height), [this](std::any r) {
    if (const auto* agent = std::any_cast<json::Value>(&r)) start(*agent);
  });
}

void OrvaApp::action_inbox() {
  if (inbox) return;
  auto screen = std::make_unique<InboxScreen>(*this, size().height);
  inbox = screen.get();
  push_screen(std::move(screen), [this](std::any) { inbox = nullptr; });
  poll_needs();
}

void OrvaApp::action_help() { push_screen(std::make_unique<HelpScreen>(size().height)); }

void OrvaApp::decide_in_inbox(tui::Widget& block, const json::Value& approval,
                              const std::string& decision) {
  block.remove();
  const std::string id =
      approval["id"].is_string() ? approval.get_string("id") : json_text(approval["id"]);
  std::erase_if(needs, [&](const json::Value& n) {
    const json::Value& a = n["approval"];
    const std::string other = a["id"].is_string() ? a.get_string("id") : json_text(a["id"]);
    return a.is_object() && other == id;
  });
  draw_bar();
  decide_approval(approval, decision);
}

void OrvaApp::decide_approval(const json::Value& approval, const std::string& decision) {
  const std::string id =
      approval["id"].is_string() ? approval.get_string("id") : json_text(approval["id"]);
  json::Value body = json::Value::object();
  body.set("digest", approval.get_string("digest"));
  body.set("reason", "");
  const std::string path = "/api/approvals/" + q(id) + "/" + decision;
  run_worker("decide", [this, path, body, decision](tui::Worker&) {
    std::string message;
    bool failed = false;
    try {
      const json::Value answer = s.post(path, body);
      if (decision == "reject")
        message = "Rejected. Nothing was sent.";
      else if (answer.get_string("outcome") == "refused")
        message = "Approved, but a check refused to send it.";
      else
        message = "Approved. The agent goes on.";
    } catch (const CliError& e) {
      message = "Not decided: " + visible(e.what(), Lines::Replace);
      failed = true;
    }
    run_on_ui([this, message, failed] {
      if (failed)
        error(message);
      else
        notify(message);
      poll_needs();
    });
  });
}

}  // namespace vantrel::cli::app
