// The built orva binary exports an instance and applies the export back as a dry run: every
// document is unchanged and nothing is pending.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_instance.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

using json::parse;

// Describes the routes of the fake instance and the members that each kind accepts in a PUT.
// Provider names its schema by reference while the other kinds carry theirs inline, so both forms
// get used. The answers in the first test hold members that these schemas do not list, such as
// created_at, hits and last_run, and the round trip has to come out unchanged in spite of them.
json::Value described_instance() {
  return parse(R"({"paths": {
    "/api/llm/providers": {"get": {}},
    "/api/llm/providers/{name}": {"get": {}, "put": {"requestBody": {"content": {
      "application/json": {"schema": {"$ref": "#/components/schemas/Provider"}}}}}},
    "/api/guardrails": {"get": {}},
    "/api/guardrails/{name}": {"put": {"requestBody": {"content": {"application/json": {
      "schema": {"properties": {"stage": {}, "pattern": {}, "enabled": {"default": true}}}}}}}},
    "/api/policies": {"get": {}},
    "/api/policies/{name}": {"put": {"requestBody": {"content": {"application/json": {
      "schema": {"properties": {"name": {}, "body": {}, "about": {}, "reason": {}}}}}}}},
    "/api/triggers": {"get": {}},
    "/api/triggers/{name}": {"put": {"requestBody": {"content": {"application/json": {
      "schema": {"properties": {"agent": {}, "kind": {}, "schedule": {}, "events": {}}}}}}}},
    "/api/export": {"get": {}},
    "/api/agents/apply": {"post": {}}},
   "components": {"schemas": {"Provider": {"properties": {"name": {}, "kind": {},
     "model": {"default": "small"}, "api_key": {}, "base_url": {}, "tags": {}}}}}})");
}

TEST(Binary, ExportThenDryRunApplyOfTheExportChangesNothing) {
  const char* bin_dir = std::getenv("ORVA_TEST_BIN_DIR");
  ASSERT_NE(bin_dir, nullptr) << "ORVA_TEST_BIN_DIR is not set";
  const std::string bin = (std::filesystem::path(bin_dir) / "orva").string();

  FakeInstance fake;
  fake.set_openapi(described_instance());
  // The prompt has two lines and ends in a newline, which must survive being written to a file and
  // read back.
  fake.on("GET", "/api/export", parse(R"({"kind": "AgentBundleList", "items": [
      {"apiVersion": "vantrel.io/v1", "kind": "AgentBundle", "metadata": {"name": "copilot"},
       "spec": {"prompt": "Be brief.\nBe kind.\n", "tools": ["kb", "tickets"]}}]})"));
  // Bundles are planned by the server: noop for both members is what becomes unchanged in the
  // table.
  fake.on("POST", "/api/agents/apply", parse(R"({"agents": [{"agent": "copilot",
      "plan": {"prompt": {"action": "noop"}, "tools": {"action": "noop"}}}]})"));
  fake.on("GET", "/api/llm/providers", parse(R"({"providers": [{"name": "openai"},
      {"name": "team/local llm"}]})"));
  // Three members that could pass for a difference: an API key, though the export reports no
  // secret values, an empty list and a null.
  fake.on("GET", "/api/llm/providers/openai",
          parse(R"({"name": "openai", "kind": "openai", "model": "gpt-x", "api_key": "sk-live",
                    "tags": [], "created_at": "2025-01-01T00:00:00Z", "base_url": null})"));
  // The slash and the space in the name are percent-encoded, so the name stays one path segment; a
  // bare slash would ask for another route.
  fake.on("GET", "/api/llm/providers/team%2Flocal%20llm",
          parse(R"({"name": "team/local llm", "kind": "ollama", "model": "small",
                    "base_url": "http://127.0.0.1:11434", "tags": ["lab", "gpu"]})"));
  // Guardrails are listed as an object keyed by name, the other kinds as arrays of objects with a
  // name member, and the export must cope with both.
  fake.on("GET", "/api/guardrails", parse(R"({"guardrails": {"pii": {}}})"));
  // In the raw literal \\d is JSON for a backslash and a d, so the pattern is full of characters
  // that a file format may need to quote.
  fake.on("GET", "/api/guardrails/pii",
          parse(R"({"stage": "input", "pattern": "\\d{3}-\\d{2}", "enabled": true, "hits": 12})"));
  fake.on("GET", "/api/policies", parse(R"({"policies": [{"name": "desk-read"}]})"));
  // This text has several lines but no newline at its end, unlike the prompt above; adding one on
  // the way would show as a change. The enabled member is not in the policy schema.
  fake.on("GET", "/api/policies/desk-read",
          parse(R"({"name": "desk-read", "body": "permit(\n  principal,\n  action,\n  resource\n);",
                    "about": "", "enabled": true})"));
  fake.on("GET", "/api/triggers", parse(R"({"triggers": [{"name": "nightly"}]})"));
  fake.on("GET", "/api/triggers/nightly",
          parse(R"({"name": "nightly", "agent": "copilot", "kind": "cron",
                    "schedule": "0 2 * * *", "events": null, "last_run": "t"})"));

  TempDir home;
  // The address and token come from the environment, so the run needs no login and no stored
  // config.
  const std::vector<std::string> env = {"ORVA_HOME=" + (home.path() / ".orva").string(),
                                        "HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
                                        "ORVA_URL=" + fake.url(), "ORVA_TOKEN=tok-e2e"};
  const std::string dir = (home.path() / "resources").string();

  const ProcessResult exported = run_process({bin, "export", "-o", dir}, env);
  ASSERT_EQ(exported.status, 0) << exported.err;
  // Six files: two providers and one each of guardrail, policy, trigger and bundle.
  EXPECT_EQ(exported.err, "wrote 6 files under " + dir + " (no secret values)\n");
  // The slash and the space become underscores in the file name, while metadata keeps the true
  // name, which apply needs to find the same resource. The name is not repeated under spec, and
  // model is written even though small is the schema default.
  EXPECT_EQ(read_file(std::filesystem::path(dir) / "providers" / "team_local_llm.yaml"),
            "apiVersion: vantrel.io/v1\nkind: Provider\nmetadata:\n  name: team/local llm\n"
            "spec:\n  kind: ollama\n  model: small\n  base_url: http://127.0.0.1:11434\n  tags:\n"
            "  - lab\n  - gpu\n");

  // Forgets the requests of the export, so that the checks below see those of apply alone.
  fake.clear_requests();
  const ProcessResult applied = run_process({bin, "apply", "-f", dir, "--dry-run"}, env);
  EXPECT_EQ(applied.status, 0) << applied.err;
  // The order is not alphabetical by kind: the trigger comes after the bundle of the agent it
  // names. The first column is as wide as its longest entry, 23 characters, plus two spaces.
  EXPECT_EQ(applied.out,
            "RESOURCE                 PLAN       DETAIL\n"
            "Provider/openai          unchanged  -\n"
            "Provider/team/local llm  unchanged  -\n"
            "Guardrail/pii            unchanged  -\n"
            "Policy/desk-read         unchanged  -\n"
            "AgentBundle/copilot      unchanged  -\n"
            "Trigger/nightly          unchanged  -\n");
  EXPECT_EQ(applied.err, "dry run: 6 unchanged\n");
  // A dry run may read, and may post to the apply route because the plan for bundles comes from
  // there. A PUT would be a real change.
  for (const Recorded& r : fake.requests()) {
    EXPECT_TRUE(r.method == "GET" || r.path == "/api/agents/apply") << r.method << " " << r.path;
  }
  // The bundle went back exactly as the server exported it.
  const json::Value sent = fake.requests_to("POST", "/api/agents/apply").at(0).json();
  // The document travels under the member bundle, and both newlines of the prompt must still be
  // there after the trip through the file.
  EXPECT_EQ(json::write_plain(sent["bundle"]),
            R"({"apiVersion":"vantrel.io/v1","kind":"AgentBundle","metadata":{"name":"copilot"},)"
            R"("spec":{"prompt":"Be brief.\nBe kind.\n","tools":["kb","tickets"]}})");
}

TEST(Binary, AnExportFileThatCannotBeReplacedLeavesNoTemporaryEvenUnderOrvaDebug) {
  const char* bin_dir = std::getenv("ORVA_TEST_BIN_DIR");
  ASSERT_NE(bin_dir, nullptr) << "ORVA_TEST_BIN_DIR is not set";
  const std::string bin = (std::filesystem::path(bin_dir) / "orva").string();
  FakeInstance fake;
  fake.on("GET", "/api/llm/providers", parse(R"({"providers": [{"name": "p"}]})"));
  fake.on("GET", "/api/llm/providers/p", parse(R"({"kind": "openai"})"));
  TempDir home;
  const std::filesystem::path dir = home.path() / "out";
  // A directory under the name of the target file cannot be replaced by a file, so the export
  // fails at its last step for this resource.
  std::filesystem::create_directories(dir / "providers" / "p.yaml");  // in the way
  // With ORVA_DEBUG=1 an unexpected failure may go uncaught, and C++ leaves open whether the stack
  // is unwound in that case. Cleanup resting on destructors alone could then leave a temporary
  // behind, so both settings are tried.
  for (const std::string debug : {"ORVA_DEBUG=", "ORVA_DEBUG=1"}) {
    // Limited to providers, because the fake instance has answers for that kind alone in this
    // test.
    const ProcessResult r = run_process(
        {bin, "export", "-o", dir.string(), "--kind", "Provider"},
        std::vector<std::string>{"ORVA_HOME=" + (home.path() / ".orva").string(),
                                 "HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
                                 "ORVA_URL=" + fake.url(), "ORVA_TOKEN=tok-e2e", debug});
    EXPECT_NE(r.status, 0) << debug;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "providers")) {
      names.push_back(e.path().filename().string());
    }
    // The blocking directory itself must be the sole entry; a temporary beside it would make the
    // lists differ.
    EXPECT_EQ(names, std::vector<std::string>{"p.yaml"}) << debug;
  }
}

}  // namespace
}  // namespace vantrel::testing
