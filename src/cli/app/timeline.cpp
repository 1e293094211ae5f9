// The timeline: opening a listed session, drawing items, running turns on their workers, the
// working line, questions as cards or composer prompts, and the answers flowing back.
#include <cstdio>

#include "cli/app/needs.h"
#include "cli/app/orva_app.h"
#include "cli/app/steps.h"
#include "cli/app/text.h"
#include "cli/app/working.h"
#include "cli/base/cli_error.h"
#include "cli/chat/live.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "tui/collapsible.h"
#include "tui/markdown.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {

namespace {

// How many messages of a listed session are shown.
constexpr std::size_t KEEP_MESSAGES = 40;

std::string one_decimal(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

struct CardPress {
  std::shared_ptr<View> view;
  std::string what;  // "approve", "reject", "reason"
};

struct FeedbackPress {
  std::shared_ptr<View> view;
  std::string conversation;
  bool helpful = false;
};

}  // namespace

void OrvaApp::open_chat(const json::Value& row) {
  const std::string id = row.get_string("id");
  if (auto v = find_view(id)) {
    show(v);
    return;
  }
  const std::string path = "/api/agents/" + q(row.get_string("agent")) + "/chats/" + q(id);
  run_worker("open", [this, row, path](tui::Worker&) {
    json::Value answer;
    try {
      answer = s.get(path);
    } catch (const CliError& e) {
      const std::string m = visible(e.what(), Lines::Replace);
      run_on_ui([this, m] { error(m); });
      return;
    }
    run_on_ui([this, row, answer] { opened(row, answer); });
  });
}

void OrvaApp::opened(const json::Value& row, const json::Value& answer) {
  const std::string key = row.get_string("agent");
  json::Value agent;
  for (const json::Value& a : agents)
    if (a.get_string("key") == key) agent = a;
  if (agent.is_null()) {
    agent = json::Value::object();
    agent.set("key", key);
    agent.set("name", key);
  }
  std::string channel = answer.get_string("channel_name");
  if (channel.empty()) channel = row.get_string("channel_name");
  std::string title = answer.get_string("title");
  if (title.empty()) title = row.get_string("title");
  const std::string id = row.get_string("id");
  auto v = std::make_shared<View>(agent, id, title, channel);

  std::vector<const json::Value*> messages;
  if (answer["messages"].is_array())
    for (const json::Value& m : answer["messages"].as_array())
      if (m.is_object()) messages.push_back(&m);
  std::size_t from = 0;
  if (messages.size() > KEEP_MESSAGES) {
    from = messages.size() - KEEP_MESSAGES;
    v->items.push_back({ItemKind::Note,
                        std::to_string(from) + " earlier messages are in the web workspace.",
                        "",
                        "",
                        {}});
  }
  for (std::size_t i = from; i < messages.size(); ++i) {
    const json::Value& m = *messages[i];
    const std::string role = m.get_string("role");
    const std::string content = visible(text_of(m["content"]));
    if (role == "user") v->items.push_back({ItemKind::You, content, "", "", {}});
    if (role == "assistant") v->items.push_back({ItemKind::Answer, content, "", "", {}});
  }
  if (!channel.empty()) {
    v->items.push_back({ItemKind::Note,
                        "From " + visible(channel, Lines::Replace) +
                            ". Read-only here: Ctrl+N starts a new session.",
                        "",
                        "",
                        {}});
  } else if (const json::Value* w = answer.find("waiting"); w && w->is_bool() && w->as_bool()) {
    v->items.push_back({ItemKind::Note,
                        "This session waits on a decision. Ctrl+I shows what waits on you.",
                        "",
                        "",
                        {}});
  }
  bool replaced = false;
  for (auto& p : views)
    if (p->session == id) {
      p->release();
      p = v;
      replaced = true;
    }
  if (!replaced) views.push_back(v);
  if (channel.empty()) v->chat = std::make_unique<TuiChat>(*this, *v, s, v->key(), v->name(), id);
  show(v);
}

void OrvaApp::push(const std::shared_ptr<View>& v, Item item) {
  v->items.push_back(std::move(item));
  if (v != view) return;
  render_item(*v, v->items.back(), v->items.size() - 1);
  if (v->running) draw_working(*v);
  scroll_end_later();
}

void OrvaApp::push_note(const std::string& text) {
  if (view) push(view, {ItemKind::Note, text, "", "", {}});
}

void OrvaApp::scroll_end_later() {
  log->scroll_end();
  after_refresh([this] { log->scroll_end(); });
}

void OrvaApp::render_item(View& v, const Item& item, std::size_t index) {
  auto above = [](tui::Widget& w) -> tui::Widget& {
    w.box.margin.top = 1;
    return w;
  };
  switch (item.kind) {
    case ItemKind::You: {
      auto& w = log->add<tui::Static>(item.text);
      w.add_class("you");
      w.box.padding = tui::Edges::vh(1, 2);
      above(w);
      break;
    }
    case ItemKind::Note:
      above(log->add<tui::Static>(item.text)).add_class("note");
      break;
    case ItemKind::Line: {
      auto& w = log->add<tui::Static>(tui::StyledText::from_ansi(rtrim(item.text)));
      w.add_class("line");
      // Consecutive lines (a card the engine says line by line) stay together.
      if (index == 0 || v.items[index - 1].kind != ItemKind::Line) above(w);
      break;
    }
    case ItemKind::Steps: {
      auto& group = above(log->add<tui::Vertical>());
      group.add_class("steps");
      if (item.steps.is_array())
        for (const json::Value& step : item.steps.as_array()) {
          auto& row = group.add<tui::Collapsible>(
              visible(step_mark(step) + " " + step_row_line(step), Lines::Replace), true);
          auto& body = row.body().add<tui::Static>(visible(step_body(step)));
          body.add_class("step-body");
          body.box.padding.left = 4;
        }
      break;
    }
    case ItemKind::Answer: {
      auto& block = above(log->add<tui::Vertical>());
      block.add_class("answer");
      block.add<tui::Label>(tui::StyledText("\u2726 " + visible(v.name(), Lines::Replace),
                                            tone_style(Tone::SignalBold)));
      block.add<tui::Markdown>(visible(strip_codes(item.text)));
      if (!item.meta.empty())
        block.add<tui::Static>(visible(strip_codes(item.meta))).add_class("meta");
      if (!item.conversation.empty() && v.channel.empty()) {
        auto& fb = block.add<tui::Horizontal>();
        fb.add_class("fb");
        fb.box.margin.bottom = 1;
        for (bool helpful : {true, false}) {
          auto& b = fb.add<tui::Button>(helpful ? "\U0001F44D Helpful" : "\U0001F44E Not helpful",
                                        tui::Variant::standard,
                                        FeedbackPress{shared(v), item.conversation, helpful});
          b.box.margin.right = 2;
          b.on_press = [this](tui::Button& pressed) {
            auto p = std::any_cast<FeedbackPress>(pressed.data);
            send_feedback(p.view, p.conversation, p.helpful, "");
            if (tui::Widget* row = pressed.parent()) row->remove();
          };
        }
      }
      break;
    }
    case ItemKind::Choice: {
      if (v.waiting() != "choice" || index + 1 != v.items.size()) break;
      auto& card = above(log->add<tui::Vertical>());
      card.set_id("card");
      card.box.border = tui::Border::all(tui::BorderKind::rounded);
      card.box.padding = tui::Edges::vh(0, 1);
      card.add<tui::Label>(
          tui::StyledText(visible(item.text, Lines::Replace), tone_style(Tone::Bold)));
      auto& buttons = card.add<tui::Horizontal>();
      struct Spec {
        const char* label;
        tui::Variant variant;
        const char* id;
      };
      for (const Spec& sp : {Spec{"Approve", tui::Variant::success, "approve"},
                             Spec{"Reject", tui::Variant::error, "reject"},
                             Spec{"Reject with a reason", tui::Variant::standard, "reason"}}) {
        auto& b = buttons.add<tui::Button>(sp.label, sp.variant, CardPress{shared(v), sp.id});
        b.set_id(sp.id);
        b.box.margin.right = 2;
        b.on_press = [this](tui::Button& pressed) { press_card(pressed); };
      }
      after_refresh([this] {
        if (auto* b = log->find("approve")) b->focus();
      });
      break;
    }
    case ItemKind::Decided: {
      auto& w = above(log->add<tui::Static>(item.text));
      w.add_class(item.text.starts_with("Approved") ? "approved" : "rejected");
      break;
    }
  }
}

void OrvaApp::press_card(tui::Button& b) {
  auto p = std::any_cast<CardPress>(b.data);
  if (!p.view) return;
  if (p.what == "approve") {
    push(p.view, {ItemKind::Decided, "Approved.", "", "", {}});
    answered(p.view, json::parse(R"({"choice": true})"));
  } else if (p.what == "reject") {
    push(p.view, {ItemKind::Decided, "Rejected. Nothing was sent.", "", "", {}});
    answered(p.view, json::parse(R"({"choice": false})"));
  } else {
    p.view->set_waiting("reason");
    remove_cards();
    push(p.view,
         {ItemKind::Note, "Why reject it? Type the reason below and press Enter.", "", "", {}});
    if (p.view == view) composer_hint();
    draw_sessions();
  }
}

void OrvaApp::remove_cards() {
  while (tui::Widget* card = log->find("card")) card->remove();
}

void OrvaApp::send(const std::shared_ptr<View>& v, const std::string& text) {
  if (v->running) {
    warn("This session is still working. Start another with Ctrl+N or @agent.");
    return;
  }
  if (v->title.empty()) v->title = first_chars(text, 60);
  json::Value ids = json::Value::array();
  std::string names;
  for (const json::Value& f : files) {
    if (f.contains("id")) ids.push_back(text_of(f["id"]));
    std::string n = f.get_string("name");
    names += (names.empty() ? "" : ", ") + (n.empty() ? std::string("file") : n);
  }
  const bool attached = !files.empty();
  files.clear();
  v->running = true;
  v->started = clock().now();
  push(v, {ItemKind::You, attached ? text + "\n\U0001F4CE " + names : text, "", "", {}});
  draw_sessions();
  run_worker("send-" + v->session, [this, v, text, ids](tui::Worker&) {
    try {
      v->chat->send_files(text, ids);
    } catch (const CliError& e) {
      hand_item(*v, {ItemKind::Note, "That did not go through: " + visible(e.what()), "", "", {}});
    } catch (const std::exception& e) {
      hand_item(*v, {ItemKind::Note, "Something went wrong: " + visible(e.what()), "", "", {}});
    }
    run_on_ui([this, v] { turn_done(v); });
  });
}

void OrvaApp::turn_done(const std::shared_ptr<View>& v) {
  v->running = false;
  v->set_live(nullptr);
  const double took = std::chrono::duration<double>(clock().now() - v->started).count();
  remove_working();
  if (v == view) {
    std::string line;
    for (const std::string& part : {v->name(), text_of(v->last()["model"]), one_decimal(took) + "s",
                                    std::string("F1 help")}) {
      if (part.empty()) continue;
      line += (line.empty() ? "" : " \u00b7 ") + visible(part, Lines::Replace);
    }
    status(line);
  } else {
    notify(visible(v->name() + " answered in " + (v->title.empty() ? "a session" : v->title) + ".",
                   Lines::Replace),
           "Done", tui::Severity::information, std::chrono::seconds(6));
  }
  draw_sessions();
  refresh_chats();
}

Spans OrvaApp::working_text(View& v) {
  auto live = v.live();
  const double seconds = std::chrono::duration<double>(clock().now() - v.started).count();
  return app::working_text(live.get(), _spin, seconds);
}

void OrvaApp::draw_working(View& v) {
  if (working_) {
    log->move_child(*working_, log->children().size() - 1);
  } else {
    working_ = &log->add<tui::Static>();
    working_->add_class("working");
    working_->box.margin.top = 1;
  }
  working_->update(styled(working_text(v)));
}

void OrvaApp::remove_working() {
  if (!working_) return;
  working_->remove();
  working_ = nullptr;
}

void OrvaApp::tick() {
  ++_spin;
  if (view && view->running && working_) working_->update(styled(working_text(*view)));
  bool any = false;
  for (const auto& v : views) any = any || v->running;
  if (any && _spin % 3 == 0) draw_sessions();
}

void OrvaApp::asked(const std::shared_ptr<View>& v) {
  if (v == view) {
    composer_hint();
  } else {
    notify(visible(v->name() + " needs you in " + (v->title.empty() ? "a session" : v->title) + ".",
                   Lines::Replace),
           "Needs you", tui::Severity::information, std::chrono::seconds(8));
  }
  draw_sessions();
}

void OrvaApp::answered(const std::shared_ptr<View>& v, json::Value answer) {
  v->give(std::move(answer));
  remove_cards();
  if (v == view) composer_hint();
  draw_sessions();
}

void OrvaApp::hand_item(View& v, Item item, bool is_question) {
  run_on_ui([this, &v, item = std::move(item), is_question]() mutable {
    auto p = shared(v);
    if (!p) return;
    push(p, std::move(item));
    if (is_question) asked(p);
  });
}

void OrvaApp::hand_tick() {
  run_on_ui([this] { tick(); });
}

void OrvaApp::send_feedback(const std::shared_ptr<View>& v, const std::string& conversation,
                            bool helpful, const std::string& comment) {
  if (!v) return;
  json::Value body = json::Value::object();
  body.set("conversation", conversation);
  body.set("helpful", helpful);
  body.set("comment", first_chars(comment, 1000));
  const std::string path = "/api/agents/" + q(v->key()) + "/playground/feedback";
  run_worker("feedback", [this, path, body](tui::Worker&) {
    try {
      s.post(path, body);
      run_on_ui([this] { notify("Thanks. Your feedback was recorded."); });
    } catch (const CliError& e) {
      const std::string m = visible(e.what(), Lines::Replace);
      run_on_ui([this, m] { error("Feedback not sent: " + m); });
    }
  });
}

}  // namespace vantrel::cli::app
