// `orva connectors`: list the merged connectors, test one.
#include "cli/commands/connectors.h"

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/base/cli_error.h"
#include "cli/base/helpers.h"
#include "cli/base/registry.h"
#include "cli/client/requests.h"
#include "cli/client/session.h"
#include "cli/output/output.h"
#include "cli/output/values.h"

namespace vantrel::cli {

namespace {

// Gives the three listings one shape, which the table, the name lookup and the probe rely on. The
// name, id and type stay JSON values because a server may send a number or null there, while
// enabled is a real bool that can be read back without a check.
json::Value _connector(json::Value name, json::Value id, json::Value type, const char* family,
                       bool enabled, std::string detail) {
  json::Object c;
  c.set("name", std::move(name));
  c.set("id", std::move(id));
  c.set("type", std::move(type));
  c.set("family", family);
  c.set("enabled", enabled);
  c.set("detail", std::move(detail));
  return c;
}

// A member that is true when absent.
bool _enabled(const json::Value& record, std::string_view key) {
  // find tells an absent member from one that is present; a present value, whatever its type, is
  // judged by truthy.
  const json::Value* v = record.find(key);
  return v == nullptr || truthy(*v);
}

void _add_integrations(Session& session, json::Array& out) {
  HttpResponse r = session.request_raw("GET", "/api/integrations");
  if (r.status != 200) return;
  const json::Value items = items_of(unchecked_json(r), "integrations");
  for (const json::Value& i : items.as_array()) {
    // A null kind is listed as "webhook"; other values pass through as sent.
    json::Value type = i["kind"].is_null() ? json::Value("webhook") : i["kind"];
    // The name is looked for before the id, and the detail is the event list joined with commas.
    out.push_back(_connector(first_of(i, {"name", "id"}), i["id"], type, "integration",
                             _enabled(i, "enabled"), join(i["events"], ",")));
  }
}

void _add_mcp_servers(Session& session, json::Array& out) {
  HttpResponse r = session.request_raw("GET", "/api/mcp/servers");
  if (r.status != 200) return;
  // The body needs a variable of its own: servers is a reference into it, and the loop walks
  // pointers to its members.
  const json::Value body = unchecked_json(r);
  const json::Value& servers = body["servers"];
  for (const auto* m : sorted_members(servers)) {
    const json::Value& s = m->second;
    // Two members can switch a server off. With "paused" true it is disabled whatever "enabled"
    // says; with "paused" false and no "enabled" it counts as enabled.
    bool enabled = !truthy(s["paused"]) && _enabled(s, "enabled");
    // The detail column takes text alone, so a value that is not a string becomes an empty detail.
    json::Value detail = first_of(s, {"url", "about"});
    // The member's key serves as both name and id, so _probe later asks for the server by that
    // key.
    out.push_back(_connector(m->first, m->first,
                             first_of(s, {"managed_type", "template", "transport"}), "mcp", enabled,
                             detail.is_string() ? detail.as_string() : ""));
  }
}

void _add_teams_inbound(Session& session, json::Array& out) {
  HttpResponse r = session.request_raw("GET", "/api/integrations/teams-inbound");
  if (r.status != 200) return;
  const json::Value body = unchecked_json(r);
  // Either flag is enough to list the channel. An answer with "configured" true and "enabled"
  // false still gives an entry, shown as disabled; with both false nothing is added.
  if (!truthy(body["configured"]) && !truthy(body["enabled"])) return;
  out.push_back(_connector("teams-inbound", "teams-inbound", "teams", "channel",
                           _enabled(body, "enabled"), ""));
}

int cmd_connectors_list(Args& args) {
  return _run(args, [&](Session& session) {
    const json::Value list = _connectors(session);
    std::vector<Row> rows;
    for (const json::Value& c : list.as_array()) {
      rows.push_back({c["name"], c["type"], c["family"],
                      state(args.con, c["enabled"].as_bool() ? "enabled" : "disabled"),
                      c["detail"]});
    }
    json::Object payload;
    // The payload carries the entries whole, including the id, which the table leaves out.
    payload.set("connectors", list);
    emit(args.con, _fmt(args), payload,
         std::vector<std::string>{"name", "type", "family", "state", "detail"}, rows);
    return EXIT_OK;
  });
}

struct TestOptions {
  std::string name;
};

// The family chooses the request: an integration is tested by a POST with an empty object, an MCP
// server by listing its tools, and the remaining family, the Teams channel, by reading its
// settings again, which needs no key. The raw response goes back because the caller judges the
// status itself.
HttpResponse _probe(Session& session, const json::Value& connector) {
  const std::string family = connector.get_string("family");
  // An integration's id may be a number; its text is the path segment all the same.
  const json::Value& id = connector["id"];
  // The id is preferred, and the name stands in when the id is null.
  std::string key = text_of(id.is_null() ? connector["name"] : id);
  if (family == "integration") {
    return session.request_raw("POST", "/api/integrations/" + q(key) + "/test",
                               json::Value::object());
  }
  if (family == "mcp") return session.request_raw("GET", "/api/mcp/servers/" + q(key) + "/tools");
  return session.request_raw("GET", "/api/integrations/teams-inbound");
}

json::Value _probe_detail(const json::Value& connector, const json::Value& body) {
  // An error or detail from the server wins over the tool count, so a failing MCP server shows its
  // reason. Without either, a "tools" array of three gives "3 tools", and other answers fall back
  // to their status.
  json::Value detail = first_of(body, {"error", "detail"});
  if (!detail.is_null()) return detail;
  if (connector.get_string("family") == "mcp" && body["tools"].is_array()) {
    return std::to_string(body["tools"].size()) + " tools";
  }
  return first_of(body, {"status"});
}

int cmd_connectors_test(Args& args, const TestOptions& o) {
  return _run(args, [&](Session& session) {
    const json::Value list = _connectors(session);
    // Points into list, so list must stay alive and unchanged until the payload and row are built.
    const json::Value* found = nullptr;
    // NAME is text, so a numeric id matches its digits.
    auto named = [&](const json::Value& v) { return !v.is_null() && text_of(v) == o.name; };
    for (const json::Value& c : list.as_array()) {
      // The first match in list order wins: an integration whose id equals an MCP server's name is
      // the one tested.
      if (named(c["name"]) || named(c["id"])) {
        found = &c;
        break;
      }
    }
    if (found == nullptr) {
      throw CliError("no connector '" + o.name + "' — `orva connectors list` shows them",
                     EXIT_NOT_FOUND);
    }
    HttpResponse r = _probe(session, *found);
    const json::Value body = unchecked_json(r);
    const json::Value* ok = body.find("ok");
    // A test fails on a status of 400 or more, or when "ok" is exactly false. So 200 with {"ok":
    // false} fails, while 200 with no "ok" member passes.
    bool passed = r.status < 400 && !(ok != nullptr && *ok == json::Value(false));

    json::Object payload;
    payload.set("connector", *found);
    payload.set("status_code", static_cast<std::int64_t>(r.status));
    payload.set("result", body);
    std::vector<Row> rows{{(*found)["name"], (*found)["type"],
                           state(args.con, passed ? "pass" : "fail"), _probe_detail(*found, body)}};
    emit(args.con, _fmt(args), payload,
         std::vector<std::string>{"connector", "type", "result", "detail"}, rows);
    // The result is printed for a failed test too; the exit code repeats the verdict for scripts.
    return passed ? EXIT_OK : EXIT_ERROR;
  });
}

}  // namespace

// The order of these calls is the order of the list, and so also decides which entry `connectors
// test` picks when a name or id occurs twice.
json::Value _connectors(Session& session) {
  json::Array out;
  _add_integrations(session, out);
  _add_mcp_servers(session, out);
  _add_teams_inbound(session, out);
  return out;
}

void register_connectors(Tree& tree) {
  CLI::App* g =
      tree.group(tree.root(), "connectors", "ServiceNow, Jira, Teams and other connectors");
  tree.command(*g, "list", "list integrations and MCP connectors", cmd_connectors_list);
  // Parsing fills the options after this function has returned, so the handler shares ownership of
  // them.
  auto o = std::make_shared<TestOptions>();
  CLI::App* test = tree.command(*g, "test", "test one connector",
                                [o](Args& a) { return cmd_connectors_test(a, *o); });
  test->add_option("name", o->name, "the connector's name or id")->required();
}

}  // namespace vantrel::cli
