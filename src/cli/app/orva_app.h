// OrvaApp: the full-screen app over the terminal UI layer.
//
// It holds the orva state as plain data (the agents, the person's chats, every session opened
// in this run as a View, the "Needs you" list and the approvals decided here) and three parts
// that show it: the Sidebar (session_list.h), the Timeline (timeline.h) and the Composer
// (composer.h), with a header, a status line and the footer of key hints around them. Its
// actions, with their keys, hints, palette entries, help lines and slash commands, are the rows
// of the action table (actions.h).
//
// Drawing: a handler changes the data and marks what it changed (draw_bar() and draw_sessions()
// only mark); once per loop iteration, just before the frame is painted, what is marked is
// rebuilt: the header, the session list, the open inbox, the working line.
//
// Threads: the UI thread owns every widget and all of this state. Blocking work runs on workers
// in named groups ("load", "needs", "chats" exclusive; "open"; "send-{session}" per session;
// "attach", "rename", "feedback", "decide"), which read over HTTP and hand their result back
// with run_on_ui(); the Session serves them all at once. A turn that asks the person blocks its
// own worker on its view's signal (View).
//
// Quitting (the action quit) releases every waiting worker and ends the loop, which restores the
// terminal; the caller then ends the process with end_process(). With hard_exit a timer started
// at the quit ends the process 1.5 s later whatever still runs.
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
#include <string_view>
#include <thread>
#include <vector>

#include "cli/app/actions.h"
#include "cli/app/composer.h"
#include "cli/app/item.h"
#include "cli/app/looks.h"
#include "cli/app/session_list.h"
#include "cli/app/spans.h"
#include "cli/app/timeline.h"
#include "cli/app/tui_chat.h"
#include "cli/app/view.h"
#include "cli/client/session.h"
#include "tui/app.h"
#include "tui/static.h"
#include "vantrel/json/value.h"

namespace vantrel::cli::app {

// Seconds between two polls of the "Needs you" list.
constexpr double NEEDS_EVERY = 20.0;

class InboxScreen;

// How the app is hosted; the defaults are the real ones.
struct AppHost {
  tui::Clock* clock = nullptr;  // the timers' clock; nullptr: the monotonic clock
  // Ends the process; nullptr: standard output flushed, then _exit.
  std::function<void(int)> end_process;
  // The wall clock, for ages and export names.
  std::function<std::chrono::system_clock::time_point()> wall;
};

class OrvaApp : public tui::App, private TurnHost {
 public:
  OrvaApp(tui::Terminal& terminal, Session& s, std::string who = "", bool hard_exit = false,
          AppHost host = {});
  ~OrvaApp() override;

  // --- What the screens, the palette and the entry ask of it.
  // The view of `session` (a new id when empty), made for `agent` when new, shown.
  std::shared_ptr<View> start(const json::Value& agent, const std::string& session = "");
  void show(const std::shared_ptr<View>& v);
  // The composer's placeholder and state follow the shown view (nothing when none).
  void composer_hint();
  // Mark the session list, the header, to be drawn again before the next frame.
  void draw_sessions();
  void draw_bar();
  void status(const std::string& text);
  // The agent's name, else the key.
  std::string name_of(const std::string& key) const;
  // Workers: the session list, and the "Needs you" list, read again.
  void refresh_chats();
  void poll_needs();
  // A note in the shown session; nothing when none is shown.
  void push_note(const std::string& text);
  // Shows a listed session's view, reading it first when this run has none.
  void open_chat(const json::Value& row);
  // The 0.2-second tick: spinners and working lines.
  void tick();
  // Decides one approval from the inbox: dropped from the list at once, then sent on a worker.
  void decide_approval(const json::Value& approval, const std::string& decision);
  // Runs the action table's row `id` (nothing for an unknown id or a row without a handler).
  void act(std::string_view id, const std::string& rest = "");
  // Ends the process with `status` (standard output flushed), through the host's end.
  void end_process(int status);

  const std::string& who() const { return who_; }
  // The shown session (null before the first).
  const std::shared_ptr<View>& shown() const { return view_; }
  const std::vector<json::Value>& agents() const { return agents_; }
  // The person's sessions as the server lists them (an array).
  const json::Value& chats() const { return chats_; }
  // The approvals that wait on the person: the needs items of kind "approval" not decided in
  // this app. The header counts them and the inbox lists them.
  std::vector<json::Value> approvals() const;
  std::chrono::system_clock::time_point wall_now() const;
  // Server text (and the person's own words) with the run's secrets masked, for the screen.
  Mask mask() const;
  // What a person is shown of a failure: its message masked as an error is (its outside parts)
  // on one line.
  std::string failure_text(const std::exception& e) const;

 private:
  friend std::span<const AppAction> app_actions();

  // What the next frame rebuilds.
  enum Mark : unsigned { BAR = 1, SESSIONS = 2, INBOX = 4, WORKING = 8 };
  void mark(unsigned what);

  // --- tui::App and TurnHost.
  void on_mount() override;
  void on_resize(int width, int height) override;
  void before_frame() override;
  void hand_item(View& v, Item item, bool asked = false) override;
  void hand_tick() override;

  // --- The action table's handlers (rest: what follows a slash command).
  void action_new(const std::string& rest);
  void action_agents(const std::string& rest);
  void action_inbox(const std::string& rest);
  void action_palette(const std::string& rest);
  void action_search(const std::string& rest);
  void action_sidebar(const std::string& rest);
  void action_copy(const std::string& rest);
  void action_export(const std::string& rest);
  void action_open(const std::string& rest);
  void action_theme(const std::string& rest);
  void action_help(const std::string& rest);
  void action_quit(const std::string& rest);
  void action_sessions(const std::string& rest);
  void action_switch(const std::string& rest);
  void attach(const std::string& path);
  void rename(const std::string& name);
  void feedback(const std::string& rest);

  // --- Shell (orva_app.cpp).
  void build_layout();
  void bind_keys();
  void draw_header();
  void load();
  void loaded(std::vector<json::Value> agents, std::optional<json::Value> chats);
  void got_needs(std::vector<json::Value> items);
  std::shared_ptr<View> find_view(const std::string& session) const;
  std::shared_ptr<View> shared(View& v) const;
  void warn(const std::string& text);
  void error(const std::string& text);

  // --- Sessions and turns (turns.cpp).
  void opened(const json::Value& row, const json::Value& answer);
  void push(const std::shared_ptr<View>& v, Item item);
  void send(const std::shared_ptr<View>& v, const std::string& text);
  void turn_done(const std::shared_ptr<View>& v);
  Spans working_text(View& v);
  void asked(const std::shared_ptr<View>& v);
  void answered(const std::shared_ptr<View>& v, json::Value answer);
  void press_card(const std::shared_ptr<View>& v, CardButton what);
  void send_feedback(const std::shared_ptr<View>& v, const std::string& conversation, bool helpful,
                     const std::string& comment);

  // --- Composer (composer_actions.cpp).
  void submit(const std::string& typed);
  void command(const std::string& text);
  std::string last_answer() const;
  std::string export_text(const View& v) const;

  Session& s_;
  std::string who_;
  bool hard_exit_;
  AppHost host_;

  std::vector<json::Value> agents_;
  json::Value chats_ = json::Value::array();
  std::vector<std::shared_ptr<View>> views_;  // in the order they were started or opened
  std::shared_ptr<View> view_;                // the shown session
  std::vector<json::Value> needs_;
  std::optional<std::set<std::string>> needs_seen_;  // nothing until the first poll answered
  std::set<std::string> decided_;                    // approval ids decided in this app
  bool light_ = false;
  std::size_t spin_ = 0;
  bool no_agents_noted_ = false;
  unsigned marks_ = 0;

  tui::Label* bar_ = nullptr;
  // The parts, made with the layout.
  std::optional<Sidebar> sidebar_;
  std::optional<Timeline> timeline_;
  std::optional<Composer> composer_;
  tui::Label* status_line_ = nullptr;
  InboxScreen* inbox_ = nullptr;  // while open

  // The end 1.5 s after a quit with hard_exit.
  std::thread watchdog_;
  std::mutex watchdog_mu_;
  std::condition_variable watchdog_cv_;
  bool watchdog_cancel_ = false;
};

}  // namespace vantrel::cli::app
