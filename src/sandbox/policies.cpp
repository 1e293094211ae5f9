// Cedar policies: listing with filters and pages, the template bindings and their impact
// analysis (a binding that leaves an agent nobody may configure is a lockout), validation.
#include <algorithm>
#include <sstream>

#include "sandbox/groups.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {

namespace {

// Serves the records kept under the store's "policies" key and predicts what a draft would change
// before it is saved. Two shapes of spec are handled: one that ties people to an agent, whose
// rights come from template_actions, and one with an actions array. PUT and POST both build the
// record through stored_policy, then write it and an audit entry. The analysis reads the same
// records through agent_of and template_of and changes nothing. Input is checked before the store
// is written, so a rejected request leaves no partial record.
constexpr Named POLICIES{"policies", "policy"};

// Actions each template grants people on the agent.
std::vector<std::string> template_actions(const std::string& t) {
  // An empty result means the template is unknown; stored_policy relies on that to reject a link,
  // so a known template must grant at least one action.
  if (t == "read_only") return {"read"};
  if (t == "sandboxed") return {"read", "run"};
  if (t == "standard") return {"read", "run", "configure"};
  if (t == "full") return {"read", "run", "configure", "contain", "delete"};
  return {};
}

// Accepts 1 to 63 characters. A lone "-" or a leading digit passes, while uppercase, dots and
// slashes do not.
bool valid_name(const std::string& n) {
  if (n.empty() || n.size() > 63) return false;
  for (char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string template_of(const json::Value& p) {
  // The link wins over the spec when both name a template. Neither source has to be present, and
  // an empty result means that no template is named.
  std::string t = p["template_link"].get_string("template");
  return t.empty() ? p["spec"].get_string("template") : t;
}

std::string agent_of(const json::Value& p) {
  std::string a = p["template_link"]["resource"].get_string("id");
  // The kind is checked because a spec's resource can also be something else, such as a server,
  // whose id must not be taken for an agent's. An empty result means the policy is tied to no
  // agent.
  if (a.empty() && p["spec"]["resource"].get_string("kind") == "agent")
    a = p["spec"]["resource"].get_string("id");
  return a;
}

// True when some enabled policy other than `except` lets people configure `agent`.
bool someone_configures(const Store& s, const std::string& agent, const std::string& except) {
  for (const auto& [name, p] : s.data["policies"].as_object()) {
    // Only an explicit false disables a policy; a record without the field counts as enabled.
    // Skipping `except` keeps the stored copy of the policy under analysis from vouching for its
    // own replacement.
    if (name == except || p["enabled"] == json::Value(false) || agent_of(p) != agent) continue;
    const std::string t = template_of(p);
    // These are the templates whose template_actions list holds "configure". Keep the two in step,
    // or the lockout answer will be wrong.
    if (t == "standard" || t == "full") return true;
  }
  return false;
}

bool governed(const Store& s, const std::string& agent) {
  // Unlike someone_configures, this counts disabled policies and the stored copy of the one being
  // analyzed, so editing an agent's sole policy does not report the operators' loss a second time.
  for (const auto& [name, p] : s.data["policies"].as_object())
    if (agent_of(p) == agent) return true;
  return false;
}

json::Value entity(const std::string& kind, const std::string& id) {
  json::Value e = json::Value::object();
  e.member("kind") = kind;
  e.member("id") = id;
  return e;
}

std::string entity_kind(const std::string& k) {
  if (k == "user") return "User";
  if (k == "group") return "Group";
  if (k == "role") return "Role";
  if (k == "agent") return "Agent";
  return "Anyone";
}

// Works on a draft spec, and `name` may match no stored policy. For example, a "sandboxed" draft
// on an agent with no policy yields two rows, the principal gaining 2 actions and operators losing
// 2, with lockout true. If another enabled policy already binds that agent with "standard", there
// is one row and lockout is false.
json::Value analyze(const Store& s, const std::string& name, const json::Value& spec) {
  json::Value diff = json::Value::array();
  bool lockout = false;
  const std::string effect = spec.get_string("effect", "permit");
  const json::Value& principal = spec["principal"];
  // The presence of an actions array, even an empty one, selects the agent-side shape. That branch
  // leaves lockout false, since it does not touch who may configure an agent.
  if (spec["actions"].is_array()) {
    // An agent-side policy: the agent gains or loses calls to one server or provider.
    json::Value row = json::Value::object();
    row.member("principal") = entity("Agent", principal.get_string("id"));
    const bool permit = effect == "permit";
    row.member("gained_count") = permit ? 1 : 0;
    row.member("lost_count") = permit ? 0 : 1;
    json::Value lost = json::Value::array();
    if (!permit) {
      json::Value l = json::Value::object();
      // One lost entry is reported to agree with lost_count: the first listed action, or call_tool
      // when the list is empty.
      l.member("action") =
          spec["actions"].empty() ? json::Value("call_tool") : spec["actions"].at(0);
      l.member("resource") = entity("Server", spec["resource"].get_string("id"));
      lost.push_back(std::move(l));
    }
    row.member("lost") = std::move(lost);
    diff.push_back(std::move(row));
  } else {
    const std::string agent = spec["resource"].get_string("id");
    const std::string t = spec.get_string("template");
    const std::vector<std::string> actions = template_actions(t);
    json::Value row = json::Value::object();
    row.member("principal") =
        entity(entity_kind(principal.get_string("kind")), principal.get_string("id"));
    row.member("gained_count") = static_cast<std::int64_t>(actions.size());
    row.member("lost_count") = 0;
    row.member("lost") = json::Value::array();
    diff.push_back(std::move(row));
    if (!governed(s, agent)) {
      // Naming an ungoverned agent takes away what roles gave the operators.
      json::Value ops = json::Value::object();
      ops.member("principal") = entity("Role", "operator");
      ops.member("gained_count") = 0;
      json::Value lost = json::Value::array();
      for (const char* a : {"run", "configure"}) {
        json::Value l = json::Value::object();
        l.member("action") = a;
        l.member("resource") = entity("Agent", agent);
        lost.push_back(std::move(l));
      }
      // The size has to be read before the next statement moves the array away.
      ops.member("lost_count") = static_cast<std::int64_t>(lost.size());
      ops.member("lost") = std::move(lost);
      diff.push_back(std::move(ops));
    }
    const bool configures = std::find(actions.begin(), actions.end(), "configure") != actions.end();
    // A lockout needs both halves: the draft's template lacks "configure", and no other enabled
    // policy supplies it for this agent.
    lockout = !configures && !someone_configures(s, agent, name);
  }
  json::Value out = json::Value::object();
  out.member("diff") = std::move(diff);
  out.member("lockout") = lockout;
  return out;
}

json::Value policy_schema() {
  json::Value s = json::Value::object();
  s.member("type") = "object";
  json::Value& p = s.member("properties");
  p.member("about") = schema_property("string", "");
  p.member("enabled") = schema_property("boolean", true);
  p.member("mode") = schema_property("string", "enforce");
  p.member("body") = schema_property("string", "");
  p.member("template_link") = schema_property("object");
  p.member("spec") = schema_property("object");
  // Accepted as input but not copied into the record by stored_policy; the routes pass it to the
  // audit entry instead.
  p.member("reason") = schema_property("string");
  return s;
}

// `FIELD = "VALUE"` terms joined by AND; false when the filter cannot be read.
bool parse_filter(const std::string& filter,
                  std::vector<std::pair<std::string, std::string>>& terms) {
  // An empty filter yields no terms and succeeds, so the listing then matches every policy. For
  // example, `mode = "shadow" AND enabled = "true"` gives the pairs (mode, shadow) and (enabled,
  // true). On failure `terms` may already hold earlier pairs, so callers must discard it.
  std::string rest = filter;
  while (!rest.empty()) {
    std::size_t and_at = rest.find(" AND ");
    std::string term = rest.substr(0, and_at);
    // The 5 is the length of " AND " with both its spaces. Without a separator, the term above
    // took the whole rest and the loop ends here.
    rest = and_at == std::string::npos ? "" : rest.substr(and_at + 5);
    // The first = splits the term, so a value may itself contain =.
    const std::size_t eq = term.find('=');
    if (eq == std::string::npos) return false;
    auto trim = [](std::string t) {
      const std::size_t a = t.find_first_not_of(' ');
      const std::size_t b = t.find_last_not_of(' ');
      return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    };
    std::string field = trim(term.substr(0, eq));
    std::string value = trim(term.substr(eq + 1));
    // Quotes are optional and one pair is stripped after trimming, so spaces inside the quotes
    // survive. The size check keeps a single quote character from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (field.empty()) return false;
    terms.emplace_back(field, value);
  }
  return true;
}

// Walks one object level per dot, so "template_link.template" reads the nested field. A missing
// field, null, object or array all give empty text, which means a filter such as `about = ""` also
// matches records lacking the field.
std::string field_text(const json::Value& record, const std::string& dotted) {
  const json::Value* v = &record;
  std::istringstream in(dotted);
  for (std::string part; std::getline(in, part, '.');) {
    v = v->find(part);
    if (v == nullptr) return "";
  }
  if (v->is_string()) return v->as_string();
  if (v->is_bool()) return v->as_bool() ? "true" : "false";
  if (v->is_number()) return json::write_compact(*v);
  return "";
}

// Builds the record from scratch out of the request, so a PUT replaces rather than merges: fields
// left out fall back to their defaults, and an omitted link or spec disappears.
json::Value stored_policy(const Call& c, const std::string& name) {
  json::Value p = json::Value::object();
  p.member("name") = name;
  p.member("enabled") = c.boolean("enabled", true);
  p.member("mode") = c.text("mode", "enforce");
  p.member("about") = c.text("about");
  p.member("body") = c.text("body");
  if (const json::Value* link = c.object("template_link")) {
    if (template_actions((*link).get_string("template")).empty())
      invalid("template_link.template must be read_only, sandboxed, standard or full");
    p.member("template_link") = *link;
  }
  if (const json::Value* spec = c.object("spec")) p.member("spec") = *spec;
  const std::string mode = p.get_string("mode");
  if (mode != "enforce" && mode != "shadow") invalid("mode must be enforce or shadow");
  return p;
}

}  // namespace

void add_policy_routes(StoreRoutes& r) {
  r.get("/api/policies", [](Call& c, Store& s) {
    std::vector<std::pair<std::string, std::string>> terms;
    if (!parse_filter(c.query("filter"), terms))
      throw HttpError(400, "filter: use FIELD = \"VALUE\" terms joined by AND");
    const long long size = c.number("page_size", 1000, 1, 1000);
    // The page token is simply an offset among the matching policies, so pages can shift if
    // policies are added or removed between requests.
    const long long start = c.number("page_token", 0, 0, 1000000);
    json::Value kept = json::Value::array();
    long long total = 0;
    for (const auto& [name, p] : s.data["policies"].as_object()) {
      bool match = true;
      for (const auto& [field, value] : terms) match = match && field_text(p, field) == value;
      if (!match) continue;
      if (total >= start && total < start + size) kept.push_back(p);
      // Counting goes on past the page so that total covers every match. With start 20, size 10
      // and 35 matches, items 20 to 29 are kept and the next token is "30"; with 30 matches there
      // is no token.
      ++total;
    }
    json::Value out = json::Value::object();
    out.member("policies") = std::move(kept);
    out.member("engine") = true;
    out.member("total") = total;
    if (start + size < total) out.member("next_page_token") = std::to_string(start + size);
    return out;
  });

  r.get("/api/policies/system", [](Call&) {
    json::Value list = json::Value::array();
    const std::pair<const char*, const char*> rows[] = {
        {"user:demo", "admin"}, {"user:reviewer", "approver"}, {"group:it-staff", "operator"}};
    for (const auto& [who, role] : rows) {
      json::Value p = json::Value::object();
      p.member("principal") = who;
      p.member("role") = role;
      p.member("enabled") = true;
      p.member("name") = std::string(role) + "-binding";
      list.push_back(std::move(p));
    }
    return one("system_policies", std::move(list));
  });

  r.get("/api/policies/action-groups", [](Call&) {
    json::Value list = json::Value::array();
    // These names must match those in template_actions, or a group would be listed with no member
    // actions.
    for (const char* t : {"read_only", "sandboxed", "standard", "full"}) {
      json::Value grp = json::Value::object();
      grp.member("name") = t;
      json::Value actions = json::Value::array();
      for (const std::string& a : template_actions(t)) actions.push_back(a);
      grp.member("member_actions") = std::move(actions);
      grp.member("bindings") = 0;
      grp.member("builtin") = true;
      list.push_back(std::move(grp));
    }
    return one("action_groups", std::move(list));
  });

  r.post("/api/policies/analyze", [](Call& c, Store& s) {
    const json::Value* draft = c.object("draft");
    if (draft == nullptr || !(*draft)["spec"].is_object()) invalid("draft.spec is required");
    return analyze(s, draft->get_string("name"), (*draft)["spec"]);
  });

  r.post("/api/policies/validate", [](Call& c) {
    const std::string body = c.required_text("body");
    json::Value diagnostics = json::Value::array();
    auto diag = [&diagnostics](const char* severity, const std::string& message) {
      json::Value d = json::Value::object();
      d.member("severity") = severity;
      d.member("message") = message;
      diagnostics.push_back(std::move(d));
    };
    // If nothing but whitespace is present, npos + 1 wraps to 0 and the text becomes empty. The
    // next line's min then turns npos into a valid position, so substr does not throw.
    std::string trimmed = body.substr(0, body.find_last_not_of(" \t\r\n") + 1);
    trimmed = trimmed.substr(std::min(trimmed.size(), trimmed.find_first_not_of(" \t\r\n")));
    int depth = 0;
    for (char ch : trimmed) {
      depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
      // Stopping at the first surplus ) leaves depth at -1, so text such as ")(" is reported
      // although its counts are equal.
      if (depth < 0) break;
    }
    if (!trimmed.starts_with("permit") && !trimmed.starts_with("forbid"))
      diag("error", "a statement begins with permit or forbid");
    if (depth != 0) diag("error", "unbalanced parentheses");
    if (!trimmed.ends_with(";")) diag("error", "a statement ends with ;");
    if (trimmed.find("when { false }") != std::string::npos)
      diag("warning", "this statement can never match");
    bool ok = true;
    // Warnings do not make a policy invalid: `permit(principal, action, resource) when { false };`
    // comes back valid with one warning. This has to run before diagnostics is moved into the
    // reply.
    for (const json::Value& d : diagnostics.as_array())
      ok = ok && d.get_string("severity") != "error";
    json::Value out = json::Value::object();
    out.member("valid") = ok;
    out.member("diagnostics") = std::move(diagnostics);
    return out;
  });

  r.get("/api/policies/{name}", [](Call& c, Store& s) { return POLICIES.at(s, c.param("name")); });

  r.put(
      "/api/policies/{name}",
      [](Call& c, Store& s) {
        if (!valid_name(c.param("name")))
          invalid("a policy name is lowercase letters, digits and -");
        json::Value p = stored_policy(c, c.param("name"));
        const std::string reason = c.text("reason");
        // Asking for the member creates a null slot when the name is new, which is how creation is
        // told from update. The test must precede the assignment, and stored_policy must run first
        // so that bad input creates no slot.
        json::Value& slot = s.data.member("policies").member(c.param("name"));
        const bool created = slot.is_null();
        slot = p;
        s.audit(c.user, created ? "policy.create" : "policy.update", "policy/" + c.param("name"),
                one("reason", reason));
        if (created) c.status(201);
        return p;
      },
      policy_schema());

  r.post("/api/policies", [](Call& c, Store& s) {
    const std::string name = c.required_text("name");
    if (!valid_name(name)) invalid("a policy name is lowercase letters, digits and -");
    json::Value p = stored_policy(c, name);
    const std::string reason = c.text("reason");
    if (s.data["policies"].find(name) != nullptr) conflict("policy '" + name + "' exists");
    const std::string agent = agent_of(p);
    // The result is dropped; the lookup is there to fail the request when the named agent does not
    // exist. Policies tied to no agent skip it.
    if (!agent.empty()) AGENTS.at(s, agent);
    s.data.member("policies").member(name) = p;
    s.audit(c.user, "policy.create", "policy/" + name, one("reason", reason));
    c.status(201);
    return p;
  });
}

}  // namespace vantrel::sandbox
