// Sessions and turns: opening a listed session, pushing items, running turns on their workers,
// the working line's text, questions as cards or composer prompts, and the answers flowing back.

#include "cli/app/needs.h"
#include "cli/app/orva_app.h"
#include "cli/app/text.h"
#include "cli/app/working.h"
#include "cli/base/cli_error.h"
#include "cli/chat/live.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::app {

namespace {

// How many messages of a listed session are shown.
constexpr std::size_t KEEP_MESSAGES = 40;

// The approval that the view's latest question decides ("" when that question is no approval).
std::string deciding(const View& v) {
  // Searches from the newest item back, since a Decided item or notes may already follow the card.
  // The newest card settles it, even when its approval is "".
  for (auto it = v.items.rbegin(); it != v.items.rend(); ++it)
    if (it->kind == ItemKind::Choice) return it->approval;
  return "";
}

}  // namespace

void OrvaApp::open_chat(const json::Value& row) {
  const std::string id = row.get_string("id");
  // A session that is already open is shown as it stands, without a request, which keeps its items
  // and any running turn.
  if (auto v = find_view(id)) {
    show(v);
    return;
  }
  const std::string path = "/api/agents/" + q(row.get_string("agent")) + "/chats/" + q(id);
  // The request runs on a worker so the UI thread does not block. The row and path are copied in,
  // and both outcomes return through run_on_ui because they touch the app's state.
  run_worker("open", [this, row, path](tui::Worker&) {
    json::Value answer;
    try {
      answer = s_.get(path);
    } catch (const CliError& e) {
      const std::string m = failure_text(e);
      run_on_ui([this, m] { error(m); });
      return;
    }
    run_on_ui([this, row, answer] { opened(row, answer); });
  });
}

void OrvaApp::opened(const json::Value& row, const json::Value& answer) {
  const std::string key = row.get_string("agent");
  json::Value agent;
  for (const json::Value& a : agents_)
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

  // The pointers refer into answer, which outlives their use here. Entries that are not objects
  // are left out first, so the limit and the count in the note cover objects only.
  std::vector<const json::Value*> messages;
  if (answer["messages"].is_array())
    for (const json::Value& m : answer["messages"].as_array())
      if (m.is_object()) messages.push_back(&m);
  std::size_t from = 0;
  if (messages.size() > KEEP_MESSAGES) {
    // With 53 messages, from is 13: the note reports 13 earlier ones and the loop shows indexes 13
    // to 52.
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
    // Message text comes from the server, so it goes through from_outside before it becomes an
    // item. Roles other than user and assistant add nothing.
    const std::string content = from_outside(s_.console(), text_of(m["content"]));
    if (role == "user") v->items.push_back({ItemKind::You, content, "", "", {}});
    if (role == "assistant") v->items.push_back({ItemKind::Answer, content, "", "", {}});
  }
  if (!channel.empty()) {
    v->items.push_back({ItemKind::Note,
                        "From " + from_outside(s_.console(), channel, Lines::Replace) +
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
  for (auto& p : views_)
    if (p->session == id) {
      // Releasing the old view first gives {} to a worker blocked in wait_answer on it, which
      // would otherwise wait forever. The new view takes the same place in views_.
      p->release();
      p = v;
      replaced = true;
    }
  if (!replaced) views_.push_back(v);
  // A channel session gets no chat, which is what makes it read-only. The chat holds a reference
  // to the view that owns it, so it must not outlive that view.
  if (channel.empty())
    v->chat =
        std::make_unique<TuiChat>(static_cast<TurnHost&>(*this), *v, s_, v->key(), v->name(), id);
  show(v);
}

// Adds the item to the view's record and draws it only when that view is on screen. UI thread
// only, as it touches items and the timeline; workers come here through hand_item.
void OrvaApp::push(const std::shared_ptr<View>& v, Item item) {
  v->items.push_back(std::move(item));
  if (v != view_) return;
  timeline_->render(v, v->items.size() - 1);
  // The new item was drawn at the end, so the working line has to be put below it again.
  if (v->running) mark(WORKING);
  timeline_->scroll_end();
}

void OrvaApp::push_note(const std::string& text) {
  if (view_) push(view_, {ItemKind::Note, text, "", "", {}});
}

void OrvaApp::press_card(const std::shared_ptr<View>& v, CardButton what) {
  if (!v) return;
  switch (what) {
    case CardButton::Approve:
      // The Decided item lands after the card's Choice item; deciding, called from answered,
      // searches back past it to find the approval.
      push(v, {ItemKind::Decided, "Approved.", "", "", {}});
      answered(v, json::parse(R"({"choice": true})"));
      break;
    case CardButton::Reject:
      push(v, {ItemKind::Decided, "Rejected. Nothing was sent.", "", "", {}});
      answered(v, json::parse(R"({"choice": false})"));
      break;
    case CardButton::Reason:
      // No answer is given yet: the worker stays blocked and only the kind of wait changes, from
      // "choice" to "reason", so that the composer's text can serve as the reason.
      v->set_waiting("reason");
      timeline_->remove_cards();
      push(v,
           {ItemKind::Note, "Why reject it? Type the reason below and press Enter.", "", "", {}});
      if (v == view_) composer_hint();
      draw_sessions();
      break;
  }
}

// Starts a turn on its own worker. The view must have a chat, which channel views lack.
void OrvaApp::send(const std::shared_ptr<View>& v, const std::string& text) {
  // One turn at a time per view. The refusal comes before take_files, so the attached files stay
  // with the composer.
  if (v->running) {
    warn("This session is still working. Start another with Ctrl+N or @agent.");
    return;
  }
  if (v->title.empty()) v->title = first_chars(text, 60);
  json::Value ids = json::Value::array();
  std::string names;
  const std::vector<json::Value> files = composer_->take_files();
  for (const json::Value& f : files) {
    // A file without an id is still named in the shown message but adds nothing to the request.
    // One named "a.pdf" and one without a name read "a.pdf, file".
    if (f.contains("id")) ids.push_back(text_of(f["id"]));
    std::string n = f.get_string("name");
    names += (names.empty() ? "" : ", ") + (n.empty() ? std::string("file") : n);
  }
  // Set before push, which asks for the working line only while the view is running; started is
  // the zero point for the seconds shown there.
  v->running = true;
  v->started = clock().now();
  push(v, {ItemKind::You, files.empty() ? text : text + "\n\U0001F4CE " + names, "", "", {}});
  draw_sessions();
  // The captured shared_ptr keeps the view, and with it the chat, alive until the worker is done.
  run_worker("send-" + v->session, [this, v, text, ids](tui::Worker&) {
    bool failed = true;
    try {
      v->chat->send_files(text, ids);
      // Reached whenever send_files returns, including after an answer that was too long, which it
      // handles itself.
      failed = false;
    } catch (const CliError& e) {
      hand_item(*v,
                {ItemKind::Note,
                 "That did not go through: " + visible(masked(s_.console(), e.what(), e.outside())),
                 "",
                 "",
                 {}});
    } catch (const std::exception& e) {
      hand_item(*v, {ItemKind::Note,
                     "Something went wrong: " + from_outside(s_.console(), e.what()),
                     "",
                     "",
                     {}});
    }
    run_on_ui([this, v, failed] {
      // The decision of the last card may be what failed: the approval goes back on the list
      // until the server says otherwise, so that the person can decide it again.
      if (failed)
        if (const std::string id = deciding(*v); !id.empty() && decided_.erase(id) > 0)
          mark(BAR | INBOX);
      // Runs after success and failure alike: until running is cleared, send refuses every further
      // message in this view.
      turn_done(v);
    });
  });
}

void OrvaApp::turn_done(const std::shared_ptr<View>& v) {
  v->running = false;
  v->set_live(nullptr);
  const double took = std::chrono::duration<double>(clock().now() - v->started).count();
  if (v == view_) {
    std::string line;
    const Console& con = s_.console();
    for (const std::string& part : {from_outside(con, v->name(), Lines::Replace),
                                    from_outside(con, text_of(v->last()["model"]), Lines::Replace),
                                    fixed_text(took, 1) + "s", std::string("F1 help")}) {
      // Empty parts are skipped so no separator stands alone: without a model the line reads "name
      // · 3.2s · F1 help".
      if (part.empty()) continue;
      line += (line.empty() ? "" : " \u00b7 ") + part;
    }
    status(line);
  } else {
    notify(visible(redact(s_.console(), v->name()) + " answered in " +
                       (v->title.empty() ? "a session" : redact(s_.console(), v->title)) + ".",
                   Lines::Replace),
           "Done", tui::Severity::information, std::chrono::seconds(6));
  }
  mark(SESSIONS | WORKING);
  refresh_chats();
}

Spans OrvaApp::working_text(View& v) {
  // The local shared_ptr keeps the narrator alive while the spans are built, even if the view's
  // narrator is replaced meanwhile. It may be null, which working_text accepts.
  auto live = v.live();
  const double seconds = std::chrono::duration<double>(clock().now() - v.started).count();
  return app::working_text(live.get(), spin_, seconds, mask());
}

void OrvaApp::tick() {
  // Streamed events reach this too, through hand_tick, so the spinner also advances with the
  // stream.
  ++spin_;
  if (view_ && view_->running) mark(WORKING);
  bool any = false;
  for (const auto& v : views_) any = any || v->running;
  // The session list is redrawn on every third tick only (spin_ 3, 6, 9), and only while some
  // view, shown or not, is running.
  if (any && spin_ % 3 == 0) draw_sessions();
}

// Called by hand_item once the question's item is in place. A view off screen can't show its
// question, so a notice names the agent and session instead.
void OrvaApp::asked(const std::shared_ptr<View>& v) {
  if (v == view_) {
    composer_hint();
  } else {
    notify(visible(redact(s_.console(), v->name()) + " needs you in " +
                       (v->title.empty() ? "a session" : redact(s_.console(), v->title)) + ".",
                   Lines::Replace),
           "Needs you", tui::Severity::information, std::chrono::seconds(8));
  }
  draw_sessions();
}

void OrvaApp::answered(const std::shared_ptr<View>& v, json::Value answer) {
  // A decision made here takes its approval off the header and the inbox at once, and keeps a
  // later poll from announcing it.
  if (answer.contains("choice"))
    if (std::string id = deciding(*v); !id.empty()) {
      decided_.insert(std::move(id));
      mark(BAR | INBOX);
    }
  // Wakes the worker blocked in wait_answer, which then carries on with the turn.
  v->give(std::move(answer));
  timeline_->remove_cards();
  if (v == view_) composer_hint();
  draw_sessions();
}

void OrvaApp::hand_item(View& v, Item item, bool is_question) {
  run_on_ui([this, &v, item = std::move(item), is_question]() mutable {
    // Looks up the shared_ptr that owns v; a view the app no longer holds gives null, and its item
    // is dropped.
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
  // The worker gets copies of the path and body, so it does not depend on the view staying open.
  run_worker("feedback", [this, path, body](tui::Worker&) {
    try {
      s_.post(path, body);
      run_on_ui([this] { notify("Thanks. Your feedback was recorded."); });
    } catch (const CliError& e) {
      const std::string m = failure_text(e);
      run_on_ui([this, m] { error("Feedback not sent: " + m); });
    }
  });
}

}  // namespace vantrel::cli::app
