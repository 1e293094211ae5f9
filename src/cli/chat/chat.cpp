/*
 * Runs a chat turn from the posted message to its last printed line, and collects a JSON record of
 * it on the way. send() posts the message, takes over the session id that came back, then prints
 * the steps and either the reply or the waits the run stopped for. Waits go round a loop:
 * handle_wait() passes each to the method for its kind, that method ends in resume() or leaves the
 * run waiting, and what resume() returns is the next wait. The methods share `session`, `record`,
 * `pending` and `decided_`, so begin_turn() has to come first in a turn and adopt_turn() before
 * anything that posts with the session id. Typed form answers become JSON values through
 * _coerce(), and a run that goes on without a resume is followed by polling the chat.
 */
#include "cli/chat/chat.h"

#include <charconv>
#include <cmath>
#include <istream>
#include <ostream>

#include "cli/base/cli_error.h"
#include "cli/base/interrupt.h"
#include "cli/chat/cards.h"
#include "cli/chat/text.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"
#include "vantrel/crypto/random.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {

namespace {

using json::Value;

constexpr std::size_t REASON_CHARS = 500;
// Shared by say_undecided() for SAP calls and by wait_approval(), so both kinds of undecided
// question end with the same words.
constexpr const char* LEFT_UNDECIDED =
    "  Left waiting: run with --yes or --no to decide without a prompt.";

// Server text for a terminal, its secrets masked: one line, or a multi-line answer.
std::string line_of(const Console& con, std::string_view text) {
  return from_outside(con, text, Lines::Replace);
}
std::string answer_of(const Console& con, std::string_view text) {
  return from_outside(con, text, Lines::Keep);
}

// Copies each value in, because the elements of an initializer list are const and cannot be moved
// from.
Value object_of(std::initializer_list<std::pair<const char*, Value>> members) {
  Value o = Value::object();
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

// `base` with every field of `over` set over it (when `over` is an object).
Value merged(Value base, const Value& over) {
  // The merge is shallow: a nested object in `over` takes the place of the one in `base` as a
  // whole. `base` is a by-value parameter, so a caller's object changes only if it was moved in.
  if (over.is_object())
    for (const auto& [k, v] : over.as_object()) base.set(k, v);
  return base;
}

std::string agent_path(const std::string& agent) { return "/api/agents/" + q(agent); }

// A whole number that `raw` spells: an optional sign and digits, nothing else.
std::optional<Value> whole_number(std::string_view raw) {
  // The sign is taken off before the digit check and only a minus is put back: "+42" gives 42,
  // "-7" gives -7, while "", "-" and "4.0" give nothing. The digits go on as text, so no machine
  // integer type limits their length here.
  std::string_view digits = raw;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return Value::integer((negative ? "-" : "") + std::string(digits));
}

// from_chars takes no leading plus, so one is removed first, and a second one is turned down. The
// number must use up the whole text, so "3.5" passes and "3.5kg" does not. from_chars also reads
// "inf" and "nan", which JSON cannot hold; the isfinite test drops them.
std::optional<Value> decimal_number(std::string_view raw) {
  if (!raw.empty() && raw.front() == '+') raw.remove_prefix(1);
  if (raw.empty() || raw.front() == '+') return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), d);
  if (ec != std::errc() || end != raw.data() + raw.size() || !std::isfinite(d)) return std::nullopt;
  return Value(d);
}

}  // namespace

std::string new_session_id() {
  unsigned char b[16];
  crypto::random_bytes(b, sizeof b);
  // The version and variant bits lie in bytes 6 and 8, inside the 12 bytes that are printed, so
  // the shortened id still shows them. A byte 6 of 0xA7 becomes 0x47, and a byte 8 of 0xF3 becomes
  // 0xB3.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id = "cli-";
  for (int i = 0; i < 12; ++i) {
    id += HEX[b[i] >> 4];
    id += HEX[b[i] & 0x0F];
  }
  return id;
}

// Booleans never come back empty: any text outside the four accepted words, the empty one
// included, is false. For numbers and optional text, nothing means that there is no value to send,
// which wait_input() relies on when it fills a form. `raw` is expected already trimmed, since the
// number parsers turn down surrounding blanks.
std::optional<Value> _coerce(const Value& field, std::string_view raw) {
  const std::string type = text_of(field["type"]);
  if (type == "boolean") {
    const std::string a = lower(raw);
    return Value(a == "y" || a == "yes" || a == "true" || a == "1");
  }
  if (type == "number" || type == "integer") {
    if (raw.empty()) return std::nullopt;
    return type == "integer" ? whole_number(raw) : decimal_number(raw);
  }
  // Only a real JSON true makes a field required, so a missing flag or a string such as "true"
  // counts as optional. A required text left empty is kept as an empty string.
  const Value& required = field["required"];
  if (raw.empty() && !(required.is_bool() && required.as_bool())) return std::nullopt;
  return Value(std::string(raw));
}

Value playground_turn(Session& s, const std::string& agent, const Value& body) {
  return s.post(agent_path(agent) + "/playground", body,
                not_found_as("no agent '" + agent + "' you may chat with"));
}

// Members are initialised in the order the class declares them, and `name` falls back on `agent`,
// so `agent` must stay declared before `name`.
Chat::Chat(Session& session_, std::string agent_, ChatOptions opts)
    : s(session_),
      agent(std::move(agent_)),
      name(opts.name.empty() ? agent : std::move(opts.name)),
      session(opts.session.empty() ? new_session_id() : std::move(opts.session)),
      approve(opts.approve),
      as_json(opts.as_json),
      out(opts.out != nullptr ? *opts.out : session_.console().out()),
      clock(opts.clock != nullptr ? *opts.clock : command_clock()) {
  // Built once both ids are settled. The empty "events" array has to exist from the start, because
  // event() appends to it without creating it.
  record = object_of({{"agent", agent}, {"session", session}, {"events", Value::array()}});
}

Chat::~Chat() = default;

std::string Chat::painted(std::string_view text, std::string_view colour) const {
  return paint(s.console(), text, colour);
}

void Chat::say(const std::string& text) {
  // Flushed line by line, so that what was said is on screen before the engine blocks in a
  // request, a poll or a question.
  if (as_json) return;
  // The server's pieces are masked where they were put; this masks what no piece named.
  out << masked(s.console(), text) << '\n' << std::flush;
}

void Chat::event(const std::string& kind, const Value& data) {
  Value ev = object_of({{"kind", kind}});
  if (data.is_object()) {
    ev = merged(std::move(ev), data);
  } else {
    ev.set("data", data);
  }
  record.member("events").push_back(std::move(ev));
}

// Only the agent's name is put through line_of() here. `text` and `meta` are printed as they come,
// so callers must pass server text through answer_of() or line_of() first.
void Chat::reply(const std::string& text, const std::string& meta) {
  say();
  say(painted(line_of(s.console(), name) + " \u203A", "cyan") + " " + text);
  if (!meta.empty()) say(painted("  " + meta, "dim"));
}

std::optional<std::string> Chat::ask(const std::string& prompt) {
  // With machine output stdout holds the record alone, so the question goes to stderr.
  std::ostream& shown = as_json ? s.console().err() : out;
  // The prompt has no line end, so without the flush it could stay in the buffer while the read
  // already blocks.
  shown << prompt << std::flush;
  return read_answer(s.console().in());
}

bool Chat::interactive() { return s.console().stdin_is_tty; }

YesNo Chat::decide_prompt(const std::string& question) {
  // The preset answer is tested before the terminal, so a run with piped input can still decide.
  // Unset comes back only when nothing was preset and nobody can be asked, and callers treat it as
  // undecided, not as No.
  if (approve != YesNo::Unset) return approve;
  if (!interactive()) return YesNo::Unset;
  return said_yes(ask("  " + question + " [y/N] ")) ? YesNo::Yes : YesNo::No;
}

// The order matters: the new session id must be in place before finish_turn(), whose SAP posts and
// chat reads use it. A failing post throws before any event is recorded, with `pending` already
// cleared.
Value Chat::send(const std::string& message) {
  begin_turn();
  Value response =
      playground_turn(s, agent, object_of({{"message", message}, {"session", session}}));
  adopt_turn(response);
  show_steps(response["steps"]);
  finish_turn(response);
  return response;
}

void Chat::begin_turn() {
  pending = false;
  decided_.clear();
}

void Chat::adopt_turn(const Value& response) {
  event("turn", response);
  const std::string id = text_of(response["session"]);
  // A response without an id keeps the present session, so the conversation goes on under the old
  // one. The record is updated along with the member to keep the two equal.
  if (!id.empty()) {
    session = id;
    record.set("session", id);
  }
}

void Chat::show_steps(const Value& steps) {
  // The steps come either as a list of objects or as a bare count. A list gives one line for each
  // step that step_line() finds worth showing; a count of 1 reads "1 step" and one of 3 reads "3
  // steps". Zero, negative and other values print nothing.
  if (steps.is_array()) {
    for (const Value& step : steps.as_array()) {
      if (!step.is_object()) continue;
      if (auto line = step_line(s.console(), step)) say(*line);
    }
  } else if (steps.is_number() && steps.as_double() > 0) {
    // A server's number beyond the double range reads as an infinity: no count to show.
    const double d = steps.as_double();
    const std::string n = steps.is_integer() ? steps.integer_text()
                          : std::isfinite(d) ? shortest(d)
                                             : "?";
    say(painted("  \u25CF " + n + (n == "1" ? " step" : " steps"), "dim"));
  }
}

void Chat::finish_turn(const Value& response) {
  const std::string skipped = text_of(response["skipped"]);
  // A skipped turn ends here: its waits and SAP confirmations, if there are any, are not looked
  // at.
  if (!skipped.empty()) {
    const std::string why = text_of(response["stopped"]) == "contained"
                                ? std::string("Stopped: the agent was paused while answering.")
                                : line_of(s.console(), skipped);
    reply(painted("I can't answer right now: " + why, "yellow"));
    pending = true;
    return;
  }
  const Value& waiting = response["waiting"];
  // A wait takes the place of the reply, since the answer then comes from resume() or from the
  // chat.
  if (truthy(waiting)) {
    handle_wait(waiting);
  } else {
    std::string text = text_of(response["reply"]);
    if (text.empty()) text = "No answer was returned.";
    std::string meta = line_of(s.console(), text_of(response["model"]));
    const Value& ms = response["duration_ms"];
    // Milliseconds are shown as seconds with one decimal, so 1530 reads "1.5s". A missing or zero
    // duration is left out, together with its separator.
    if (ms.is_number() && ms.as_double() != 0) {
      if (!meta.empty()) meta += " \u00B7 ";
      meta += fixed_text(ms.as_double() / 1000.0, 1) + "s";
    }
    reply(answer_of(s.console(), text), meta);
  }
  // Reached after a wait as well as after a reply, even when the wait was left open. An item
  // without an id is passed over, as its id is part of the path the decision is posted to.
  const Value& confirmations = response["sap_confirmations"];
  if (!confirmations.is_array()) return;
  for (const Value& item : confirmations.as_array())
    if (item.is_object() && !text_of(item["id"]).empty()) handle_sap(item);
}

void Chat::say_undecided() { say(painted(LEFT_UNDECIDED, "dim")); }

void Chat::handle_sap(const Value& item) {
  say();
  for (const std::string& line : sap_card(s.console(), item)) say(line);
  const YesNo yes = decide_prompt("Confirm and send it to SAP?");
  // Undecided means no request at all: the confirmation stays open on the server, and the event
  // carries a null decision. A No is different, as it posts "cancel".
  if (yes == YesNo::Unset) {
    say_undecided();
    event("sap", object_of({{"id", item["id"]}, {"decision", nullptr}}));
    pending = true;
    return;
  }
  const char* action = yes == YesNo::Yes ? "confirm" : "cancel";
  const Value answer =
      s.post(agent_path(agent) + "/playground/sap-confirmations/" + q(text_of(item["id"])),
             object_of({{"action", action}, {"session", session}}));
  event("sap", merged(object_of({{"id", item["id"]}, {"decision", action}}), answer));
  // The status word stands in when the server sends no reply text.
  std::string said = text_of(answer["reply"]);
  if (said.empty()) said = text_of(answer["status"]);
  reply(answer_of(s.console(), said));
  const std::string status = text_of(answer["status"]);
  // A cancelled call counts as pending too, because the work the agent wanted was not done.
  if (yes == YesNo::No || status == "pending" || status == "error") pending = true;
}

std::optional<Value> Chat::_needs_mine(const std::string& approval_id) {
  Value needs;
  try {
    // Ctrl-C is passed on by the handler of its own, so it ends the command and does not count as
    // an unreadable list.
    needs = s.get("/api/me/needs");
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;  // a list that cannot be read holds nothing of the person's
  }
  const Value& items = needs["items"];
  if (!items.is_array()) return std::nullopt;
  for (const Value& item : items.as_array()) {
    // Entries in the needs list carry a prefixed id: approval "a1" is found as "approval:a1".
    if (!item.is_object() || text_of(item["id"]) != "approval:" + approval_id) continue;
    if (item["approval"].is_object()) return item["approval"];
    // Without details the bare id is still returned, because having a value at all is what tells
    // wait_approval() that the person decides.
    return object_of({{"id", approval_id}});
  }
  return std::nullopt;
}

Value Chat::_approval(const std::string& approval_id) {
  try {
    Value found = s.get("/api/approvals/" + q(approval_id));
    if (found.is_object()) return found;
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception&) {
    // The card shows what the needs list and the wait's prompt give.
  }
  // Reached on a failed read and on a reply that is not an object. Holding nothing but the id, it
  // leaves the fields merged from the needs list untouched.
  return object_of({{"id", approval_id}});
}

void Chat::left_waiting(const std::string& line, Value data) {
  say(painted(line, "dim"));
  event("waiting", data);
  pending = true;
}

void Chat::handle_wait(const Value& first) {
  // A loop, not resume calling back into the wait: the server decides how often a run waits.
  std::optional<Value> w = first;
  // Rounds 0 to 99 each handle one wait. If the hundredth brings yet another, the test at the top
  // of round 100 stops the turn before that one is shown.
  for (int round = 0; w; ++round) {
    if (round == MAX_WAIT_ROUNDS) {
      const std::string run_id = text_of((*w)["run_id"]);
      say();
      left_waiting("  Left waiting after " + std::to_string(MAX_WAIT_ROUNDS) + " rounds: run " +
                       line_of(s.console(), run_id),
                   object_of({{"run_id", run_id}}));
      return;
    }
    // The next wait is assigned only after one_wait() has returned, so the reference it holds into
    // the present one stays valid throughout.
    w = one_wait(*w);
  }
}

std::optional<Value> Chat::one_wait(const Value& w) {
  const std::string run_id = text_of(w["run_id"]);
  say();
  const std::string kind = text_of(w["kind"]);
  if (kind == "approval") return wait_approval(run_id, w);
  if (kind == "auth") return wait_auth(run_id, w);
  // Any other kind, a missing one included, is handled as a question to the person.
  return wait_input(run_id, w);
}

std::optional<Value> Chat::wait_approval(const std::string& run_id, const Value& w) {
  const std::string ref = text_of(w["ref"]);
  if (!ref.empty() && decided_.count(ref) != 0) {
    // Decided once already in this turn: a second decision would repeat its side effect.
    left_waiting("  Left waiting: run " + line_of(s.console(), run_id),
                 object_of({{"run_id", run_id}, {"approval", ref}}));
    return std::nullopt;
  }
  std::optional<Value> mine;
  Value card = Value::object();
  // The needs-list entry goes in first and the approval's own record over it, so the record wins
  // where both have a field. Without a ref nothing is looked up, and the wait is shown as one that
  // an approver decides.
  if (!ref.empty()) {
    mine = _needs_mine(ref);
    if (mine) card = merged(std::move(card), *mine);
    card = merged(std::move(card), _approval(ref));
  }
  const std::string prompt = text_of(w["prompt"]);
  if (text_of(card["summary"]).empty() && !prompt.empty()) card.set("summary", prompt);
  for (const std::string& line : approval_card(s.console(), card, mine.has_value())) say(line);

  if (!mine) {
    say("  An approver decides this one in the Approvals queue. The agent goes on when they do.");
    if (approve == YesNo::Unset && interactive() &&
        said_yes(ask("  Wait here for the decision? [y/N] "))) {
      // watch() reads the answer from the chat itself once the run has moved on, so there is no
      // next wait to hand back.
      watch(run_id);
      return std::nullopt;
    }
    left_waiting("  Left waiting: run " + line_of(s.console(), run_id),
                 object_of({{"run_id", run_id}, {"approval", ref}, {"decider", "approver"}}));
    return std::nullopt;
  }

  const YesNo yes = decide_prompt("Approve this change?");
  if (yes == YesNo::Unset) {
    left_waiting(LEFT_UNDECIDED,
                 object_of({{"run_id", run_id}, {"approval", ref}, {"decider", "you"}}));
    return std::nullopt;
  }
  const bool approved = yes == YesNo::Yes;
  // Marked before the request goes out, so the approval counts as decided in this turn even if the
  // post throws.
  decided_.insert(ref);
  // The digest sent back is the one from the card just shown. A reason goes only with a rejection,
  // cut to REASON_CHARS.
  const Value answer =
      s.post("/api/approvals/" + q(ref) + (approved ? "/approve" : "/reject"),
             object_of({{"digest", text_of(card["digest"])},
                        {"reason", approved ? std::string() : first_chars(reason, REASON_CHARS)}}));
  event("decision",
        merged(object_of({{"approval", ref}, {"decision", approved ? "approve" : "reject"}}),
               answer));
  // Cleared only after the post has succeeded; a throw above leaves the reason in place.
  reason.clear();
  if (!approved) {
    say(painted("  Rejected. Nothing was sent.", "yellow"));
    pending = true;
  } else if (text_of(answer["outcome"]) == "refused") {
    std::string refusal = text_of(answer["refusal"]);
    if (refusal.empty()) refusal = "a check refused it";
    say(painted("  Approved, but it was not sent: " + line_of(s.console(), refusal) + ".",
                "yellow"));
  } else {
    say(painted("  Approved.", "green"));
  }
  // Approved or rejected, the run is handed a null answer, as the decision itself went to the
  // approvals path. With `settled` true, a 409 is taken as the run having gone on by itself.
  return resume(run_id, nullptr, true);
}

std::optional<Value> Chat::wait_auth(const std::string& run_id, const Value& w) {
  std::string what = text_of(w["ref"]);
  if (what.empty()) what = "your account";
  say(painted("  Connect " + line_of(s.console(), what) + " to go on", "yellow"));
  const std::string url = text_of(w["authorize_url"]);
  if (!url.empty()) say("  Open " + line_of(s.console(), url));
  // The test is whether a line was read, not what it says: a bare Enter resumes the run, while the
  // end of input leaves it waiting. With a preset answer, Yes included, nothing is asked, since no
  // flag can connect an account.
  if (approve == YesNo::Unset && interactive() &&
      ask("  Press Enter once connected (Ctrl-D leaves it waiting) ")) {
    return resume(run_id, nullptr);
  }
  left_waiting("  Left waiting: run " + line_of(s.console(), run_id),
               object_of({{"run_id", run_id}, {"kind", "auth"}}));
  return std::nullopt;
}

std::optional<Value> Chat::wait_input(const std::string& run_id, const Value& w) {
  // Points into `w`, so it may be used only while this call runs. Whether it is null also decides
  // the shape of the answer: a form is answered with an "action", a plain question with an object
  // of its field values.
  const Value* form = w["elicitation"].is_object() ? &w["elicitation"] : nullptr;
  const std::string label = form != nullptr ? text_of((*form)["server_label"]) : "";
  say(painted(label.empty() ? "  " + line_of(s.console(), name) + " needs an answer from you"
                            : "  " + line_of(s.console(), label) + " asks",
              "yellow"));
  std::string prompt = form != nullptr ? text_of((*form)["message"]) : "";
  if (prompt.empty()) prompt = text_of(w["prompt"]);
  if (!prompt.empty()) say("  " + answer_of(s.console(), prompt));

  // A preset No still resumes the run, so the agent learns that it gets no answer. `pending` is
  // set after the resume and holds even if the run then completes.
  if (approve == YesNo::No) {
    std::optional<Value> next =
        resume(run_id, form != nullptr ? object_of({{"action", "decline"}}) : Value::object());
    pending = true;
    return next;
  }
  // A preset Yes can approve something but cannot make up field values, so the question stays open
  // just as it does without a terminal.
  if (approve == YesNo::Yes || !interactive()) {
    left_waiting(
        "  Left waiting: answer it in a chat with a prompt, run " + line_of(s.console(), run_id),
        object_of({{"run_id", run_id}, {"kind", "input"}}));
    return std::nullopt;
  }
  // This mode collects no fields here: the person acts on the page, and only accept or decline
  // goes back.
  if (form != nullptr && text_of((*form)["mode"]) == "url") {
    say("  Open " + line_of(s.console(), text_of((*form)["url"])) + "  (" +
        line_of(s.console(), text_of((*form)["host"])) + ")");
    const bool done = said_yes(ask("  Done there? [y/N] "));
    return resume(run_id, object_of({{"action", done ? "accept" : "decline"}}));
  }

  Value fields = Value::array();
  if (form != nullptr) {
    if ((*form)["fields"].is_array()) fields = (*form)["fields"];
  } else if (w["fields"].is_array()) {
    // A plain question lists bare names. Each becomes a required field without a type, so
    // ["cost_center"] is asked as one needed text and its answer is kept as typed.
    for (const Value& n : w["fields"].as_array())
      fields.push_back(object_of({{"name", text_of(n)}, {"required", true}}));
  }
  Value values = Value::object();
  for (const Value& field : fields.as_array()) {
    const std::string field_name = field.is_object() ? text_of(field["name"]) : "";
    if (field_name.empty()) continue;
    std::string title = text_of(field["title"]);
    if (title.empty()) title = field_name;
    std::string hint;
    const Value& choices = field["enum"];
    // Choices are only shown as a hint, such as "(low | high)"; the typed text is not compared
    // with them.
    if (choices.is_array() && !choices.empty()) hint = " (" + join(choices, " | ") + ")";
    const Value& required = field["required"];
    const bool needed = required.is_bool() && required.as_bool();
    auto typed = ask("  " + line_of(s.console(), title) + line_of(s.console(), hint) +
                     (needed ? " (needed)" : "") + ": ");
    // The end of input gives up the whole question: values typed so far are dropped and the run is
    // told "cancel", or gets an empty object when there is no form.
    if (!typed) {
      std::optional<Value> next =
          resume(run_id, form != nullptr ? object_of({{"action", "cancel"}}) : Value::object());
      pending = true;
      return next;
    }
    // In a form, a field without a value is left out of the content: an optional text left empty,
    // for example, sends no key at all.
    std::optional<Value> value = _coerce(field, trimmed(*typed));
    if (value) {
      values.set(field_name, std::move(*value));
    } else if (form == nullptr) {
      values.set(field_name, "");
    }
  }
  if (form != nullptr)
    return resume(run_id, object_of({{"action", "accept"}, {"content", values}}));
  return resume(run_id, values);
}

std::optional<Value> Chat::resume(const std::string& run_id, const Value& answer, bool settled) {
  // Uses the raw request because some failure statuses have a meaning here. They are tested from
  // the particular to the general: 409 only after a decision, then 410, then everything from 400
  // up as an error, which includes a 409 without `settled`.
  const HttpResponse resp =
      s.request_raw("POST", "/api/runs/" + q(run_id) + "/resume", object_of({{"answer", answer}}));
  if (resp.status == 409 && settled) {
    (void)answer_from_chat();
    return std::nullopt;
  }
  if (resp.status == 410) {
    say(painted("  This wait has expired. Ask again.", "yellow"));
    pending = true;
    return std::nullopt;
  }
  if (resp.status >= 400)
    throw CliError("resuming run " + line_of(s.console(), run_id) + " failed (" +
                   std::to_string(resp.status) + "): " + line_of(s.console(), _detail(resp)));
  const Value body = resp.body.empty() ? Value::object() : json::parse(resp.body);
  event("resumed", body);
  const std::string status = text_of(body["status"]);
  if (status == "waiting" && truthy(body["waiting"])) {
    // The copy gets the run id set on it, as the methods for the next round read it from the wait.
    // A truthy value that is not an object becomes an empty wait, which is then asked as a plain
    // question.
    Value w = body["waiting"].is_object() ? body["waiting"] : Value::object();
    w.set("run_id", run_id);
    return w;
  }
  if (status == "completed") {
    std::string text = text_of(body["answer"]);
    if (text.empty()) text = "Done.";
    const std::string model = text_of(body["model"]);
    reply(answer_of(s.console(), text),
          model.empty() ? "resumed" : line_of(s.console(), model) + " \u00B7 resumed");
  } else {
    // Every status other than "completed", or "waiting" with a wait to show, ends here; the status
    // word is the reason when the server gives none.
    std::string why = text_of(body["skipped"]);
    if (why.empty()) why = status;
    reply(painted("I can't go on: " + line_of(s.console(), why), "yellow"));
    pending = true;
  }
  return std::nullopt;
}

Value Chat::_messages() {
  // A failed read looks the same as an empty chat. In answer_from_chat() it therefore costs one
  // poll and does not end the wait.
  try {
    const Value chat = s.get(agent_path(agent) + "/chats/" + q(session));
    if (chat["messages"].is_array()) return chat["messages"];
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception&) {
    // Messages that cannot be read count as none.
  }
  return Value::array();
}

bool Chat::answer_from_chat(std::optional<std::size_t> before) {
  const auto deadline = clock.now() + std::chrono::duration_cast<Clock::time_point::duration>(
                                          std::chrono::duration<double>(SETTLE_SECONDS));
  for (;;) {
    const Value messages = _messages();
    // With `before` at 4, a fifth message must have arrived before the last one is looked at. That
    // last message must also be the assistant's, so a newer one from another role keeps the poll
    // going.
    if ((!before || messages.size() > *before) && !messages.empty()) {
      const Value& last = messages.as_array().back();
      if (text_of(last["role"]) == "assistant") {
        event("resumed", object_of({{"answer", last["content"]}}));
        std::string text = text_of(last["content"]);
        if (text.empty()) text = "Done.";
        reply(answer_of(s.console(), text), "resumed");
        return true;
      }
    }
    // Tested after the read, so the chat is read at least once. A pause that begins at 29 seconds
    // still brings one more read at about 34, and then the wait ends.
    if (clock.now() > deadline) {
      say(painted("  The run has gone on. Its answer will be in this chat (orva chat --resume).",
                  "dim"));
      return false;
    }
    clock.sleep(POLL_SECONDS);
  }
}

void Chat::watch(const std::string& run_id) {
  // Counted before the polling starts, so an answer that arrives between two polls is still seen
  // as new.
  const std::size_t before = _messages().size();
  say(painted("  Waiting. Ctrl-C stops watching, the run keeps waiting.", "dim"));
  try {
    for (;;) {
      const HttpResponse resp = s.request_raw("GET", "/api/runs/" + q(run_id) + "/checkpoint");
      Value row = Value::object();
      if (resp.status == 200 && !resp.body.empty()) {
        try {
          row = json::parse(resp.body);
        } catch (const json::ParseError&) {
          // Not a checkpoint: the run counts as no longer waiting.
        }
      }
      // Anything but a readable checkpoint that says "waiting" ends the polling, failed requests
      // included; the chat is then read to see whether an answer came.
      if (text_of(row["status"]) != "waiting") break;
      clock.sleep(POLL_SECONDS);
    }
  } catch (const Interrupted&) {
    say();
    say(painted("  Stopped watching. Run " + line_of(s.console(), run_id) + " still waits.",
                "dim"));
    pending = true;
    return;
  }
  (void)answer_from_chat(before);
}

}  // namespace vantrel::cli
