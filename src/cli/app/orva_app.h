// OrvaApp: the full-screen app over the terminal UI layer.
//
// It holds the orva state as plain data (the agents, the person's chats, every session opened
// in this run as a View, the "Needs you" list, the composer's recall, pending attachments) and
// builds the widgets from it: a header, the session list in a sidebar, the shown session's
// timeline above a composer, a status line and the footer of key hints.
//
// Threads: the UI thread owns every widget and every field here. Blocking work runs on workers
// in named groups ("load", "needs", "chats" exclusive; "open"; "send-{session}" per session;
// "attach", "rename", "feedback", "decide"), which read over HTTP and hand their result back
// with run_on_ui(); the Session serves them all at once. A turn that asks the person blocks its
// own worker on its view's signal (View). Quitting releases every waiting worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/app/composer.h"
#include "cli/app/item.h"
#include "cli/app/session_list.h"
#include "cli/app/spans.h"
#include "cli/app/tui_chat.h"
#include "cli/app/view.h"
#include "cli/client/session.h"
#include "tui/app.h"
#include "tui/button.h"
#include "tui/containers.h"
#include "tui/option_list.h"
#include "tui/static.h"
#include "tui/text_input.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::app {

// Seconds between two polls of the "Needs you" list.
constexpr double NEEDS_EVERY = 20.0;
// The accent colour.
constexpr std::uint32_t SIGNAL = 0xff5b1f;

class InboxScreen;

// How the app is hosted; the defaults are the real ones.
struct AppHost {
  tui::Clock* clock = nullptr;  // the timers' clock; nullptr: the monotonic clock
  // Ends the process (the hard exit after quitting); nullptr: flush and _exit.
  std::function<void(int)> end_process;
  // The wall clock, for ages and export names.
  std::function<std::chrono::system_clock::time_point()> wall;
};

class OrvaApp : public tui::App, public TurnHost {
 public:
  OrvaApp(tui::Terminal& terminal, Session& s, std::string who = "", bool hard_exit = false,
          AppHost host = {});
  ~OrvaApp() override;

  Session& s;
  std::string who;
  bool hard_exit;

  std::vector<json::Value> agents;
  json::Value chats = json::Value::array();
  std::vector<std::shared_ptr<View>> views;  // in the order they were started or opened
  std::shared_ptr<View> view;                // the shown session
  std::vector<json::Value> needs;
  std::optional<std::set<std::string>> needs_seen;
  Recall recall;
  std::vector<json::Value> files;  // attachments for the next message (UI thread)
  bool light = false;
  std::size_t _spin = 0;
  bool side_set = false;

  // --- Shell.
  void on_mount() override;
  void on_resize(int width, int height) override;
  std::shared_ptr<View> start(const json::Value& agent, const std::string& session = "");
  void show(const std::shared_ptr<View>& v);
  void composer_hint();
  void draw_sessions();
  void draw_bar();
  void status(const std::string& text);
  std::string name_of(const std::string& key) const;
  std::shared_ptr<View> find_view(const std::string& session) const;
  void load();
  void loaded(std::vector<json::Value> agents_, std::optional<json::Value> chats_);
  void refresh_chats();
  void poll_needs();
  void got_needs(std::vector<json::Value> items);

  // --- Actions.
  void action_new();
  void action_agents();
  void action_inbox();
  void action_search();
  void action_sidebar();
  void action_copy();
  void action_export();
  void action_open();
  void action_theme();
  void action_help();
  void action_quit();

  // --- Timeline and turns.
  void open_chat(const json::Value& row);
  void opened(const json::Value& row, const json::Value& answer);
  void push(const std::shared_ptr<View>& v, Item item);
  void push_note(const std::string& text);
  void render_item(View& v, const Item& item, std::size_t index);
  void send(const std::shared_ptr<View>& v, const std::string& text);
  void turn_done(const std::shared_ptr<View>& v);
  Spans working_text(View& v);
  void tick();
  void asked(const std::shared_ptr<View>& v);
  void answered(const std::shared_ptr<View>& v, json::Value answer);
  void send_feedback(const std::shared_ptr<View>& v, const std::string& conversation, bool helpful,
                     const std::string& comment);
  void hand_item(View& v, Item item, bool asked = false) override;
  void hand_tick() override;

  // --- Composer.
  void submit(const std::string& typed);
  void command(const std::string& text);
  std::string last_answer() const;
  std::string export_text(const View& v) const;
  void attach(const std::string& arg);
  void rename(const std::string& name);
  void feedback(const std::string& rest);
  void decide_approval(const json::Value& approval, const std::string& decision);
  // The inbox's button: the block goes at once, the count drops, the decision is sent.
  void decide_in_inbox(tui::Widget& block, const json::Value& approval,
                       const std::string& decision);

  // Widgets (null before mount).
  tui::Label* bar = nullptr;
  tui::Widget* side = nullptr;
  tui::Input* search = nullptr;
  tui::OptionList* sessions = nullptr;
  tui::VerticalScroll* log = nullptr;
  tui::Label* agent_label = nullptr;
  tui::Input* msg = nullptr;
  tui::Label* status_line = nullptr;
  InboxScreen* inbox = nullptr;  // while open

  std::chrono::system_clock::time_point wall_now() const;
  void warn(const std::string& text);
  void error(const std::string& text);

 private:
  void build_layout();
  void build_styles();
  void bind_keys();
  tui::Style tone_style(Tone tone) const;
  tui::StyledText styled(const Spans& spans) const;
  std::shared_ptr<View> shared(View& v) const;
  void draw_working(View& v);
  void remove_working();
  void scroll_end_later();
  void remove_cards();
  void press_card(tui::Button& b);
  void recall_key(bool up);
  void end_later();

  AppHost host_;
  std::vector<ListEntry> rows_;
  tui::Static* working_ = nullptr;  // the shown view's working line, while on screen
  bool no_agents_noted_ = false;
  // The hard exit after quitting.
  std::thread watchdog_;
  std::mutex watchdog_mu_;
  std::condition_variable watchdog_cv_;
  bool watchdog_cancel_ = false;
  bool loaded_chats_ = false;
};

}  // namespace vantrel::cli::app
