// Tickets with their comments, triggers, and the inbound hooks that triggers answer.
#include "sandbox/groups.h"

namespace vantrel::sandbox {

namespace {

// The first string is the same key that the routes below use directly on s.data, so a rename has
// to reach both.
constexpr Named TICKETS{"tickets", "ticket"};
constexpr Named TRIGGERS{"triggers", "trigger"};

// The states a PATCH accepts. Its error text spells out the same list, so a new state goes in both
// places.
const char* const TICKET_STATES[] = {"open", "in_progress", "resolved", "closed"};
// The kinds a PUT accepts, repeated in its error text. Only cron has a rule of its own there: it
// needs a schedule.
const char* const TRIGGER_KINDS[] = {"cron",  "ticket", "webhook",     "teams",
                                     "slack", "email",  "google_chat", "event"};

// Describes the PUT body. The defaults repeat those the handler applies itself (kind "webhook",
// enabled true, empty events and texts), so the two have to change together.
json::Value trigger_schema() {
  json::Value s = json::Value::object();
  s.member("type") = "object";
  json::Value& p = s.member("properties");
  p.member("agent") = schema_property("string");
  p.member("kind") = schema_property("string", "webhook");
  p.member("enabled") = schema_property("boolean", true);
  p.member("events") = schema_property("array", json::Value::array());
  p.member("schedule") = schema_property("string", "");
  p.member("about") = schema_property("string", "");
  p.member("timezone") = schema_property("string", "");
  p.member("input") = schema_property("string", "");
  p.member("reason") = schema_property("string");
  s.member("required").push_back("agent");
  return s;
}

// A trigger as listed: without its hook token.
json::Value listed(const std::string& name, json::Value t) {
  // t is taken by value because callers pass entries straight from the store, and this edit is
  // meant for the response alone.
  t.as_object().erase("token");
  t.member("name") = name;
  return t;
}

}  // namespace

void add_ticket_routes(StoreRoutes& r) {
  r.get("/api/tickets", [](Call& c, Store& s) {
    const std::string status = c.query("status"), team = c.query("team");
    const std::string category = c.query("category"), text = c.query("q");
    const long long limit = c.number("limit", 50, 0, 1000);
    const long long offset = c.number("offset", 0, 0, 1000000);
    json::Value kept = json::Value::array();
    long long total = 0;
    // An empty filter is skipped and the others must all hold. Status, team and category compare
    // whole strings; the text is looked for in title and description, joined by a space so that
    // words at the seam stay apart.
    for (const auto& [id, t] : s.data["tickets"].as_object()) {
      if (!status.empty() && t.get_string("status") != status) continue;
      if (!team.empty() && t.get_string("team") != team) continue;
      if (!category.empty() && t.get_string("category") != category) continue;
      if (!text.empty() &&
          !contains_word(t.get_string("title") + " " + t.get_string("description"), text))
        continue;
      // total doubles as the index of the current match, so it also counts matches outside the
      // page. With offset 10, limit 5 and 12 matches, those at index 10 and 11 are kept and total
      // ends at 12. A limit of 0 keeps none and still counts.
      if (total >= offset && total < offset + limit) kept.push_back(t);
      ++total;
    }
    json::Value out = json::Value::object();
    out.member("tickets") = std::move(kept);
    out.member("total") = total;
    return out;
  });

  r.get("/api/tickets/{id}", [](Call& c, Store& s) { return TICKETS.at(s, c.param("id")); });

  r.post("/api/tickets", [](Call& c, Store& s) {
    // The texts are read before next_id(), so that a request refused for its title does not use up
    // an id.
    const std::string title = c.required_text("title");
    const std::string description = c.text("description");
    const std::string requester = c.text("requester");
    const std::string id = s.next_id("INC-", 1004);
    json::Value t = json::Value::object();
    t.member("id") = id;
    t.member("title") = title;
    t.member("description") = description;
    t.member("requester") = requester.empty() ? c.user : requester;
    t.member("status") = "open";
    t.member("priority") = "medium";
    t.member("team") = "service-desk";
    t.member("category") = "general";
    t.member("created_at") = Store::now_iso();
    t.member("comments") = json::Value::array();
    // Stored as a copy, because t itself is moved into the response below.
    s.data.member("tickets").member(id) = t;
    s.audit(c.user, "ticket.create", "ticket/" + id);
    c.status(201);
    return one("ticket", std::move(t));
  });

  r.post("/api/tickets/{id}/replies", [](Call& c, Store& s) {
    const std::string author = c.text("author", "desk");
    const std::string body = c.required_text("body");
    // A false value still adds to the same comments list; just the stored flag and the audit
    // action, ticket.note, set it apart.
    const bool is_public = c.boolean("public", true);
    if (author != "desk" && author != "requester") invalid("author must be desk or requester");
    json::Value& t = TICKETS.at(s, c.param("id"));
    json::Value reply = json::Value::object();
    reply.member("author") = author;
    reply.member("body") = body;
    reply.member("public") = is_public;
    reply.member("at") = Store::now_iso();
    reply.member("by") = c.user;
    // Copied in, since reply is moved into the answer below. t refers to the stored ticket, so the
    // ticket returned already holds the new reply.
    t.member("comments").push_back(reply);
    s.audit(c.user, is_public ? "ticket.reply" : "ticket.note", "ticket/" + c.param("id"));
    json::Value out = json::Value::object();
    out.member("reply") = std::move(reply);
    out.member("ticket") = t;
    return out;
  });

  r.patch("/api/tickets/{id}", [](Call& c, Store& s) {
    const std::string status = c.required_text("status");
    const std::string resolution = c.text("resolution");
    bool known = false;
    for (const char* st : TICKET_STATES) known = known || status == st;
    if (!known) invalid("status must be open, in_progress, resolved or closed");
    json::Value& t = TICKETS.at(s, c.param("id"));
    t.member("status") = status;
    // An empty resolution leaves the stored one alone: a PATCH that just sets the status back to
    // open keeps the earlier text.
    if (!resolution.empty()) t.member("resolution") = resolution;
    s.audit(c.user, "ticket.update", "ticket/" + c.param("id"), one("status", status));
    return one("ticket", t);
  });

  r.get("/api/triggers", [](Call&, Store& s) {
    json::Value list = json::Value::array();
    for (const auto& [name, t] : s.data["triggers"].as_object()) list.push_back(listed(name, t));
    return one("triggers", std::move(list));
  });

  r.get("/api/agents/{key}/triggers", [](Call& c, Store& s) {
    // The result is not used. Without this lookup, a key that no trigger names would simply get an
    // empty list.
    AGENTS.at(s, c.param("key"));
    json::Value list = json::Value::array();
    for (const auto& [name, t] : s.data["triggers"].as_object())
      if (t.get_string("agent") == c.param("key")) list.push_back(listed(name, t));
    return one("triggers", std::move(list));
  });

  r.get("/api/triggers/{name}", [](Call& c, Store& s) {
    json::Value t = TRIGGERS.at(s, c.param("name"));
    t.member("name") = c.param("name");
    return t;
  });

  // Creates or replaces the whole trigger. Fields left out go back to their defaults instead of
  // keeping the stored values: a PUT without enabled turns a paused trigger on again.
  r.put(
      "/api/triggers/{name}",
      [](Call& c, Store& s) {
        const std::string agent = c.required_text("agent");
        const std::string kind = c.text("kind", "webhook");
        const bool enabled = c.boolean("enabled", true);
        const json::Value* events = c.array("events");
        const std::string schedule = c.text("schedule");
        const std::string about = c.text("about");
        const std::string timezone = c.text("timezone");
        const std::string input = c.text("input");
        bool known = false;
        for (const char* k : TRIGGER_KINDS) known = known || kind == k;
        if (!known)
          invalid("kind must be cron, ticket, webhook, teams, slack, email, google_chat or event");
        if (kind == "cron" && schedule.empty()) invalid("a cron trigger needs a schedule");
        if (s.data["agents"].find(agent) == nullptr) invalid("no agent '" + agent + "'");
        // member() gives a null slot for a new name, which is what tells a create from an update.
        // It has to follow the checks above, or a refused request would leave an empty trigger
        // behind.
        json::Value& slot = s.data.member("triggers").member(c.param("name"));
        const bool created = slot.is_null();
        // Only a create draws a token. An update carries the old one over, because outside callers
        // reach the trigger through it.
        const std::string token = created ? "hook-" + random_hex(8) : slot.get_string("token");
        json::Value t = json::Value::object();
        t.member("name") = c.param("name");
        t.member("agent") = agent;
        t.member("kind") = kind;
        t.member("enabled") = enabled;
        t.member("events") = events != nullptr ? *events : json::Value::array();
        t.member("schedule") = schedule;
        t.member("about") = about;
        t.member("timezone") = timezone;
        t.member("input") = input;
        t.member("token") = token;
        slot = t;
        s.audit(c.user, created ? "trigger.create" : "trigger.update",
                "trigger/" + c.param("name"));
        if (created) c.status(201);
        return t;
      },
      trigger_schema());

  r.del("/api/triggers/{name}", [](Call& c, Store& s) {
    TRIGGERS.erase(s, c.param("name"));
    s.audit(c.user, "trigger.delete", "trigger/" + c.param("name"));
    return one("deleted", c.param("name"));
  });

  for (const auto& [verb, on] : {std::pair<std::string, bool>{"pause", false},
                                 std::pair<std::string, bool>{"resume", true}}) {
    // verb and on are captured by value, since the handlers run after this loop and its list are
    // gone.
    r.post("/api/triggers/{name}/" + verb, [verb, on](Call& c, Store& s) {
      json::Value& t = TRIGGERS.at(s, c.param("name"));
      // Only the flag changes. The token stays, so a resumed trigger answers at the same hook
      // address as before.
      t.member("enabled") = on;
      s.audit(c.user, "trigger." + verb, "trigger/" + c.param("name"));
      return one("trigger", listed(c.param("name"), t));
    });
  }

  // The token in the path selects the trigger, and there is no user to name, so the audit entry
  // gives "hook:" and the trigger's name as the actor.
  r.post(
      "/api/hook/{token}",
      [](Call& c, Store& s) {
        const std::string message = c.required_text("message");
        for (const auto& [name, t] : s.data["triggers"].as_object()) {
          // Comparing with true means that an enabled member that is missing or not a boolean
          // counts as off. A paused trigger is passed over and ends in the same 404 as an unknown
          // token.
          if (t.get_string("token") != c.param("token") || !(t["enabled"] == json::Value(true)))
            continue;
          const std::string agent = t.get_string("agent");
          const json::Value* a = s.data["agents"].find(agent);
          json::Value out = json::Value::object();
          out.member("trigger") = name;
          out.member("agent") = agent;
          // Recorded before the agent is checked, so a fire that is then skipped shows in the
          // audit too.
          s.audit("hook:" + name, "trigger.fire", "trigger/" + name);
          // The null test must come first, as the right side dereferences a. A skipped fire is an
          // ordinary answer with a skipped member in place of reply.
          if (a == nullptr || (*a)["lifecycle"].get_string("state") == "stopped") {
            out.member("skipped") = "agent '" + agent + "' is not running";
            return out;
          }
          out.member("reply") = "Received: " + message.substr(0, 200) + " — " +
                                (*a).get_string("label") + " opened a ticket for it.";
          return out;
        }
        throw HttpError(404, "unknown or disabled trigger");
      },
      Access::open);
}

}  // namespace vantrel::sandbox
