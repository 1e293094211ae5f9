/*
 * Table of runs for the connectors commands: a case gives the arguments, the canned replies, the
 * requests expected, and the exact output and exit status. The fixtures hold one answer per source
 * of connectors (integrations, MCP servers, the inbound channel), and the helpers add whatever one
 * case needs on top. The test subcommand first reads all three listings to find the connector by
 * name or id, and then sends one probe whose form depends on the connector's family.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// The first entry has no enabled flag and counts as enabled. The second has no name, kind or
// events, so the list shows its id as the name, webhook as the type and a dash as the detail.
const char* INTEGRATIONS = R"({"integrations": [
  {"id": "snow-1", "name": "ServiceNow", "kind": "servicenow",
   "events": ["ticket.created", "ticket.updated"]},
  {"id": "hook-7", "enabled": false}]})";

// jira is paused although enabled; files has neither flag.
const char* SERVERS = R"({"servers": {
  "wiki": {"transport": "sse", "enabled": false},
  "jira": {"managed_type": "jira", "template": "x", "url": "https://jira.example/mcp",
           "about": "y", "enabled": true, "paused": true},
  "files": {"template": "filesystem", "transport": "stdio", "about": "shared drive"}}})";

// Every case expects these three requests, including those where a listing answers 403 or has no
// route set up: one failed source doesn't stop the others from being asked.
const std::vector<std::string> LISTINGS = {"GET /api/integrations", "GET /api/mcp/servers",
                                           "GET /api/integrations/teams-inbound"};

// Expected requests of a test run: the listings, then the probe. For teams-inbound the probe is
// the same GET as its listing, so that line appears twice. A POST entry also carries the body
// sent, here an empty object.
std::vector<std::string> listings_then(std::vector<std::string> more) {
  std::vector<std::string> all = LISTINGS;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// Replies for all three sources plus the probe route of the case. Cases that need another answer
// from a listing write out their own routes instead, as the 403 one does.
std::vector<Route> all_listings(std::vector<Route> more = {}) {
  std::vector<Route> routes{
      {"GET", "/api/integrations", INTEGRATIONS},
      {"GET", "/api/mcp/servers", SERVERS},
      {"GET", "/api/integrations/teams-inbound", R"({"configured": true, "status": "listening"})"}};
  routes.insert(routes.end(), more.begin(), more.end());
  return routes;
}

class ConnectorsCommand : public ::testing::TestWithParam<CommandCase> {};

// The test cases fix what counts as a pass. A 502 fails and shows the error text of the reply; a
// 200 with ok set to false fails too, and both exit with 1. An empty answer passes with a dash as
// detail. MCP servers are probed by listing their tools, so five tools give "5 tools". An unknown
// name ends after the listings with exit status 4 and no probe.
TEST_P(ConnectorsCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// The list cases fix which field wins. For jira, managed_type beats template as the type and url
// beats about as the detail; files takes its type from template before transport; wiki has only
// transport. Servers come out sorted by name although wiki stands first in the fixture. The
// channel row appears when the reply says configured or enabled, and is left out when configured
// is false. The numeric id 7 must match the argument "7" and reach the probe path as plain digits.
INSTANTIATE_TEST_SUITE_P(
    Connectors, ConnectorsCommand,
    ::testing::Values(
        CommandCase{
            "list_merges_the_three_listings",
            {"connectors", "list"},
            all_listings(),
            LISTINGS,
            "NAME           TYPE        FAMILY       STATE     DETAIL\n"
            "ServiceNow     servicenow  integration  enabled   ticket.created,ticket.updated\n"
            "hook-7         webhook     integration  disabled  -\n"
            "files          filesystem  mcp          enabled   shared drive\n"
            "jira           jira        mcp          disabled  https://jira.example/mcp\n"
            "wiki           sse         mcp          disabled  -\n"
            "teams-inbound  teams       channel      enabled   -\n"},
        CommandCase{"list_survives_a_forbidden_integrations_listing",
                    {"connectors", "list"},
                    {{"GET", "/api/integrations", R"({"detail": "forbidden"})", 403},
                     {"GET", "/api/mcp/servers", SERVERS},
                     {"GET", "/api/integrations/teams-inbound", R"({"enabled": true})"}},
                    LISTINGS,
                    "NAME           TYPE        FAMILY   STATE     DETAIL\n"
                    "files          filesystem  mcp      enabled   shared drive\n"
                    "jira           jira        mcp      disabled  https://jira.example/mcp\n"
                    "wiki           sse         mcp      disabled  -\n"
                    "teams-inbound  teams       channel  enabled   -\n"},
        CommandCase{
            "list_json_of_an_unconfigured_channel",
            {"connectors", "list", "-o", "json"},
            {{"GET", "/api/integrations/teams-inbound", R"({"configured": false})"},
             {"GET", "/api/integrations", R"({"integrations": [{"id": "h", "events": []}]})"}},
            LISTINGS,
            "{\n  \"connectors\": [\n    {\n      \"detail\": \"\",\n      \"enabled\": "
            "true,\n      \"family\": \"integration\",\n      \"id\": \"h\",\n      "
            "\"name\": \"h\",\n      \"type\": \"webhook\"\n    }\n  ]\n}\n"},
        CommandCase{"test_of_an_mcp_server_counts_its_tools",
                    {"connectors", "test", "jira"},
                    all_listings({{"GET", "/api/mcp/servers/jira/tools",
                                   R"({"tools": [1, 2, 3, 4, 5], "status": "up"})"}}),
                    listings_then({"GET /api/mcp/servers/jira/tools"}),
                    "CONNECTOR  TYPE  RESULT  DETAIL\n"
                    "jira       jira  pass    5 tools\n"},
        CommandCase{"test_of_an_integration_answering_502_fails",
                    {"connectors", "test", "snow-1"},
                    all_listings({{"POST", "/api/integrations/snow-1/test",
                                   R"({"error": "upstream down"})", 502}}),
                    listings_then({"POST /api/integrations/snow-1/test {}"}),
                    "CONNECTOR   TYPE        RESULT  DETAIL\n"
                    "ServiceNow  servicenow  fail    upstream down\n",
                    "",
                    1},
        CommandCase{"test_with_ok_false_fails_in_json",
                    {"connectors", "test", "ServiceNow", "-o", "json"},
                    all_listings({{"POST", "/api/integrations/snow-1/test", R"({"ok": false})"}}),
                    listings_then({"POST /api/integrations/snow-1/test {}"}),
                    "{\n  \"connector\": {\n    \"detail\": \"ticket.created,ticket.updated\",\n"
                    "    \"enabled\": true,\n    \"family\": \"integration\",\n    \"id\": "
                    "\"snow-1\",\n    \"name\": \"ServiceNow\",\n    \"type\": \"servicenow\"\n"
                    "  },\n  \"result\": {\n    \"ok\": false\n  },\n  \"status_code\": 200\n}\n",
                    "",
                    1},
        CommandCase{"test_of_the_inbound_channel_shows_its_status",
                    {"connectors", "test", "teams-inbound"},
                    all_listings(),
                    listings_then({"GET /api/integrations/teams-inbound"}),
                    "CONNECTOR      TYPE   RESULT  DETAIL\n"
                    "teams-inbound  teams  pass    listening\n"},
        CommandCase{"an_empty_probe_answer_passes",
                    {"connectors", "test", "wiki"},
                    all_listings({{"GET", "/api/mcp/servers/wiki/tools", ""}}),
                    listings_then({"GET /api/mcp/servers/wiki/tools"}),
                    "CONNECTOR  TYPE  RESULT  DETAIL\n"
                    "wiki       sse   pass    -\n"},
        CommandCase{
            "test_of_an_integration_with_a_numeric_id",
            {"connectors", "test", "7"},
            {{"GET", "/api/integrations", R"({"integrations": [{"id": 7, "name": "jira"}]})"},
             {"POST", "/api/integrations/7/test", R"({"ok": true})"}},
            listings_then({"POST /api/integrations/7/test {}"}),
            "CONNECTOR  TYPE     RESULT  DETAIL\n"
            "jira       webhook  pass    -\n"},
        CommandCase{"test_of_an_unknown_connector",
                    {"connectors", "test", "ghost"},
                    all_listings(),
                    LISTINGS,
                    "",
                    "orva: error: no connector 'ghost' — `orva connectors list` shows them\n",
                    4}),
    CaseName());

}  // namespace
}  // namespace vantrel::testing
