// Agents: the listing, runtime, binding changes, blueprints, deletion with its references,
// the lifecycle of managed agents and the gateway token.
#include "sandbox/groups.h"

namespace vantrel::sandbox {

namespace {

// Registers the agent and blueprint routes, whose handlers work on the JSON records in s.data. The
// handlers that change something take the request fields first, then look up the record and run
// their checks, so a refusal comes before the first write, and they leave an audit event. Update
// and blueprint install share one provider check. Deletion first collects the policies and
// triggers that name the agent, and that list decides between a report, a conflict and the erase.
// The stop and start routes write the lifecycle state that the chat listing reads as paused.
constexpr Named BLUEPRINTS{"blueprints", "blueprint"};

// Names of policies and triggers that refer to the agent.
json::Value references_of(const Store& s, const std::string& key) {
  json::Value out = json::Value::object();
  json::Value policies = json::Value::array();
  for (const auto& [name, p] : s.data["policies"].as_object()) {
    // A policy counts as linked when one of three fields equals the key, or when its body text
    // holds the quoted form. The closing quote is part of the search, so key "triage" is found in
    // Agent::"triage" but not in Agent::"triage-2".
    const bool linked = p["template_link"]["resource"].get_string("id") == key ||
                        p["spec"]["resource"].get_string("id") == key ||
                        p["spec"]["principal"].get_string("id") == key ||
                        p.get_string("body").find("Agent::\"" + key + "\"") != std::string::npos;
    if (linked) policies.push_back(name);
  }
  json::Value triggers = json::Value::array();
  for (const auto& [name, t] : s.data["triggers"].as_object())
    if (t.get_string("agent") == key) triggers.push_back(name);
  out.member("policies") = std::move(policies);
  out.member("triggers") = std::move(triggers);
  return out;
}

// Every element must be a string, which holds for the name lists references_of builds. An empty
// list gives an empty text, and the delete route tests for that when it joins two lists.
std::string joined(const json::Value& list) {
  std::string out;
  for (const json::Value& v : list.as_array()) out += (out.empty() ? "" : ", ") + v.as_string();
  return out;
}

// An empty name and "global" both mean no provider of the agent's own, so they pass without a
// lookup. Only an explicit enabled=false refuses a provider; a record without the field passes.
// The dereference relies on invalid() not returning.
void check_provider(const Store& s, const std::string& provider) {
  if (provider.empty() || provider == "global") return;
  const json::Value* p = s.data["providers"].find(provider);
  if (p == nullptr) invalid("no provider '" + provider + "'");
  if ((*p)["enabled"] == json::Value(false)) invalid("provider '" + provider + "' is switched off");
}

}  // namespace

void add_agent_routes(StoreRoutes& r) {
  r.get("/api/agents", [](Call&, Store& s) { return one("agents", values_of(s.data["agents"])); });

  r.get("/api/agents/chat", [](Call&, Store& s) {
    json::Value list = json::Value::array();
    for (const auto& [key, a] : s.data["agents"].as_object()) {
      // Only a literal true lists the agent; a record with no llm field, or with another type
      // there, is left out.
      if (!(a["llm"] == json::Value(true))) continue;
      json::Value row = json::Value::object();
      row.member("key") = key;
      row.member("name") = a["label"];
      row.member("about") = a["about"];
      // Derived from the state word the stop route writes, so that word and this comparison must
      // change together.
      row.member("paused") = a["lifecycle"].get_string("state") == "stopped";
      list.push_back(std::move(row));
    }
    return one("agents", std::move(list));
  });

  r.get("/api/agents/{key}/runtime", [](Call& c, Store& s) {
    const json::Value& a = AGENTS.at(s, c.param("key"));
    json::Value out = json::Value::object();
    out.member("agent") = c.param("key");
    out.member("config") = a["config"];
    out.member("binding") = a["effective"];
    out.member("max_tokens") = a["max_tokens"];
    out.member("lifecycle") = a["lifecycle"];
    return out;
  });

  r.put(
      "/api/agents/{key}",
      [](Call& c, Store& s) {
        // Read every field first, so a wrong type changes nothing.
        const json::Value* provider = c.body.find("provider");
        const std::string provider_text = c.text("provider");
        const std::string model = c.text("model");
        const std::string effort = c.text("effort");
        // -1 marks a number that was not sent, for timeout and max_tokens alike. A client that
        // sends -1 therefore changes nothing in that field.
        const double timeout = c.real("timeout", -1);
        const double max_tokens = c.real("max_tokens", -1);
        const json::Value* enabled = c.body.find("enabled");
        const bool on = c.boolean("enabled", true);
        const std::string reason = c.text("reason");
        // Both ends are accepted: 0 and 1000000 pass, -5 and 1000001 are refused. The bound also
        // keeps the later cast to an integer in range.
        if (max_tokens != -1 && (max_tokens < 0 || max_tokens > 1000000))
          invalid("max_tokens must be from 0 to 1000000");
        // A reference into the store, so each assignment below changes the live record at once.
        // The provider check must stay ahead of the first of them.
        json::Value& a = AGENTS.at(s, c.param("key"));
        check_provider(s, provider_text);
        json::Value changed = json::Value::array();
        if (provider != nullptr) {
          // "global" is stored as an empty provider, so readers of the record have one form to
          // test for.
          a.member("effective").member("provider") = provider_text == "global" ? "" : provider_text;
          changed.push_back("provider");
        }
        // An empty model or effort counts as not sent, so this route can replace these two but not
        // clear them.
        if (!model.empty()) {
          a.member("effective").member("model") = model;
          changed.push_back("model");
        }
        if (!effort.empty()) {
          a.member("effort") = effort;
          changed.push_back("effort");
        }
        if (timeout != -1) {
          a.member("timeout") = timeout;
          changed.push_back("timeout");
        }
        if (max_tokens != -1) {
          // Stored as an integer, with any fraction dropped: 1000.5 becomes 1000.
          a.member("max_tokens") = static_cast<std::int64_t>(max_tokens);
          changed.push_back("max_tokens");
        }
        if (enabled != nullptr) {
          a.member("enabled") = on;
          changed.push_back("enabled");
        }
        // The list names the fields that were sent, even when the new value equals the old one.
        // When it is empty no branch above has written anything, so refusing here leaves the
        // record as it was.
        if (changed.empty()) invalid("nothing to update");
        json::Value detail = json::Value::object();
        // Copied, not moved, because the reply below needs the same list.
        detail.member("changed") = changed;
        detail.member("reason") = reason;
        s.audit(c.user, "agent.update", "agent/" + c.param("key"), std::move(detail));
        json::Value out = json::Value::object();
        out.member("agent") = a;
        out.member("changed") = std::move(changed);
        return out;
      },
      json::Value());

  r.del("/api/gateway/agents/{key}", [](Call& c, Store& s) {
    const std::string reason = c.text("reason");
    const std::string key = c.param("key");
    // Called only for its check: an unknown agent ends the request before any references are
    // gathered.
    AGENTS.at(s, key);
    json::Value refs = references_of(s, key);
    json::Value out = json::Value::object();
    out.member("agent") = key;
    // A dry run answers before the conflict check, so it reports the references even where a real
    // delete would be refused. It erases nothing and writes no audit event.
    if (c.flag("dry_run")) {
      out.member("dry_run") = true;
      out.member("would_delete") = key;
      out.member("referenced_by") = std::move(refs);
      return out;
    }
    if (!c.flag("force") && (!refs["policies"].empty() || !refs["triggers"].empty())) {
      std::string names = joined(refs["policies"]);
      // Policies p1 and p2 with trigger t1 read "p1, p2; triggers t1"; with no policies the text
      // is "triggers t1".
      if (!refs["triggers"].empty())
        names += (names.empty() ? "triggers " : "; triggers ") + joined(refs["triggers"]);
      conflict("agent '" + key + "' is still named by " + names +
               " — pass the force=true query parameter (`orva agents delete --force`) to delete it "
               "anyway");
    }
    // The handler edits none of the policies or triggers that name the agent. After a forced
    // delete they still hold the key, and referenced_by in the reply is the caller's list of them.
    AGENTS.erase(s, key);
    json::Value detail = json::Value::object();
    detail.member("reason") = reason;
    detail.member("forced") = c.flag("force");
    s.audit(c.user, "agent.delete", "agent/" + key, std::move(detail));
    out.member("deleted") = true;
    out.member("referenced_by") = std::move(refs);
    return out;
  });

  // One body serves both routes. The handler outlives the loop, so it captures verb and word by
  // value; references would dangle once the pairs are gone.
  for (const auto& [verb, word] : {std::pair<std::string, std::string>{"stop", "stopped"},
                                   std::pair<std::string, std::string>{"start", "running"}}) {
    r.post("/api/agents/{key}/" + verb, [verb, word](Call& c, Store& s) {
      // Looked up by hand so that a missing agent and one that is not managed get the same
      // not-found answer.
      json::Value* a = s.data.member("agents").find(c.param("key"));
      if (a == nullptr || !((*a)["managed"] == json::Value(true)))
        not_found("managed agent '" + c.param("key") + "'");
      json::Value& lc = a->member("lifecycle");
      lc.member("state") = word;
      lc.member("reason") = verb == "stop" ? "stopped by " + c.user : "started by " + c.user;
      s.audit(c.user, "agent." + verb, "agent/" + c.param("key"));
      return one("lifecycle", lc);
    });
  }

  r.get("/api/gateway/blueprints",
        [](Call&, Store& s) { return one("blueprints", values_of(s.data["blueprints"])); });

  r.post("/api/gateway/blueprints/{blueprint}/install", [](Call& c, Store& s) {
    std::string id = c.text("agent_id");
    const std::string provider = c.text("provider");
    const std::string model = c.text("model");
    const json::Value* tags = c.array("tags");
    // A copy, so the fields read below do not depend on a reference into the store while that
    // store is being written.
    const json::Value bp = BLUEPRINTS.at(s, c.param("blueprint"));
    // Without agent_id the agent takes the blueprint's name, so installing the same blueprint
    // twice that way ends in the conflict below.
    if (id.empty()) id = c.param("blueprint");
    if (s.data["agents"].find(id) != nullptr) conflict("agent '" + id + "' exists");
    check_provider(s, provider);
    json::Value a = json::Value::object();
    a.member("key") = id;
    a.member("label") = bp["label"];
    a.member("about") = bp["about"];
    a.member("stage") = bp["stage"];
    a.member("llm") = bp["llm"];
    a.member("enabled") = true;
    // The stop and start routes accept only agents with this flag.
    a.member("managed") = true;
    a.member("effective").member("provider") = provider;
    a.member("effective").member("model") = model;
    a.member("lifecycle").member("state") = "running";
    a.member("lifecycle").member("reason") = "";
    a.member("config").member("mcp_servers") = json::Value::array();
    a.member("tags") = tags != nullptr ? *tags : json::Value::array();
    a.member("blueprint") = c.param("blueprint");
    // The store gets a copy because the record itself is moved into the reply.
    s.data.member("agents").member(id) = a;
    s.audit(c.user, "agent.create", "agent/" + id, one("blueprint", c.param("blueprint")));
    c.status(201);
    json::Value out = json::Value::object();
    out.member("agent") = id;
    out.member("blueprint") = c.param("blueprint");
    out.member("record") = std::move(a);
    return out;
  });

  r.post("/api/gateway/agents/{key}/token", [](Call& c, Store& s) {
    const double ttl = c.real("ttl_hours", 8);
    // 0 is refused while 0.5 and 720 pass; a request without the field gets 8 hours.
    if (ttl <= 0 || ttl > 720) invalid("ttl_hours must be above 0 and at most 720");
    AGENTS.at(s, c.param("key"));
    s.audit(c.user, "gateway.token", "agent/" + c.param("key"));
    json::Value out = json::Value::object();
    // The token goes into the reply only: this handler puts it neither in the store nor in the
    // audit event.
    out.member("token") = "gw_" + random_hex(20);
    out.member("ttl_hours") = ttl;
    return out;
  });
}

}  // namespace vantrel::sandbox
