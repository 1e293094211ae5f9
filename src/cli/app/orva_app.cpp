// The shell: layout, key bindings from the action table, the header and status line, loading
// the agents and sessions, the needs poll, the marks rebuilt before each frame, starting and
// showing sessions, and quitting.
#include "cli/app/orva_app.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "cli/app/ago.h"
#include "cli/app/needs.h"
#include "cli/app/screens.h"
#include "cli/app/text.h"
#include "cli/base/cli_error.h"
#include "cli/chat/agents.h"
#include "cli/chat/chat.h"
#include "cli/output/output.h"
#include "tui/containers.h"
#include "tui/footer.h"

namespace vantrel::cli::app {

namespace {

constexpr const char* BRAND = "\u2726 halvrin";

// Turns a count of seconds with a fraction into the ticks the timers take. The explicit cast is
// needed because chrono refuses an implicit conversion that can lose a fraction; 0.2 becomes 200
// ms.
std::chrono::steady_clock::duration seconds_of(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

// The object elements of a chats answer's "chats".
json::Value chat_rows(const json::Value& answer) {
  json::Value rows = json::Value::array();
  // The result is an array in any case: a "chats" that is no array gives an empty one, so loaded()
  // can take its size without a check.
  if (answer["chats"].is_array())
    for (const json::Value& c : answer["chats"].as_array())
      if (c.is_object()) rows.push_back(c);
  return rows;
}

}  // namespace

OrvaApp::OrvaApp(tui::Terminal& terminal, Session& s, std::string who, bool hard_exit, AppHost host)
    : tui::App(terminal, host.clock),
      s_(s),
      who_(std::move(who)),
      hard_exit_(hard_exit),
      host_(std::move(host)) {
  add_app_styles(stylesheet());
  // The order counts: bind_keys() reaches into composer_ and sidebar_, which are empty optionals
  // until build_layout() has made them.
  build_layout();
  bind_keys();
}

OrvaApp::~OrvaApp() {
  // The workers call back into this object, so they must end before its members go, not only
  // before the base's destructor: blocked questions are released and run_on_ui() stops waiting.
  for (auto& v : views_) v->release();
  join_workers();
  // The quit's timer is cancelled only after the workers are joined, so while a join hangs the
  // timer can still end the process. joinable() is false when no timer was started.
  if (watchdog_.joinable()) {
    {
      // The flag changes under the mutex so that the timer cannot miss it between testing its
      // condition and going to sleep.
      std::lock_guard lock(watchdog_mu_);
      watchdog_cancel_ = true;
    }
    watchdog_cv_.notify_all();
    watchdog_.join();
  }
}

std::chrono::system_clock::time_point OrvaApp::wall_now() const {
  return host_.wall ? host_.wall() : std::chrono::system_clock::now();
}

// The lambda holds the Console by reference, so a mask stays usable after this returns but no
// longer than the Session it came from.
Mask OrvaApp::mask() const {
  const Console& con = s_.console();
  return [&con](std::string_view text) { return redact(con, text); };
}

// A CliError says which parts of its message came from outside, and masked() is given them;
// another exception has no such record, so its text goes through from_outside() whole.
std::string OrvaApp::failure_text(const std::exception& e) const {
  const Console& con = s_.console();
  if (const auto* cli = dynamic_cast<const CliError*>(&e))
    return visible(masked(con, cli->what(), cli->outside()), Lines::Replace);
  return from_outside(con, e.what(), Lines::Replace);
}

void OrvaApp::build_layout() {
  tui::Screen& root = base_screen();
  bar_ = &root.add<tui::Label>();
  bar_->set_id("bar");
  bar_->box.height = tui::Size::cells(1);

  auto& body = root.add<tui::Horizontal>();
  body.box.height = tui::Size::fr(1);
  sidebar_.emplace(body);
  sidebar_->on_search = [this] { mark(SESSIONS); };
  sidebar_->on_new = [this] { act("new"); };
  sidebar_->on_open = [this](const json::Value& row) { open_chat(row); };
  sidebar_->on_leave = [this] { composer_->focus(); };

  auto& main = body.add<tui::Vertical>();
  main.set_id("main");
  main.box.width = tui::Size::fr(1);
  timeline_.emplace(main);
  timeline_->mask = mask();
  timeline_->console = &s_.console();
  timeline_->on_card = [this](const std::shared_ptr<View>& v, CardButton what) {
    press_card(v, what);
  };
  timeline_->on_feedback = [this](const std::shared_ptr<View>& v, const std::string& conversation,
                                  bool helpful) { send_feedback(v, conversation, helpful, ""); };
  composer_.emplace(main);
  composer_->on_submit = [this](const std::string& line) { submit(line); };
  composer_->on_away = [this](int step) {
    if (sidebar_->shown()) sidebar_->focus_list(step);
  };
  status_line_ = &main.add<tui::Label>();
  status_line_->set_id("status");
  status_line_->box.height = tui::Size::cells(1);

  auto& footer = root.add<tui::Footer>();
  footer.box.height = tui::Size::cells(1);
}

void OrvaApp::bind_keys() {
  tui::PaletteOptions po;
  po.discover_limit = 12;
  set_command_provider(std::make_shared<OrvaCommands>(*this), po);
  for (const AppAction& a : app_actions()) {
    if (a.key.empty() || !a.run) continue;
    // The lambda keeps a reference to the table's row, so the rows behind app_actions() must
    // outlive the bindings.
    auto run = [this, &a] { (this->*a.run)(""); };
    bind(a.key, run, std::string(a.label), a.shown, a.priority);
    if (a.over_fields) {
      composer_->field().bind(a.key, run);
      sidebar_->search_field().bind(a.key, run);
    }
  }
}

void OrvaApp::act(std::string_view id, const std::string& rest) {
  if (const AppAction* a = action_by_id(id); a && a->run) (this->*a->run)(rest);
}

// Marks add up as bits until the next frame: BAR | INBOX is 1 + 4 = 5, and ten calls before one
// frame still cost a single rebuild of each marked part.
void OrvaApp::mark(unsigned what) {
  marks_ |= what;
  schedule_frame();
}

void OrvaApp::draw_sessions() { mark(SESSIONS); }

void OrvaApp::draw_bar() { mark(BAR); }

void OrvaApp::before_frame() {
  // Taken and cleared before anything is drawn, so a mark set during the rebuild below is not lost
  // but kept for another frame.
  const unsigned marks = std::exchange(marks_, 0);
  if (marks & BAR) draw_header();
  if (marks & SESSIONS) {
    ListInput in;
    in.chats = &chats_;
    for (const auto& v : views_)
      in.views.push_back(
          {v->session, v->key(), v->title, v->has_you(), v->running, !v->waiting().empty()});
    in.search = sidebar_->search();
    in.spin = spin_;
    in.shown = view_ ? view_->session : "";
    in.name_of = [this](const std::string& k) { return name_of(k); };
    in.mask = mask();
    in.now = wall_now();
    sidebar_->rebuild(in);
  }
  if ((marks & INBOX) && inbox_) inbox_->draw();
  if (marks & WORKING) {
    // The working line belongs to the shown session alone; with that one idle, or none shown,
    // nullopt is passed in its place.
    if (view_ && view_->running)
      timeline_->working(styled(working_text(*view_)), view_->live().get());
    else
      timeline_->working(std::nullopt);
  }
}

void OrvaApp::on_mount() {
  draw_bar();
  status("Loading your agents and sessions\u2026");
  draw_sessions();
  load();
  set_interval(seconds_of(0.2), [this] { tick(); });
  set_interval(seconds_of(NEEDS_EVERY), [this] { poll_needs(); });
  poll_needs();
}

void OrvaApp::on_resize(int width, int) { sidebar_->follow_width(width); }

void OrvaApp::status(const std::string& text) { status_line_->update(text); }

void OrvaApp::warn(const std::string& text) { notify(text, "", tui::Severity::warning); }

void OrvaApp::error(const std::string& text) { notify(text, "", tui::Severity::error); }

std::string OrvaApp::name_of(const std::string& key) const {
  for (const json::Value& a : agents_)
    if (a.get_string("key") == key) {
      std::string n = a.get_string("name");
      return n.empty() ? key : n;
    }
  return key;
}

std::shared_ptr<View> OrvaApp::find_view(const std::string& session) const {
  for (const auto& v : views_)
    if (v->session == session) return v;
  return nullptr;
}

// Finds the shared owner of a plain View& by comparing addresses, for callers that must keep the
// view alive beyond the call. Null for a View that is not in views_.
std::shared_ptr<View> OrvaApp::shared(View& v) const {
  for (const auto& p : views_)
    if (p.get() == &v) return p;
  return nullptr;
}

// needs_ stays as polled and decided_ filters it here: with three approvals listed and one decided
// in this app, two are returned, and erasing that id from decided_ brings the third back without a
// new request.
std::vector<json::Value> OrvaApp::approvals() const {
  std::vector<json::Value> out;
  for (const json::Value& n : needs_)
    if (n.get_string("kind") == "approval" && !decided_.count(approval_id(n))) out.push_back(n);
  return out;
}

void OrvaApp::draw_header() {
  const Console& con = s_.console();
  Spans sp = {
      {BRAND, Tone::SignalBold},
      {"  \u00b7  " + from_outside(con, s_.url(), Lines::Replace) + "  \u00b7  ", Tone::Plain},
      {from_outside(con, who_, Lines::Replace), Tone::Bold}};
  if (std::size_t n = approvals().size())
    sp.push_back({"     \u25cf Needs you: " + std::to_string(n) + "  (Ctrl+I)", Tone::SignalBold});
  bar_->update(styled(sp));
}

// Reads in two steps and hands over each as it arrives: the agents first, so that a session can
// start while the chats are still loading, then both together.
void OrvaApp::load() {
  run_worker(
      "load",
      [this](tui::Worker& w) {
        json::Value got;
        try {
          got = chat_agents(s_);
        } catch (const CliError& e) {
          const std::string m = failure_text(e);
          run_on_ui([this, m] { status("Could not load your agents: " + m); });
          return;
        }
        std::vector<json::Value> list;
        if (got.is_array())
          for (const json::Value& a : got.as_array())
            if (a.is_object()) list.push_back(a);
        // A false from run_on_ui() ends the worker before it sends another request. The list is
        // copied, not moved, because the second loaded() needs it again.
        if (w.cancelled() || !run_on_ui([this, list] { loaded(list, std::nullopt); })) return;
        json::Value rows;
        try {
          rows = chat_rows(s_.get("/api/me/chats"));
        } catch (const CliError&) {
          try {
            rows = my_chats(s_);
          } catch (const CliError&) {
            // When both reads fail the sessions count as none: the agents remain usable and the
            // status line still moves on from its loading text.
            rows = json::Value::array();
          }
        }
        if (w.cancelled()) return;
        run_on_ui([this, list, rows] { loaded(list, rows); });
      },
      tui::Exclusive::yes);
}

void OrvaApp::loaded(std::vector<json::Value> agents, std::optional<json::Value> chats) {
  agents_ = std::move(agents);
  if (chats) chats_ = std::move(*chats);
  draw_sessions();
  // An optional stays engaged after its value is moved out, so this test still holds; the count
  // comes from chats_, where the rows now are.
  if (chats)
    status(std::to_string(agents_.size()) + " agents \u00b7 " + std::to_string(chats_.size()) +
           " sessions \u00b7 F1 help \u00b7 Ctrl+P commands \u00b7 @agent spins off");
  if (agents_.empty()) {
    if (!no_agents_noted_) {
      no_agents_noted_ = true;
      timeline_->note(
          "You have no agents to talk to here yet. An administrator gives people agents in the "
          "console.");
    }
  } else if (!view_) {
    // Reached only while no session is shown, so load()'s second call neither starts another one
    // nor replaces one the person has opened meanwhile.
    start(agents_.front());
  }
}

void OrvaApp::refresh_chats() {
  run_worker(
      "chats",
      [this](tui::Worker& w) {
        json::Value rows;
        try {
          rows = chat_rows(s_.get("/api/me/chats"));
        } catch (const CliError&) {
          return;
        }
        if (w.cancelled()) return;
        run_on_ui([this, rows] {
          chats_ = rows;
          draw_sessions();
        });
      },
      tui::Exclusive::yes);
}

void OrvaApp::poll_needs() {
  run_worker(
      "needs",
      [this](tui::Worker& w) {
        std::vector<json::Value> items;
        try {
          items = needs_items(s_.get("/api/me/needs"));
        } catch (const CliError&) {
          // A failed poll changes nothing: needs_ and needs_seen_ stay, so the next answer does
          // not announce old approvals again.
          return;
        }
        if (w.cancelled()) return;
        run_on_ui([this, items] { got_needs(items); });
      },
      tui::Exclusive::yes);
}

void OrvaApp::got_needs(std::vector<json::Value> items) {
  // Must run on every answer, also when nothing will be announced, because it is what fills
  // needs_seen_. The first answer yields nothing fresh, so approvals already waiting at the start
  // show in the header without a bell.
  std::vector<json::Value> fresh = take_new_approvals(items, needs_seen_);
  // One decided here is not news, whatever the server still lists.
  std::erase_if(fresh, [&](const json::Value& n) { return decided_.count(approval_id(n)) > 0; });
  needs_ = std::move(items);
  mark(BAR | INBOX);
  if (fresh.empty()) return;
  // Several new approvals make one notice, about the first; the header's count covers the rest.
  // Masking comes before the text is built and cut to 120 characters, so a secret is still whole
  // when it is looked for.
  const std::string message =
      visible(announcement(redact_value(s_.console(), fresh.front())), Lines::Replace);
  notify(message + "  (Ctrl+I)", "Needs you", tui::Severity::information, std::chrono::seconds(10));
  bell();
  if (hard_exit_ && s_.console().stdout_is_tty)
    desktop_notify("orva: " + first_chars(message, 120));
}

std::shared_ptr<View> OrvaApp::start(const json::Value& agent, const std::string& session) {
  // An id already in views_ wins over `agent`: its view is reused with its items and its chat, and
  // the steps below fill in only what is missing.
  const std::string id = session.empty() ? new_session_id() : session;
  std::shared_ptr<View> v = find_view(id);
  if (!v) {
    v = std::make_shared<View>(agent, id);
    views_.push_back(v);
  }
  // A session with a channel gets no chat here, since it is continued where it happened, as
  // composer_hint() tells the person.
  if (!v->chat && v->channel.empty())
    v->chat =
        std::make_unique<TuiChat>(static_cast<TurnHost&>(*this), *v, s_, v->key(), v->name(), id);
  if (v->items.empty())
    v->items.push_back({ItemKind::Note,
                        "A new session with " + from_outside(s_.console(), v->name()) +
                            ". Ask it to do something: each step it takes shows here, and a "
                            "change waits for your approval.",
                        "",
                        "",
                        {}});
  show(v);
  return v;
}

void OrvaApp::show(const std::shared_ptr<View>& v) {
  view_ = v;
  composer_->set_agent(
      tui::StyledText(from_outside(s_.console(), v->name(), Lines::Replace) + " \u203a",
                      tone_style(Tone::SignalBold)));
  composer_hint();
  // The timeline is rebuilt from v->items by index, so an item has to be in that list to survive a
  // switch between sessions.
  timeline_->clear();
  for (std::size_t i = 0; i < v->items.size(); ++i) timeline_->render(v, i);
  timeline_->scroll_end();
  mark(SESSIONS | WORKING);
}

void OrvaApp::composer_hint() {
  if (!view_) return;
  if (!view_->channel.empty()) {
    composer_->set_hint("This session happened in " +
                            from_outside(s_.console(), view_->channel, Lines::Replace) +
                            ": continue it there. Ctrl+N starts one here.",
                        false);
    return;
  }
  const std::string w = view_->waiting();
  if (w == "reason")
    composer_->set_hint("Why reject it? Enter sends the reason with the rejection.", true);
  else if (w == "text")
    composer_->set_hint("Type your answer, then Enter.", true);
  else
    composer_->set_hint("Ask " + from_outside(s_.console(), view_->name(), Lines::Replace) +
                            "\u2026  (@agent spins off \u00b7 / for commands)",
                        true);
  composer_->focus();
}

void OrvaApp::action_new(const std::string&) {
  // A new session keeps the shown one's agent. When the shown session came from a channel, the
  // first agent is taken instead; with no agents nothing happens.
  if (view_ && view_->channel.empty()) {
    start(view_->agent);
  } else if (!agents_.empty()) {
    start(agents_.front());
  }
}

void OrvaApp::action_palette(const std::string&) { open_palette(); }

void OrvaApp::action_search(const std::string&) { sidebar_->focus_search(); }

void OrvaApp::action_sidebar(const std::string&) { sidebar_->toggle(); }

void OrvaApp::action_sessions(const std::string&) { sidebar_->focus_list(); }

void OrvaApp::action_theme(const std::string&) {
  light_ = !light_;
  set_theme(light_ ? tui::Theme::light : tui::Theme::dark);
}

void OrvaApp::action_quit(const std::string&) {
  for (auto& v : views_) v->release();
  // joinable() keeps a second quit from assigning over a running thread, which would terminate the
  // program.
  if (hard_exit_ && !watchdog_.joinable()) {
    watchdog_ = std::thread([this] {
      std::unique_lock lock(watchdog_mu_);
      // Whatever is still running, the process ends 1.5 s after the quit; an app destroyed
      // before then (under test hooks) cancels the wait.
      if (!watchdog_cv_.wait_for(lock, std::chrono::milliseconds(1500),
                                 [this] { return watchdog_cancel_; }))
        end_process(0);
    });
  }
  exit(0);
}

void OrvaApp::end_process(int status) {
  // _exit() flushes no buffers and runs no destructors, so what is still held in the C++ stream or
  // in stdout has to be written out first.
  s_.console().out() << std::flush;
  std::fflush(stdout);
  if (host_.end_process)
    host_.end_process(status);
  else
    ::_exit(status);
}

}  // namespace vantrel::cli::app
