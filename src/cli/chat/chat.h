// The chat engine: one conversation with one agent of the signed-in instance.
//
// A message becomes one turn of the agent's playground. The engine prints the steps that came
// back, then carries the turn through whatever the run stopped for: a change held for an
// approver, a SAP call to confirm, an account to connect, a question for the person. The
// server applies guardrails, budgets, approval rules and audit; the engine only calls the REST
// API through the Session.
//
// Ownership: a Chat borrows the Session (its owner closes it) and the Clock.
// Thread-safety: a Chat is used by one thread at a time and starts no thread of its own; every
// operation blocks its caller. Several Chats may run turns at once on several threads over one
// Session, each writing to its own stream. The full-screen app subclasses Chat and overrides
// the operations marked "app" below; it runs each turn on a worker thread, where ask() and
// decide_prompt() block that worker until the person answers on screen.
//
// The texts handed to say() and reply() are safe for a terminal: every piece of server text in
// them has had the run's secrets masked (from_outside(), redact_value()) and been through
// visible(); the colour codes in them are the engine's own painting.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cli/chat/clock.h"
#include "cli/client/session.h"
#include "vantrel/json/value.h"

namespace vantrel::cli {

// Pause between two polls of a run's checkpoint, or of the chat's messages.
constexpr double POLL_SECONDS = 5.0;
// How long the chat is read for the answer of a run that has gone on.
constexpr double SETTLE_SECONDS = 30.0;
// The most waits one turn goes through; a server that answers every resume with another wait
// leaves the turn waiting after this many, instead of driving the engine for ever.
constexpr int MAX_WAIT_ROUNDS = 100;

// A decision that may not have been made: the -y/-n flags, and the answer to a yes/no question.
enum class YesNo { Unset, Yes, No };

// "cli-" and the first 24 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_session_id();

// A typed answer converted to the field's "type": "boolean" (y/yes/true/1, any case, are
// true), "number", "integer" (nothing when empty or not a number), else the text itself
// (nothing when empty and the field is not required).
std::optional<json::Value> _coerce(const json::Value& field, std::string_view raw);

// The plain playground call, POST /api/agents/{key}/playground with `body`; a 404 is the error
// "no agent '{key}' you may chat with" (4). Other failures as the Session maps them.
json::Value playground_turn(Session& s, const std::string& agent, const json::Value& body);

struct ChatOptions {
  std::string session;           // the chat's session id; empty: new_session_id()
  std::string name;              // the agent's display name; empty: the key
  YesNo approve = YesNo::Unset;  // Unset: ask; Yes: approve and confirm; No: reject and cancel
  bool as_json = false;          // print nothing; the caller prints `record`
  std::ostream* out = nullptr;   // where lines go; nullptr: the Session console's stdout
  Clock* clock = nullptr;        // nullptr: command_clock()
};

class Chat {
 public:
  Chat(Session& s, std::string agent, ChatOptions opts = {});
  virtual ~Chat();
  Chat(const Chat&) = delete;
  Chat& operator=(const Chat&) = delete;

  // State, all set at construction.
  Session& s;
  std::string agent;    // the agent's key, as used in REST paths
  std::string name;     // its display name
  std::string session;  // replaced when the server answers a turn with another id
  YesNo approve;
  bool as_json;
  std::ostream& out;
  Clock& clock;
  // {"agent", "session", "events": [...]} (+ "history" for a chat picked up again). Each event
  // starts with "kind", the event's data merged over it.
  json::Value record;
  // Set when a turn ends without the agent's work done; cleared at the start of every send().
  bool pending = false;
  // Sent with the next rejection (first 500 characters), emptied after every decision.
  std::string reason;

  // (app) The text and a line end to `out`, unless as_json; a secret that can be no word of
  // orva's is masked in it too (masked()).
  virtual void say(const std::string& text = "");
  // Appends {"kind": kind, ...data} to the record's events; data that is not an object goes
  // under "data".
  void event(const std::string& kind, const json::Value& data);
  // (app) The agent's answer: the name and " ›" in cyan, then the text; `meta` dim below.
  virtual void reply(const std::string& text, const std::string& meta = "");
  // (app) Shows `prompt` (on stderr with as_json, so stdout holds the record alone) and reads
  // one line; nothing at the end of input. Throws Interrupted on Ctrl-C (an interrupted read
  // is never taken for an answer).
  virtual std::optional<std::string> ask(const std::string& prompt);
  // (app) Whether standard input is a terminal.
  virtual bool interactive();
  // (app) `approve` when set; Unset when not interactive; else asks "  {question} [y/N] ": Yes
  // exactly for "y"/"yes" (trimmed, any case); any other word and the end of input are No.
  virtual YesNo decide_prompt(const std::string& question);
  // (app) One turn, carried through its waits and SAP confirmations; the response object.
  // Throws CliError for a failure it does not handle itself.
  virtual json::Value send(const std::string& message);

  void handle_sap(const json::Value& item);
  // The needs-list entry's approval when the person may decide it; nothing otherwise (a
  // failed read included).
  std::optional<json::Value> _needs_mine(const std::string& approval_id);
  // GET /api/approvals/{id}; {"id": id} when it cannot be read.
  json::Value _approval(const std::string& approval_id);
  // Carries the turn through `w` and every wait its resumes bring, in a loop: at most
  // MAX_WAIT_ROUNDS of them, and each approval decided at most once in a turn; past either,
  // the turn is left waiting (`pending`).
  void handle_wait(const json::Value& w);
  // One wait each. The result is the next wait, when the resumed run waits again (its
  // "run_id" set); handle_wait goes on with it.
  [[nodiscard]] std::optional<json::Value> wait_approval(const std::string& run_id,
                                                         const json::Value& w);
  [[nodiscard]] std::optional<json::Value> wait_auth(const std::string& run_id,
                                                     const json::Value& w);
  [[nodiscard]] std::optional<json::Value> wait_input(const std::string& run_id,
                                                      const json::Value& w);
  // Hands the run its answer (null allowed) and shows what it did; the run's next wait, when
  // it waits again. `settled`: a 409 means the run went on by itself after a decision, and the
  // chat is read for its answer. Throws CliError "resuming run {run} failed ({status}):
  // {detail}" for other failures.
  [[nodiscard]] std::optional<json::Value> resume(const std::string& run_id,
                                                  const json::Value& answer, bool settled = false);
  // The chat's messages; empty when they cannot be read.
  json::Value _messages();
  // Waits (at most SETTLE_SECONDS and one poll) for the agent's newest answer in the chat,
  // beyond `before` messages when given. True when one was shown.
  bool answer_from_chat(std::optional<std::size_t> before = std::nullopt);
  // Polls the run's checkpoint until an approver has decided, then reads the answer. Ctrl-C
  // stops the watch only: the run keeps waiting, `pending` is set.
  void watch(const std::string& run_id);

 protected:
  // The pieces of send() a subclass that streams the turn reuses, in this order:
  // begin_turn clears what one turn keeps (`pending`, the approvals it decided);
  // adopt_turn records the "turn" event and takes a new session id from the response;
  // show_steps says the step lines; finish_turn handles a skipped turn, the wait or the reply,
  // then the SAP confirmations.
  void begin_turn();
  void adopt_turn(const json::Value& response);
  void show_steps(const json::Value& steps);
  void finish_turn(const json::Value& response);
  // "  Left waiting: run with --yes or --no to decide without a prompt." dim.
  void say_undecided();
  // `text` painted with `colour` for `out` (nothing painted where colour is off).
  std::string painted(std::string_view text, std::string_view colour) const;

 private:
  // The wait of one round: the card or question, the decision, the resume.
  std::optional<json::Value> one_wait(const json::Value& w);
  // "  Left waiting: run {run}" dim, the "waiting" event with `data`, `pending` set.
  void left_waiting(const std::string& line, json::Value data);

  // The approvals decided in this turn, by id.
  std::set<std::string> decided_;
};

}  // namespace vantrel::cli
