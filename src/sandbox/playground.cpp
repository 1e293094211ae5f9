// The playground: one turn of an agent, scripted by the words of the message, with the waits
// a real turn meets (a change held for your approval or for another approver, a SAP
// confirmation, an account to connect, a question with typed fields), their resumption, the
// streamed form of a turn, the chats the turns make, feedback and file uploads.
//
// Scripts, chosen by the first word group the message contains:
//   approver, manager       a change held for the seeded second approver
//   sap                     a SAP call that needs a confirmation
//   connect, account        an account to connect
//   laptop, order, form     a question with typed fields
//   change, update, close,  a change held for the caller's own approval
//   priority, escalate
//   anything else           an answer with steps, from the knowledge files
#include <httplib.h>

#include <cctype>
#include <sstream>

#include "sandbox/groups.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

// The first string is the member of the store's data that holds the records, the same one the
// turns below write to.
constexpr Named APPROVALS{"approvals", "approval"};
constexpr Named RUNS{"runs", "run"};
constexpr Named SAP_CONFIRMATIONS{"sap", "SAP confirmation"};

constexpr double APPROVER_SECONDS = 2.0;
// Counted in bytes. The refusal in take_turn() spells the number out, so the two change together.
constexpr std::size_t MAX_MESSAGE = 20000;

bool says(const std::string& message, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (contains_word(message, w)) return true;
  return false;
}

// Server and tool are joined by two underscores, and the stream route splits the name at the last
// pair. A tool name that itself contains two underscores in a row would therefore be cut short
// there.
json::Value step(const std::string& server, const std::string& tool, json::Value args,
                 const std::string& status, const std::string& result, int ms) {
  json::Value st = json::Value::object();
  st.member("type") = "tool";
  st.member("name") = server + "__" + tool;
  st.member("server") = server;
  st.member("arguments") = std::move(args);
  st.member("status") = status;
  st.member("result") = result;
  st.member("duration_ms") = ms;
  return st;
}

json::Value args_of(const std::string& object, const std::string& id = "") {
  json::Value a = json::Value::object();
  a.member("object") = object;
  if (!id.empty()) a.member("id") = id;
  return a;
}

// The ticket id the message names ("INC-1002"), else the first seeded one.
std::string ticket_in(const Store& s, const std::string& message) {
  // The first stored ticket, in the store's order, whose id occurs in the message wins, even if
  // the message names another one earlier.
  for (const auto& [id, t] : s.data["tickets"].as_object())
    if (contains_word(message, id)) return id;
  return "INC-1001";
}

// Finds the chat of a session or starts it, titled with the first 60 bytes of the message. A
// session that belongs to another user or another agent is answered like a missing one, so the
// caller does not learn that the id is taken. The reference points into the store.
json::Value& chat_of(Store& s, const std::string& session, const std::string& agent,
                     const std::string& user, const std::string& first_message) {
  json::Value& chat = s.data.member("chats").member(session);
  if (chat.is_null()) {
    chat = json::Value::object();
    chat.member("id") = session;
    chat.member("agent") = agent;
    chat.member("owner") = user;
    chat.member("title") = first_message.substr(0, 60);
    chat.member("messages") = json::Value::array();
    chat.member("created_at") = Store::now_iso();
  } else if (chat.get_string("owner") != user || chat.get_string("agent") != agent) {
    not_found("chat '" + session + "'");
  }
  chat.member("updated_at") = Store::now_iso();
  return chat;
}

void say_in_chat(Store& s, const std::string& session, const std::string& role,
                 const std::string& content) {
  // Uses find() and not member(), so a line for a chat that does not exist is dropped instead of
  // creating a chat without owner or title.
  json::Value* chat = s.data.member("chats").find(session);
  if (chat == nullptr) return;
  json::Value m = json::Value::object();
  m.member("role") = role;
  m.member("content") = content;
  chat->member("messages").push_back(std::move(m));
  chat->member("updated_at") = Store::now_iso();
}

// Finishes a run with its answer: the chat gets it and the run stops waiting.
void finish_run(Store& s, json::Value& run, const std::string& answer) {
  // `run` has to be the stored object; on a copy the stored run would go on waiting and could be
  // answered a second time.
  run.member("status") = "completed";
  run.member("answer") = answer;
  say_in_chat(s, run.get_string("session"), "assistant", answer);
}

// The change an approved ticket change makes, and the words for it.
std::string apply_change(Store& s, const json::Value& approval) {
  // The ticket is looked up again at decision time because it may have been deleted while the
  // change was held. Just the fields under "after" are written; the rest of the ticket keeps its
  // values.
  const std::string id = approval["arguments"].get_string("id");
  json::Value* t = s.data.member("tickets").find(id);
  if (t == nullptr) return "The ticket " + id + " no longer exists, so nothing changed.";
  for (const auto& [field, value] : approval["arguments"]["after"].as_object())
    t->member(field) = value;
  return "Done: " + id + " now has priority " +
         approval["arguments"]["after"].get_string("priority") + ".";
}

// Records a decision and, for a change, carries it out. Callers check first that the approval is
// pending and that `who` may decide it; nothing here does. `approval` must be the stored object,
// since its new status is what stops a second decision.
void decide(Store& s, json::Value& approval, bool approve, const std::string& who,
            const std::string& reason) {
  approval.member("status") = approve ? "approved" : "rejected";
  approval.member("decided_by") = who;
  approval.member("decided_at") = Store::now_iso();
  if (!reason.empty()) approval.member("reason") = reason;
  s.audit(who, approve ? "approval.approve" : "approval.reject",
          "approval/" + approval.get_string("id"));
  // Other kinds have no run to finish, so for them the decision and its audit row are all that
  // happens.
  if (approval.get_string("kind") != "change") return;
  json::Value* run = s.data.member("runs").find(approval.get_string("run_id"));
  // A run that has already been finished is left alone, so neither its answer nor the ticket
  // change is made twice.
  if (run == nullptr || run->get_string("status") != "waiting") return;
  // apply_change() runs while the answer is being built, and just for an approval, so the text
  // reports what really happened, including a ticket that has gone.
  finish_run(s, *run,
             approve
                 ? apply_change(s, approval)
                 : "Understood: " + approval["arguments"].get_string("id") + " stays as it was.");
}

// due_ms is bookkeeping for settle_approvals(). It is erased from a copy, because the stored
// approval still needs it.
json::Value public_approval(const json::Value& a) {
  json::Value out = a;
  out.as_object().erase("due_ms");
  return out;
}

// Builds the run without storing it. The caller first copies what its answer needs, then moves the
// run into "runs" under its id.
json::Value new_run(Store& s, const std::string& kind, const std::string& session,
                    const std::string& agent, const std::string& user) {
  json::Value run = json::Value::object();
  run.member("id") = s.next_id("run_pg_", 1);
  run.member("kind") = kind;
  run.member("status") = "waiting";
  run.member("session") = session;
  run.member("agent") = agent;
  run.member("owner") = user;
  return run;
}

// The part all waits share. run_id is what the client sends to the resume route; callers add what
// their kind needs, such as a ref, a link or a form.
json::Value wait_of(const json::Value& run, const std::string& prompt) {
  json::Value w = json::Value::object();
  w.member("run_id") = run["id"];
  w.member("kind") = run["kind"];
  w.member("prompt") = prompt;
  return w;
}

// A change to a ticket held for approval by `decider`.
json::Value held_change(Store& s, json::Value& out, const std::string& message,
                        const std::string& session, const std::string& agent,
                        const std::string& user, const std::string& decider) {
  // Writes two linked records: the run names its approval, and the approval names its run through
  // run_id, which decide() follows to finish the turn. The ticket itself is not touched until
  // then.
  const std::string id = ticket_in(s, message);
  const json::Value& t = s.data["tickets"][id];
  json::Value run = new_run(s, "approval", session, agent, user);
  json::Value a = json::Value::object();
  a.member("id") = s.next_id("apr_", 1);
  a.member("kind") = "change";
  a.member("status") = "pending";
  a.member("summary") =
      "Raise the priority of " + id + " (" + t.get_string("title") + ") to critical";
  a.member("tool") = "update_record";
  a.member("server") = "servicenow";
  a.member("arguments").member("object") = "incident";
  a.member("arguments").member("id") = id;
  a.member("arguments").member("before").member("priority") = t["priority"];
  a.member("arguments").member("after").member("priority") = "critical";
  a.member("requested_by") = user;
  a.member("decider") = decider;
  a.member("agent") = agent;
  a.member("run_id") = run["id"];
  a.member("created_at") = Store::now_iso();
  // Taken once the arguments are complete, and over canonical JSON, so equal arguments give equal
  // digests. A client can send the digest back with its decision to show which version it read.
  a.member("digest") = crypto::hex(crypto::sha256(json::write_canonical(a["arguments"])));
  // The second approver is played by settle_approvals(), which needs a due time. An approval with
  // another decider gets none and waits for a call to the approve or reject route.
  if (decider == REVIEWER) a.member("due_ms") = s.due_in(APPROVER_SECONDS);
  run.member("approval") = a["id"];
  out.member("steps").push_back(step("servicenow", "get_record", args_of("incident", id), "ok",
                                     "priority " + t.get_string("priority"), 210));
  out.member("steps").push_back(step("servicenow", "update_record", args_of("incident", id),
                                     "pending", "held for approval", 5));
  // The answer copies its ids from the run and the approval here, before both are moved into the
  // store below.
  json::Value w = wait_of(run, "Raise " + id + " to critical");
  w.member("ref") = a["id"];
  out.member("waiting") = std::move(w);
  s.data.member("approvals").member(a.get_string("id")) = std::move(a);
  const std::string run_id = run.get_string("id");
  s.data.member("runs").member(run_id) = std::move(run);
  return out;
}

// One turn. REQUIRES: s.mu held.
json::Value take_turn(Store& s, Call& c, const std::string& agent_key, const std::string& host) {
  // The fields are read and checked before anything is stored, so a malformed request leaves no
  // trace of a turn.
  const std::string message = c.required_text("message");
  std::string session = c.text("session");
  (void)c.text("system");
  (void)c.text("ticket");
  const json::Value* files = c.array("files");
  if (message.size() > MAX_MESSAGE) invalid("message is longer than 20000 characters");
  // Runs before this message is added, so the answer to an earlier change that is now due comes
  // ahead of it in the chat.
  settle_approvals(s);
  const json::Value* agent = s.data["agents"].find(agent_key);
  // An agent whose llm flag is not true cannot hold a conversation and is reported as missing.
  if (agent == nullptr || !((*agent)["llm"] == json::Value(true)))
    not_found("agent '" + agent_key + "'");
  // Without a session the turn starts a new chat. The answer returns the id, and a client that
  // sends it back continues the same chat.
  if (session.empty()) session = "pg-" + random_hex(8);
  json::Value out = json::Value::object();
  out.member("session") = session;
  out.member("conversation") = session;
  out.member("steps") = json::Value::array();
  const std::string model = (*agent)["effective"].get_string("model", "gpt-4o-mini");
  // Tested before "enabled", so an agent that is both stopped and switched off is reported as
  // paused. Both early answers have empty steps and leave neither a chat message nor an audit row.
  if ((*agent)["lifecycle"].get_string("state") == "stopped") {
    out.member("skipped") = "the agent is paused";
    out.member("stopped") = "contained";
    return out;
  }
  if ((*agent)["enabled"] == json::Value(false)) {
    out.member("skipped") = "the agent is switched off";
    return out;
  }
  // A guardrail takes part when it enforces, blocks and detects cards, unless its "enabled" is
  // explicitly false. The first one that matches ends the turn.
  for (const auto& [name, g] : s.data["guardrails"].as_object()) {
    if (g.get_string("mode") != "enforce" || g.get_string("action") != "block" ||
        g["enabled"] == json::Value(false) || g.get_string("detect") != "card")
      continue;
    int run = 0;
    bool card = false;
    for (char ch : message) {
      // Counts digits, passes over spaces and hyphens, and starts again at any other character:
      // "1234-5678 9012 3" reaches 13 and matches, while in "1234x567890123" the count restarts at
      // x and ends at 9. The cast is needed because isdigit() is undefined for negative char
      // values.
      run = std::isdigit(static_cast<unsigned char>(ch)) ? run + 1
            : (ch == ' ' || ch == '-')                   ? run
                                                         : 0;
      card = card || run >= 13;
    }
    if (!card) continue;
    json::Value st = json::Value::object();
    st.member("type") = "guardrail";
    st.member("name") = name;
    st.member("blocked") = true;
    st.member("direction") = "input";
    out.member("steps").push_back(std::move(st));
    out.member("skipped") = "a guardrail (" + name + ") held your message";
    // A blocked turn is audited but returns before chat_of(), so the held message is not kept in a
    // chat.
    s.audit(c.user, "playground.turn", "agent/" + agent_key, json::Value::object(), "blocked");
    return out;
  }
  // Comes before the scripts, so a session of another user ends the turn before a run, an approval
  // or a confirmation is stored for it.
  chat_of(s, session, agent_key, c.user, message);
  say_in_chat(s, session, "user", message);
  out.member("model") = model;
  out.member("duration_ms") = 1840;
  // Stays empty in the scripts that end in a wait; their answer reaches the chat later through
  // finish_run().
  std::string reply;
  // The order of these tests matters, since a message may match several groups: "update my laptop"
  // matches both laptop and update, and opens the order form because that test comes first.
  if (says(message, {"approver", "manager"})) {
    held_change(s, out, message, session, agent_key, c.user, REVIEWER);
  } else if (says(message, {"sap"})) {
    json::Value conf = json::Value::object();
    const std::string id = s.next_id("sap_", 1);
    conf.member("id") = id;
    conf.member("summary") = "Post a goods receipt for purchase order 4500012345";
    json::Value facts = json::Value::array();
    for (const auto& [k, v] : {std::pair<const char*, const char*>{"Purchase order", "4500012345"},
                               {"Material", "Laptop 15-inch"},
                               {"Quantity", "12 pcs"}}) {
      json::Value pair = json::Value::array();
      pair.push_back(k);
      pair.push_back(v);
      facts.push_back(std::move(pair));
    }
    conf.member("facts") = std::move(facts);
    conf.member("acting_as").member("fsm_as") = "SAP_DEMO";
    // The stored record starts as a copy of what the client sees and adds status, session and
    // owner, which the confirmation route uses to check the caller and to find the chat. These
    // three stay out of the answer.
    json::Value record = conf;
    record.member("status") = "pending";
    record.member("session") = session;
    record.member("owner") = c.user;
    s.data.member("sap").member(id) = std::move(record);
    out.member("steps").push_back(
        step("sap-s4", "query", args_of("purchase_order", "4500012345"), "ok", "1 record", 420));
    out.member("sap_confirmations").push_back(std::move(conf));
    reply = "I prepared the goods receipt for PO 4500012345; confirm it to send it to SAP.";
  } else if (says(message, {"connect", "account"})) {
    json::Value run = new_run(s, "auth", session, agent_key, c.user);
    json::Value w = wait_of(run, "Connect your Microsoft 365 account to read your mailbox");
    w.member("ref") = "Microsoft 365";
    // Built from the request's own Host header, so the link leads back by the address the client
    // used, whatever address the server listens on.
    w.member("authorize_url") = "http://" + host + "/device?connect=" + run.get_string("id");
    out.member("waiting") = std::move(w);
    s.data.member("runs").member(run.get_string("id")) = std::move(run);
  } else if (says(message, {"laptop", "order", "form"})) {
    json::Value run = new_run(s, "input", session, agent_key, c.user);
    json::Value w = wait_of(run, "Which laptop do you need?");
    // A reference into `w`, so the form has to be filled completely before `w` is moved into the
    // answer.
    json::Value& form = w.member("elicitation");
    form.member("server_label") = "servicenow";
    form.member("message") = "A few details for the laptop order";
    form.member("mode") = "form";
    json::Value fields = json::Value::array();
    // Returns a pointer to the field just added. It holds until the next call, whose push_back may
    // move the array, so the choices of "size" are filled in before "quantity" is added.
    auto field = [&fields](const char* name, const char* title, const char* type, bool required) {
      json::Value f = json::Value::object();
      f.member("name") = name;
      f.member("title") = title;
      f.member("type") = type;
      f.member("required") = required;
      fields.push_back(std::move(f));
      return &fields.as_array().back();
    };
    json::Value* size = field("size", "Screen size", "string", true);
    size->member("enum").push_back("13-inch");
    size->member("enum").push_back("15-inch");
    field("quantity", "How many", "integer", true);
    field("urgent", "Urgent", "boolean", false);
    form.member("fields") = std::move(fields);
    out.member("waiting") = std::move(w);
    s.data.member("runs").member(run.get_string("id")) = std::move(run);
  } else if (says(message, {"change", "update", "close", "priority", "escalate"})) {
    // The caller is the decider of their own change here, and it shows up in their list of needs.
    held_change(s, out, message, session, agent_key, c.user, c.user);
  } else {
    // Scores each knowledge file by how many words of the message its text contains. Words of
    // three bytes or fewer are skipped, and a word that is repeated in the message counts each
    // time.
    std::istringstream words(message);
    const json::Value* best = nullptr;
    int best_hits = 0;
    std::vector<std::string> list;
    for (std::string w; words >> w;)
      if (w.size() > 3) list.push_back(w);
    for (const json::Value& f : s.data["files"].as_array()) {
      int hits = 0;
      for (const std::string& w : list) hits += contains_word(f.get_string("text"), w) ? 1 : 0;
      // Strictly greater, so the earlier file wins a tie, and a file without a hit is never
      // chosen.
      if (hits > best_hits) {
        best_hits = hits;
        best = &f;
      }
    }
    json::Value q = json::Value::object();
    q.member("query") = message.substr(0, 80);
    out.member("steps").push_back(step("kb-search", "search_knowledge", std::move(q), "ok",
                                       best ? "1 article" : "no articles", 260));
    reply = best != nullptr
                ? "From \"" + best->get_string("title") + "\": " + best->get_string("text")
                : "I found nothing on that in the knowledge files; I can open a ticket for it.";
  }
  if (files != nullptr) out.member("files") = *files;
  // A turn that waits has no reply, and the chat gets no empty assistant message for it.
  if (!reply.empty()) {
    out.member("reply") = reply;
    say_in_chat(s, session, "assistant", reply);
  }
  // The usage counts are made from these rows: they look for this action and the "agent/" prefix,
  // so a change to either must be made there too.
  s.audit(c.user, "playground.turn", "agent/" + agent_key, one("session", session));
  return out;
}

// The empty line ends the event. The JSON has to stay on one line, because a line break would end
// the data field early.
std::string sse(const std::string& kind, const json::Value& data) {
  return "event: " + kind + "\ndata: " + json::write_plain(data) + "\n\n";
}

// Returns a copy, enough for reading; the resume route fetches the stored run separately to change
// it. A run of another user is answered like one that does not exist.
json::Value run_of(Store& s, const Call& c) {
  json::Value& run = RUNS.at(s, c.param("id"));
  if (run.get_string("owner") != c.user) not_found("run '" + c.param("id") + "'");
  return run;
}

}  // namespace

// Plays the second approver without a timer: routes call it before they read, so a due approval
// takes effect with the next such request. With due_ms at 5000 the approval is left alone at 4999
// and approved at 5000.
void settle_approvals(Store& s) {
  const std::int64_t now = Store::now_ms();
  for (auto& [id, a] : s.data.member("approvals").as_object()) {
    if (a.get_string("status") != "pending" || a.get_string("decider") != REVIEWER) continue;
    if (!a["due_ms"].is_integer() || a["due_ms"].as_int() > now) continue;
    // decide() changes this entry in place and adds none to "approvals", so the loop can go on.
    decide(s, a, true, REVIEWER, "");
  }
}

void add_playground_routes(StoreRoutes& r) {
  r.post("/api/agents/{key}/playground", [](Call& c, Store& s) {
    return take_turn(s, c, c.param("key"), c.req.get_header_value("Host"));
  });

  // Takes the store by capture and locks it itself, because the lock must be released before the
  // slow part, the paced sending. The turn is complete and stored before the first event goes out,
  // so a client that leaves midway still finds it in its chat.
  r.post("/api/agents/{key}/playground/stream", [&s = r.store()](Call& c) {
    json::Value turn;
    {
      std::lock_guard<std::mutex> g(s.mu);
      turn = take_turn(s, c, c.param("key"), c.req.get_header_value("Host"));
    }
    // The events of the turn, paced like a real one; written without the lock.
    auto events = std::make_shared<std::vector<std::pair<std::string, double>>>();
    json::Value start = json::Value::object();
    start.member("state") = "start";
    events->emplace_back(sse("model", start), 0.3);
    for (const json::Value& st : turn["steps"].as_array()) {
      // A guardrail step gets no event of its own; the client finds it in the turn sent with
      // "done".
      if (st.get_string("type") != "tool") continue;
      json::Value ev = json::Value::object();
      const std::string name = st.get_string("name");
      // "servicenow__get_record" has its last double underscore at 10, so the tool starts at 12
      // and the event shows "servicenow.get_record".
      ev.member("name") = st.get_string("server") + "." + name.substr(name.rfind("__") + 2);
      ev.member("via") = "tool";
      ev.member("state") = "start";
      // The step's duration becomes the pause between its start and end events: 210 ms waits 0.21
      // seconds.
      events->emplace_back(sse("tool", ev), st["duration_ms"].as_double() / 1000.0);
      ev.member("state") = "end";
      ev.member("status") = st["status"];
      ev.member("error") = false;
      ev.member("ms") = st["duration_ms"];
      events->emplace_back(sse("tool", ev), 0.1);
      events->emplace_back(sse("model", start), 0.3);
    }
    std::istringstream words(turn.get_string("reply"));
    std::string piece;
    for (std::string w; words >> w;) {
      piece += w + " ";
      if (piece.size() < 12) continue;
      events->emplace_back(sse("delta", one("text", piece)), 0.05);
      piece.clear();
    }
    if (!piece.empty()) events->emplace_back(sse("delta", one("text", piece)), 0.05);
    // Carries the whole turn. A turn that waits has no text pieces, so this is where the client
    // learns what it waits for.
    events->emplace_back(sse("done", one("turn", turn)), 0);
    Store* store = &s;
    c.res.set_chunked_content_provider(
        "text/event-stream", [events, store](std::size_t, httplib::DataSink& sink) {
          // Sends all events in one call of the provider, pausing on the server's thread but
          // without the store's lock. Returning false when the client has gone makes the library
          // give up the response.
          for (const auto& [text, wait] : *events) {
            if (!sink.is_writable() || !sink.write(text.data(), text.size())) return false;
            store->pause(wait);
          }
          sink.done();
          return true;
        });
    // Tells the caller that the response is already set up, so the null returned below is not sent
    // as its body.
    c.answered = true;
    return json::Value();
  });

  r.post("/api/agents/{key}/playground/sap-confirmations/{id}", [](Call& c, Store& s) {
    const std::string action = c.required_text("action");
    if (action != "confirm" && action != "cancel") invalid("action must be confirm or cancel");
    json::Value& conf = SAP_CONFIRMATIONS.at(s, c.param("id"));
    // Ownership is tested before the status, so another user gets the same answer whether or not
    // the confirmation has been decided.
    if (conf.get_string("owner") != c.user) not_found("SAP confirmation '" + c.param("id") + "'");
    if (conf.get_string("status") != "pending") conflict("this confirmation was already decided");
    json::Value out = json::Value::object();
    // Both branches move the status away from "pending", so a second confirm or cancel meets the
    // conflict above.
    if (action == "confirm") {
      conf.member("status") = "posted";
      out.member("status") = "posted";
      out.member("reply") = "Posted goods receipt 5000001234 for PO 4500012345.";
    } else {
      conf.member("status") = "cancelled";
      out.member("status") = "cancelled";
      out.member("reply") = "Cancelled: nothing was sent to SAP.";
    }
    say_in_chat(s, conf.get_string("session"), "assistant", out.get_string("reply"));
    s.audit(c.user, "sap." + action, "sap/" + c.param("id"));
    return out;
  });

  r.get("/api/approvals/{id}", [](Call& c, Store& s) {
    // A client polling this route is enough to bring about the second approver's decision once it
    // is due.
    settle_approvals(s);
    const json::Value& a = APPROVALS.at(s, c.param("id"));
    if (a.get_string("requested_by") != c.user && a.get_string("decider") != c.user)
      not_found("approval '" + c.param("id") + "'");
    return public_approval(a);
  });

  // One handler serves both routes. `verb` is captured by value because the loop variable is gone
  // when a request arrives.
  for (const std::string verb : {"approve", "reject"}) {
    r.post("/api/approvals/{id}/" + verb, [verb](Call& c, Store& s) {
      const std::string digest = c.text("digest");
      const std::string reason = c.text("reason");
      // Settled before the checks, so an approval that fell due is seen as already decided.
      settle_approvals(s);
      json::Value& a = APPROVALS.at(s, c.param("id"));
      if (a.get_string("decider") != c.user)
        throw HttpError(403, "this approval is for " + a.get_string("decider") + " to decide");
      // This applies to archives; a change may be decided by the user who asked for it, which is
      // how a turn's own-approval script works.
      if (a.get_string("kind") == "archive" && a.get_string("requested_by") == c.user)
        throw HttpError(403, "four eyes: the requester may not approve their own request");
      if (a.get_string("status") != "pending") conflict("this approval was already decided");
      // The comparison is made when the client sends a digest; a request without one skips it.
      if (!digest.empty() && digest != a.get_string("digest"))
        conflict("the change was edited since you read it; read it again");
      decide(s, a, verb == "approve", c.user, reason);
      // Copied after decide(), so the answer shows the new status, who decided and when.
      json::Value out = public_approval(a);
      out.member("outcome") = verb == "approve" ? "sent" : "rejected";
      return out;
    });
  }

  r.get("/api/me/needs", [](Call& c, Store& s) {
    settle_approvals(s);
    json::Value items = json::Value::array();
    for (const auto& [id, a] : s.data["approvals"].as_object()) {
      if (a.get_string("status") != "pending" || a.get_string("decider") != c.user) continue;
      json::Value item = json::Value::object();
      item.member("id") = "approval:" + id;
      item.member("kind") = "approval";
      item.member("approval") = public_approval(a);
      item.member("agent") = a["agent"];
      // The agent may have been removed since the approval was made; its key then stands in for
      // the label.
      const json::Value* agent = s.data["agents"].find(a.get_string("agent"));
      item.member("agent_name") = agent != nullptr ? (*agent)["label"] : a["agent"];
      item.member("summary") = a["summary"];
      item.member("created_at") = a["created_at"];
      items.push_back(std::move(item));
    }
    return one("items", std::move(items));
  });

  r.post("/api/runs/{id}/resume", [](Call& c, Store& s) {
    const json::Value* answer = c.body.find("answer");
    if (answer != nullptr && !answer->is_null() && !answer->is_object())
      invalid("answer must be an object or null");
    settle_approvals(s);
    // run_of() has to come first: it refuses unknown ids and other users' runs, while the member()
    // call after it would add an entry for an unknown id. `run` is a copy to read, `stored` the
    // object to finish.
    json::Value run = run_of(s, c);
    json::Value& stored = s.data.member("runs").member(c.param("id"));
    if (run.get_string("status") != "waiting") conflict("the run is no longer waiting");
    const std::string kind = run.get_string("kind");
    json::Value out = json::Value::object();
    out.member("model") = "gpt-4o-mini";
    // Such a run is finished by decide() alone; resuming it here would answer it without a
    // decision.
    if (kind == "approval") conflict("the run waits for its approval");
    std::string text;
    if (kind == "auth") {
      text = "Connected. Your mailbox has 3 unread messages from the service desk.";
    } else {
      const json::Value a =
          answer != nullptr && answer->is_object() ? *answer : json::Value::object();
      // A missing or null answer becomes an empty object, and its action defaults to accept. It is
      // then refused for want of a size, so an empty resume orders nothing.
      const std::string action = a.get_string("action", "accept");
      if (action != "accept") {
        text = "Understood: nothing was ordered.";
      } else {
        // The fields may come under "content" or directly in the answer:
        // {"content":{"size":"13-inch","quantity":2}} and {"size":"13-inch","quantity":2} both
        // give "Ordered 2 × 13-inch laptops."
        const json::Value& content = a["content"].is_object() ? a["content"] : a;
        const std::string size = content.get_string("size");
        // A refused field ends the request before finish_run(), so the run still waits and the
        // client can send a corrected answer.
        if (size != "13-inch" && size != "15-inch") invalid("size must be 13-inch or 15-inch");
        const json::Value& n = content["quantity"];
        if (!n.is_integer() || n.as_int() < 1 || n.as_int() > 50)
          invalid("quantity must be a whole number from 1 to 50");
        text = "Ordered " + n.integer_text() + " × " + size + " laptop" +
               (n.as_int() == 1 ? "" : "s") +
               (content["urgent"] == json::Value(true) ? ", marked urgent." : ".");
      }
    }
    finish_run(s, stored, text);
    s.audit(c.user, "run.resume", "run/" + c.param("id"));
    out.member("status") = "completed";
    out.member("answer") = text;
    return out;
  });

  r.get("/api/runs/{id}/checkpoint", [](Call& c, Store& s) {
    // Settling first lets a client that polls the checkpoint see its run change from waiting to
    // completed.
    settle_approvals(s);
    const json::Value run = run_of(s, c);
    json::Value out = json::Value::object();
    out.member("run_id") = c.param("id");
    out.member("status") = run["status"];
    out.member("kind") = run["kind"];
    return out;
  });

  r.get("/api/agents/{key}/chats", [](Call& c, Store& s) {
    settle_approvals(s);
    // Called for its check: an unknown agent is an error here, not an empty list.
    AGENTS.at(s, c.param("key"));
    json::Value list = json::Value::array();
    for (const auto& [id, chat] : s.data["chats"].as_object()) {
      if (chat.get_string("owner") != c.user || chat.get_string("agent") != c.param("key"))
        continue;
      json::Value row = json::Value::object();
      row.member("id") = id;
      row.member("title") = chat["title"];
      // The list gives the number of messages; the messages themselves come from the route for a
      // single chat.
      row.member("messages") = static_cast<std::int64_t>(chat["messages"].size());
      row.member("updated_at") = chat["updated_at"];
      list.push_back(std::move(row));
    }
    return one("chats", std::move(list));
  });

  r.get("/api/agents/{key}/chats/{id}", [](Call& c, Store& s) {
    settle_approvals(s);
    const json::Value* chat = s.data["chats"].find(c.param("id"));
    if (chat == nullptr || chat->get_string("owner") != c.user ||
        chat->get_string("agent") != c.param("key"))
      not_found("chat '" + c.param("id") + "'");
    // A copy, so that erasing the owner from the answer leaves it in the stored chat, where the
    // ownership checks need it.
    json::Value out = *chat;
    out.as_object().erase("owner");
    return out;
  });

  r.get("/api/me/chats", [](Call& c, Store& s) {
    settle_approvals(s);
    std::vector<json::Value> rows;
    for (const auto& [id, chat] : s.data["chats"].as_object()) {
      if (chat.get_string("owner") != c.user) continue;
      json::Value row = json::Value::object();
      row.member("id") = id;
      row.member("agent") = chat["agent"];
      row.member("title") = chat["title"];
      row.member("updated_at") = chat["updated_at"];
      row.member("channel_name") = "";
      rows.push_back(std::move(row));
    }
    // The times are ISO text in one format, so comparing them as strings puts the newest first.
    // The stable sort keeps chats with equal times in the store's order.
    std::stable_sort(rows.begin(), rows.end(), [](const json::Value& a, const json::Value& b) {
      return a.get_string("updated_at") > b.get_string("updated_at");
    });
    json::Value list = json::Value::array();
    for (json::Value& row : rows) list.push_back(std::move(row));
    return one("chats", std::move(list));
  });

  r.patch("/api/agents/{key}/sessions/{session}", [](Call& c, Store& s) {
    const std::string name = c.required_text("display_name");
    if (name.size() > 200) invalid("display_name is longer than 200 characters");
    // A session and its chat share one id. The new name replaces the chat's title, so the chat
    // lists show it from then on.
    json::Value* chat = s.data.member("chats").find(c.param("session"));
    if (chat == nullptr || chat->get_string("owner") != c.user ||
        chat->get_string("agent") != c.param("key"))
      not_found("session '" + c.param("session") + "'");
    chat->member("title") = name;
    s.audit(c.user, "session.rename", "session/" + c.param("session"));
    json::Value out = json::Value::object();
    out.member("id") = c.param("session");
    out.member("display_name") = name;
    return out;
  });

  r.post("/api/agents/{key}/playground/feedback", [](Call& c, Store& s) {
    const std::string conversation = c.required_text("conversation");
    const bool helpful = c.boolean("helpful", true);
    const std::string comment = c.text("comment");
    if (comment.size() > 4000) invalid("comment is too long");
    // Checked before anything is stored, so feedback for an unknown agent is not recorded.
    AGENTS.at(s, c.param("key"));
    json::Value f = json::Value::object();
    f.member("conversation") = conversation;
    f.member("helpful") = helpful;
    f.member("comment") = comment;
    f.member("by") = c.user;
    s.data.member("feedback").push_back(std::move(f));
    s.audit(c.user, "playground.feedback", "agent/" + c.param("key"), one("helpful", helpful));
    return one("recorded", true);
  });

  r.post(
      "/api/agents/{key}/playground/files",
      [](Call& c, Store& s) {
        // The route is registered with a raw body because the upload is multipart and not JSON, so
        // the handler takes the part from the request itself.
        if (!c.req.has_file("file")) invalid("send the file as the multipart part named file");
        const httplib::MultipartFormData file = c.req.get_file_value("file");
        AGENTS.at(s, c.param("key"));
        json::Value f = json::Value::object();
        f.member("id") = s.next_id("file_", 1);
        f.member("name") = file.filename;
        // The record keeps the name, size and hash of the file; its content is not stored and goes
        // away with the request.
        f.member("size") = static_cast<std::int64_t>(file.content.size());
        f.member("sha256") = crypto::hex(crypto::sha256(file.content));
        // Stored as a copy, since `f` is still needed for the answer.
        s.data.member("uploads").push_back(f);
        s.audit(c.user, "playground.upload", "agent/" + c.param("key"), one("name", file.filename));
        c.status(201);
        return one("file", std::move(f));
      },
      Access::signed_in, BodyKind::raw);
}

}  // namespace vantrel::sandbox
