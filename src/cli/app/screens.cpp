/*
 * Builds the dialogs for picking an agent, deciding approvals and reading the help, turns palette
 * entries into runnable hits, and holds the app's actions that open these dialogs. The picker
 * hands the chosen agent's row back through dismiss(), and the callback in action_agents() starts
 * a session with it. The inbox keeps no approvals of its own: draw() rebuilds its blocks from the
 * app's approvals(), and a button calls decide_approval(), which changes the app's state at once
 * and sends the decision on a worker. The app redraws the open inbox through inbox_.
 */
#include "cli/app/screens.h"

#include <algorithm>

#include "cli/app/actions.h"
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
// The agent picker's width, and what its box takes of it (border and padding).
constexpr int PICKER_WIDTH = 84;
// One border cell and two padding cells on either side, 6 in all; it has to change together with
// the border and padding set in dialog().
constexpr int DIALOG_FRAME = 2 + 4;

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

}  // namespace

AgentPicker::AgentPicker(const std::vector<json::Value>& agents, tui::TermSize screen,
                         const std::string& heading, const Mask& mask)
    : agents_(agents) {
  box.align_x = tui::Align::center;
  box.align_y = tui::Align::center;
  // On a terminal 60 columns wide the box takes 60 cells and the about text wraps at 60 - 6 - 2 =
  // 52; from 84 columns up it wraps at 76.
  const int width = std::min(PICKER_WIDTH, screen.width);
  // Only a ceiling, so a short list gets a small box: on 24 rows it is 24 * 85 / 100 = 20, rounded
  // down.
  auto& d = dialog(*this, width, Size::automatic().at_most(screen.height * 85 / 100));
  d.add<tui::Label>(tui::StyledText(heading, bold()));
  auto& list = d.add<tui::OptionList>();
  list.max_lines = 24;
  // The about's lines, after their two blanks, fill the box's inner width.
  const int about_width = std::max(1, width - DIALOG_FRAME - 2);
  for (const json::Value& a : agents_) {
    const std::string key = a.get_string("key");
    std::string name = a.get_string("name");
    if (name.empty()) name = key;
    tui::StyledText prompt(visible(masked_by(mask, name), Lines::Replace), bold());
    prompt.add("  @" + visible(masked_by(mask, key), Lines::Replace), dim());
    const json::Value* paused = a.find("paused");
    if (paused && paused->is_bool() && paused->as_bool())
      prompt.add("  (paused)", {tui::Color::hex(0xd9a441), {}, 0});
    const std::string about =
        visible(first_chars(masked_by(mask, a.get_string("about")), 90), Lines::Replace);
    for (const tui::StyledText& line : tui::wrap(tui::StyledText(about, dim()), about_width))
      prompt.add("\n  ", dim()).add(line);
    list.add_option({std::move(prompt), key, false});
  }
  // The option carries only the key, so the row is looked up again; the first agent with that key
  // is the one handed back, whole.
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
  // Up and Down go from one approval's buttons to the next one's; without a button focused
  // they scroll.
  auto on_button = [this] {
    // Tests the focused widget's parent for the class draw() gives its button rows, so the class
    // name must stay the same in both places and in move_between_rows().
    tui::Widget* f = screen() ? screen()->focused() : nullptr;
    return f && f->parent() && f->parent()->has_class("inbox-buttons");
  };
  list.bind("up", [this] { move_between_rows(-1); }).enabled = on_button;
  list.bind("down", [this] { move_between_rows(1); }).enabled = on_button;
  d.add<tui::Label>(
      tui::StyledText("Esc closes. Each decision is signed into the audit trail.", dim()));
  // Comes last because draw() fills list_, which must be set by then.
  draw();
}

void InboxScreen::draw() {
  // A poll redraws the list under the person's hands: the focus stays on the same approval's
  // same button, so that Enter never decides another one.
  std::string focused;
  // Copied into a string before the clear() below, which takes the old buttons away. The text has
  // the form "{id}/{decision}", such as "17/approve", and is compared with each new button's.
  if (tui::Widget* f = screen() ? screen()->focused() : nullptr)
    if (const auto* key = std::any_cast<std::string>(&f->data)) focused = *key;
  list_->clear();
  const std::vector<json::Value> items = app_.approvals();
  if (items.empty()) {
    list_->add<tui::Static>("Nothing waits on you. New ones show here and in the header.");
    return;
  }
  const tui::Style signal{SIGNAL_COLOR, {}, tui::BOLD};
  const tui::Style red{tui::Color::hex(0xe5534b), {}, tui::BOLD};
  tui::Widget* first_button = nullptr;
  tui::Widget* same_button = nullptr;
  for (const json::Value& item : items) {
    InboxBlock b = inbox_block(item, app_.wall_now(), app_.mask());
    const std::string id = approval_id(item);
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
    for (const std::string& line : b.args) block.add<tui::Static>(line);
    auto& row = block.add<tui::Horizontal>();
    row.add_class("inbox-buttons");
    for (const char* decision : {"approve", "reject"}) {
      const bool approve = std::string(decision) == "approve";
      auto& button = row.add<tui::Button>(approve ? "Approve" : "Reject",
                                          approve ? tui::Variant::success : tui::Variant::error,
                                          id + "/" + decision);
      button.box.margin.right = 2;
      // The approval is captured by value because b ends with this turn of the loop, while
      // `decision` points at a string literal and stays valid. decide_approval() only marks the
      // inbox for the next frame, so the pressed button is not cleared away inside its own
      // handler.
      button.on_press = [this, approval = b.approval, decision](tui::Button&) {
        app_.decide_approval(approval, decision);
      };
      if (!first_button) first_button = &button;
      if (!focused.empty() && focused == id + "/" + decision) same_button = &button;
    }
  }
  tui::Widget* take = same_button ? same_button : first_button;
  take->focus();
  if (same_button) take->parent()->parent()->scroll_visible();
}

// Collects the button rows in display order, finds the focused button and goes to the same
// position in the row `step` away: from Reject in the first block, Down reaches Reject in the
// second. At either end, or with no button focused, the focus stays where it is.
void InboxScreen::move_between_rows(int step) {
  std::vector<tui::Widget*> rows;
  for (const auto& block : list_->children())
    for (const auto& c : block->children())
      if (c->has_class("inbox-buttons")) rows.push_back(c.get());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& buttons = rows[r]->children();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (!buttons[i]->has_focus()) continue;
      const long to = static_cast<long>(r) + step;
      if (to < 0 || to >= static_cast<long>(rows.size())) return;
      const auto& other = rows[static_cast<std::size_t>(to)]->children();
      tui::Widget& target = *other[std::min(i, other.size() - 1)];
      target.focus();
      // From button to row to block, so the whole block comes into view with its summary and
      // arguments, not just the buttons.
      target.parent()->parent()->scroll_visible();
      return;
    }
  }
}

HelpScreen::HelpScreen(int screen_height) {
  box.align_x = tui::Align::center;
  box.align_y = tui::Align::center;
  auto& d = dialog(*this, 90, Size::cells(screen_height * 85 / 100));
  auto& scroll = d.add<tui::VerticalScroll>();
  scroll.box.height = Size::fr(1);
  scroll.add<tui::Markdown>(help_markdown());
  scroll.focus();
  bind(
      "f1", [this] { dismiss(); }, "Close");
}

std::vector<tui::Hit> OrvaCommands::commands() {
  std::vector<tui::Hit> hits;
  // The hits outlive this call, so they capture the app itself by reference and their rows by
  // value. An action's id is a string_view into the action table, not into the entry, which is
  // gone after the loop.
  OrvaApp& app = app_;
  for (PaletteEntry& e : palette_entries(
           app_actions(), app.agents(), app.chats(),
           [&app](const std::string& k) { return app.name_of(k); }, app.wall_now(), app.mask())) {
    tui::Hit h;
    h.name = std::move(e.name);
    h.help = std::move(e.help);
    switch (e.kind) {
      case PaletteEntry::Kind::Action:
        h.run = [&app, id = e.action] { app.act(id); };
        break;
      case PaletteEntry::Kind::Talk:
        h.run = [&app, agent = std::move(e.data)] { app.start(agent); };
        break;
      case PaletteEntry::Kind::OpenChat:
        h.run = [&app, row = std::move(e.data)] { app.open_chat(row); };
        break;
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

// --- The app's actions of these screens.

void OrvaApp::action_agents(const std::string&) {
  if (agents_.empty()) return;
  push_screen(std::make_unique<AgentPicker>(agents_, size(), "Talk to which agent?", mask()),
              [this](std::any r) {
                // any_cast gives null when r holds no json::Value, and then no session starts.
                if (const auto* agent = std::any_cast<json::Value>(&r)) start(*agent);
              });
}

void OrvaApp::action_inbox(const std::string&) {
  if (inbox_) return;
  auto screen = std::make_unique<InboxScreen>(*this, size().height);
  // The raw pointer lets before_frame() redraw the inbox and keeps a second one from opening. The
  // screen itself is owned by the screen stack, so the callback must reset the pointer when it
  // closes.
  inbox_ = screen.get();
  push_screen(std::move(screen), [this](std::any) { inbox_ = nullptr; });
  // The dialog opens with the list from the last poll, which may be up to an interval old; this
  // asks for a newer one.
  poll_needs();
}

void OrvaApp::action_help(const std::string&) {
  push_screen(std::make_unique<HelpScreen>(size().height));
}

void OrvaApp::decide_approval(const json::Value& approval, const std::string& decision) {
  // A number such as 17 becomes "17", the same form approval_id() gives, because approvals() looks
  // the ids up in decided_ as text.
  const std::string id =
      approval["id"].is_string() ? approval.get_string("id") : json_text(approval["id"]);
  // Off the header and the inbox at once; back if the call fails.
  decided_.insert(id);
  mark(BAR | INBOX);
  json::Value body = json::Value::object();
  body.set("digest", approval.get_string("digest"));
  body.set("reason", "");
  const std::string path = "/api/approvals/" + q(id) + "/" + decision;
  // Not exclusive, unlike the reads of the lists: decisions on two approvals made in quick
  // succession must both go through.
  run_worker("decide", [this, id, path, body, decision](tui::Worker&) {
    std::string message;
    bool failed = false;
    try {
      const json::Value answer = s_.post(path, body);
      if (decision == "reject")
        message = "Rejected. Nothing was sent.";
      else if (answer.get_string("outcome") == "refused")
        message = "Approved, but a check refused to send it.";
      else
        message = "Approved. The agent goes on.";
    } catch (const CliError& e) {
      message = "Not decided: " + failure_text(e);
      failed = true;
    }
    run_on_ui([this, id, message, failed] {
      if (failed) {
        // needs_ was never trimmed, so erasing the id is enough for approvals() to return the item
        // again; the poll's answer then marks the header and inbox for redrawing. After a success
        // the id stays, which hides the item even if a late answer still lists it.
        decided_.erase(id);
        error(message);
      } else {
        notify(message);
      }
      poll_needs();
    });
  });
}

}  // namespace vantrel::cli::app
