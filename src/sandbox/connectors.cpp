// Integrations, MCP servers with their tools, and the inbound Teams channel.
#include "sandbox/groups.h"

namespace vantrel::sandbox {

namespace {

constexpr Named MCP_SERVERS{"mcp_servers", "MCP server"};

}  // namespace

void add_connector_routes(StoreRoutes& r) {
  r.get("/api/integrations",
        [](Call&, Store& s) { return one("integrations", s.data["integrations"]); });

  r.post("/api/integrations/{id}/test", [](Call& c, Store& s) {
    for (const json::Value& i : s.data["integrations"].as_array()) {
      if (i.get_string("id") != c.param("id")) continue;
      json::Value out = json::Value::object();
      const bool on = !(i["enabled"] == json::Value(false));
      out.member("ok") = on;
      out.member("status") = on ? "reachable" : "disabled";
      if (!on) out.member("error") = "the integration is disabled";
      s.audit(c.user, "integration.test", "integration/" + c.param("id"), json::Value::object(),
              on ? "ok" : "failed");
      return out;
    }
    not_found("integration '" + c.param("id") + "'");
  });

  r.get("/api/integrations/teams-inbound", [](Call&, Store& s) { return s.data["teams_inbound"]; });

  r.get("/api/mcp/servers", [](Call&, Store& s) {
    json::Value servers = s.data["mcp_servers"];
    for (auto& [name, server] : servers.as_object()) server.as_object().erase("tools");
    return one("servers", std::move(servers));
  });

  r.get("/api/mcp/servers/{name}/tools", [](Call& c, Store& s) {
    const json::Value& server = MCP_SERVERS.at(s, c.param("name"));
    if (server["paused"] == json::Value(true)) throw HttpError(503, "the MCP server is paused");
    json::Value tools = json::Value::array();
    for (const json::Value& t : server["tools"].as_array()) {
      json::Value tool = json::Value::object();
      tool.member("name") = t;
      tools.push_back(std::move(tool));
    }
    return one("tools", std::move(tools));
  });
}

}  // namespace vantrel::sandbox
