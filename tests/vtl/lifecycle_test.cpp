// The bundle lifecycle: export, plan, apply, delete, single agents, policy validate, triggers.
#include <sys/stat.h>

#include "vtl/vtl_fixture.h"

namespace vantrel::testing {
namespace {

// Drives vtl's bundle, agent, policy and trigger commands against a fake instance and pins the
// requests sent, stdout, stderr and exit status. Most tests hand check_all a table in which each
// case gives the words, the replies the instance has ready and what must come out. A request
// without a route is answered 404, which is how the cases about missing agents and triggers are
// made. Exit status 2 stands for changes pending in a plan or for an invalid policy, and 1 for a
// refusal or an error. Designated initializers must follow the order of the struct's members, so a
// new field in a case has to keep its place.
const char* ONE = R"({"kind": "AgentBundle", "metadata": {"name": "copilot"}, "config": {"x": 1}})";
// The bare 7 is an item that is not an object. Apply sends it on unchanged and delete passes over
// it, while the check that bundles are named does not object to it. An object without a name is
// treated differently and is rejected before anything is sent.
const char* LIST = R"({"kind": "AgentBundleList", "items": [
  {"kind": "AgentBundle", "metadata": {"name": "copilot"}}, 7,
  {"kind": "AgentBundle", "metadata": {"name": "hr"}}]})";

class Lifecycle : public VtlTest {
 protected:
  // Writes text under the test's home directory and returns the path, ready to follow -f. Calls
  // inside a check_all table run while the table is built, before its first case, so cases that
  // reuse a file name, such as e.json, must give it the same text.
  std::string file(const std::string& name, const std::string& text) {
    return home.write(name, text).string();
  }
};

// Status 0 needs every section to be "noop". A created agent or another action, "update" as well
// as "replace", gives 2, and a refusal gives 1 even when changes are pending too.
TEST_F(Lifecycle, PlanExitsZeroTwoOrOneByWhatTheInstanceWouldDo) {
  const std::string one = file("one.json", ONE);
  // The start of the body that all four cases send; each adds its own reason. The reason is sent
  // as an empty string when --reason is not given. The bundle goes out without the file's spacing
  // but with its keys in the file's order, unlike the --json report, which sorts them.
  const std::string sent = R"(POST /api/agents/apply {"bundle":{"kind":"AgentBundle",)"
                           R"("metadata":{"name":"copilot"},"config":{"x":1}},"dry_run":true,)";
  // Changed sections are named in the order of the reply: tools, model, guardrails with model at
  // "noop" prints "tools, guardrails". In the refused case stdout holds only the JSON, so it can
  // still be parsed, and the refusals go to stderr. A refusal's detail may be an object with
  // message and at, or a plain string such as "locked".
  check_all({
      {.name = "nothing pending",
       .words = {"plan", "-f", one},
       .routes = {{"POST", "/api/agents/apply",
                   R"({"valid": true, "agents": [{"agent": "copilot", "created": false,
                       "plan": {"tools": {"action": "noop"}, "model": {"action": "noop"}}}]})"}},
       .requests = {sent + R"("reason":""})"},
       .out = "copilot: no changes\n"},
      {.name = "a new agent",
       .words = {"plan", "-f", one, "--reason", "new"},
       .routes = {{"POST", "/api/agents/apply",
                   R"({"agents": [{"agent": "copilot", "created": true}]})"}},
       .requests = {sent + R"("reason":"new"})"},
       .out = "copilot: would be created\n",
       .status = 2},
      {.name = "changed sections",
       .words = {"plan", "-f", one},
       .routes = {{"POST", "/api/agents/apply",
                   R"({"agents": [{"agent": "copilot", "plan": {"tools": {"action": "update"},
                       "model": {"action": "noop"}, "guardrails": {"action": "replace"}}}]})"}},
       .requests = {sent + R"("reason":""})"},
       .out = "copilot: would change tools, guardrails\n",
       .status = 2},
      {.name = "refused, even in json",
       .words = {"--json", "plan", "-f", one},
       .routes = {{"POST", "/api/agents/apply",
                   R"({"valid": false, "agents": [
                       {"agent": "copilot", "valid": false, "plan": {"tools": {"action": "update"}},
                        "refusal": {"status": 403,
                                    "detail": {"message": "weakens a guardrail", "at": "config.x"}}},
                       {"agent": "hr", "valid": false,
                        "refusal": {"status": 409, "detail": "locked"}}]})"}},
       .requests = {sent + R"("reason":""})"},
       .out = "{\n  \"agents\": [\n    {\n      \"agent\": \"copilot\",\n      \"plan\": {\n"
              "        \"tools\": {\n          \"action\": \"update\"\n        }\n      },\n"
              "      \"refusal\": {\n        \"detail\": {\n          \"at\": \"config.x\",\n"
              "          \"message\": \"weakens a guardrail\"\n        },\n"
              "        \"status\": 403\n      },\n      \"valid\": false\n    },\n    {\n"
              "      \"agent\": \"hr\",\n      \"refusal\": {\n        \"detail\": \"locked\",\n"
              "        \"status\": 409\n      },\n      \"valid\": false\n    }\n  ],\n"
              "  \"valid\": false\n}\n",
       .err = "vtl: copilot: refused (403): weakens a guardrail (at config.x)\n"
              "vtl: hr: refused (409): locked\n",
       .status = 1},
  });
}

TEST_F(Lifecycle, ApplyDryRunIsPlanAndApplyReportsWhatChanged) {
  const std::string one = file("one.json", ONE);
  // There is no "valid" and no "created" here. Their absence counts as neither refused nor new, so
  // the one "update" makes both commands exit 2.
  const std::string plan_answer =
      R"({"agents": [{"agent": "copilot", "plan": {"tools": {"action": "update"}}}]})";
  // One route serves both runs, so a difference in output could only come from the command line.
  fake.on("POST", "/api/agents/apply", json::parse(plan_answer));
  RunResult plan = vtl({"plan", "-f", one});
  RunResult dry = vtl({"apply", "-f", one, "--dry-run"});
  EXPECT_EQ(dry.out, plan.out);
  EXPECT_EQ(dry.status, 2);
  EXPECT_EQ(plan.status, 2);
  // Request 0 is plan's and request 1 is that of apply --dry-run. Equal bodies mean that both sent
  // the same bundle, reason and dry_run flag.
  EXPECT_EQ(fake.requests().at(1).body, fake.requests().at(0).body);

  const std::string list = file("list.json", LIST);
  // Unlike plan, a real apply that changed something is a plain success, not status 2. The report
  // follows the agents in the reply, not those in the file, which is why ops gets a line.
  // "created" outranks a list of changes, an empty list reads "no changes", and the version is
  // added only when the reply has one. The refused agent has neither "created" nor "changed", so
  // its stdout line is "no changes"; the refusal on stderr and status 1 tell the caller that it
  // was not applied.
  check_all({
      {.name = "apply",
       .words = {"apply", "-f", list},
       .routes = {{"POST", "/api/agents/apply",
                   R"({"valid": true, "agents": [
                       {"agent": "copilot", "created": true, "version_id": "v1"},
                       {"agent": "hr", "changed": ["tools", "model"], "version_id": "v7"},
                       {"agent": "ops", "changed": []}]})"}},
       .requests = {R"(POST /api/agents/apply {"bundle":{"kind":"AgentBundleList","items":[)"
                    R"({"kind":"AgentBundle","metadata":{"name":"copilot"}},7,)"
                    R"({"kind":"AgentBundle","metadata":{"name":"hr"}}]},"dry_run":false,)"
                    R"("reason":""})"},
       .out = "copilot: created (version v1)\nhr: updated tools, model (version v7)\n"
              "ops: no changes\n"},
      {.name = "an apply the instance refused is not done",
       .words = {"apply", "-f", one},
       .routes = {{"POST", "/api/agents/apply",
                   R"({"valid": false, "agents": [{"agent": "copilot",
                       "refusal": {"status": 403, "detail": {"message": "no"}}}]})"}},
       .requests = {R"(POST /api/agents/apply {"bundle":{"kind":"AgentBundle",)"
                    R"("metadata":{"name":"copilot"},"config":{"x":1}},"dry_run":false,)"
                    R"("reason":""})"},
       .out = "copilot: no changes\n",
       .err = "vtl: copilot: refused (403): no\n",
       .status = 1},
  });
}

// A name or a refusal holding a line feed cannot forge a line of the report.
TEST_F(Lifecycle, ServerTextStaysOnItsOwnLine) {
  // The \n and \r in the replies below stand in raw strings, so they are JSON escapes that become
  // real control characters only once the reply is parsed. They must come out in caret form: line
  // feed is 0x0A, and 0x0A + 0x40 is 'J', hence ^J; carriage return, 0x0D, becomes ^M.
  const std::string one = file("one.json", ONE);
  // Each piece of server text that reaches the report carries a control character: agent names,
  // section names, the refusal's status, message and place, the changed list and the version. The
  // status is a string here, to show that it is escaped as well and not assumed to be a number. A
  // new field in the report needs the same treatment and a place in these cases.
  check_all({
      {.name = "plan",
       .words = {"plan", "-f", one},
       .routes = {{"POST", "/api/agents/apply",
                   R"({"valid": false, "agents": [{"agent": "x\nfake: no changes",
                       "plan": {"tools\nforged": {"action": "update"}}, "valid": false,
                       "refusal": {"status": "403\nvtl: forged",
                                   "detail": {"message": "no\nvtl: forged line", "at": "a\rb"}}}]})"}},
       .requests = {R"(POST /api/agents/apply {"bundle":{"kind":"AgentBundle",)"
                    R"("metadata":{"name":"copilot"},"config":{"x":1}},"dry_run":true,)"
                    R"("reason":""})"},
       .out = "x^Jfake: no changes: would change tools^Jforged — REFUSED\n",
       .err = "vtl: x^Jfake: no changes: refused (403^Jvtl: forged): no^Jvtl: forged line (at "
              "a^Mb)\n",
       .status = 1},
      {.name = "apply",
       .words = {"apply", "-f", one},
       .routes =
           {{"POST", "/api/agents/apply",
             R"({"agents": [{"agent": "hr\n", "changed": ["a\nb"], "version_id": "v\n2"}]})"}},
       .requests = {R"(POST /api/agents/apply {"bundle":{"kind":"AgentBundle",)"
                    R"("metadata":{"name":"copilot"},"config":{"x":1}},"dry_run":false,)"
                    R"("reason":""})"},
       .out = "hr^J: updated a^Jb (version v^J2)\n"},
  });
}

// These checks are local and come before the first request, so a bad file costs no partial work.
// They apply to plan, apply and delete alike.
TEST_F(Lifecycle, ABadFileNeverReachesTheInstance) {
  // The file must parse, be of a bundle kind and name its agents. An empty list fails like an
  // unnamed bundle, since there would be nothing to act on, and an empty name counts as none. One
  // unnamed bundle rejects the whole file: m.json also holds a properly named copilot, yet nothing
  // is sent for it. With "-" the text comes from stdin and the message uses "-" as the file name;
  // "kind: ..." fails at column 1 because no JSON value starts with k.
  check_all({
      {.name = "an array",
       .words = {"plan", "-f", file("a.json", "[1]")},
       .routes = {},
       .err = "vtl: " + (home.path() / "a.json").string() +
              ": not an agent bundle — expected kind AgentBundle or AgentBundleList (vtl export "
              "writes one)\n",
       .status = 1},
      {.name = "not JSON",
       .words = {"apply", "-f", "-"},
       .routes = {},
       .err = "vtl: -: not JSON (expected a value at line 1, column 1)\n",
       .status = 1,
       .stdin_text = "kind: AgentBundle\n"},
      {.name = "missing",
       .words = {"delete", "-f", (home.path() / "nope.json").string()},
       .routes = {},
       .err = "vtl: " + (home.path() / "nope.json").string() + ": No such file or directory\n",
       .status = 1},
      {.name = "an empty list names no agent",
       .words = {"delete", "-f", file("e.json", R"({"kind": "AgentBundleList", "items": []})")},
       .routes = {},
       .err = "vtl: every bundle in the file needs metadata.name\n",
       .status = 1},
      {.name = "a bundle without a name",
       .words = {"delete", "-f",
                 file("n.json", R"({"kind": "AgentBundleList", "items": [{"metadata": {}}]})")},
       .routes = {},
       .err = "vtl: every bundle in the file needs metadata.name\n",
       .status = 1},
      {.name = "plan of an empty list",
       .words = {"plan", "-f", file("e.json", R"({"kind": "AgentBundleList", "items": []})")},
       .routes = {},
       .err = "vtl: every bundle in the file needs metadata.name\n",
       .status = 1},
      {.name = "apply of a bundle without a name",
       .words = {"apply", "-f", file("u.json", R"({"kind": "AgentBundle", "config": {}})")},
       .routes = {},
       .err = "vtl: every bundle in the file needs metadata.name\n",
       .status = 1},
      {.name = "apply --dry-run of a list with one unnamed",
       .words = {"apply", "--dry-run", "-f",
                 file("m.json", R"({"kind": "AgentBundleList", "items": [
                     {"metadata": {"name": "copilot"}}, {"metadata": {"name": ""}}]})")},
       .routes = {},
       .err = "vtl: every bundle in the file needs metadata.name\n",
       .status = 1},
  });
}

// Delete sends one request per named agent, in file order, where apply sends the whole file at
// once.
TEST_F(Lifecycle, DeleteRemovesEveryNamedAgentInOrder) {
  const std::string list = file("list.json", LIST);
  // With --ignore-not-found a 404 is reported as "not there", or null in JSON, and the loop goes
  // on to hr. Without it the first 404 ends the run, so hr is never requested. The body is sent
  // only when there is a reason, while --dry-run and --force travel in the query. A slash in a
  // name is escaped, a/b to a%2Fb, so that it stays one path segment. Failures other than 404,
  // such as the 409, show the path, the status and the server's detail.
  check_all({
      {.name = "one not there",
       .words = {"delete", "-f", list, "--ignore-not-found", "--reason", "retired"},
       .routes = {{"DELETE", "/api/gateway/agents/hr", R"({"deleted": true})"}},
       .requests = {R"(DELETE /api/gateway/agents/copilot {"reason":"retired"})",
                    R"(DELETE /api/gateway/agents/hr {"reason":"retired"})"},
       .out = "copilot: not there\nhr: deleted\n"},
      {.name = "json",
       .words = {"--json", "delete", "-f", list, "--ignore-not-found"},
       .routes = {{"DELETE", "/api/gateway/agents/hr", R"({"deleted": true})"}},
       .requests = {"DELETE /api/gateway/agents/copilot", "DELETE /api/gateway/agents/hr"},
       .out = "{\n  \"copilot\": null,\n  \"hr\": {\n    \"deleted\": true\n  }\n}\n"},
      {.name = "a dry run",
       .words = {"delete", "-f", list, "--dry-run", "--force"},
       .routes = {{"DELETE", "/api/gateway/agents/copilot", R"({"policies": ["p1"]})"},
                  {"DELETE", "/api/gateway/agents/hr", "{}"}},
       .requests = {"DELETE /api/gateway/agents/copilot?dry_run=true&force=true",
                    "DELETE /api/gateway/agents/hr?dry_run=true&force=true"},
       .out = "copilot: would delete — {\n  \"policies\": [\n    \"p1\"\n  ]\n}\n"
              "hr: would delete — {}\n"},
      {.name = "a missing agent stops the loop",
       .words = {"delete", "-f", list},
       .routes = {},
       .requests = {"DELETE /api/gateway/agents/copilot"},
       .err = "vtl: no such agent 'copilot'\n",
       .status = 1},
      {.name = "agent delete",
       .words = {"agent", "delete", "a/b", "--force"},
       .routes = {{"DELETE", "/api/gateway/agents/a%2Fb", "{}"}},
       .requests = {"DELETE /api/gateway/agents/a%2Fb?force=true"},
       .out = "a/b: deleted\n"},
      {.name = "a refused delete",
       .words = {"agent", "delete", "hr"},
       .routes = {{"DELETE", "/api/gateway/agents/hr",
                   R"({"detail": "named by policy p1 — pass --force"})", 409}},
       .requests = {"DELETE /api/gateway/agents/hr"},
       .err = "vtl: /api/gateway/agents/hr failed (409): named by policy p1 — pass --force\n",
       .status = 1},
  });
}

TEST_F(Lifecycle, SingleAgentsAndTriggers) {
  // Creating from a blueprint sends agent_id, provider and model even when they are empty, and
  // reports the name in the reply, desk-2, which the caller did not choose. Start and stop print
  // the state with its reason if there is one, or "?" when the reply has no state. A trigger
  // already in the wanted state is a success marked "(already)". A 404 is worded for what was
  // asked for, and stays a plain line on stderr even with --json.
  check_all({
      {.name = "create from a blueprint",
       .words = {"agent", "create", "--from-blueprint", "it/desk", "--tag", "env=prod", "--tag",
                 "team=it"},
       .routes = {{"POST", "/api/gateway/blueprints/it%2Fdesk/install", R"({"agent": "desk-2"})"}},
       .requests = {R"(POST /api/gateway/blueprints/it%2Fdesk/install {"agent_id":"",)"
                    R"("provider":"","model":"","tags":["env=prod","team=it"]})"},
       .out = "created desk-2 from blueprint it/desk\n"},
      {.name = "start",
       .words = {"agent", "start", "desk"},
       .routes = {{"POST", "/api/agents/desk/start",
                   R"({"lifecycle": {"state": "starting", "reason": "queued"}})"}},
       .requests = {"POST /api/agents/desk/start {}"},
       .out = "desk: starting — queued\n"},
      {.name = "stop an agent that is not managed",
       .words = {"agent", "stop", "desk"},
       .routes = {},
       .requests = {"POST /api/agents/desk/stop {}"},
       .err = "vtl: no managed agent 'desk' — only a managed agent is started and stopped here\n",
       .status = 1},
      {.name = "stop without a state",
       .words = {"agent", "stop", "desk"},
       .routes = {{"POST", "/api/agents/desk/stop", R"({"lifecycle": {}})"}},
       .requests = {"POST /api/agents/desk/stop {}"},
       .out = "desk: ?\n"},
      {.name = "pause",
       .words = {"trigger", "pause", "nightly"},
       .routes = {{"POST", "/api/triggers/nightly/pause", R"({"changed": true})"}},
       .requests = {"POST /api/triggers/nightly/pause {}"},
       .out = "nightly: paused\n"},
      {.name = "resume, already",
       .words = {"trigger", "resume", "nightly"},
       .routes = {{"POST", "/api/triggers/nightly/resume", R"({"changed": false})"}},
       .requests = {"POST /api/triggers/nightly/resume {}"},
       .out = "nightly: resumed (already)\n"},
      {.name = "a missing trigger",
       .words = {"--json", "trigger", "pause", "gone"},
       .routes = {},
       .requests = {"POST /api/triggers/gone/pause {}"},
       .err = "vtl: no such trigger 'gone'\n",
       .status = 1},
  });
}

TEST_F(Lifecycle, PolicyValidateCompilesOnTheInstance) {
  // No line feed at the end: the file's text is sent as it is, and the expected bodies below
  // repeat it exactly.
  const std::string cedar = file("deny.cedar", "forbid (principal, action, resource);");
  // The instance calls this policy valid, so only --strict can turn the result into INVALID. Two
  // cases share it to show that the flag alone makes the difference.
  const std::string warning_only =
      R"({"valid": true, "diagnostics": [{"severity": "warning", "line": 3, "code": "W1",
                                          "message": "can never match"}]})";
  check_all({
      {.name = "valid",
       .words = {"policy", "validate", cedar},
       .routes = {{"POST", "/api/policies/validate", R"({"valid": true})"}},
       .requests =
           {R"(POST /api/policies/validate {"body":"forbid (principal, action, resource);"})"},
       .out = cedar + ": valid\n"},
      {.name = "a warning passes without --strict",
       .words = {"policy", "validate", cedar},
       .routes = {{"POST", "/api/policies/validate", warning_only}},
       .requests =
           {R"(POST /api/policies/validate {"body":"forbid (principal, action, resource);"})"},
       .out = cedar + ": valid\n",
       .err = cedar + ": line 3: warning: W1 can never match\n"},
      {.name = "and fails with it",
       .words = {"policy", "validate", "--strict", cedar},
       .routes = {{"POST", "/api/policies/validate", warning_only}},
       .requests =
           {R"(POST /api/policies/validate {"body":"forbid (principal, action, resource);"})"},
       .out = cedar + ": INVALID\n",
       .err = cedar + ": line 3: warning: W1 can never match\n",
       .status = 2},
      {.name = "invalid from stdin",
       .words = {"policy", "validate", "-"},
       .routes = {{"POST", "/api/policies/validate",
                   R"({"valid": false, "diagnostics": [{"line": 0}, {"code": "E2"}]})"}},
       .requests = {R"(POST /api/policies/validate {"body":"permit"})"},
       .out = "-: INVALID\n",
       .err = "-: policy: error:\n-: policy: error: E2\n",
       .status = 2,
       .stdin_text = "permit"},
      {.name = "invalid without diagnostics, in json",
       .words = {"--json", "policy", "validate", cedar},
       .routes = {{"POST", "/api/policies/validate", R"({"valid": false, "error": "no schema"})"}},
       .requests =
           {R"(POST /api/policies/validate {"body":"forbid (principal, action, resource);"})"},
       .out = "{\n  \"error\": \"no schema\",\n  \"valid\": false\n}\n",
       .status = 2},
      {.name = "invalid without diagnostics",
       .words = {"policy", "validate", cedar},
       .routes = {{"POST", "/api/policies/validate", R"({"valid": false})"}},
       .requests =
           {R"(POST /api/policies/validate {"body":"forbid (principal, action, resource);"})"},
       .out = cedar + ": INVALID\n",
       .err = cedar + ": invalid\n",
       .status = 2},
      {.name = "a JSON policy's body",
       .words = {"policy", "validate", file("p.json", R"({"name": "p", "body": "permit;"})")},
       .routes = {{"POST", "/api/policies/validate", R"({"valid": true})"}},
       .requests = {R"(POST /api/policies/validate {"body":"permit;"})"},
       .out = (home.path() / "p.json").string() + ": valid\n"},
      {.name = "a JSON policy without a body fails before signing in",
       .words = {"policy", "validate", file("q.json", R"({"name": "p"})")},
       .routes = {},
       .err = "vtl: " + (home.path() / "q.json").string() +
              ": a JSON policy file carries its Cedar as `body`\n",
       .status = 1},
  });
}

TEST_F(Lifecycle, ExportWritesTheServersBytes) {
  // The odd spacing and the line break inside the object would be lost if export parsed and
  // rewrote the JSON. The two line feeds at the end test the one thing that is changed: the output
  // ends in exactly one.
  const std::string bytes = "{\"kind\": \"AgentBundle\",\n \"z\": 1}\n\n";
  // Served as raw text, because a reply built with json::parse would not keep this layout.
  fake.on("GET", "/api/agents/copilot/export", text_reply(bytes, 200));
  // The path used when no agent is named. This text has no line feed at its end, so the written
  // file shows one being added.
  fake.on("GET", "/api/export", text_reply("{\"kind\": \"AgentBundleList\"}", 200));

  RunResult r = vtl({"export", "copilot", "--sections", "tools,model"});
  EXPECT_EQ(r.out, "{\"kind\": \"AgentBundle\",\n \"z\": 1}\n");
  EXPECT_EQ(r.status, 0);
  // The list goes to the server as one comma-separated value; vtl does not split it.
  EXPECT_EQ(fake.requests().back().param("sections"), "tools,model");
  EXPECT_EQ(vtl({"export", "copilot", "-o", "-"}).out, "{\"kind\": \"AgentBundle\",\n \"z\": 1}\n");

  const std::string out = (home.path() / "all.json").string();
  // --json makes no difference to export, and the file gets the server's text. The "wrote" notice
  // goes to stderr, which leaves stdout empty.
  r = vtl({"--json", "export", "-o", out});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wrote " + out + "\n");
  EXPECT_EQ(read_file(out), "{\"kind\": \"AgentBundleList\"}\n");
  struct stat st {};
  // Fatal on failure, because st would still be all zeros and the mode check after it would fail
  // for a misleading reason.
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // 0044 holds the read bits for group and others. A mode of 0644 leaves 0044 and passes, while a
  // private 0600 leaves 0 and fails.
  EXPECT_NE(st.st_mode & 0044, 0u);  // an ordinary file, for version control

  r = vtl({"export", "nope"});
  EXPECT_EQ(r.err, "vtl: no such agent 'nope'\n");
  EXPECT_EQ(r.status, 1);
  // The route for copilot exists, so the failure comes from the output path alone: export does not
  // create the missing directory "no".
  r = vtl({"export", "copilot", "-o", (home.path() / "no" / "dir.json").string()});
  EXPECT_EQ(r.err,
            "vtl: " + (home.path() / "no" / "dir.json").string() + ": No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace vantrel::testing
