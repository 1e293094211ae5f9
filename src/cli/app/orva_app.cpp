// The shell: layout, looks, key bindings, the header and status line, loading the agents and
// sessions, the needs poll, the session list, starting and showing sessions, and quitting.
#include "cli/app/orva_app.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "cli/app/ago.h"
#include "cli/app/needs.h"
#include "cli/app/screens.h"
#include "cli/app/text.h"
#include "cli/base/cli_error.h"
#include "cli/chat/agents.h"
#include "cli/chat/chat.h"
#include "cli/chat/live.h"
#include "cli/output/output.h"
#include "tui/footer.h"

namespace vantrel::cli::app {

namespace {

using tui::Color;
using tui::Size;

constexpr Color SIGNAL_COLOR = Color::hex(SIGNAL);
constexpr const char* BRAND = "\u2726 halvrin";

std::chrono::steady_clock::duration seconds_of(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

}  // namespace

OrvaApp::OrvaApp(tui::Terminal& terminal, Session& s_, std::string who_, bool hard_exit_,
                 AppHost host)
    : tui::App(terminal, host.clock),
      s(s_),
      who(std::move(who_)),
      hard_exit(hard_exit_),
      host_(std::move(host)) {
  build_styles();
  build_layout();
  bind_keys();
}

OrvaApp::~OrvaApp() {
  // The workers call back into this object, so they must end before it goes, not only before
  // the base joins them: blocked questions are released and run_on_ui() stops waiting.
  for (auto& v : views) v->release();
  if (!exiting()) exit(0);
  if (watchdog_.joinable()) {
    {
      std::lock_guard lock(watchdog_mu_);
      watchdog_cancel_ = true;
    }
    watchdog_cv_.notify_all();
    watchdog_.join();
  }
  std::vector<std::string> groups = {"load",   "needs",  "chats",    "open",
                                     "attach", "rename", "feedback", "decide"};
  for (const auto& v : views) groups.push_back("send-" + v->session);
  for (const std::string& g : groups)
    while (running_workers(g) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::chrono::system_clock::time_point OrvaApp::wall_now() const {
  return host_.wall ? host_.wall() : std::chrono::system_clock::now();
}

void OrvaApp::build_styles() {
  tui::Stylesheet& ss = stylesheet();
  ss.add("Screen", "#f1f1ec on #0e0e0d", "#111111 on #f6f6f2");
  ss.add("#bar", "#8d8d84 on #0a0a09", "#555555 on #ebebe6");
  ss.add("#side", "on #121211 border #262624", "on #efefea border #d6d6cf");
  ss.add("#sessions::highlight", "on #1f1f1c", "on #e3e3dc");
  ss.add("#sessions::highlight-focus", "on #1f1f1c", "on #e3e3dc");
  ss.add("#composer", "border #262624", "border #d6d6cf");
  ss.add("#agent", "bold #ff5b1f", "bold #ff5b1f");
  ss.add("#status", "#8d8d84", "#555555");
  ss.add(".you", "on #1c1c1a", "on #e9e9e3");
  ss.add(".note", "#8d8d84", "#8d8d84");
  ss.add(".line", "#8d8d84", "#8d8d84");
  ss.add(".step-body", "#8d8d84", "#8d8d84");
  ss.add(".meta", "#8d8d84", "#8d8d84");
  ss.add(".approved", "#4cc38a", "#4cc38a");
  ss.add(".rejected", "#e5534b", "#e5534b");
  ss.add(".working", "#ff5b1f", "#ff5b1f");
  ss.add("#card", "on #17140b border #b8862b", "on #fff7e6 border #d9a441");
  ss.add(".fb Button", "#8d8d84", "#555555");
  ss.add(".dialog", "on #161614 border #ff5b1f", "on #ffffff border #ff5b1f");
  ss.add(".inbox-block", "border #5a4410", "border #5a4410");
}

void OrvaApp::build_layout() {
  tui::Screen& root = base_screen();
  bar = &root.add<tui::Label>();
  bar->set_id("bar");
  bar->box.height = Size::cells(1);

  auto& body = root.add<tui::Horizontal>();
  body.box.height = Size::fr(1);

  side = &body.add<tui::Vertical>();
  side->set_id("side");
  side->box.width = Size::percent(30).at_least(24).at_most(38);
  side->box.border = tui::Border::only_right();
  search = &side->add<tui::Input>("Search sessions  (Ctrl+F)");
  search->set_id("search");
  search->on_change = [this](tui::Input&) { draw_sessions(); };
  sessions = &side->add<tui::OptionList>();
  sessions->set_id("sessions");
  sessions->box.height = Size::fr(1);
  sessions->on_selected = [this](tui::OptionList&, const tui::Option& o, int) {
    const std::size_t i = std::stoul(o.id);
    if (i >= rows_.size()) return;
    if (rows_[i].kind == ListEntry::Kind::New) action_new();
    if (rows_[i].kind == ListEntry::Kind::Session) open_chat(rows_[i].row);
  };

  auto& main = body.add<tui::Vertical>();
  main.set_id("main");
  main.box.width = Size::fr(1);
  log = &main.add<tui::VerticalScroll>();
  log->set_id("log");
  log->box.padding = {0, 3, 0, 3};
  auto& composer = main.add<tui::Horizontal>();
  composer.set_id("composer");
  composer.box.border = tui::Border::only_top();
  agent_label = &composer.add<tui::Label>();
  agent_label->set_id("agent");
  agent_label->box.margin.right = 1;
  msg = &composer.add<tui::Input>("Ask your agent\u2026");
  msg->set_id("msg");
  msg->box.width = Size::fr(1);
  msg->on_submit = [this](tui::Input& in) {
    std::string text = in.value();
    in.set_value("");
    submit(text);
  };
  // Up and Down walk the recall while the composer has the focus and there is one.
  msg->bind("up", [this] { recall_key(true); }).enabled = [this] {
    return !recall.history.empty();
  };
  msg->bind("down", [this] { recall_key(false); }).enabled = [this] {
    return !recall.history.empty();
  };
  // The app's documented keys win over the input's own line editing (Ctrl+K, Ctrl+E).
  msg->bind("ctrl+k", [this] { action_agents(); });
  msg->bind("ctrl+e", [this] { action_export(); });
  search->bind("ctrl+k", [this] { action_agents(); });
  search->bind("ctrl+e", [this] { action_export(); });
  status_line = &main.add<tui::Label>();
  status_line->set_id("status");
  status_line->box.height = Size::cells(1);

  auto& footer = root.add<tui::Footer>();
  footer.box.height = Size::cells(1);
}

void OrvaApp::bind_keys() {
  using tui::Priority;
  using tui::Shown;
  bind(
      "ctrl+n", [this] { action_new(); }, "New", Shown::yes);
  bind(
      "ctrl+k", [this] { action_agents(); }, "Agent", Shown::yes);
  bind(
      "ctrl+i", [this] { action_inbox(); }, "Needs you", Shown::yes, Priority::yes);
  bind(
      "ctrl+f", [this] { action_search(); }, "Search");
  bind(
      "ctrl+b", [this] { action_sidebar(); }, "Sessions");
  bind(
      "ctrl+y", [this] { action_copy(); }, "Copy");
  bind(
      "ctrl+e", [this] { action_export(); }, "Export");
  bind(
      "ctrl+o", [this] { action_open(); }, "Open in web");
  bind(
      "ctrl+t", [this] { action_theme(); }, "Theme");
  bind(
      "f1", [this] { action_help(); }, "Help", Shown::yes);
  bind(
      "ctrl+q", [this] { action_quit(); }, "Quit", Shown::yes, Priority::yes);
  tui::PaletteOptions po;
  po.discover_limit = 12;
  set_command_provider(std::make_shared<OrvaCommands>(*this), po);
}

tui::Style OrvaApp::tone_style(Tone tone) const {
  tui::Style st;
  switch (tone) {
    case Tone::Plain:
      break;
    case Tone::Bold:
      st.attrs = tui::BOLD;
      break;
    case Tone::Dim:
      st.attrs = tui::DIM;
      break;
    case Tone::Signal:
      st.fg = SIGNAL_COLOR;
      break;
    case Tone::SignalBold:
      st.fg = SIGNAL_COLOR;
      st.attrs = tui::BOLD;
      break;
    case Tone::Grey:
      st.fg = Color::hex(0x8d8d84);
      break;
    case Tone::Green:
      st.fg = Color::hex(0x4cc38a);
      break;
    case Tone::Yellow:
      st.fg = Color::hex(0xd9a441);
      break;
    case Tone::Red:
      st.fg = Color::hex(0xe5534b);
      break;
    case Tone::RedBold:
      st.fg = Color::hex(0xe5534b);
      st.attrs = tui::BOLD;
      break;
  }
  return st;
}

tui::StyledText OrvaApp::styled(const Spans& spans) const {
  tui::StyledText t;
  for (const Span& s : spans) t.add(s.text, tone_style(s.tone));
  return t;
}

void OrvaApp::on_mount() {
  draw_bar();
  status("Loading your agents and sessions\u2026");
  on_resize(size().width, size().height);
  draw_sessions();
  load();
  set_interval(seconds_of(0.2), [this] { tick(); });
  set_interval(seconds_of(NEEDS_EVERY), [this] { poll_needs(); });
  poll_needs();
}

void OrvaApp::on_resize(int width, int) {
  if (!side_set) side->set_display(width >= 90);
}

void OrvaApp::status(const std::string& text) { status_line->update(text); }

void OrvaApp::warn(const std::string& text) { notify(text, "", tui::Severity::warning); }

void OrvaApp::error(const std::string& text) { notify(text, "", tui::Severity::error); }

std::string OrvaApp::name_of(const std::string& key) const {
  for (const json::Value& a : agents)
    if (a.get_string("key") == key) {
      std::string n = a.get_string("name");
      return n.empty() ? key : n;
    }
  return key;
}

std::shared_ptr<View> OrvaApp::find_view(const std::string& session) const {
  for (const auto& v : views)
    if (v->session == session) return v;
  return nullptr;
}

std::shared_ptr<View> OrvaApp::shared(View& v) const {
  for (const auto& p : views)
    if (p.get() == &v) return p;
  return nullptr;
}

void OrvaApp::draw_bar() {
  Spans sp = {{BRAND, Tone::SignalBold},
              {"  \u00b7  " + visible(s.url(), Lines::Replace) + "  \u00b7  ", Tone::Plain},
              {visible(who, Lines::Replace), Tone::Bold}};
  if (std::size_t n = approvals_waiting(needs))
    sp.push_back({"     \u25cf Needs you: " + std::to_string(n) + "  (Ctrl+I)", Tone::SignalBold});
  bar->update(styled(sp));
}

void OrvaApp::draw_sessions() {
  const int remembered = sessions->highlighted();
  ListInput in;
  in.chats = &chats;
  for (const auto& v : views)
    in.views.push_back(
        {v->session, v->key(), v->title, v->has_you(), v->running, !v->waiting().empty()});
  in.search = search->value();
  in.spin = _spin;
  in.shown = view ? view->session : "";
  in.name_of = [this](const std::string& k) { return name_of(k); };
  in.now = wall_now();
  rows_ = session_rows(in);
  sessions->clear_options();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    tui::StyledText prompt = styled(rows_[i].spans);
    const bool header = rows_[i].kind == ListEntry::Kind::Header;
    // Group headers have a blank line above them.
    if (header) prompt = tui::StyledText("\n").add(prompt);
    sessions->add_option({std::move(prompt), std::to_string(i), header});
  }
  const int count = static_cast<int>(rows_.size());
  after_refresh([this, remembered, count] {
    if (remembered >= 0) sessions->set_highlighted(remembered < count ? remembered : count - 1);
  });
}

void OrvaApp::load() {
  run_worker(
      "load",
      [this](tui::Worker& w) {
        json::Value got;
        try {
          got = chat_agents(s);
        } catch (const CliError& e) {
          const std::string m = visible(e.what(), Lines::Replace);
          run_on_ui([this, m] { status("Could not load your agents: " + m); });
          return;
        }
        std::vector<json::Value> list;
        if (got.is_array())
          for (const json::Value& a : got.as_array())
            if (a.is_object()) list.push_back(a);
        if (w.cancelled() || !run_on_ui([this, list] { loaded(list, std::nullopt); })) return;
        json::Value rows = json::Value::array();
        try {
          const json::Value answer = s.get("/api/me/chats");
          if (answer["chats"].is_array())
            for (const json::Value& c : answer["chats"].as_array())
              if (c.is_object()) rows.push_back(c);
        } catch (const CliError&) {
          try {
            rows = my_chats(s);
          } catch (const CliError&) {
          }
        }
        if (w.cancelled()) return;
        run_on_ui([this, list, rows] { loaded(list, rows); });
      },
      tui::Exclusive::yes);
}

void OrvaApp::loaded(std::vector<json::Value> agents_, std::optional<json::Value> chats_) {
  agents = std::move(agents_);
  if (chats_) {
    chats = std::move(*chats_);
    loaded_chats_ = true;
  }
  draw_sessions();
  if (chats_)
    status(std::to_string(agents.size()) + " agents \u00b7 " + std::to_string(chats.size()) +
           " sessions \u00b7 F1 help \u00b7 Ctrl+P commands \u00b7 @agent spins off");
  if (agents.empty()) {
    if (!no_agents_noted_) {
      no_agents_noted_ = true;
      log->add<tui::Static>(
             "You have no agents to talk to here yet. An administrator gives people agents in "
             "the console.")
          .add_class("note");
    }
  } else if (!view) {
    start(agents.front());
  }
}

void OrvaApp::refresh_chats() {
  run_worker(
      "chats",
      [this](tui::Worker& w) {
        json::Value rows = json::Value::array();
        try {
          const json::Value answer = s.get("/api/me/chats");
          if (answer["chats"].is_array())
            for (const json::Value& c : answer["chats"].as_array())
              if (c.is_object()) rows.push_back(c);
        } catch (const CliError&) {
          return;
        }
        if (w.cancelled()) return;
        run_on_ui([this, rows] {
          chats = rows;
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
          items = needs_items(s.get("/api/me/needs"));
        } catch (const CliError&) {
          return;
        }
        if (w.cancelled()) return;
        run_on_ui([this, items] { got_needs(items); });
      },
      tui::Exclusive::yes);
}

void OrvaApp::got_needs(std::vector<json::Value> items) {
  std::vector<json::Value> fresh = take_new_approvals(items, needs_seen);
  needs = std::move(items);
  draw_bar();
  if (inbox) inbox->draw();
  if (fresh.empty()) return;
  const std::string message = visible(announcement(fresh.front()), Lines::Replace);
  notify(message + "  (Ctrl+I)", "Needs you", tui::Severity::information, std::chrono::seconds(10));
  bell();
  if (hard_exit && s.console().stdout_is_tty) desktop_notify("orva: " + first_chars(message, 120));
}

std::shared_ptr<View> OrvaApp::start(const json::Value& agent, const std::string& session) {
  const std::string id = session.empty() ? new_session_id() : session;
  std::shared_ptr<View> v = find_view(id);
  if (!v) {
    v = std::make_shared<View>(agent, id);
    views.push_back(v);
  }
  if (!v->chat && v->channel.empty())
    v->chat = std::make_unique<TuiChat>(*this, *v, s, v->key(), v->name(), id);
  if (v->items.empty())
    v->items.push_back({ItemKind::Note,
                        "A new session with " + v->name() +
                            ". Ask it to do something: each step it takes shows here, and a "
                            "change waits for your approval.",
                        "",
                        "",
                        {}});
  show(v);
  return v;
}

void OrvaApp::show(const std::shared_ptr<View>& v) {
  view = v;
  agent_label->update(tui::StyledText(visible(v->name(), Lines::Replace) + " \u203a",
                                      tone_style(Tone::SignalBold)));
  composer_hint();
  working_ = nullptr;
  log->clear();
  for (std::size_t i = 0; i < v->items.size(); ++i) render_item(*v, v->items[i], i);
  if (v->running) draw_working(*v);
  scroll_end_later();
  draw_sessions();
}

void OrvaApp::composer_hint() {
  if (!view) return;
  if (!view->channel.empty()) {
    msg->set_disabled(true);
    msg->set_placeholder("This session happened in " + visible(view->channel, Lines::Replace) +
                         ": continue it there. Ctrl+N starts one here.");
    return;
  }
  msg->set_disabled(false);
  const std::string w = view->waiting();
  if (w == "reason")
    msg->set_placeholder("Why reject it? Enter sends the reason with the rejection.");
  else if (w == "text")
    msg->set_placeholder("Type your answer, then Enter.");
  else
    msg->set_placeholder("Ask " + visible(view->name(), Lines::Replace) +
                         "\u2026  (@agent spins off \u00b7 / for commands)");
  msg->focus();
}

void OrvaApp::action_new() {
  if (view && view->channel.empty()) {
    start(view->agent);
  } else if (!agents.empty()) {
    start(agents.front());
  }
}

void OrvaApp::action_search() {
  side->set_display(true);
  search->focus();
}

void OrvaApp::action_sidebar() {
  side_set = true;
  side->set_display(!side->displayed());
}

void OrvaApp::action_theme() {
  light = !light;
  set_theme(light ? tui::Theme::light : tui::Theme::dark);
}

void OrvaApp::end_later() {
  if (watchdog_.joinable()) return;
  auto end = host_.end_process;
  watchdog_ = std::thread([this, end] {
    std::unique_lock lock(watchdog_mu_);
    // Whatever is still running, the process ends 1.5 s after the quit; an app destroyed
    // before then (under test hooks) cancels the wait.
    if (watchdog_cv_.wait_for(lock, std::chrono::milliseconds(1500),
                              [this] { return watchdog_cancel_; }))
      return;
    if (end) {
      end(0);
      return;
    }
    std::fflush(stdout);
    ::_exit(0);
  });
}

void OrvaApp::action_quit() {
  for (auto& v : views) v->release();
  if (hard_exit) end_later();
  exit(0);
}

}  // namespace vantrel::cli::app
