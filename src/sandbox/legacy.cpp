// What only the legacy command line reads: usage and the agent-to-provider network.
#include "sandbox/groups.h"

namespace vantrel::sandbox {

namespace {

// Turns per agent so far, from the audit chain, over a seeded base.
std::map<std::string, std::int64_t> turns(const Store& s) {
  // An agent whose llm flag is true starts at 20 turns and any other at 0, so three audited turns
  // on a seeded agent give 23. The seeding also leaves an entry for each stored agent, which the
  // network route relies on when it calls at().
  std::map<std::string, std::int64_t> out;
  for (const auto& [key, a] : s.data["agents"].as_object())
    out[key] = a["llm"] == json::Value(true) ? 20 : 0;
  for (const json::Value& row : s.audit_rows()) {
    if (row.get_string("action") != "playground.turn") continue;
    // The prefix is six characters long, so "agent/help" counts for "help". An agent that is in
    // the chain but no longer stored gets a new entry from the increment, starting at zero.
    const std::string res = row["detail"].get_string("resource");
    if (res.starts_with("agent/")) ++out[res.substr(6)];
  }
  return out;
}

}  // namespace

void add_legacy_routes(StoreRoutes& r) {
  r.get("/api/usage", [](Call& c, Store& s) {
    const long long days = c.number("days", 7, 1, 365);
    std::int64_t calls = 0;
    json::Value by_agent = json::Value::array();
    for (const auto& [agent, n] : turns(s)) {
      calls += n;
      json::Value row = json::Value::object();
      row.member("agent") = agent;
      row.member("calls") = n;
      by_agent.push_back(std::move(row));
    }
    json::Value out = json::Value::object();
    out.member("days") = days;
    out.member("totals").member("calls") = calls;
    out.member("totals").member("errors") = 1;
    // Tokens and cost are fixed multiples of the calls: 20 calls give 24000 input tokens, 6000
    // output tokens and a cost of 0.042.
    out.member("totals").member("input") = calls * 1200;
    out.member("totals").member("output") = calls * 300;
    out.member("totals").member("cost_usd") = static_cast<double>(calls) * 0.0021;
    out.member("by_agent") = std::move(by_agent);
    return out;
  });

  r.get("/api/network", [](Call& c, Store& s) {
    (void)c.number("days", 7, 1, 365);
    const std::map<std::string, std::int64_t> n = turns(s);
    json::Value edges = json::Value::array();
    for (const auto& [key, a] : s.data["agents"].as_object()) {
      if (!(a["llm"] == json::Value(true))) continue;
      std::string provider = a["effective"].get_string("provider");
      json::Value e = json::Value::object();
      e.member("from") = key;
      e.member("to") = provider.empty() ? "global" : provider;
      e.member("calls") = n.at(key);
      // 1500 is the 1200 input and 300 output tokens per call of the usage route; change them
      // together.
      e.member("tokens") = n.at(key) * 1500;
      edges.push_back(std::move(e));
    }
    return one("edges", std::move(edges));
  });
}

}  // namespace vantrel::sandbox
