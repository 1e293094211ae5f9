// orva apply and orva export through the fake instance, with an API description.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/base/interrupt.h"
#include "cli/client/session.h"
#include "commands/command_cases.h"
#include "support/fake_instance.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
namespace cli = vantrel::cli;
using json::parse;

// An API description with the routes of every kind but those named in `without`, the PUT
// bodies described by schemas (the provider's through a $ref).
json::Value openapi(const std::vector<std::string>& without = {}) {
  // The paths start empty and are filled by route; the provider's schema sits apart under
  // components, so that finding its defaults requires following the reference.
  json::Value doc = parse(R"({"openapi": "3.1.0", "paths": {}, "components": {"schemas": {
    "ProviderPut": {"properties": {"name": {}, "kind": {}, "model": {"default": "small"},
                                   "base_url": {}, "api_key": {}, "api_key_ref": {},
                                   "tags": {}, "reason": {}}}}}})");
  // Calls with one path and different methods add to the same entry, as get and put do for
  // /api/llm/providers/{name}.
  auto route = [&](const std::string& path, const std::string& method, json::Value op) {
    doc.member("paths").member(path).set(method, std::move(op));
  };
  // Wraps a schema given as JSON text in the nesting an API description uses for a JSON request
  // body.
  auto put = [](const char* schema) {
    return parse(std::string(R"({"requestBody": {"content": {"application/json": {"schema": )") +
                 schema + "}}}}");
  };
  // An empty operation is enough for these routes: it states that the server has them, and no body
  // is described.
  const json::Value op = json::Value::object();
  route("/api/llm/providers", "get", op);
  route("/api/llm/providers/{name}", "get", op);
  route("/api/llm/providers/{name}", "put", put(R"({"$ref": "#/components/schemas/ProviderPut"})"));
  route("/api/guardrails", "get", op);
  route(
      "/api/guardrails/{name}", "put",
      put(R"({"properties": {"name": {}, "stage": {}, "pattern": {}, "enabled": {"default": true}}})"));
  route("/api/policies", "get", op);
  route("/api/policies/{name}", "put",
        put(R"({"properties": {"body": {}, "about": {}, "reason": {}}})"));
  // Leaving the triggers out drops both of their routes, and apply and export then report the kind
  // as not supported instead of asking for it.
  bool triggers = std::find(without.begin(), without.end(), "triggers") == without.end();
  if (triggers) {
    route("/api/triggers", "get", op);
    route("/api/triggers/{name}", "put",
          put(R"({"properties": {"agent": {}, "kind": {}, "schedule": {}, "enabled": {}}})"));
  }
  route("/api/export", "get", op);
  route("/api/agents/apply", "post", op);
  return doc;
}

// The requests as request_lines spells them, sorted: reads run concurrently, so only which
// were sent is fixed, not their order.
std::vector<std::string> sorted_requests(const FakeInstance& fake) {
  std::vector<std::string> lines = request_lines(fake);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The writes (every request but a GET and a dry run's bundle plan), in the order they came.
std::vector<std::string> writes(const FakeInstance& fake) {
  std::vector<std::string> lines;
  for (const std::string& line : request_lines(fake)) {
    // A dry run also posts each bundle to the server for its plan, so POST alone does not mark a
    // write; the body's dry_run flag decides.
    if (!line.starts_with("GET ") && line.find(R"("dry_run":true)") == std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

// Every test gets its own server, runner and directory, so replies, recorded requests and files do
// not carry over. Tests that compare several runs set up further instances of their own.
class ApplyCommand : public ::testing::Test {
 protected:
  // Commands started by runner have to reach the fake, whose address is known once it exists.
  void SetUp() override { runner.use_instance(fake.url()); }
  RunResult run(const std::vector<std::string>& words) { return runner.run(words); }

  FakeInstance fake;
  Runner runner;
  TempDir files;
};

TEST_F(ApplyCommand, MixedDirectoryDryRunGoesInKindOrderWithDiffsAndExitsFive) {
  fake.set_openapi(openapi());
  // The trigger comes first in this file, yet the result lists it last: kinds have a fixed order,
  // here Provider, then AgentBundle, then Trigger, whatever the order in the files. The empty
  // document behind the last separator counts for nothing.
  files.write("z/stack.yaml",
              "kind: Trigger\nmetadata: {name: nightly}\nspec: {agent: copilot, kind: cron, "
              "schedule: 0 2 * * *}\n---\n"
              "kind: Provider\nmetadata: {name: openai}\nspec:\n  kind: openai\n  model: gpt\n"
              "---\n");
  // A list is taken apart into its items, and the kind Agent is sent as AgentBundle; the
  // apiVersion of the item is kept.
  files.write("a/agents.json", R"({"kind": "AgentBundleList", "items": [
      {"apiVersion": "x/v9", "kind": "Agent", "metadata": {"name": "copilot"}, "llm": {"m": 1}}]})");
  // The one posted bundle brings back two agents, and each becomes a row. The detail names the
  // parts with an action other than noop, here llm but not tools.
  fake.on("POST", "/api/agents/apply", parse(R"({"agents": [
      {"agent": "copilot", "plan": {"llm": {"action": "update"}, "tools": {"action": "noop"}}},
      {"agent": "helper", "created": true}]})"));
  // The stored trigger differs from the file by a null enabled and by last_run, and neither
  // counts: a null equals a field left out, and last_run is no field of the PUT schema.
  fake.on("GET", "/api/triggers/nightly",
          parse(R"({"name": "nightly", "agent": "copilot", "kind": "cron",
                    "schedule": "0 2 * * *", "enabled": null, "last_run": "t"})"));
  const RunResult r = run({"apply", "-f", files.path().string(), "--dry-run"});
  // In a dry run 5 says that changes are pending, here two creates and one update.
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(
      sorted_requests(fake),
      (std::vector<std::string>{
          "GET /api/llm/providers/openai", "GET /api/triggers/nightly",
          R"(POST /api/agents/apply {"bundle":{"apiVersion":"x/v9","kind":"AgentBundle","metadata":{"name":"copilot"},"llm":{"m":1}},"dry_run":true,"reason":""})"}));
  EXPECT_EQ(r.out,
            "RESOURCE             PLAN       DETAIL\n"
            "Provider/openai      create     -\n"
            "AgentBundle/copilot  update     llm\n"
            "AgentBundle/helper   create     -\n"
            "Trigger/nightly      unchanged  -\n");
  // The bundle gets one line naming the parts the server's plan changes, not a diff, and the agent
  // still to be created gets no line.
  EXPECT_EQ(r.err,
            "--- Provider/openai (server)\n+++ Provider/openai (file)\n@@ -0,0 +1,2 @@\n"
            "+kind: openai\n+model: gpt\n"
            "~ AgentBundle/copilot: server plan changes llm\n"
            "dry run: 2 create, 1 unchanged, 1 update\n");
}

// At a terminal the documents done are counted on one line, wiped before each note and at the
// end; in a pipe (the test above) nothing of it appears.
TEST_F(ApplyCommand, ProgressAtATerminalIsWipedBeforeEveryNote) {
  fake.set_openapi(openapi());
  files.write("p.yaml",
              "kind: Provider\nmetadata: {name: openai}\nspec: {kind: openai}\n---\n"
              "kind: Provider\nmetadata: {name: local}\nspec: {kind: ollama}\n");
  fake.on("GET", "/api/llm/providers/openai", parse(R"({"name": "openai", "kind": "openai"})"));
  fake.on("GET", "/api/llm/providers/local", parse(R"({"name": "local", "kind": "ollama"})"));
  RunOptions tty;
  // Only stderr is a terminal here, which is the stream the progress line is drawn on.
  tty.stderr_tty = true;
  const RunResult r = runner.run({"apply", "-f", files.path().string(), "--dry-run"}, tty);
  EXPECT_EQ(r.status, 0) << r.err;
  // Documents are counted as their reads end, in any order; the second count may or may not
  // be drawn: redraws are at most ten a second.
  EXPECT_TRUE(r.err.starts_with("\r\x1b[Kchecked 1 of 2 documents") ||
              r.err.starts_with("\r\x1b[Kchecked 2 of 2 documents"))
      << r.err;
  // The carriage return and the erase sequence wipe the progress line before the summary is
  // printed on the same line.
  const std::string end = "\r\x1b[Kdry run: 2 unchanged\n";
  // Keeps the subtraction below from wrapping around when the output is shorter than expected.
  ASSERT_GE(r.err.size(), end.size());
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
}

TEST_F(ApplyCommand, ASecretFieldStopsTheApplyBeforeAnythingIsSentForIt) {
  fake.set_openapi(openapi());
  files.write("p.yaml",
              "kind: Provider\nmetadata: {name: openai}\nspec: {kind: openai, "
              "api_key_ref: vault/openai}\n");
  // The secret stands in the second document in kind order, so the test can show what happens to
  // the one before it. write returns the path, which the message has to name.
  const std::string bad = files
                              .write("g.yaml",
                                     "kind: Guardrail\nmetadata: {name: pii}\nspec: {stage: input, "
                                     "client_secret: s3cr3t, Api_Key: k}\n")
                              .string();
  fake.on("PUT", "/api/llm/providers/openai", parse("{}"));
  const RunResult r = run({"apply", "-f", files.path().string(), "--reason", "rotate"});
  EXPECT_EQ(r.status, 1);
  // The field names are matched without regard to case, as Api_Key shows, and are printed as the
  // file spells them.
  EXPECT_EQ(r.err, "orva: error: " + bad +
                       ": Guardrail/pii carries secret value field(s) client_secret, Api_Key — "
                       "reference a stored secret (…_ref, or `orva secrets set`) instead of "
                       "putting a value in Git\n");
  EXPECT_EQ(r.out, "");
  // The provider before it was written (its _ref field is no secret), with the reason its
  // schema takes; nothing at all went to the guardrail.
  EXPECT_EQ(
      request_lines(fake),
      (std::vector<std::string>{
          "GET /api/llm/providers/openai",
          R"(PUT /api/llm/providers/openai {"kind":"openai","api_key_ref":"vault/openai","reason":"rotate"})"}));
}

TEST_F(ApplyCommand, AFieldLeftOutIsResetToItsSchemaDefaultAndEmptyFormsAreSame) {
  fake.set_openapi(openapi());
  // Two ways of being empty are tried: base_url is null here and empty text on the server, tags is
  // an empty list here and absent there.
  files.write("p.yaml",
              "kind: Provider\nmetadata: {name: openai}\nspec: {kind: openai, base_url: null}\n"
              "---\nkind: Provider\nmetadata: {name: local}\nspec: {kind: ollama, tags: []}\n");
  // model is left out in the file, so the wanted value is the schema's default small, and the
  // stored large makes this an update. created_at is not in the schema and is ignored.
  fake.on("GET", "/api/llm/providers/openai",
          parse(R"({"name": "openai", "kind": "openai", "model": "large", "base_url": "",
                    "created_at": "2025-01-01"})"));
  // Here the stored model already equals the default, so the document is unchanged although the
  // file does not name it.
  fake.on("GET", "/api/llm/providers/local",
          parse(R"({"name": "local", "kind": "ollama", "model": "small", "base_url": null})"));
  const RunResult r = run({"apply", "-f", files.path().string(), "--dry-run"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out,
            "RESOURCE         PLAN       DETAIL\n"
            "Provider/openai  update     model\n"
            "Provider/local   unchanged  -\n");
  EXPECT_EQ(r.err,
            "--- Provider/openai (server)\n+++ Provider/openai (file)\n@@ -1,3 +1,3 @@\n"
            // The empty text and null are the same field value, but the diff shows each side
            // as it stands: a PUT would store null.
            " kind: openai\n-base_url: ''\n-model: large\n+base_url: null\n+model: small\n"
            "dry run: 1 unchanged, 1 update\n");
  EXPECT_EQ(fake.requests_to("PUT", "/api/llm/providers/openai").size(), 0u);
}

TEST_F(ApplyCommand, ExitStatusFollowsWhatWasPendingOrRefused) {
  // with_provider adds a document that the server does not know yet, which is one create; note is
  // the expected summary on stderr.
  struct Case {
    const char* name;
    bool with_provider;
    const char* plan_row;
    bool dry_run;
    int status;
    const char* note;
  };
  // In each case the trigger is skipped because its routes are missing. A refusal outweighs
  // pending changes: the last case has one create as well and ends with 1, not 5.
  const Case cases[] = {
      {"unchanged and skipped only", false,
       R"({"agent": "copilot", "plan": {"llm": {"action": "noop"}}})", true, 0,
       "dry run: 1 skipped, 1 unchanged"},
      {"one create pending", true, R"({"agent": "copilot", "plan": {}})", true, 5,
       "dry run: 1 create, 1 skipped, 1 unchanged"},
      {"a real apply with changes", true, R"({"agent": "copilot", "changed": ["llm", "kb"]})",
       false, 0, "applied: 1 create, 1 skipped, 1 update"},
      {"a refusal, also in a dry run", true,
       R"({"agent": "copilot", "valid": false, "refusal": {"detail": {"message": "no owner"}}})",
       true, 1, "dry run: 1 create, 1 refused, 1 skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server and runner per case, apart from those of the fixture, so that the PUT count below
    // covers this case alone.
    FakeInstance instance;
    instance.set_openapi(openapi({"triggers"}));
    Runner runner;
    runner.use_instance(instance.url());
    TempDir dir;
    dir.write("agent.yaml", "kind: AgentBundle\nmetadata: {name: copilot}\n");
    dir.write("t.yaml", "kind: Trigger\nmetadata: {name: nightly}\nspec: {kind: cron}\n");
    if (c.with_provider) {
      dir.write("p.yaml", "kind: Provider\nmetadata: {name: openai}\nspec: {kind: openai}\n");
    }
    instance.on("POST", "/api/agents/apply",
                parse(std::string(R"({"agents": [)") + c.plan_row + "]}"));
    instance.on("PUT", "/api/llm/providers/openai", parse("{}"));
    std::vector<std::string> words = {"apply", "-f", dir.path().string()};
    if (c.dry_run) words.push_back("--dry-run");
    const RunResult r = runner.run(words);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(std::string(c.note) + "\n"), std::string::npos) << r.err;
    // The PUT goes out in the one real apply; the dry runs with a provider just count it as a
    // create.
    EXPECT_EQ(instance.requests_to("PUT", "/api/llm/providers/openai").size(),
              c.with_provider && !c.dry_run ? 1u : 0u);
  }
}

TEST_F(ApplyCommand, TheReportInJsonCarriesEveryResult) {
  fake.set_openapi(openapi({"triggers"}));
  files.write("t.yaml", "kind: Trigger\nmetadata: {name: nightly}\nspec: {kind: cron}\n");
  files.write("agent.yaml", "kind: Agent\nmetadata: {name: copilot}\n");
  // A refusal without a message gets the general detail, refused by the server.
  fake.on("POST", "/api/agents/apply",
          parse(R"({"agents": [{"agent": "copilot", "valid": false, "refusal": {}}]})"));
  const RunResult r = run({"apply", "-f", files.path().string(), "-o", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // Parsing and writing the output again removes its layout, so the comparison is about content.
  EXPECT_EQ(
      json::write_plain(parse(r.out)),
      R"({"dry_run":false,"results":[)"
      R"({"action":"refused","detail":"refused by the server","resource":"AgentBundle/copilot"},)"
      R"({"action":"skipped","detail":"not supported by this server version","resource":"Trigger/nightly"}],)"
      R"("summary":{"refused":1,"skipped":1}})");
}

TEST_F(ApplyCommand, WithoutAnApiDescriptionNothingIsSkippedAndNoReasonIsAdded) {
  files.write("p.yaml", "kind: Policy\nmetadata: {name: p}\nspec: {body: permit}\n");
  // Slash and space in a name have to be percent-encoded, or the slash would split the path into
  // one more segment.
  files.write("t.yaml", "kind: Trigger\nmetadata: {name: a/b c}\nspec: {kind: cron}\n");
  fake.on("GET", "/api/triggers/a%2Fb%20c", parse(R"({"name": "a/b c", "kind": "webhook"})"));
  fake.on("PUT", "/api/policies/p", parse("{}"));
  fake.on("PUT", "/api/triggers/a%2Fb%20c", parse("{}"));
  // With no API description there is no schema that lists a reason field, so why appears in
  // neither PUT body.
  const RunResult r = run({"apply", "-f", files.path().string(), "--reason", "why"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_requests(fake),
            (std::vector<std::string>{"GET /api/policies/p", "GET /api/triggers/a%2Fb%20c",
                                      R"(PUT /api/policies/p {"body":"permit"})",
                                      R"(PUT /api/triggers/a%2Fb%20c {"kind":"cron"})"}));
  // sorted_requests says nothing about order; this second check fixes that the policy is written
  // before the trigger.
  EXPECT_EQ(writes(fake),
            (std::vector<std::string>{R"(PUT /api/policies/p {"body":"permit"})",
                                      R"(PUT /api/triggers/a%2Fb%20c {"kind":"cron"})"}));
  EXPECT_EQ(r.out,
            "RESOURCE       RESULT  DETAIL\n"
            "Policy/p       create  -\n"
            "Trigger/a/b c  update  kind\n");
  EXPECT_EQ(r.err, "applied: 1 create, 1 update\n");
}

TEST_F(ApplyCommand, AFailedGetStopsTheRunWithTheUsualMessage) {
  fake.set_openapi(openapi());
  files.write("p.yaml",
              "kind: Provider\nmetadata: {name: a}\n---\nkind: Provider\n"
              "metadata: {name: b}\n");
  // Status 500 is no answer about a, unlike a missing record, so the run cannot go on and treat it
  // as a create.
  fake.on("GET", "/api/llm/providers/a", parse(R"({"detail": "boom"})"), 500);
  const RunResult r = run({"apply", "-f", files.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "orva: error: /api/llm/providers/a failed (500): boom\n");
  // b may have been read ahead; nothing was written.
  const std::vector<std::string> sent = request_lines(fake);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "GET /api/llm/providers/a"), sent.end());
  EXPECT_EQ(writes(fake), std::vector<std::string>{});
}

TEST_F(ApplyCommand, BadInputSendsNothingAndEmptyInputAppliesNothing) {
  fake.set_openapi(openapi());
  files.write("good.yaml", "kind: Provider\nmetadata: {name: p}\n");
  // Its top level is a list instead of a mapping with a kind. The good file beside it is not sent
  // either, since the whole input is read before the first request.
  const std::string bad = files.write("sub/list.yaml", "- kind: Provider\n").string();
  RunResult r = run({"apply", "-f", files.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "orva: error: " + bad + ": a document without `kind`\n");
  EXPECT_TRUE(fake.requests().empty());  // not even the API description

  TempDir empty;
  // Comments, an empty file and a file with another ending all add up to no documents, although
  // README.md holds a line that would parse as one.
  empty.write("only-comments.yaml", "# nothing yet\n");
  empty.write("blank.yml", "");
  empty.write("README.md", "kind: Provider\n");
  r = run({"apply", "-f", empty.path().string(), "--dry-run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "(nothing to show)\n");
  EXPECT_EQ(r.err, "dry run: nothing\n");
  EXPECT_TRUE(fake.requests().empty());
}

// A resource file is held whole and parsed into a tree several times its size: past the cap it
// is refused before it is read (a regular file, by its size) or as soon as the cap is passed
// (a device that never ends), and nothing is sent.
TEST_F(ApplyCommand, AResourceFileOverTheCapIsRefusedBeforeAnyRequest) {
  fake.set_openapi(openapi());
  const fs::path big = files.write("dir/big.yaml", "");
  fs::resize_file(big, (std::size_t{64} << 20) + 1);  // sparse: nothing is written to disk
  // One hash, 1,048,574 letters and a line break make exactly 1 MiB, so mib.yaml just fits a cap
  // of 1 while over.yaml, one byte longer, does not.
  const std::string comment = "#" + std::string((std::size_t{1} << 20) - 2, 'x') + "\n";
  const std::string mib = files.write("mib.yaml", comment).string();
  const std::string over = files.write("over.yaml", comment + "\n").string();
  struct Case {
    std::vector<std::string> words;
    std::string max_mb;  // ORVA_MAX_FILE_MB, "" for unset
    int status;
    std::string err;
  };
  const std::string big_err =
      "orva: error: " + big.string() + ": larger than 64 MiB — ORVA_MAX_FILE_MB raises the limit\n";
  // The same oversized file ends apply with 1 and policies apply with 2. A cap that is no number
  // ends apply with 2, as a wrong setting rather than a wrong file.
  const std::vector<Case> cases = {
      {{"apply", "-f", (files.path() / "dir").string()}, "", 1, big_err},
      {{"policies", "apply", "-f", big.string()}, "", 2, big_err},
      {{"apply", "-f", "/dev/zero"},
       "1",
       1,
       "orva: error: /dev/zero: larger than 1 MiB — ORVA_MAX_FILE_MB raises the limit\n"},
      {{"apply", "-f", over, "--dry-run"},
       "1",
       1,
       "orva: error: " + over + ": larger than 1 MiB — ORVA_MAX_FILE_MB raises the limit\n"},
      {{"apply", "-f", mib, "--dry-run"}, "1", 0, "dry run: nothing\n"},
      {{"policies", "apply", "-f", mib}, "1", 0, "applied: nothing\n"},
      {{"apply", "-f", mib},
       "lots",
       2,
       "orva: error: ORVA_MAX_FILE_MB 'lots': give a whole number of MiB, such as 256\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back() + " " + c.max_mb);
    RunOptions opts;
    // Leaving the variable out, instead of setting it empty, puts the default of 64 MiB to the
    // test.
    if (!c.max_mb.empty()) opts.env["ORVA_MAX_FILE_MB"] = c.max_mb;
    const RunResult r = runner.run(c.words, opts);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fake.requests().empty());
}

// ---- export ----

TEST_F(ApplyCommand, ExportCutsStampsAndSecretsAndSkipsWhatTheServerLacks) {
  fake.set_openapi(openapi({"triggers"}));
  // The second bundle has no name and so no file it could be written to; it is left out.
  fake.on("GET", "/api/export", parse(R"({"kind": "AgentBundleList", "items": [
      {"apiVersion": "x/v9", "kind": "AgentBundle", "metadata": {"name": "copilot"},
       "prompt": "line one\nline two\n"},
      {"kind": "AgentBundle", "metadata": {}}]})"));
  // A name of ".." could not be sent as one path segment: it is left out.
  fake.on("GET", "/api/llm/providers",
          parse(R"({"providers": [{"name": "openai"}, {"name": "a/b c"}, {"name": "a b/c"},
                                  {"x": 1}, {"name": ".."}]})"));
  // api_key is dropped as a secret and created_at because the PUT schema lacks it, while
  // api_key_ref just points to a secret and is kept.
  fake.on("GET", "/api/llm/providers/openai",
          parse(R"({"name": "openai", "kind": "openai", "api_key": "sk-1", "model": "gpt",
                    "created_at": "2025-01-01", "api_key_ref": "vault/openai"})"));
  fake.on("GET", "/api/llm/providers/a%2Fb%20c", parse(R"({"kind": "first"})"));
  fake.on("GET", "/api/llm/providers/a%20b%2Fc", parse(R"({"kind": "second"})"));
  // A listing may be an object keyed by name as well as an array of entries with a name, as the
  // providers above are.
  fake.on("GET", "/api/guardrails", parse(R"({"guardrails": {"pii": {}}})"));
  // A record that is not an object still yields a document, with an empty spec.
  fake.on("GET", "/api/guardrails/pii", parse(R"(["not", "an", "object"])"));
  fake.on("GET", "/api/policies", parse(R"({"policies": []})"));
  const fs::path out = files.path() / "out";
  const RunResult r = run({"export", "-o", out.string() + "/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "KIND         COUNT  NAMES\n"
            "Provider     3      a b/c, a/b c, openai\n"
            "Guardrail    1      pii\n"
            "Policy       0      -\n"
            "AgentBundle  1      copilot\n"
            "Trigger      0      not supported by this server version\n");
  // Slash and blank both turn into an underscore, so a b/c and a/b c meet in a_b_c.yaml. Names are
  // handled in sorted order, the blank before the slash, and the later one stays. That is why
  // three providers, one guardrail and one agent make 4 files, not 5.
  const std::string collided = (out / "providers" / "a_b_c.yaml").string();
  EXPECT_EQ(r.err, "warning: 'a b/c' and 'a/b c' are both written to " + collided +
                       "; it holds 'a/b c'\n"
                       "wrote 4 files under " +
                       out.string() + " (no secret values)\n");
  EXPECT_EQ(read_file(out / "providers" / "openai.yaml"),
            "apiVersion: vantrel.io/v1\nkind: Provider\nmetadata:\n  name: openai\nspec:\n"
            "  kind: openai\n  model: gpt\n  api_key_ref: vault/openai\n");
  EXPECT_EQ(read_file(collided),
            "apiVersion: vantrel.io/v1\nkind: Provider\nmetadata:\n  name: a/b c\nspec:\n"
            "  kind: first\n");
  EXPECT_EQ(read_file(out / "guardrails" / "pii.yaml"),
            "apiVersion: vantrel.io/v1\nkind: Guardrail\nmetadata:\n  name: pii\nspec: {}\n");
  // A bundle is written as the server sent it, with its own apiVersion and without a spec around
  // its fields.
  EXPECT_EQ(read_file(out / "agents" / "copilot.yaml"),
            "apiVersion: x/v9\nkind: AgentBundle\nmetadata:\n  name: copilot\nprompt: |\n"
            "  line one\n  line two\n");
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    names.push_back(fs::relative(e.path(), out).string());
  }
  std::sort(names.begin(), names.end());
  // Policies and triggers have no directory, since nothing was written for them.
  EXPECT_EQ(names, (std::vector<std::string>{"agents", "agents/copilot.yaml", "guardrails",
                                             "guardrails/pii.yaml", "providers",
                                             "providers/a_b_c.yaml", "providers/openai.yaml"}));
}

TEST_F(ApplyCommand, ExportOfChosenKindsWithoutApiDescriptionKeepsEveryPlainField) {
  fake.on("GET", "/api/export", parse(R"({"kind": "AgentBundle", "metadata": {"name": "solo"}})"));
  fake.on("GET", "/api/triggers", parse(R"({"triggers": [{"name": "nightly"}]})"));
  // Without a schema last_run cannot be told from a field that may be set, so it stays; reason,
  // update_mask and the secret are still cut.
  fake.on("GET", "/api/triggers/nightly",
          parse(R"({"name": "nightly", "reason": "r", "update_mask": "m", "kind": "cron",
                    "webhook_secret": "w", "last_run": "t"})"));
  const fs::path out = files.path() / "out";
  // Here -o names the directory, so the output form is chosen with --format instead.
  const RunResult r = run(
      {"export", "-o", out.string(), "--kind", "Trigger", "--kind", "Agent", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::write_plain(parse(r.out)),
            R"({"directory":")" + out.string() +
                R"(","skipped":{},"written":{"AgentBundle":["solo"],"Trigger":["nightly"]}})");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(out / "triggers" / "nightly.yaml"),
            "apiVersion: vantrel.io/v1\nkind: Trigger\nmetadata:\n  name: nightly\nspec:\n"
            "  kind: cron\n  last_run: t\n");
  EXPECT_TRUE(fs::exists(out / "agents" / "solo.yaml"));
  // Kinds that were not chosen are not asked for, and Agent leads to /api/export.
  EXPECT_EQ(sorted_requests(fake), (std::vector<std::string>{"GET /api/export", "GET /api/triggers",
                                                             "GET /api/triggers/nightly"}));
}

// A name whose file name (or the temporary file beside it, 8 bytes longer) passes the file
// system's 255 bytes is written to a shorter one, and the export goes on; the count is of
// files on disk.
TEST_F(ApplyCommand, ExportShortensAFileNameTooLongForTheFileSystemAndGoesOn) {
  // 300 letters are too long by themselves. The 250 letters with /x are 252 bytes and pass 255
  // once .yaml is added, making 257.
  const std::string a300(300, 'a'), b250 = std::string(250, 'b') + "/x";
  // With .yaml and the 8 bytes of the temporary name, 242 letters come to 255 and just fit, while
  // 243 come to 256 and do not.
  const std::string c242(242, 'c'), c243(243, 'c');
  json::Value listing = parse(R"({"providers": []})");
  for (const std::string& name : {a300, b250, c242, c243, std::string("ok")}) {
    json::Value entry = json::Value::object();
    entry.set("name", name);
    listing.member("providers").push_back(entry);
    fake.on("GET", "/api/llm/providers/" + cli::q(name), parse(R"({"kind": "k"})"));
  }
  fake.on("GET", "/api/llm/providers", listing);
  const fs::path out = files.path() / "out";
  const RunResult r = run({"export", "-o", out.string(), "--kind", "Provider"});
  EXPECT_EQ(r.status, 0) << r.err;
  const fs::path dir = out / "providers";
  // A shortened name keeps the first 200 characters and adds a dash, twelve characters and .yaml,
  // 218 bytes together, which leaves room for the temporary file too.
  const std::string a_file = std::string(200, 'a') + "-9835fa6bf4e2.yaml";
  const std::string b_file = std::string(200, 'b') + "-b6a243c9d312.yaml";
  const std::string c_file = std::string(200, 'c') + "-97b7b0e46014.yaml";
  EXPECT_EQ(r.err, "warning: '" + a300 + "' is too long for a file name; it is written to " +
                       (dir / a_file).string() + "\nwarning: '" + b250 +
                       "' is too long for a file name; it is written to " +
                       (dir / b_file).string() + "\nwarning: '" + c243 +
                       "' is too long for a file name; it is written to " +
                       (dir / c_file).string() + "\nwrote 5 files under " + out.string() +
                       " (no secret values)\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{a_file, b_file, c_file, c242 + ".yaml", "ok.yaml"}));
  // The document keeps the whole name.
  EXPECT_EQ(read_file(dir / b_file),
            "apiVersion: vantrel.io/v1\nkind: Provider\nmetadata:\n  name: " + b250 +
                "\nspec:\n  kind: k\n");
}

TEST_F(ApplyCommand, AFailedExportRequestKeepsTheFilesWrittenAndLeavesNoPartOfAnother) {
  fake.on("GET", "/api/llm/providers", parse(R"({"providers": {"a": {}, "b": {}}})"));
  fake.on("GET", "/api/llm/providers/a", parse(R"({"kind": "x"})"));
  // The refusal comes for the second name, when a.yaml is on disk already; status 3 is the one for
  // a lacking permission.
  fake.on("GET", "/api/llm/providers/b", parse(R"({"detail": "nope"})"), 403);
  const fs::path out = files.path() / "out";
  const RunResult r = run({"export", "-o", out.string()});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "orva: error: /api/llm/providers/b: this account lacks the permission for it "
            "(nope)\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out / "providers")) {
    names.push_back(e.path().filename().string());
  }
  // No file b.yaml and no temporary one: the directory holds just what was completed.
  EXPECT_EQ(names, std::vector<std::string>{"a.yaml"});
}

// ---- reads ahead and Ctrl-C ----

// `count` provider files p00, p01, ... and their stored records; every odd one differs from
// its file in `model`, so a real apply puts it.
void providers(FakeInstance& fake, const TempDir& dir, int count, int meet = 0) {
  for (int i = 0; i < count; ++i) {
    // The zero padding keeps the files' sorted order the same as the numbers' order, p09 before
    // p10.
    const std::string name = (i < 10 ? "p0" : "p") + std::to_string(i);
    dir.write(name + ".yaml", "kind: Provider\nmetadata: {name: " + name +
                                  "}\nspec: {kind: openai, model: m" + std::to_string(i) + "}\n");
    // For i = 1 the file says m1 and the server m1-old, an update; for i = 2 both say m2,
    // unchanged.
    Reply stored = json_reply(parse(R"({"kind": "openai", "model": "m)" + std::to_string(i) +
                                    (i % 2 == 1 ? "-old" : "") + R"("})"));
    // The first `meet` reads are answered only once all of them have arrived.
    if (i < meet) stored.meet = meet;
    fake.on("GET", "/api/llm/providers/" + name, stored);
    fake.on("PUT", "/api/llm/providers/" + name, parse("{}"));
  }
}

// With reads ahead every byte printed and every write sent is what one request at a time
// gives, while up to ORVA_PARALLEL reads are in flight at once, never more.
TEST_F(ApplyCommand, ReadsAheadChangeNothingButHowManyAreInFlight) {
  const std::vector<std::vector<std::string>> runs = {
      {"-v", "apply", "-f", files.path().string(), "--dry-run"},
      {"-v", "apply", "-f", files.path().string(), "--reason", "r"},
      {"-o", "json", "apply", "-f", files.path().string()},
  };
  for (const std::vector<std::string>& words : runs) {
    SCOPED_TRACE(words[1] + " " + words.back());
    // Index 0 is the run with one request at a time and serves as the expected result for index 1,
    // the run with four.
    RunResult result[2];
    std::vector<std::string> sent[2];
    for (int k = 0; k < 2; ++k) {
      FakeInstance instance;
      instance.set_openapi(openapi());
      // The first four reads wait for one another in the parallel run, so the peak is four for
      // certain and not by luck of timing. One at a time they could not meet, hence 0 there.
      providers(instance, files, 12, k == 1 ? 4 : 0);
      Runner runner;
      runner.use_instance(instance.url());
      RunOptions opts;
      opts.env["ORVA_PARALLEL"] = k == 0 ? "1" : "4";
      result[k] = runner.run(words, opts);
      // Comparing the writes in their order of arrival shows that reading ahead does not reorder
      // them.
      sent[k] = writes(instance);
      EXPECT_EQ(instance.max_in_flight(), k == 0 ? 1 : 4);
      EXPECT_EQ(instance.timed_out_holds(), 0);
    }
    // The request log shows each exchange in the documents' order; only the instance's port
    // and the times differ.
    for (RunResult& r : result) {
      r.err = std::regex_replace(r.err, std::regex(R"(127\.0\.0\.1:\d+)"), "127.0.0.1");
      r.err = std::regex_replace(r.err, std::regex(R"(\(\d+ ms\))"), "(t)");
    }
    EXPECT_EQ(result[1].status, result[0].status);
    EXPECT_EQ(result[1].out, result[0].out);
    EXPECT_EQ(result[1].err, result[0].err);
    EXPECT_EQ(sent[1], sent[0]);
  }
}

TEST_F(ApplyCommand, ExportReadsAheadAndWritesTheSameFilesInTheSameOrder) {
  std::string tree[2], out[2], err[2];
  for (int k = 0; k < 2; ++k) {
    FakeInstance instance;
    instance.set_openapi(openapi());
    TempDir unused;  // the files an apply would read
    // providers also writes input files, which an export does not need; they go to a directory of
    // their own so as not to appear in the tree compared.
    providers(instance, unused, 12, k == 1 ? 4 : 0);
    // a/b and a b are both written to a_b.yaml, so its content shows which came last and a change
    // in write order would be noticed.
    instance.on("GET", "/api/llm/providers",
                parse(R"({"providers": {"p00": {}, "p01": {}, "p02": {}, "p03": {}, "p04": {},
                          "p05": {}, "p06": {}, "p07": {}, "p08": {}, "p09": {}, "p10": {},
                          "p11": {}, "a/b": {}, "a b": {}}})"));
    instance.on("GET", "/api/llm/providers/a%2Fb", parse(R"({"kind": "first"})"));
    instance.on("GET", "/api/llm/providers/a%20b", parse(R"({"kind": "second"})"));
    instance.on("GET", "/api/guardrails", parse(R"({"guardrails": [{"name": "pii"}]})"));
    instance.on("GET", "/api/guardrails/pii", parse(R"({"stage": "input"})"));
    instance.on("GET", "/api/policies", parse(R"({"policies": []})"));
    instance.on("GET", "/api/export",
                parse(R"({"kind": "AgentBundle", "metadata": {"name": "a"}})"));
    instance.on("GET", "/api/triggers", parse(R"({"triggers": {}})"));
    Runner runner;
    runner.use_instance(instance.url());
    RunOptions opts;
    opts.env["ORVA_PARALLEL"] = k == 0 ? "1" : "4";
    TempDir target;
    const RunResult r = runner.run({"export", "-o", target.path().string()}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(instance.max_in_flight(), k == 0 ? 1 : 4);
    EXPECT_EQ(instance.timed_out_holds(), 0);
    // The directories of the two runs differ, so their paths are replaced before the outputs are
    // compared.
    const std::regex dir(target.path().string());
    out[k] = std::regex_replace(r.out, dir, "DIR");
    err[k] = std::regex_replace(r.err, dir, "DIR");
    // The directory iterator gives no fixed order, so paths are sorted before they are joined into
    // one text.
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(target.path())) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
      tree[k] += fs::relative(path, target.path()).string() + "\n" + read_file(path);
    }
  }
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(err[1], err[0]);
  EXPECT_EQ(tree[1], tree[0]);
}

// A real apply reads a document after an earlier document of the run that may write its
// resource: the same resource, or any agent bundle (its agents may be named by what follows).
TEST_F(ApplyCommand, ADocumentIsReadAfterAnEarlierWriteOfItsResource) {
  fake.set_openapi(openapi());
  // p is written twice, first as one and then as two, and q in between depends on neither.
  files.write("a.yaml",
              "kind: Provider\nmetadata: {name: p}\nspec: {kind: one}\n---\n"
              "kind: Provider\nmetadata: {name: q}\nspec: {kind: one}\n---\n"
              "kind: Provider\nmetadata: {name: p}\nspec: {kind: two}\n---\n"
              "kind: Agent\nmetadata: {name: copilot}\n---\n"
              "kind: Trigger\nmetadata: {name: nightly}\nspec: {kind: cron}\n");
  // The second read returns what the first PUT stored. The replies go by count and not by what was
  // put, so the order has to be checked separately below.
  fake.on_sequence(
      "GET", "/api/llm/providers/p",
      {json_reply(parse(R"({"kind": "zero"})")), json_reply(parse(R"({"kind": "one"})"))});
  fake.on("PUT", "/api/llm/providers/p", parse("{}"));
  fake.on("PUT", "/api/llm/providers/q", parse("{}"));
  fake.on("POST", "/api/agents/apply",
          parse(R"({"agents": [{"agent": "copilot", "changed": []}]})"));
  fake.on("PUT", "/api/triggers/nightly", parse("{}"));
  const RunResult r = run({"apply", "-f", files.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Where each of the requests was in the order the instance received them.
  const std::vector<std::string> sent = request_lines(fake);
  // Indexes of the requests equal to line, in order of arrival; an empty result means it was not
  // sent.
  auto positions = [&](const std::string& line) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (sent[i] == line) at.push_back(i);
    }
    return at;
  };
  const auto put_p = positions(R"(PUT /api/llm/providers/p {"kind":"one"})");
  const auto get_p = positions("GET /api/llm/providers/p");
  const auto bundle = positions(
      R"(POST /api/agents/apply {"bundle":{"kind":"AgentBundle","metadata":{"name":"copilot"}},"dry_run":false,"reason":""})");
  const auto get_trigger = positions("GET /api/triggers/nightly");
  // The lookups below index these lists, so the sizes have to be certain first.
  ASSERT_EQ(put_p.size(), 1u);
  ASSERT_EQ(get_p.size(), 2u);
  ASSERT_EQ(bundle.size(), 1u);
  ASSERT_EQ(get_trigger.size(), 1u);
  // Covers a resource named twice: its second read follows its first write.
  EXPECT_LT(put_p[0], get_p[1]);
  EXPECT_LT(bundle[0], get_trigger[0]);
  EXPECT_EQ(r.out,
            "RESOURCE             RESULT     DETAIL\n"
            "Provider/p           update     kind\n"
            "Provider/q           create     -\n"
            "Provider/p           update     kind\n"
            "AgentBundle/copilot  unchanged  -\n"
            "Trigger/nightly      create     -\n");
}

// A failed read stops the run as one request at a time would; the reads still on their way
// are cancelled, not waited for (they are never answered here).
TEST_F(ApplyCommand, AFailedReadStopsTheRunAndCancelsTheReadsAhead) {
  fake.set_openapi(openapi());
  providers(fake, files, 6);
  // Replaces the reply that providers set for p00, and the loop below does the same for the other
  // five.
  fake.on("GET", "/api/llm/providers/p00", parse(R"({"detail": "boom"})"), 500);
  for (int i = 1; i < 6; ++i) {
    Reply never = json_reply(parse("{}"));
    // A held reply stays unanswered until release_held, which is called after the run; the run can
    // thus end only by giving these reads up.
    never.held = true;
    fake.on("GET", "/api/llm/providers/p0" + std::to_string(i), never);
  }
  const RunResult r = run({"apply", "-f", files.path().string()});
  fake.release_held();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "orva: error: /api/llm/providers/p00 failed (500): boom\n");
  EXPECT_EQ(writes(fake), std::vector<std::string>{});
  // A hold that timed out would mean that the run had waited for an answer.
  EXPECT_EQ(fake.timed_out_holds(), 0);
}

// Ctrl-C while a document's request is on its way: the rows done so far, that document as
// unknown, in every output form, and the interruption.
TEST_F(ApplyCommand, CtrlCShowsTheRowsDoneAndTheOneOnItsWay) {
  struct Case {
    std::string parallel;
    std::vector<std::string> words;  // after "apply -f DIR"
    std::string out;
    std::string err;
  };
  // p00 is stored as its file says and needs no write. p01 differs, so its PUT is the request that
  // is interrupted, whether reads run one at a time or up to eight at once.
  const std::vector<Case> cases = {
      {"1",
       {},
       "RESOURCE      RESULT                                   DETAIL\n"
       "Provider/p00  unchanged                                -\n"
       "Provider/p01  unknown (interrupted while it was sent)  -\n",
       "applied: 1 unchanged, 1 unknown (interrupted while it was sent)\norva: interrupted\n"},
      {"8",
       {"-o", "json"},
       R"x({"dry_run":false,"results":[{"action":"unchanged","detail":"","resource":"Provider/p00"},)x"
       R"x({"action":"unknown (interrupted while it was sent)","detail":"","resource":"Provider/p01"}],)x"
       R"x("summary":{"unchanged":1,"unknown (interrupted while it was sent)":1}})x",
       "orva: interrupted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parallel);
    FakeInstance instance;
    instance.set_openapi(openapi());
    Runner runner;
    runner.use_instance(instance.url());
    TempDir dir;
    providers(instance, dir, 2);
    Reply pressed = json_reply(parse("{}"));
    // The flag is raised on arrival, so the interrupt comes after the request was sent and before
    // an answer: whether the server did the write is unknown.
    pressed.on_arrival = [] { cli::raise_interrupt(); };
    pressed.held = true;  // never answered: the client gives up on Ctrl-C
    instance.on("PUT", "/api/llm/providers/p01", pressed);
    std::vector<std::string> words = {"apply", "-f", dir.path().string()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunOptions opts;
    opts.env["ORVA_PARALLEL"] = c.parallel;
    const RunResult r = runner.run(words, opts);
    instance.release_held();
    EXPECT_EQ(r.status, 130);
    // The table is compared byte for byte, the JSON after its layout is removed.
    EXPECT_EQ(c.words.empty() ? r.out : json::write_plain(parse(r.out)), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(instance.timed_out_holds(), 0);
  }
}

// In a dry run the reads of the documents after it are on their way too; they are cancelled
// and nothing of them is shown.
TEST_F(ApplyCommand, CtrlCDuringADryRunsReadsAhead) {
  fake.set_openapi(openapi());
  providers(fake, files, 4);
  Reply pressed = json_reply(parse("{}"));
  pressed.on_arrival = [] { cli::raise_interrupt(); };
  pressed.held = true;
  // In a dry run the first read already triggers the interrupt, and the rows of p01 to p03 are
  // missing because their results were not reached.
  fake.on("GET", "/api/llm/providers/p00", pressed);
  const RunResult r = run({"apply", "-f", files.path().string(), "--dry-run"});
  fake.release_held();
  // 130 takes the place of the dry run's own status.
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out,
            "RESOURCE      PLAN                                     DETAIL\n"
            "Provider/p00  unknown (interrupted while it was sent)  -\n");
  EXPECT_EQ(r.err, "dry run: 1 unknown (interrupted while it was sent)\norva: interrupted\n");
  EXPECT_EQ(fake.timed_out_holds(), 0);
}

TEST_F(ApplyCommand, OrvaParallelOutsideItsRangeIsRefusedBeforeAnyRequest) {
  files.write("p.yaml", "kind: Provider\nmetadata: {name: p}\n");
  // Just below and just above the range, a word, and a negative number.
  for (const char* value : {"0", "65", "eight", "-1"}) {
    SCOPED_TRACE(value);
    RunOptions opts;
    opts.env["ORVA_PARALLEL"] = value;
    for (const char* command : {"apply", "export"}) {
      // For apply the directory holds input, for export it is the target, hence -f and -o.
      const RunResult r = runner.run(
          {command, std::string(command) == "apply" ? "-f" : "-o", files.path().string()}, opts);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string("orva: error: ORVA_PARALLEL '") + value +
                           "': give a whole number of requests from 1 to 64, such as 8\n");
    }
  }
  // The setting is checked first, for both commands and all four values.
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::testing
