// LLM providers and the model catalogue, guardrails with their preview, the secret vault
// (labels and metadata only: a value is taken and never kept or returned) and budgets.
#include <cctype>

#include "sandbox/groups.h"

namespace vantrel::sandbox {

namespace {

constexpr Named PROVIDERS{"providers", "provider"};
constexpr Named GUARDRAILS{"guardrails", "guardrail"};
constexpr Named SECRETS{"secrets", "secret"};

constexpr std::size_t MODELS_PAGE = 3;

// Describes the body of the provider PUT, to which it is passed at registration. The defaults
// given here repeat those in that handler (enabled true, empty texts), so a change to one needs
// the same change in the other.
json::Value provider_schema() {
  json::Value s = json::Value::object();
  s.member("type") = "object";
  json::Value& p = s.member("properties");
  p.member("kind") = schema_property("string");
  p.member("display_name") = schema_property("string", "");
  p.member("default_model") = schema_property("string", "");
  p.member("base_url") = schema_property("string", "");
  p.member("about") = schema_property("string", "");
  p.member("enabled") = schema_property("boolean", true);
  p.member("api_key") = schema_property("string");
  // The JSON Schema mark for a field that is sent but not given back, in line with the handler,
  // which answers with has_api_key instead.
  p.member("api_key").member("writeOnly") = true;
  p.member("api_key_ref") = schema_property("string", "");
  p.member("reason") = schema_property("string");
  s.member("required").push_back("kind");
  return s;
}

// The counterpart for the guardrail PUT: mode "enforce", action "block" and enabled true are the
// handler's defaults as well and must stay in step with it.
json::Value guardrail_schema() {
  json::Value s = json::Value::object();
  s.member("type") = "object";
  json::Value& p = s.member("properties");
  p.member("kind") = schema_property("string");
  p.member("mode") = schema_property("string", "enforce");
  p.member("action") = schema_property("string", "block");
  p.member("stages") = schema_property("array", json::Value::array());
  p.member("enabled") = schema_property("boolean", true);
  p.member("about") = schema_property("string", "");
  p.member("detect") = schema_property("string", "");
  p.member("reason") = schema_property("string");
  s.member("required").push_back("kind");
  return s;
}

bool has_email(const std::string& t) {
  const std::size_t at = t.find('@');
  return at != std::string::npos && at > 0 && t.find('.', at) != std::string::npos;
}

// Counts digits and reports a run of 13. Blanks and hyphens neither count nor break the run, while
// any other character resets it: "1234 5678 9012 3" is found at its last digit, but
// "123456x7890123" never gets past 7. No checksum is tested.
bool has_card(const std::string& t) {
  int run = 0;
  for (char ch : t) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // have for bytes outside ASCII.
    if (std::isdigit(static_cast<unsigned char>(ch))) {
      if (++run >= 13) return true;
    } else if (ch != ' ' && ch != '-') {
      run = 0;
    }
  }
  return false;
}

// Four names select built-in rules; any other text is itself the word to look for, so a guardrail
// with detect "merger" finds "merger". An empty detect never matches, which keeps a guardrail
// without one out of the preview findings.
bool detects(const std::string& what, const std::string& t) {
  if (what == "email") return has_email(t);
  if (what == "card") return has_card(t);
  if (what == "secret")
    return contains_word(t, "password") || contains_word(t, "api key") || contains_word(t, "sk-") ||
           contains_word(t, "secret");
  if (what == "rude")
    return contains_word(t, "stupid") || contains_word(t, "idiot") || contains_word(t, "useless");
  return !what.empty() && contains_word(t, what);
}

// Without a stages array a guardrail covers both directions; with one, only the directions it
// lists, so an empty array covers none.
bool has_stage(const json::Value& g, const std::string& direction) {
  if (!g["stages"].is_array()) return true;
  for (const json::Value& st : g["stages"].as_array())
    if (st == json::Value(direction)) return true;
  return false;
}

}  // namespace

void add_catalogue_routes(StoreRoutes& r) {
  r.get("/api/llm/providers",
        [](Call&, Store& s) { return one("providers", s.data["providers"]); });

  r.get("/api/llm/providers/{name}", [](Call& c, Store& s) {
    json::Value p = PROVIDERS.at(s, c.param("name"));
    p.member("name") = c.param("name");
    return p;
  });

  r.put(
      "/api/llm/providers/{name}",
      [](Call& c, Store& s) {
        json::Value p = json::Value::object();
        p.member("kind") = c.required_text("kind");
        p.member("display_name") = c.text("display_name");
        p.member("default_model") = c.text("default_model");
        p.member("base_url") = c.text("base_url");
        p.member("about") = c.text("about");
        p.member("enabled") = c.boolean("enabled", true);
        p.member("api_key_ref") = c.text("api_key_ref");
        const std::string key = c.text("api_key");
        json::Value& slot = s.data.member("providers").member(c.param("name"));
        const bool created = slot.is_null();
        // The key itself is dropped here: only whether one was given is kept.
        p.member("has_api_key") = !key.empty() || !p.get_string("api_key_ref").empty() ||
                                  (!created && slot["has_api_key"] == json::Value(true));
        slot = p;
        s.data.member("breakers").member(c.param("name")).member("state") = "closed";
        s.audit(c.user, created ? "provider.create" : "provider.update",
                "provider/" + c.param("name"), one("api_key_given", !key.empty()));
        if (created) c.status(201);
        return p;
      },
      provider_schema());

  r.post("/api/llm/providers/{name}/test", [](Call& c, Store& s) {
    const json::Value& p = PROVIDERS.at(s, c.param("name"));
    json::Value out = json::Value::object();
    out.member("model") = p["default_model"];
    if (p["enabled"] == json::Value(false)) {
      out.member("ok") = false;
      out.member("error") = "the provider is switched off";
    } else if (!(p["has_api_key"] == json::Value(true)) && p.get_string("kind") != "ollama") {
      out.member("ok") = false;
      out.member("error") = "no API key is stored for this provider";
    } else {
      out.member("ok") = true;
      out.member("latency_ms") = 42;
      out.member("reply") = "pong";
    }
    s.audit(c.user, "provider.test", "provider/" + c.param("name"), json::Value::object(),
            out["ok"] == json::Value(true) ? "ok" : "failed");
    return out;
  });

  r.get("/api/llm/providers/{name}/models", [](Call& c, Store& s) {
    const json::Value& p = PROVIDERS.at(s, c.param("name"));
    json::Value list = json::Value::array();
    for (const json::Value& m : s.data["models"].as_array())
      if (m.get_string("publisher", m.get_string("provider_type")) == p.get_string("kind"))
        list.push_back(m);
    return one("models", std::move(list));
  });

  r.get("/api/llm/models", [](Call& c, Store& s) {
    const long long start = c.number("page_token", 0, 0, 1000000);
    const json::Array& all = s.data["models"].as_array();
    json::Value page = json::Value::object();
    page.member("models") = json::Value::array();
    std::size_t i = static_cast<std::size_t>(start);
    for (; i < all.size() && i < static_cast<std::size_t>(start) + MODELS_PAGE; ++i)
      page.member("models").push_back(all[i]);
    if (i < all.size()) page.member("next_page_token") = std::to_string(i);
    return page;
  });

  r.get("/api/guardrails", [](Call&, Store& s) { return one("guardrails", s.data["guardrails"]); });

  r.get("/api/guardrails/{name}", [](Call& c, Store& s) {
    json::Value gr = GUARDRAILS.at(s, c.param("name"));
    gr.member("name") = c.param("name");
    return gr;
  });

  r.put(
      "/api/guardrails/{name}",
      [](Call& c, Store& s) {
        json::Value gr = json::Value::object();
        gr.member("kind") = c.required_text("kind");
        gr.member("mode") = c.text("mode", "enforce");
        gr.member("action") = c.text("action", "block");
        const json::Value* stages = c.array("stages");
        gr.member("stages") = stages != nullptr ? *stages : json::Value::array();
        gr.member("enabled") = c.boolean("enabled", true);
        gr.member("about") = c.text("about");
        gr.member("detect") = c.text("detect");
        const std::string mode = gr.get_string("mode");
        if (mode != "enforce" && mode != "shadow") invalid("mode must be enforce or shadow");
        json::Value& slot = s.data.member("guardrails").member(c.param("name"));
        const bool created = slot.is_null();
        slot = gr;
        s.audit(c.user, created ? "guardrail.create" : "guardrail.update",
                "guardrail/" + c.param("name"));
        if (created) c.status(201);
        return gr;
      },
      guardrail_schema());

  r.post("/api/guardrails/preview", [](Call& c, Store& s) {
    const std::string text = c.required_text("text");
    const std::string agent = c.text("agent", "copilot");
    const std::string direction = c.text("direction", "input");
    if (direction != "input" && direction != "output") invalid("direction must be input or output");
    AGENTS.at(s, agent);
    json::Value findings = json::Value::array();
    bool blocked = false;
    std::string reason;
    for (const auto& [name, gr] : s.data["guardrails"].as_object()) {
      if (gr["enabled"] == json::Value(false) || !has_stage(gr, direction)) continue;
      if (!detects(gr.get_string("detect"), text)) continue;
      const bool shadow = gr.get_string("mode", "enforce") == "shadow";
      json::Value f = json::Value::object();
      f.member("policy") = name;
      f.member("category") = gr["kind"];
      f.member("action") = gr["action"];
      f.member("score") = 0.97;
      f.member("shadow") = shadow;
      findings.push_back(std::move(f));
      if (!shadow && gr.get_string("action") == "block" && !blocked) {
        blocked = true;
        reason = name + " found " + gr.get_string("kind") + " content";
      }
    }
    json::Value out = json::Value::object();
    out.member("findings") = std::move(findings);
    out.member("blocked") = blocked;
    if (!reason.empty()) out.member("reason") = reason;
    return out;
  });

  r.get("/api/secrets", [](Call&, Store& s) { return one("secrets", s.data["secrets"]); });

  r.put("/api/secrets/{label}", [](Call& c, Store& s) {
    const std::string value = c.required_text("value");
    const std::string about = c.text("about");
    const json::Value* tags = c.array("tags");
    json::Value& slot = s.data.member("secrets").member(c.param("label"));
    const bool created = slot.is_null();
    json::Value meta = json::Value::object();
    meta.member("about") = about;
    meta.member("tags") = tags != nullptr ? *tags : json::Value::array();
    meta.member("created_at") = created ? Store::now_iso() : slot["created_at"];
    meta.member("updated_at") = Store::now_iso();
    slot = meta;
    s.audit(c.user, created ? "secret.create" : "secret.update", "secret/" + c.param("label"));
    if (created) c.status(201);
    json::Value out = json::Value::object();
    out.member("label") = c.param("label");
    out.member("stored") = true;
    return out;
  });

  r.del("/api/secrets/{label}", [](Call& c, Store& s) {
    SECRETS.erase(s, c.param("label"));
    s.audit(c.user, "secret.delete", "secret/" + c.param("label"));
    return one("deleted", c.param("label"));
  });

  r.get("/api/budgets", [](Call&, Store& s) { return one("state", s.data["budgets"]); });

  r.put("/api/budgets", [](Call& c, Store& s) {
    const double limit = c.real("limit_usd", -1);
    const std::string period = c.text("period", "month");
    const std::string agent = c.text("agent");
    const double warn = c.real("warn_pct", 0);
    if (limit < 0) invalid("limit_usd is required and may not be negative");
    if (period != "day" && period != "week" && period != "month")
      invalid("period must be day, week or month");
    if (warn < 0 || warn > 100) invalid("warn_pct must be from 0 to 100");
    if (!agent.empty()) AGENTS.at(s, agent);
    const std::string key = agent.empty() ? "default" : agent;
    json::Value& b = s.data.member("budgets").member(key);
    const double spent = b["spent_usd"].is_number() ? b["spent_usd"].as_double() : 0.0;
    b.member("limit_usd") = limit;
    b.member("period") = period;
    b.member("warn_pct") = warn;
    b.member("spent_usd") = spent;
    b.member("status") = limit > 0 && spent >= limit                            ? "exceeded"
                         : limit > 0 && spent >= limit * warn / 100 && warn > 0 ? "warning"
                                                                                : "ok";
    b.member("period_resets_at") = "2027-01-01T00:00:00Z";
    s.audit(c.user, "budget.set", "budget/" + key);
    json::Value out = json::Value::object();
    out.member("agent") = key;
    out.member("budget") = b;
    return out;
  });
}

}  // namespace vantrel::sandbox
