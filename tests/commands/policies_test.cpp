#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"
#include "support/temp_dir.h"

namespace vantrel::testing {
namespace {

using json::parse;

const char* LISTING = R"({"policies": [
  {"name": "ro", "about": "read only for the desk"},
  {"name": "off", "enabled": false, "mode": "monitor",
   "about": "0123456789012345678901234567890123456789012345678901234567890123456789"}]})";

const char* PEOPLE_SPEC =
    R"({"effect":"permit","template":"read_only","principal":{"kind":"any","id":""},)"
    R"("resource":{"kind":"agent","id":"copilot"},"conditions":[]})";

const char* GOVERNED =
    "anyone now has read_only access to copilot; copilot is governed from here on — people "
    "without a permit lose what their roles gave them.\n";
const char* TOOLS_UNCHANGED =
    "copilot's own tool and model calls are unchanged (a template is what people may do with "
    "it); --agent-tools bounds them too.\n";

class PoliciesCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PoliciesCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Policies, PoliciesCommand,
    ::testing::Values(
        CommandCase{"list_shows_state_mode_and_the_start_of_about",
                    {"policies", "list", "--filter", "mode = \"monitor\""},
                    {{"GET", "/api/policies", LISTING}},
                    {"GET /api/policies?filter=mode = \"monitor\""},
                    "NAME  STATE     MODE     ABOUT\n"
                    "ro    enabled   enforce  read only for the desk\n"
                    "off   disabled  monitor  "
                    "012345678901234567890123456789012345678901234567890123456789\n"},
        CommandCase{"list_in_json_holds_the_records",
                    {"policies", "list", "-o", "json"},
                    {{"GET", "/api/policies", R"({"policies": [{"name": "ro"}], "total": 1})"}},
                    {"GET /api/policies"},
                    "{\n  \"policies\": [\n    {\n      \"name\": \"ro\"\n    }\n  ]\n}\n"},
        CommandCase{"get_a_missing_policy",
                    {"policies", "get", "a/b"},
                    {},
                    {"GET /api/policies/a%2Fb"},
                    "",
                    "orva: error: no such policy 'a/b'\n",
                    4},
        CommandCase{"get_prints_fields",
                    {"policies", "get", "ro"},
                    {{"GET", "/api/policies/ro", R"({"name": "ro", "enabled": true})"}},
                    {"GET /api/policies/ro"},
                    "FIELD    VALUE\nname     ro\nenabled  yes\n"},
        CommandCase{
            "create_readonly_writes_read_only_everywhere",
            {"policies", "create", "ro", "--agent", "copilot", "--template", "readonly"},
            {{"POST", "/api/policies/analyze",
              R"({"diff": [{"principal": {"kind": "User", "id": "u"}, "gained_count": 2,
                            "lost_count": 1}]})"},
             {"POST", "/api/policies", R"({"name": "ro"})"}},
            {std::string(R"(POST /api/policies/analyze {"draft":{"name":"ro","spec":)") +
                 PEOPLE_SPEC + "}}",
             R"(POST /api/policies {"name":"ro","template_link":{"template":"read_only","resource":{"kind":"agent","id":"copilot"}},"about":"read_only access to copilot for anyone","reason":""})"},
            "POLICY  FOR     EFFECT  ACTIONS    RESOURCE  IMPACT\n"
            "ro      people  permit  read_only  copilot   +2 / -1 permissions\n",
            std::string(GOVERNED) + TOOLS_UNCHANGED},
        CommandCase{
            "a_people_side_draft_the_server_cannot_analyse_still_goes",
            {"policies", "create", "ops", "--agent", "copilot", "--template", "standard",
             "--principal", " group:ops:eu ", "--about", "ops runs it", "--reason", "onboarding",
             "-o", "json"},
            {{"POST", "/api/policies/analyze", R"({"detail": "forbidden"})", 403},
             {"POST", "/api/policies", R"({"name": "ops"})"}},
            {R"(POST /api/policies/analyze {"draft":{"name":"ops","spec":{"effect":"permit","template":"standard","principal":{"kind":"group","id":"ops:eu"},"resource":{"kind":"agent","id":"copilot"},"conditions":[]}}})",
             R"(POST /api/policies {"name":"ops","template_link":{"template":"standard","resource":{"kind":"agent","id":"copilot"},"principal":{"kind":"group","id":"ops:eu"}},"about":"ops runs it","reason":"onboarding"})"},
            "{\n  \"policies\": [\n    {\n      \"name\": \"ops\"\n    }\n  ],\n  \"warnings\": "
            "[]\n}\n"},
        CommandCase{
            "a_lockout_is_refused_without_yes",
            {"policies", "create", "full", "--agent", "copilot", "--template", "full",
             "--principal", "user:ann"},
            {{"POST", "/api/policies/analyze", R"({"diff": [], "lockout": true})"}},
            {R"(POST /api/policies/analyze {"draft":{"name":"full","spec":{"effect":"permit","template":"full","principal":{"kind":"user","id":"ann"},"resource":{"kind":"agent","id":"copilot"},"conditions":[]}}})"},
            "",
            "! full: leaves an agent no owner may configure or contain\n"
            "orva: error: not created — review the impact above, then pass --yes to "
            "create the policies anyway\n",
            2}),
    CaseName());

TEST(PoliciesPrincipal, FormsOfAnyoneAndOfOneAndWhatIsRefused) {
  struct Case {
    const char* principal;
    const char* who;  // "" when refused
  };
  const Case cases[] = {
      {"any", "anyone"},
      {"  any ", "anyone"},
      {"", "anyone"},
      {"group:ops:eu", "group ops:eu"},
      {"role: admin ", "role admin"},
      {"   ", ""},
      {"team:x", ""},
      {"user:", ""},
      {"user", ""},
      {"User:ann", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.principal);
    FakeInstance fake;
    Runner runner;
    runner.use_instance(fake.url());
    fake.on("POST", "/api/policies", parse("{}"));
    const RunResult r = runner.run({"policies", "create", "p", "--agent", "a", "--template",
                                    "sandboxed", "--principal", c.principal});
    if (std::string(c.who).empty()) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string("orva: error: --principal '") + c.principal +
                           "': use any, user:NAME, group:NAME or role:NAME\n");
      EXPECT_TRUE(fake.requests().empty());
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(fake.requests_to("POST", "/api/policies").at(0).json()["about"].as_string(),
                std::string("sandboxed access to a for ") + c.who);
    }
  }
}

TEST(PoliciesTemplates, EachValueNamesItsTemplateAndToolEffect) {
  struct Case {
    const char* value;
    const char* name;
    const char* effect;
  };
  const Case cases[] = {{"readonly", "read_only", "forbid"},
                        {"read_only", "read_only", "forbid"},
                        {"sandboxed", "sandboxed", "forbid"},
                        {"standard", "standard", "permit"},
                        {"full", "full", "permit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FakeInstance fake;
    Runner runner;
    runner.use_instance(fake.url());
    fake.on("GET", "/api/agents/copilot/runtime", parse(R"({"config": {"mcp_servers": ["kb"]}})"));
    fake.on("GET", "/api/agents", parse(R"({"agents": [{"key": "copilot"}]})"));
    fake.on("POST", "/api/policies/analyze", parse(R"({"diff": []})"));
    const RunResult r = runner.run({"policies", "create", "p", "--agent", "copilot", "--template",
                                    c.value, "--agent-tools", "--dry-run", "-o", "json"});
    EXPECT_EQ(r.status, 5) << r.err;
    const json::Value out = parse(r.out);
    EXPECT_EQ(out["policies"].at(0)["template_link"]["template"].as_string(), c.name);
    EXPECT_EQ(out["policies"].at(1)["spec"]["effect"].as_string(), c.effect);
    EXPECT_EQ(out["policies"].at(1)["about"].as_string(),
              std::string("copilot ") +
                  (std::string(c.effect) == "permit" ? "may call" : "may not call") +
                  " kb's tools (" + c.name + ")");
    EXPECT_TRUE(fake.requests_to("POST", "/api/policies").empty());
  }
}

class PoliciesCreate : public ::testing::Test {
 protected:
  void SetUp() override { runner.use_instance(fake.url()); }
  std::vector<json::Value> analysed() const {
    std::vector<json::Value> drafts;
    for (const Recorded& r : fake.requests_to("POST", "/api/policies/analyze")) {
      drafts.push_back(r.json()["draft"]);
    }
    return drafts;
  }
  FakeInstance fake;
  Runner runner;
};

TEST_F(PoliciesCreate, AgentToolsDraftOnePolicyPerServerAndOneForTheBoundProvider) {
  fake.on("GET", "/api/agents/copilot/runtime",
          parse(R"({"config": {"mcp_servers": ["a", {"name": "B"},
              "abcdefghijklmnopqrstuvwxyz0123456789abcdefghij", "!!!"]}})"));
  fake.on("GET", "/api/agents", parse(R"({"agents": [{"key": "other"},
      {"key": "copilot", "effective": {"provider": "My Provider"}}]})"));
  fake.on_sequence("POST", "/api/policies/analyze",
                   {json_reply(parse(R"({"diff": [{"principal": {"kind": "Agent", "id": "copilot"},
                                     "gained_count": 1, "lost_count": 0}]})")),
                    json_reply(parse(R"({"detail": "no"})"), 403),
                    json_reply(parse(R"({"lockout": false})")), json_reply(parse(R"({"diff": [
           {"principal": {"kind": "Agent", "id": "copilot"}, "lost_count": 3},
           {"principal": {"kind": "Agent", "id": "helper"}, "gained_count": 0, "lost_count": 2,
            "lost": [{"action": "call_tool", "resource": {"type": "McpServer", "id": "x"}},
                     {"action": "call_tool", "resource": {"type": "McpServer", "id": "y"}}]}]})")),
                    json_reply(parse(R"({"diff": []})"))});
  const RunResult r = runner.run({"policies", "create", "p", "--agent", "copilot", "--template",
                                  "full", "--agent-tools", "--dry-run"});
  EXPECT_EQ(r.status, 5) << r.err;
  std::vector<std::string> names;
  for (const json::Value& d : analysed()) names.push_back(d["name"].as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"p", "p-tools-a", "p-tools-b",
                                             "p-tools-abcdefghijklmnopqrstuvwxyz0123456789abcd",
                                             "p-tools-x", "p-model-my-provider"}));
  EXPECT_EQ(
      json::write_plain(analysed().at(5)["spec"]),
      R"({"effect":"permit","principal":{"kind":"agent","id":"copilot"},"actions":["call_model"],"resource":{"id":"My Provider"}})");
  EXPECT_EQ(r.out,
            "POLICY                                            FOR     EFFECT  ACTIONS     "
            "RESOURCE                                        IMPACT\n"
            "p                                                 people  permit  full        "
            "copilot                                         +1 / -0 permissions\n"
            "p-tools-a                                         agent   permit  call_tool   "
            "a                                               not analysed\n"
            "p-tools-b                                         agent   permit  call_tool   "
            "B                                               who gains and loses is withheld "
            "(needs access.read)\n"
            "p-tools-abcdefghijklmnopqrstuvwxyz0123456789abcd  agent   permit  call_tool   "
            "abcdefghijklmnopqrstuvwxyz0123456789abcdefghij  +0 / -5 permissions\n"
            "p-tools-x                                         agent   permit  call_tool   "
            "!!!                                             +0 / -0 permissions\n"
            "p-model-my-provider                               agent   permit  call_model  "
            "My Provider                                     +0 / -0 permissions\n");
  EXPECT_EQ(r.err,
            "! p-tools-a: the server could not analyse it, so whether it takes a server from "
            "another agent is unknown\n"
            "! p-tools-b: who gains and loses is withheld (needs access.read)\n"
            "! p-tools-abcdefghijklmnopqrstuvwxyz0123456789abcd: Agent helper loses 2: call_tool "
            "McpServer x, call_tool McpServer y\n");
  EXPECT_TRUE(fake.requests_to("POST", "/api/policies").empty());
}

TEST_F(PoliciesCreate, CollateralBlocksWithoutYesAndYesCreatesInDraftOrder) {
  fake.on("GET", "/api/agents/copilot/runtime", parse(R"({"config": {"mcp_servers": ["kb"]}})"));
  fake.on_sequence("POST", "/api/policies/analyze",
                   {json_reply(parse(R"({"diff": []})")),
                    json_reply(parse(R"({"diff": [{"principal": {"kind": "Agent", "id": "h"},
                        "lost_count": 1, "lost": [{"action": "call_tool",
                        "resource": {"type": "McpServer", "id": "kb"}}]}]})"))});
  fake.on("POST", "/api/policies", parse(R"({"ok": true})"));
  RunResult r = runner.run(
      {"policies", "create", "p", "--agent", "copilot", "--template", "standard", "--agent-tools"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "! p-tools-kb: Agent h loses 1: call_tool McpServer kb\n"
            "orva: error: not created — review the impact above, then pass --yes to create the "
            "policies anyway\n");
  EXPECT_TRUE(fake.requests_to("POST", "/api/policies").empty());

  fake.clear_requests();
  r = runner.run({"policies", "create", "p", "--agent", "copilot", "--template", "standard",
                  "--agent-tools", "--yes", "--reason", "why"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> posted;
  for (const Recorded& p : fake.requests_to("POST", "/api/policies")) {
    posted.push_back(json::write_plain(p.json()));
  }
  EXPECT_EQ(
      posted,
      (std::vector<std::string>{
          R"({"name":"p","template_link":{"template":"standard","resource":{"kind":"agent","id":"copilot"}},"about":"standard access to copilot for anyone","reason":"why"})",
          R"x({"name":"p-tools-kb","spec":{"effect":"permit","principal":{"kind":"agent","id":"copilot"},"actions":["call_tool"],"resource":{"id":"kb"}},"about":"copilot may call kb's tools (standard)","reason":"why"})x"}));
  EXPECT_NE(r.err.find("copilot's own tool calls: permitted on its attached servers. Those "
                       "servers are governed for every agent now.\n"),
            std::string::npos)
      << r.err;
}

TEST_F(PoliciesCreate, NoServerNoGlobalProviderAndAMissingAgent) {
  fake.on("GET", "/api/agents/copilot/runtime", parse(R"({"config": {}})"));
  fake.on("GET", "/api/agents",
          parse(R"({"agents": [{"key": "copilot", "effective": {"provider": "global"}}]})"));
  fake.on("POST", "/api/policies/analyze", parse(R"({"diff": []})"));
  fake.on("POST", "/api/policies", parse(R"({"ok": true})"));
  RunResult r = runner.run(
      {"policies", "create", "p", "--agent", "copilot", "--template", "full", "--agent-tools"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(analysed().size(), 1u);  // the people side only
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "copilot has no MCP server attached — no tool policy to write\n");

  r = runner.run(
      {"policies", "create", "p", "--agent", "ghost", "--template", "full", "--agent-tools"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "orva: error: no such agent 'ghost'\n");
}

// ---- apply ----

TEST(PoliciesApply, BarePoliciesAndPolicyDocumentsGoThroughTheDeclarativeApply) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.set_openapi(parse(R"({"paths": {"/api/policies/{name}": {"put": {"requestBody":
      {"content": {"application/json": {"schema": {"properties": {"body": {}, "about": {},
      "reason": {}}}}}}}}}})"));
  fake.on("GET", "/api/policies/desk",
          parse(R"({"name": "desk", "body": "permit", "about": "a"})"));
  fake.on("PUT", "/api/policies/desk", parse("{}"));
  fake.on("PUT", "/api/policies/ops", parse("{}"));
  const char* file =
      "name: desk\nbody: forbid\nabout: a\n---\n- not a mapping\n---\n"
      "kind: Policy\nmetadata: {name: ops}\nspec: {body: permit}\n";
  RunOptions from_stdin;
  from_stdin.stdin_text = file;
  RunResult r = runner.run({"policies", "apply", "-f", "-", "--dry-run"}, from_stdin);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out,
            "RESOURCE     PLAN    DETAIL\n"
            "Policy/desk  update  body\n"
            "Policy/ops   create  -\n");
  EXPECT_EQ(r.err,
            "--- Policy/desk (server)\n+++ Policy/desk (file)\n@@ -1,2 +1,2 @@\n-body: permit\n"
            "+body: forbid\n about: a\n"
            "--- Policy/ops (server)\n+++ Policy/ops (file)\n@@ -0,0 +1 @@\n+body: permit\n"
            "dry run: 1 create, 1 update\n");

  fake.clear_requests();
  r = runner.run({"policies", "apply", "-f", "-", "--reason", "tighten"}, from_stdin);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(request_lines(fake),
            (std::vector<std::string>{
                "GET /api/policies/desk",
                R"(PUT /api/policies/desk {"body":"forbid","about":"a","reason":"tighten"})",
                "GET /api/policies/ops",
                R"(PUT /api/policies/ops {"body":"permit","reason":"tighten"})"}));
}

TEST(PoliciesApply, FilesWithNothingAndFilesThatCannotBeUsed) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  TempDir dir;
  struct Case {
    std::string text;
    int status;
    std::string err;  // "{file}" stands for the file's path
  };
  const std::vector<Case> cases = {
      {"- name: a\n  body: x\n", 0, "applied: nothing\n"},
      {"# only a comment\n", 0, "applied: nothing\n"},
      {"about: no name\n", 2,
       "orva: error: {file}: expected kind: Policy documents or a mapping with `name` and "
       "`body`\n"},
      {"kind: Policy\nmetadata: {}\n", 1, "orva: error: {file}: metadata.name is required\n"},
      {"name: a\nbody: x\nname: b\n", 2,
       "orva: error: {file}: not valid YAML: line 3, column 1: key 'name' is repeated\n"},
      {"kind: Agent\nname: a\nmetadata: {name: a}\n", 2,
       "orva: error: {file}: not a Policy document (kind Agent)\n"},
      {"name: a\nbody: x\n---\nkind: \"Trig\\nger\"\n", 2,
       "orva: error: {file}: not a Policy document (kind Trig^Jger)\n"},
      {"name: [a\n", 1,
       "orva: error: malformed YAML: {file}: yaml: line 2, column 1: did not find expected ',' "
       "or ']' (ORVA_DEBUG=1 for a traceback)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = dir.write("p.yaml", c.text).string();
    const RunResult r = runner.run({"policies", "apply", "-f", file});
    std::string err = c.err;
    if (auto at = err.find("{file}"); at != std::string::npos) err.replace(at, 6, file);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, err);
  }
  const std::string missing = (dir.path() / "missing.yaml").string();
  const RunResult r = runner.run({"policies", "apply", "-f", missing});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva: error: " + missing + ": No such file or directory\n");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::testing
