/*
 * Runs one session's chat engine on its worker and turns the engine's lines, answers and questions
 * into items for the host to draw on the UI thread. A question goes through wait, which arms the
 * view, hands over the item and blocks until an answer is given or the view is released. A turn
 * streams its events into a narrator shared through the view, then stores the result, hands over
 * the steps and lets the engine finish. The echo_ flag carries a card's decision from
 * decide_prompt to the next line in say.
 */
#include "cli/app/tui_chat.h"

#include <utility>

#include "cli/app/text.h"
#include "cli/chat/cards.h"
#include "cli/chat/live.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli::app {

namespace {

// The approval the engine's current wait is for: the one its latest answer (a turn, or a
// resumed run) waits on, when that wait is an approval.
std::string waiting_approval(const json::Value& record) {
  // Only the last event counts: an approval that an earlier event waited on is no longer the
  // current wait, so it yields "".
  const json::Value& events = record["events"];
  if (!events.is_array() || events.empty()) return "";
  const json::Value& last = events.as_array().back();
  const std::string kind = last.get_string("kind");
  if (kind != "turn" && kind != "resumed") return "";
  const json::Value& w = last["waiting"];
  if (!w.is_object() || text_of(w["kind"]) != "approval") return "";
  return text_of(w["ref"]);
}

ChatOptions options(const std::string& name, const std::string& session) {
  ChatOptions o;
  o.name = name;
  o.session = session;
  return o;
}

}  // namespace

TuiChat::TuiChat(TurnHost& host_, View& view_, Session& s, const std::string& agent,
                 const std::string& name, const std::string& session)
    : Chat(s, agent, options(name, session)), host(host_), view(view_) {}

void TuiChat::say(const std::string& said) {
  const std::string text = masked(s.console(), said);
  const std::string plain = trim(strip_codes(text));
  if (plain.empty()) return;
  // The exchange spends the flag on the first line that is not blank, matching or not, so at most
  // one line is dropped per decision. Blank lines return above and leave it set.
  if (std::exchange(echo_, false) &&
      (plain == "Approved." || plain == "Rejected. Nothing was sent."))
    return;
  host.hand_item(view, Item{ItemKind::Line, text, "", "", {}});
}

void TuiChat::reply(const std::string& text, const std::string& meta) {
  host.hand_item(view, Item{ItemKind::Answer,
                            masked(s.console(), text),
                            masked(s.console(), meta),
                            text_of(view.last()["conversation"]),
                            {}});
}

std::optional<std::string> TuiChat::ask(const std::string& prompt) {
  std::string p = trim(prompt);
  // "Send it? [y/N]" loses its five-character suffix and becomes a card asking "Send it?". No
  // answer counts as "n".
  if (p.ends_with("[y/N]")) return wait_choice(trim(p.substr(0, p.size() - 5))) ? "y" : "n";
  while (!p.empty() && (p.back() == ':' || p.back() == ' ' || p.back() == '\t')) p.pop_back();
  return wait_text(p);
}

YesNo TuiChat::decide_prompt(const std::string& question) {
  const std::string approval = waiting_approval(record);
  const bool yes = wait_choice(question, approval);
  // Set only for an approval; after any other question the engine's next line is shown whatever it
  // says.
  echo_ = !approval.empty();
  return yes ? YesNo::Yes : YesNo::No;
}

json::Value TuiChat::wait(const std::string& kind, Item item) {
  // The wait must begin before the item is drawn: begin_wait clears the signal and the answer, so
  // the other order could wipe out a quick press and leave the worker blocked.
  view.begin_wait(kind);
  host.hand_item(view, std::move(item), true);
  return view.wait_answer();
}

bool TuiChat::wait_choice(const std::string& question, const std::string& approval) {
  std::string q = trim(question);
  while (!q.empty() && q.back() == '?') q.pop_back();
  json::Value a = wait("choice", Item{ItemKind::Choice, q + "?", "", "", {}, approval});
  reason = text_of(a["reason"]);
  const json::Value& c = a["choice"];
  // A released view answers {}, which has no boolean "choice", so quitting never approves
  // anything.
  return c.is_bool() && c.as_bool();
}

std::optional<std::string> TuiChat::wait_text(const std::string& prompt) {
  json::Value a = wait("text", Item{ItemKind::Note, prompt, "", "", {}});
  const json::Value* t = a.find("text");
  if (!t || !t->is_string()) return std::nullopt;
  return t->as_string();
}

json::Value TuiChat::send(const std::string& message) { return send_files(message, {}); }

json::Value TuiChat::send_files(const std::string& message, const json::Value& file_ids) {
  begin_turn();
  // A flag left from an earlier decision must not swallow a line of this turn.
  echo_ = false;
  json::Value body = json::Value::object();
  body.set("message", message);
  body.set("session", session);
  if (file_ids.is_array() && !file_ids.empty()) body.set("files", file_ids);
  auto live = std::make_shared<Narrator>(clock);
  view.set_live(live);
  json::Value result;
  try {
    result = stream_turn(s, agent, body, [&](const json::Value& ev) {
      live->hear(ev);
      const std::string kind = ev.get_string("kind");
      // Only events that change the typed answer or finish a call ask for a redraw; the narrator
      // hears the others too.
      if (kind == "delta" || kind == "retract" ||
          (kind == "tool" && ev.get_string("state") == "end"))
        host.hand_tick();
    });
  } catch (const AnswerTooLong& e) {
    // What was shown of the answer stays, and the turn ends there.
    const std::string shown = live->text();
    if (!shown.empty()) reply(from_outside(s.console(), shown));
    say(painted(e.what(), "yellow"));
    pending = true;
    return json::Value::object();
  }
  adopt_turn(result);
  // Stored before finish_turn, because reply reads the conversation id from the view's last
  // result.
  view.set_last(result);
  const json::Value& steps = result["steps"];
  if (steps.is_array()) {
    json::Value shown = json::Value::array();
    // The timeline draws the steps without the Console: their texts go there masked.
    for (const json::Value& step : steps.as_array())
      if (step.is_object() && step_line(s.console(), step))
        shown.push_back(redact_value(s.console(), step));
    if (!shown.empty()) host.hand_item(view, Item{ItemKind::Steps, "", "", "", std::move(shown)});
  }
  finish_turn(result);
  return result;
}

}  // namespace vantrel::cli::app
