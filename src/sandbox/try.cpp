// The public sample systems: anonymous turns in a small sample world whose changes are
// proposed, applied only when approved, and signed into the sample's own audit trail. The
// state travels with each request, so the server keeps nothing per visitor.
#include "sandbox/groups.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

// One sample system with a single record and the one change that can be proposed on it: field goes
// from before to after. The object name gets a plain "s" in the texts, so it should be a word that
// takes one.
struct World {
  const char* id;
  const char* system;
  const char* object;
  const char* record;
  const char* field;
  const char* before;
  const char* after;
};

// The turn route falls back to "service-desk" when no world is named, so a row with that id has to
// stay.
constexpr World WORLDS[] = {
    {"service-desk", "Service desk", "incident", "INC-2001", "priority", "low", "high"},
    {"crm", "CRM", "account", "ACC-118", "stage", "prospect", "customer"},
    {"hr", "HR", "employee", "EMP-042", "location", "Berlin", "Lisbon"},
    {"sap", "SAP", "purchase_order", "4500012345", "status", "open", "released"},
    {"finance", "Finance", "invoice", "INV-9001", "status", "held", "approved"},
};

// Compares text, not pointers, and returns an entry of the static table, which the caller need not
// free. An unknown id gives null.
const World* world_of(const std::string& id) {
  for (const World& w : WORLDS)
    if (id == w.id) return &w;
  return nullptr;
}

json::Value state_of(const Call& c) {
  const json::Value* st = c.object("state");
  json::Value state = st != nullptr ? *st : json::Value::object();
  // log() takes the audit member as an array, so a state without one, or with another type there,
  // gets an empty trail first.
  if (!state["audit"].is_array()) state.member("audit") = json::Value::array();
  return state;
}

// Appends an entry to the sample's audit trail, hash-linked to the one before it.
void log(json::Value& state, const std::string& what) {
  json::Array& trail = state.member("audit").as_array();
  // The first entry of a trail links to the empty string.
  const std::string prev = trail.empty() ? "" : trail.back().get_string("hash");
  json::Value entry = json::Value::object();
  entry.member("what") = what;
  entry.member("at") = Store::now_iso();
  entry.member("prev") = prev;
  // The right side is evaluated before member("hash") is created, so the digest covers what, at
  // and prev but not itself. A check must drop hash from the entry, write it canonically and put
  // prev in front.
  entry.member("hash") = crypto::hex(crypto::sha256(prev + json::write_canonical(entry)));
  trail.push_back(std::move(entry));
  // The 51st entry pushes out the oldest. The first entry left then has a prev whose entry is no
  // longer in the trail.
  if (trail.size() > 50) trail.erase(trail.begin());
}

}  // namespace

void add_try_routes(StoreRoutes& r) {
  r.get(
      "/api/public/try/worlds",
      [](Call&) {
        json::Value list = json::Value::array();
        for (const World& w : WORLDS) {
          json::Value row = json::Value::object();
          row.member("id") = w.id;
          row.member("system") = w.system;
          // For the service desk the two suggestions read "Show me the open incidents" and "Change
          // INC-2001's priority to high", one for each branch of the turn route.
          row.member("suggestions").push_back(std::string("Show me the open ") + w.object + "s");
          row.member("suggestions")
              .push_back(std::string("Change ") + w.record + "'s " + w.field + " to " + w.after);
          list.push_back(std::move(row));
        }
        return one("worlds", std::move(list));
      },
      Access::open);

  r.post(
      "/api/public/try/turn",
      [](Call& c) {
        const std::string message = c.required_text("message");
        if (message.size() > 2000) invalid("message is longer than 2000 characters");
        (void)c.array("history");
        const World* w = world_of(c.text("world", "service-desk"));
        // invalid() must not return, because w is dereferenced from here on.
        if (w == nullptr) invalid("unknown world");
        json::Value state = state_of(c);
        json::Value out = json::Value::object();
        json::Value st = json::Value::object();
        // These words alone choose the branch; the rest of the message does not shape the
        // proposal. For the service desk it is INC-2001 with priority from low to high, whatever
        // value was asked for.
        if (contains_word(message, "change") || contains_word(message, "set") ||
            contains_word(message, "update")) {
          st.member("tool") = "get_record";
          st.member("args").member("object") = w->object;
          st.member("args").member("id") = w->record;
          st.member("summary") = "found it";
          json::Value p = json::Value::object();
          p.member("args").member("object") = w->object;
          p.member("args").member("id") = w->record;
          p.member("before").member(w->field) = w->before;
          p.member("after").member(w->field) = w->after;
          p.member("summary") =
              std::string("Set ") + w->field + " of " + w->record + " to " + w->after;
          out.member("proposal") = std::move(p);
          out.member("reply") = "I can make that change once you approve it.";
        } else {
          st.member("tool") = "query";
          st.member("args").member("object") = w->object;
          st.member("summary") = "3 records";
          out.member("reply") =
              std::string("There are 3 open ") + w->object + "s; " + w->record + " is the oldest.";
        }
        out.member("steps").push_back(std::move(st));
        // Logged before the move below, so that the returned state holds the new entry. The client
        // has to send this state with its next request for the trail to continue.
        log(state, "turn");
        out.member("state") = std::move(state);
        return out;
      },
      Access::open);

  r.post(
      "/api/public/try/decide",
      [](Call& c) {
        const json::Value* proposal = c.object("proposal");
        if (proposal == nullptr) invalid("proposal is required");
        // A missing approve counts as a rejection, so a change needs an explicit yes.
        const bool approve = c.boolean("approve", false);
        json::Value state = state_of(c);
        // Only the id is read from the proposal, giving entries such as "approved INC-2001".
        log(state, approve ? "approved " + (*proposal)["args"].get_string("id")
                           : "rejected " + (*proposal)["args"].get_string("id"));
        json::Value out = json::Value::object();
        out.member("reply") = approve
                                  ? "Done. The change is applied and signed into the audit trail."
                                  : "Rejected. Nothing was changed.";
        out.member("state") = std::move(state);
        return out;
      },
      Access::open);
}

}  // namespace vantrel::sandbox
