// Agent bundles: an agent's declarative sections as one document, exported whole and applied
// in one transaction, with the plan of a dry run computed section by section.
#include <sstream>

#include "sandbox/groups.h"

namespace vantrel::sandbox {

namespace {

// Turns agent records into bundles and applies bundles back. section_of reads one section of a
// record in a normalised form and set_section writes one, so a change is found by comparing the
// section before and after the write. apply_one plans a single bundle on a copy of the agent and
// stores the copy only outside a dry run. The apply route plans every bundle dry first and starts
// the writing pass only when all of them are valid.
constexpr const char* BUNDLE_API_VERSION = "agents.vantrel.example/v1";
// This order is the order of the plan and of a default export. The last branch in section_of and
// set_section handles whatever is neither binding nor settings, so a new name here needs its own
// branch in both.
const char* const SECTIONS[] = {"binding", "settings", "tools"};

// Fills gaps so that an absent field and its default look the same. This serves the export and
// also keeps apply_one from reporting a change where only a default was written out.
json::Value section_of(const json::Value& a, const std::string& name) {
  json::Value out = json::Value::object();
  if (name == "binding") {
    out.member("provider") = a["effective"].get_string("provider");
    out.member("model") = a["effective"].get_string("model");
    out.member("max_tokens") = a["max_tokens"];
    out.member("effort") = a["effort"];
    out.member("timeout") = a["timeout"];
  } else if (name == "settings") {
    out.member("label") = a["label"];
    out.member("about") = a["about"];
    out.member("stage") = a["stage"];
    // The two flags default in opposite directions: a missing enabled reads as true, a missing llm
    // as false.
    out.member("enabled") = !(a["enabled"] == json::Value(false));
    out.member("llm") = a["llm"] == json::Value(true);
  } else {
    out.member("mcp_servers") =
        a["config"]["mcp_servers"].is_array() ? a["config"]["mcp_servers"] : json::Value::array();
  }
  return out;
}

void set_section(json::Value& a, const std::string& name, const json::Value& v) {
  if (name == "binding") {
    // Provider and model are written as a pair even when the section lacks one of them: a binding
    // with only a model sets the provider to empty. The fields in the loop below keep their old
    // value when absent.
    a.member("effective").member("provider") = v.get_string("provider");
    a.member("effective").member("model") = v.get_string("model");
    for (const char* f : {"max_tokens", "effort", "timeout"})
      if (const json::Value* x = v.find(f)) a.member(f) = *x;
  } else if (name == "settings") {
    for (const char* f : {"label", "about", "stage", "enabled", "llm"})
      if (const json::Value* x = v.find(f)) a.member(f) = *x;
  } else if (const json::Value* servers = v.find("mcp_servers")) {
    a.member("config").member("mcp_servers") = *servers;
  }
}

// "binding,,tools" gives binding and tools, since empty parts are skipped. Names are not trimmed,
// so " tools" counts as unknown. An empty list selects all the sections.
std::vector<std::string> chosen_sections(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string part; std::getline(in, part, ',');) {
    if (part.empty()) continue;
    bool known = false;
    for (const char* s : SECTIONS) known = known || part == s;
    if (!known) invalid("unknown section '" + part + "' (binding, settings, tools)");
    out.push_back(part);
  }
  if (out.empty()) out.assign(std::begin(SECTIONS), std::end(SECTIONS));
  return out;
}

json::Value bundle_of(const json::Value& a, const std::vector<std::string>& sections) {
  json::Value b = json::Value::object();
  b.member("apiVersion") = BUNDLE_API_VERSION;
  b.member("kind") = "AgentBundle";
  b.member("metadata").member("name") = a["key"];
  json::Value& spec = b.member("spec");
  spec = json::Value::object();
  for (const std::string& name : sections) spec.member(name) = section_of(a, name);
  return b;
}

// The refusal of a section's content, or empty when it may be applied.
std::string refusal_of(const Store& s, const json::Value& spec) {
  // The shape of every section is checked before any content, so the lookups below meet either a
  // mapping or a section that is not there.
  for (const auto& [name, v] : spec.as_object()) {
    bool known = false;
    for (const char* k : SECTIONS) known = known || name == k;
    if (!known) return "unknown section '" + name + "'";
    if (!v.is_object()) return "section '" + name + "' must be a mapping";
  }
  // The same rule as the provider check of the agent routes, but returned as text, so that one bad
  // agent becomes a row in the reply instead of ending the request.
  const std::string provider = spec["binding"].get_string("provider");
  if (!provider.empty() && provider != "global") {
    const json::Value* p = s.data["providers"].find(provider);
    if (p == nullptr) return "binding: no provider '" + provider + "'";
    if ((*p)["enabled"] == json::Value(false))
      return "binding: provider '" + provider + "' is switched off";
  }
  if (const json::Value* servers = spec["tools"].find("mcp_servers")) {
    if (!servers->is_array()) return "tools: mcp_servers must be a list";
    // An entry that is not a string is refused as well, and is shown as "?" because it has no name
    // to print.
    for (const json::Value& name : servers->as_array())
      if (!name.is_string() || s.data["mcp_servers"].find(name.as_string()) == nullptr)
        return "tools: no MCP server '" + (name.is_string() ? name.as_string() : "?") + "'";
  }
  return "";
}

json::Value apply_one(Store& s, const json::Value& bundle, bool dry_run, const std::string& user,
                      const std::string& reason) {
  // A bundle that is not a mapping or has no name ends the whole request, because there is no
  // agent to report a row for. Refused content is reported in the row instead.
  if (!bundle.is_object()) invalid("a bundle must be a mapping");
  const std::string name = bundle["metadata"].get_string("name");
  if (name.empty()) invalid("a bundle needs metadata.name");
  // A missing spec counts as an empty one: a new agent then gets just the defaults, and an
  // existing one plans as noop throughout.
  json::Value spec = bundle["spec"].is_object() ? bundle["spec"] : json::Value::object();
  json::Value row = json::Value::object();
  row.member("agent") = name;
  const std::string refusal = refusal_of(s, spec);
  if (!refusal.empty()) {
    row.member("valid") = false;
    row.member("refusal").member("status") = 422;
    row.member("refusal").member("detail") = refusal;
    return row;
  }
  json::Value* current = s.data.member("agents").find(name);
  const bool created = current == nullptr;
  // All edits go to this copy, which is what lets a dry run compute the full plan without touching
  // the store.
  json::Value agent = created ? json::Value::object() : *current;
  // These defaults are set before the sections are applied, so the bundle can override them; the
  // label, for example, is the agent's name until a settings section gives another.
  if (created) {
    agent.member("key") = name;
    agent.member("label") = name;
    agent.member("stage") = "staging";
    agent.member("llm") = true;
    agent.member("enabled") = true;
    agent.member("managed") = true;
    agent.member("lifecycle").member("state") = "running";
    agent.member("lifecycle").member("reason") = "";
    agent.member("config").member("mcp_servers") = json::Value::array();
  }
  json::Value plan = json::Value::object();
  json::Value changed = json::Value::array();
  for (const char* section : SECTIONS) {
    json::Value step = json::Value::object();
    const json::Value* wanted = spec.find(section);
    // Both sides of the comparison go through section_of. If the record has no enabled field and
    // the bundle says enabled: true, both read true and the step is a noop.
    json::Value before = section_of(agent, section);
    if (wanted != nullptr) set_section(agent, section, *wanted);
    const bool differs = section_of(agent, section) != before;
    // For a new agent every section is "create", including those the bundle leaves out. The
    // changed list stays empty then, because it takes only updates.
    step.member("action") = created ? "create" : differs ? "update" : "noop";
    if (differs && !created) changed.push_back(section);
    plan.member(section) = std::move(step);
  }
  row.member("valid") = true;
  row.member("created") = created;
  row.member("plan") = std::move(plan);
  if (!dry_run) {
    // The edited copy replaces the whole record; it started from the current one, so fields
    // outside the sections are kept.
    s.data.member("agents").member(name) = agent;
    json::Value detail = json::Value::object();
    detail.member("changed") = changed;
    detail.member("reason") = reason;
    s.audit(user, created ? "agent.create" : "agent.apply", "agent/" + name, std::move(detail));
    row.member("changed") = created ? json::Value::array() : changed;
    // Drawn only when something is written, so planning uses up no version number.
    row.member("version_id") = s.next_id("v");
  }
  return row;
}

}  // namespace

void add_bundle_routes(StoreRoutes& r) {
  r.get("/api/export", [](Call& c, Store& s) {
    const std::vector<std::string> sections = chosen_sections(c.query("sections"));
    json::Value list = json::Value::object();
    list.member("apiVersion") = BUNDLE_API_VERSION;
    list.member("kind") = "AgentBundleList";
    list.member("items") = json::Value::array();
    for (const auto& [key, a] : s.data["agents"].as_object())
      list.member("items").push_back(bundle_of(a, sections));
    return list;
  });

  r.get("/api/agents/{key}/export", [](Call& c, Store& s) {
    const std::vector<std::string> sections = chosen_sections(c.query("sections"));
    return bundle_of(AGENTS.at(s, c.param("key")), sections);
  });

  r.post("/api/agents/apply", [](Call& c, Store& s) {
    const json::Value* bundle = c.object("bundle");
    if (bundle == nullptr) invalid("bundle is required");
    const bool dry_run = c.boolean("dry_run", false);
    const std::string reason = c.text("reason");
    std::vector<json::Value> bundles;
    // A list and a single bundle become the same vector, so the passes below need no second case.
    if (bundle->get_string("kind") == "AgentBundleList") {
      if (!(*bundle)["items"].is_array()) invalid("items must be a list");
      for (const json::Value& b : (*bundle)["items"].as_array()) bundles.push_back(b);
    } else {
      bundles.push_back(*bundle);
    }
    // One transaction: plan everything first, write only when every agent is valid.
    json::Value rows = json::Value::array();
    bool valid = true;
    for (const json::Value& b : bundles) {
      // Each bundle is planned against the store as it stands, so two bundles naming the same new
      // agent both plan "create". In the writing pass the second one finds the first one's record
      // and becomes an update or a noop.
      json::Value row = apply_one(s, b, true, c.user, reason);
      valid = valid && row["valid"] == json::Value(true);
      rows.push_back(std::move(row));
    }
    if (!dry_run && valid) {
      // The planned rows are replaced by those of the writing pass, which also carry the changed
      // list and the version id. When any agent is invalid the planned rows stay, nothing is
      // written, and the reply says valid=false.
      rows = json::Value::array();
      for (const json::Value& b : bundles) rows.push_back(apply_one(s, b, false, c.user, reason));
    }
    json::Value out = json::Value::object();
    out.member("valid") = valid;
    out.member("dry_run") = dry_run;
    out.member("agents") = std::move(rows);
    return out;
  });
}

}  // namespace vantrel::sandbox
