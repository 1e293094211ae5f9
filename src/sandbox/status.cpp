// Health and the instance-wide switches the status summary reads.
#include "sandbox/groups.h"

namespace vantrel::sandbox {

// Derives each provider's state from its `enabled` switch alone, without contacting anything. Only
// a value equal to false gives "disabled"; anything else counts as healthy, with an empty reason.
json::Value provider_health(const json::Value& providers) {
  json::Value out = json::Value::object();
  for (const auto& [name, p] : providers.as_object()) {
    json::Value h = json::Value::object();
    const bool on = !(p["enabled"] == json::Value(false));
    h.member("state") = on ? "healthy" : "disabled";
    h.member("reason") = on ? "" : "switched off";
    out.member(name) = std::move(h);
  }
  return one("providers", std::move(out));
}

void add_status_routes(StoreRoutes& r) {
  // This handler takes only the Call, so it runs without the store's lock and can answer while
  // another handler holds it. The values are fixed: no database or model is probed.
  r.get(
      "/api/health",
      [](Call&) {
        json::Value h = json::Value::object();
        h.member("status") = "ok";
        h.member("version") = ORVA_SANDBOX_VERSION;
        h.member("sandbox") = true;
        h.member("db_ok") = true;
        h.member("db").member("engine") = "memory";
        h.member("db").member("latency_ms") = 0;
        h.member("vector_ok") = true;
        h.member("embedding_backend") = "keyword";
        h.member("llm").member("backend") = "scripted";
        h.member("warnings")
            .push_back(
                "orva-sandbox: a local stand-in instance with seeded data, not a production "
                "server");
        return h;
      },
      Access::open);

  r.get("/api/llm/provider-health",
        [](Call&, Store& s) { return provider_health(s.data["providers"]); });
  r.get("/api/llm/breakers", [](Call&, Store& s) { return one("breakers", s.data["breakers"]); });
  // The lambda returns by value, so the switches are copied while the lock is still held and the
  // answer is written from that copy.
  r.get("/api/kill-switches", [](Call&, Store& s) { return s.data["kill_switches"]; });
}

}  // namespace vantrel::sandbox
