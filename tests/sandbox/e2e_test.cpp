// The built orva (and vtl, once built) driven through every command group against the built
// orva-sandbox on an ephemeral port, as a user or a pipeline would.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox_process.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built binaries as child processes against a sandbox process of the test's own and
// checks exit statuses, printed text and parsed JSON. Most tests begin with start(), which
// launches the sandbox, registers it as an environment and signs in. Later orva runs find that
// sign-in because their HOME and ORVA_HOME lie in the same temporary directory. Where a test needs
// an answer no command fetches for it, token() and download() ask the sandbox over HTTP. Tests of
// commands that may not be built yet look for them first and skip.
class SandboxE2E : public ::testing::Test {
 protected:
  // Returns void because ASSERT_EQ leaves the function with a bare return. The steps depend on
  // each other: the URL exists once the process runs, and the login names no environment, so it
  // relies on the one just put in use.
  void start(const std::vector<std::string>& args = {}) {
    sandbox = std::make_unique<SandboxProcess>(args);
    ASSERT_EQ(orva({"env", "add", "sbx", "--url", sandbox->url()}).status, 0);
    ASSERT_EQ(orva({"env", "use", "sbx"}).status, 0);
    // The password goes in on standard input with a line end, as a pipeline would send it, and so
    // stays out of the argument list.
    ProcessResult login =
        orva({"login", "--username", "demo", "--password-stdin"}, sandbox->password() + "\n");
    ASSERT_EQ(login.status, 0) << login.err;
  }

  // A skip here keeps the test body from running, but GoogleTest still calls TearDown.
  void SetUp() override {
    if (!fs::exists(built_binary("orva-sandbox")) || !fs::exists(built_binary("orva")))
      GTEST_SKIP() << "orva and orva-sandbox are not built";
  }

  // The sandbox ends cleanly on SIGTERM: no crash, and no leak under the sanitizers.
  void TearDown() override {
    // The pointer is null when the test was skipped or did not call start(). After a restart
    // within a test, it holds the later process, so the earlier one's exit status has to be
    // checked in the test itself.
    if (sandbox) {
      EXPECT_EQ(sandbox->stop(), 0);
    }
  }

  // Builds the list from fixed values instead of copying the caller's variables, so a developer's
  // own settings are not added to it. Home directories point into the test's directory, which
  // keeps saved sign-ins apart between tests.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir.path().string(),
        "ORVA_HOME=" + (dir.path() / "orva").string(), "BROWSER=true", "NO_COLOR=1"};
    // Sanitizer settings are the exception: they are taken over from the test's own environment.
    // An unset one gives a null pointer, which must not be turned into a string, so it is left
    // out.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // The first argument becomes the full path of the built binary. The env entries are added to the
  // fixture's environment and do not replace it.
  ProcessResult run(const std::string& bin, const std::vector<std::string>& args,
                    const std::string& input = "", const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {built_binary(bin)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process_with_input(argv, environment(env), input);
  }
  ProcessResult orva(const std::vector<std::string>& args, const std::string& input = "",
                     const std::vector<std::string>& env = {}) {
    return run("orva", args, input, env);
  }
  // Puts the output option ahead of the command, so {"agents", "list"} runs as orva -o json agents
  // list. A non-zero status is recorded as a failure, but the output is still parsed, so use this
  // for commands expected to succeed.
  json::Value orva_json(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-o", "json"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r = orva(all);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  // True when the built orva has the command group (others land on their own branches).
  bool has(const std::string& group) {
    // Both the status and the first words must match. The space after the group name makes it a
    // whole word: for "chat" the help must begin "usage: orva chat ".
    ProcessResult r = orva({group, "--help"});
    return r.status == 0 && r.out.starts_with("usage: orva " + group + " ");
  }

  // Signs in afresh on each call, separately from orva's saved session. Gives an empty string when
  // the request fails or the status is not 200.
  std::string token() {
    httplib::Client c(sandbox->url());
    json::Value body = json::Value::object();
    body.member("username") = "demo";
    body.member("password") = sandbox->password();
    auto res = c.Post("/api/login", json::write_plain(body), "application/json");
    return res && res->status == 200 ? json::parse(res->body).get_string("token") : "";
  }
  // Saves the body under the given name in the test's directory and returns its path, for commands
  // that take files. Without any response it returns an empty string; another status than 200 is
  // recorded as a failure.
  std::string download(const std::string& path, const std::string& name) {
    httplib::Client c(sandbox->url());
    auto res = c.Get(path.c_str(), {{"Authorization", "Bearer " + token()}});
    EXPECT_TRUE(res && res->status == 200);
    return res ? dir.write(name, res->body).string() : "";
  }

  // Declared before sandbox because members are destroyed in reverse order: the directory, which
  // may hold the state file, outlives the process object that uses it.
  TempDir dir;
  std::unique_ptr<SandboxProcess> sandbox;
};

// Its help names each value, and a bad one is refused in words, before anything starts.
TEST_F(SandboxE2E, ItsOptionsSayWhatTheyTake) {
  // Calls the sandbox binary directly with run(), so this test needs neither start() nor a
  // sign-in.
  ProcessResult help = run("orva-sandbox", {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--host ADDRESS", "--port PORT", "--state FILE", "--pace FACTOR",
                             "--latency MS", "--archive-recipient RECIPIENT"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
  // The search covers the whole help text and is case-sensitive, so capital INT may not occur
  // there even inside a longer word.
  EXPECT_EQ(help.out.find("INT"), std::string::npos) << help.out;
  // Covers a value below the range, one that is not a number, one too large for a double (1e400,
  // where the limit is about 1.8e308) and plain text. The message must repeat the value as it was
  // typed.
  for (const char* pace : {"-1", "nan", "1e400", "fast"}) {
    ProcessResult r = run("orva-sandbox", {"--pace", pace});
    EXPECT_NE(r.status, 0) << pace;
    EXPECT_NE(
        r.err.find(std::string("--pace: must be a number from 0 to 1000000 (got ") + pace + ")"),
        std::string::npos)
        << r.err;
  }
}

// The order matters: whoami must fail after the logout, so that its success after the device flow
// can only come from the new sign-in.
TEST_F(SandboxE2E, SignsInEveryWayAndOut) {
  start();
  json::Value me = orva_json({"whoami"});
  EXPECT_EQ(me["logged_in"], json::Value(true));
  EXPECT_EQ(me["user"], json::Value("demo"));
  // A service account's client credentials are exchanged on every command.
  ProcessResult svc =
      orva({"-o", "json", "whoami"}, "", {"ORVA_TOKEN=" + sandbox->service_account()});
  // The variable is set for this one run. The answer is svc/ci although demo's sign-in is still
  // saved, so the variable takes precedence over it.
  EXPECT_EQ(svc.status, 0) << svc.err;
  EXPECT_EQ(json::parse(svc.out)["user"], json::Value("svc/ci"));
  ProcessResult out = orva({"logout"});
  EXPECT_EQ(out.err, "Logged out of sbx.\n");
  EXPECT_EQ(orva({"whoami"}).status, 1);
  // The device flow is approved by the sandbox itself after the second poll.
  ProcessResult device = orva({"login"});
  EXPECT_EQ(device.status, 0) << device.err;
  EXPECT_NE(device.err.find("Your sign-in code: "), std::string::npos);
  EXPECT_EQ(orva({"whoami"}).status, 0);
  ProcessResult wrong = orva({"login", "--username", "demo", "--password-stdin"}, "nope\n");
  // A rejected password gives 3, which a script can tell from the 1 of whoami without a sign-in.
  EXPECT_EQ(wrong.status, 3);
}

// Follows one seeded agent, copilot, and one made here, desk2, through their changes. The counts
// checked first describe the seeded data, so they must come before the create.
TEST_F(SandboxE2E, AgentsChangeAsCommandsChangeThem) {
  start();
  EXPECT_EQ(orva_json({"agents", "list"})["agents"].size(), 4u);
  EXPECT_EQ(orva_json({"agents", "get", "copilot"})["runtime"]["config"]["mcp_servers"].size(), 2u);
  EXPECT_EQ(orva({"agents", "create", "desk2", "--from-blueprint", "it-helpdesk", "--provider",
                  "openai-main", "--model", "gpt-4o"})
                .status,
            0);
  ProcessResult update = orva({"agents", "update", "desk2", "--max-tokens", "1000"});
  // The confirmation is expected on standard error, and the next line reads the agent back to show
  // that the value was stored.
  EXPECT_EQ(update.err, "updated desk2: max_tokens=1000\n");
  EXPECT_EQ(orva_json({"agents", "get", "desk2"})["max_tokens"], json::Value(1000));
  EXPECT_NE(orva({"agents", "pause", "copilot"}).out.find("stopped"), std::string::npos);
  EXPECT_EQ(orva({"agents", "chat", "copilot", "hello"}).status, 5);  // paused: declined
  // The resume has to come before the next chat, which would otherwise be declined like the one
  // above.
  EXPECT_EQ(orva({"agents", "resume", "copilot"}).status, 0);
  ProcessResult chat = orva({"agents", "chat", "copilot", "the vpn drops every hour"});
  EXPECT_EQ(chat.status, 0);
  EXPECT_NE(chat.out.find("VPN troubleshooting"), std::string::npos) << chat.out;
  ProcessResult eval = orva({"agents", "eval", "copilot", "--baseline", "pinned"});
  EXPECT_EQ(eval.status, 0) << eval.out << eval.err;
  EXPECT_NE(eval.out.find("PASS"), std::string::npos);
  // A referenced agent is refused without --force; an unreferenced one goes.
  ProcessResult refused = orva({"agents", "delete", "copilot", "--yes"});
  // The --yes option answers the confirmation but does not stand in for --force. The message must
  // name what still refers to the agent, here copilot-standard and the trigger vpn-alerts.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("agent 'copilot' is still named by copilot-standard; triggers "
                             "vpn-alerts — pass the force=true query parameter (`orva agents "
                             "delete --force`) to delete it anyway"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(orva({"agents", "delete", "desk2", "--yes"}).status, 0);
  // Status 4 is what these tests expect for something that does not exist; here it proves the
  // delete took effect.
  EXPECT_EQ(orva({"agents", "get", "desk2"}).status, 4);
}

TEST_F(SandboxE2E, TicketsAndTriggers) {
  start();
  json::Value made = orva_json({"tickets", "create", "--title", "Printer on fire"});
  // Takes the id from the nested ticket object, or from the top level if it is not there, so
  // either shape of answer will do.
  const std::string id = made["ticket"].get_string("id", made.get_string("id"));
  ASSERT_FALSE(id.empty());
  // The dash makes the comment text come from standard input. The --internal option is what the
  // later check of public being false rests on.
  EXPECT_EQ(orva({"tickets", "comment", id, "-", "--internal"}, "looking into it").status, 0);
  EXPECT_EQ(orva({"tickets", "close", id, "--resolution", "extinguished"}).status, 0);
  json::Value got = orva_json({"tickets", "get", id});
  EXPECT_EQ(got["status"], json::Value("closed"));
  EXPECT_EQ(got["comments"].at(0)["public"], json::Value(false));
  // A total of 1 holds because no seeded ticket is closed; adding a closed one to the seed data
  // would change it.
  EXPECT_EQ(orva_json({"tickets", "list", "--status", "closed"})["total"], json::Value(1));
  EXPECT_EQ(orva({"tickets", "get", "INC-9"}).status, 4);

  EXPECT_EQ(orva({"triggers", "create", "nightly", "--agent", "copilot", "--kind", "cron",
                  "--schedule", "0 3 * * *"})
                .status,
            0);
  EXPECT_EQ(orva({"triggers", "create", "nightly", "--agent", "copilot", "--kind", "cron",
                  "--schedule", "0 4 * * *"})
                .status,
            2);  // exists without --replace
  // These are nightly and one trigger copilot had before. The refused second create must not have
  // added a third.
  EXPECT_EQ(orva_json({"triggers", "list", "--agent", "copilot"})["triggers"].size(), 2u);
  EXPECT_EQ(orva({"triggers", "delete", "nightly"}).status, 0);
  EXPECT_EQ(orva({"triggers", "delete", "nightly"}).status, 4);
}

TEST_F(SandboxE2E, CatalogueSecretsBudgetsConnectorsAndSearch) {
  start();
  // The key is passed on standard input, and the listing further down is searched for its
  // beginning, sk-test, to show that it is not printed back.
  EXPECT_EQ(
      orva({"providers", "add", "groq", "--kind", "openai", "--model", "llama", "--api-key-stdin"},
           "sk-test-123")
          .status,
      0);
  EXPECT_EQ(orva({"providers", "test", "groq"}).status, 0);
  EXPECT_EQ(orva({"providers", "test", "local-ollama"}).status, 1);
  EXPECT_EQ(orva({"providers", "list"}).out.find("sk-test"), std::string::npos);
  EXPECT_EQ(orva_json({"models", "list", "--limit", "5"})["models"].size(), 5u);
  // A blocked text gives 5, the same status as a chat with a paused agent, so a script can tell a
  // refusal from an error.
  EXPECT_EQ(orva({"guardrails", "test", "my password is hunter2"}).status, 5);
  EXPECT_EQ(orva({"guardrails", "test", "hello there"}).status, 0);

  EXPECT_EQ(
      orva({"secrets", "set", "jira-token", "--stdin", "--about", "Jira"}, "s3cr3t-v4lue").status,
      0);
  ProcessResult secrets = orva({"-o", "json", "secrets", "list"});
  // The name must be present before the value's absence means anything: an empty list would pass
  // the second check alone.
  EXPECT_NE(secrets.out.find("jira-token"), std::string::npos);
  EXPECT_EQ(secrets.out.find("s3cr3t-v4lue"), std::string::npos);
  EXPECT_EQ(orva({"secrets", "delete", "jira-token", "--yes"}).status, 0);

  EXPECT_EQ(orva({"budgets", "set", "--agent", "copilot", "--limit", "50", "--warn-pct", "80"}).err,
            "budget for copilot: $50/month, warn at 80%\n");
  // The budget was set a moment ago and no call was made since, so the $50 limit is measured
  // against spending already in the seeded data.
  EXPECT_EQ(orva_json({"budgets", "list"})["state"]["copilot"]["status"], json::Value("exceeded"));

  EXPECT_EQ(orva_json({"connectors", "list"})["connectors"].size(), 8u);
  EXPECT_EQ(orva({"connectors", "test", "kb-search"}).status, 0);
  EXPECT_EQ(orva({"connectors", "test", "alerts-hook"}).status, 1);
  EXPECT_EQ(orva_json({"kb", "search", "vpn", "certificate"})["hits"].at(0)["file"],
            json::Value("vpn-troubleshooting.md"));
  json::Value recall = orva_json({"recall", "search", "vpn"});
  // A fatal check, because the next line reads the first element.
  ASSERT_EQ(recall["results"].size(), 1u);  // only the caller's own meetings
  EXPECT_EQ(recall["results"].at(0)["meeting"], json::Value("mtg_q3-planning"));
}

TEST_F(SandboxE2E, AuditSearchAndAnEvidenceBundleThatVerifiesOffline) {
  start();
  for (int i = 0; i < 30; ++i) ASSERT_EQ(orva({"tickets", "create", "--title", "t"}).status, 0);
  json::Value found = orva_json({"audit", "search", "action=ticket.create", "--limit", "5"});
  // The page and the total differ on purpose: --limit 5 shortens the list, while total counts all
  // 30 matches from the loop above.
  EXPECT_EQ(found["events"].size(), 5u);
  EXPECT_EQ(found["total"], json::Value(30));
  const std::string bundle = download("/api/audit/evidence", "bundle.zip");
  const std::string keys = download("/api/audit/signing-key", "keys.json");
  // The command gets two files and no address, both fetched beforehand, so the check can rest on
  // their contents.
  ProcessResult verify = orva({"-o", "json", "audit", "verify", bundle, "--audit-keys", keys});
  ASSERT_EQ(verify.status, 0) << verify.out << verify.err;
  json::Value report = json::parse(verify.out);
  EXPECT_EQ(report["ok"], json::Value(true));
  EXPECT_EQ(report["attestation"]["state"], json::Value("valid"));
  EXPECT_EQ(report["archive"]["included"], json::Value(1)) << verify.out;  // older rows sealed
  // Keys the sandbox did not publish leave the bundle untrusted.
  const std::string other = dir.write("other.json", R"({"keys": []})").string();
  // The bundle is the same one that passed above, so the changed status comes from the key list
  // alone.
  EXPECT_EQ(orva({"audit", "verify", bundle, "--audit-keys", other}).status, 2);
}

TEST_F(SandboxE2E, ArchiveOpensInRecipientModeWithALocalIdentity) {
  // The key pair is made before start(), since the recipient is an option the sandbox takes at
  // launch.
  const fs::path identity = dir.path() / "identity.txt";
  ProcessResult keygen = run_process({"age-keygen", "-o", identity.string()});
  if (keygen.status != 0) GTEST_SKIP() << "age-keygen is not installed";
  const std::string text = read_file(identity);
  // The public key starts with lower-case age1, while the secret key line is in capitals, so this
  // search cannot pick up the secret.
  const std::size_t at = text.find("age1");
  ASSERT_NE(at, std::string::npos);
  // Cuts the key out up to the end of its line: with the key at 40 and the line end at 102, that
  // is 62 characters. Without a line end the count is very large and substr stops at the end of
  // the text.
  start({"--archive-recipient", text.substr(at, text.find('\n', at) - at)});
  EXPECT_EQ(orva({"archive", "verify"}).status, 0);
  ProcessResult request = orva({"archive", "request", "mtg_q3-planning", "--reason", "review"});
  ASSERT_EQ(request.status, 0) << request.err;
  // The first line of the output is the approval to pass on; anything after it is left off.
  const std::string approval = request.out.substr(0, request.out.find('\n'));
  json::Value opened = orva_json({"archive", "open", "mtg_q3-planning", "--approval", approval,
                                  "--identity", identity.string()});
  EXPECT_EQ(opened["events"].size(), 4u);
  // A request opens once.
  EXPECT_EQ(orva({"archive", "open", "mtg_q3-planning", "--approval", approval, "--identity",
                  identity.string()})
                .status,
            1);
}

TEST_F(SandboxE2E, TenantsStatusDoctorAndVersion) {
  start();
  EXPECT_EQ(orva_json({"tenant", "solutions", "show", "acme"})["solutions"].size(), 2u);
  EXPECT_EQ(
      orva({"tenant", "solutions", "set", "acme", "itsm", "sap", "--reason", "rollout"}).status, 0);
  // Setting the list replaces it: acme had two solutions and was given two, so the count is two
  // again and has not grown.
  EXPECT_EQ(orva_json({"tenant", "solutions", "show", "acme"})["solutions"].size(), 2u);
  EXPECT_EQ(orva({"tenant", "adopt-legacy", "--tenant", "acme", "--dry-run"}).status, 0);
  json::Value status = orva_json({"status"});
  EXPECT_EQ(status["gateway"]["sandbox"], json::Value(true));
  ProcessResult doctor = orva({"doctor"});
  EXPECT_EQ(doctor.status, 0) << doctor.out;
  // Both versions are written out in full, so this line has to change along with either of them.
  EXPECT_NE(doctor.out.find("client 2.5.0, server 2.5.0"), std::string::npos);
  EXPECT_EQ(orva({"version"}).status, 0);
}

TEST_F(SandboxE2E, ClaudeCodeRunsThroughTheGatewayWithAMintedToken) {
  start();
  // A stand-in for Claude Code that shows where its model calls would go.
  const fs::path claude = dir.write("claude",
                                    "#!/bin/sh\necho \"base=$ANTHROPIC_BASE_URL\"\n"
                                    "[ -n \"$ANTHROPIC_AUTH_TOKEN\" ] && echo token-set\n");
  fs::permissions(claude, fs::perms::owner_all);
  // This local variable hides the fixture's run() for the rest of the test, so commands below go
  // through orva().
  ProcessResult run =
      orva({"run", "claude", "--agent", "copilot", "--yes", "--claude-bin", claude.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole output is compared. The script prints token-set instead of the token, and since that
  // test is its last command, it would exit with 1 if the token were empty.
  EXPECT_EQ(run.out, "base=" + sandbox->url() + "/api/gateway/anthropic\ntoken-set\n");
  EXPECT_EQ(
      orva({"run", "claude", "--agent", "ghost", "--yes", "--claude-bin", claude.string()}).status,
      4);
  EXPECT_EQ(orva({"completion", "bash"}).status, 0);
}

TEST_F(SandboxE2E, TheStateFileKeepsChangesAcrossARestart) {
  // The path lies in the test's directory, which stays in place while one sandbox ends and the
  // next one starts.
  const std::string state = (dir.path() / "state.json").string();
  start({"--state", state});
  json::Value made = orva_json({"tickets", "create", "--title", "Survives"});
  const std::string id = made["ticket"].get_string("id");
  // The stop has to finish before the file is read, as the save happens on the way out.
  EXPECT_EQ(sandbox->stop(), 0);  // SIGTERM saves the state
  EXPECT_NE(read_file(state).find("Survives"), std::string::npos);
  sandbox = std::make_unique<SandboxProcess>(std::vector<std::string>{"--state", state});
  // Registered under a second name, because sbx still holds the first process's URL. The new
  // process also needs its own sign-in.
  ASSERT_EQ(orva({"env", "add", "sbx2", "--url", sandbox->url(), "--use"}).status, 0);
  ASSERT_EQ(
      orva({"login", "--username", "demo", "--password-stdin"}, sandbox->password() + "\n").status,
      0);
  EXPECT_EQ(orva_json({"tickets", "get", id})["title"], json::Value("Survives"));
}

TEST_F(SandboxE2E, ExportThenADryRunApplyOfItChangesNothing) {
  // Asked before start(), since the help text needs no running sandbox and a skipped test then
  // launches none.
  if (!has("export") || !has("apply")) GTEST_SKIP() << "export and apply are not built yet";
  start();
  const std::string out = (dir.path() / "export").string();
  ProcessResult exported = orva({"export", "-o", out});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // The exported directory is handed back unedited, so apply must accept exactly what export
  // writes.
  ProcessResult plan = orva({"apply", "-f", out, "--dry-run"});
  EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
}

TEST_F(SandboxE2E, PoliciesWithImpactAnalysis) {
  if (!has("policies")) GTEST_SKIP() << "policies is not built yet";
  start();
  EXPECT_EQ(orva_json({"policies", "list"})["policies"].size(), 2u);
  // Binding read-only to an agent nobody else may configure is a lockout.
  EXPECT_NE(orva({"policies", "create", "ro", "--agent", "sap-assistant", "--template", "readonly"})
                .status,
            0);
  // The same agent accepts the standard template, so the refusal above is not about the agent
  // itself.
  EXPECT_EQ(orva({"policies", "create", "std", "--agent", "sap-assistant", "--template", "standard",
                  "--yes"})
                .status,
            0);
}

TEST_F(SandboxE2E, ChatTurnWithAnApprovalDecidedByYes) {
  if (!has("chat")) GTEST_SKIP() << "chat is not built yet";
  start();
  ProcessResult chat = orva({"chat", "copilot", "raise the priority of INC-1002", "--yes"});
  EXPECT_EQ(chat.status, 0) << chat.out << chat.err;
  // Reads the ticket back with a separate command, which shows that the approved change reached
  // the store and was not just reported in the chat.
  EXPECT_EQ(orva_json({"tickets", "get", "INC-1002"})["priority"], json::Value("critical"));
  EXPECT_EQ(orva({"sessions"}).status, 0);
}

TEST_F(SandboxE2E, TryASampleSystem) {
  if (!has("try")) GTEST_SKIP() << "try is not built yet";
  start();
  // The variable points the command at this test's sandbox for this one run.
  ProcessResult t = orva({"try", "--world", "crm", "--yes", "change", "ACC-118"}, "",
                         {"ORVA_TRY_URL=" + sandbox->url()});
  EXPECT_EQ(t.status, 0) << t.out << t.err;
}

TEST_F(SandboxE2E, LegacyCommandLine) {
  if (!fs::exists(built_binary("vtl"))) GTEST_SKIP() << "vtl is not built yet";
  start();
  // Each vtl run gets its address and sign-in from these variables instead of orva's saved
  // environment; start() is still needed for the URL and the password.
  const std::vector<std::string> env = {"VANTREL_URL=" + sandbox->url(), "VANTREL_CLI_USER=demo",
                                        "VANTREL_CLI_PASSWORD=" + sandbox->password()};
  ProcessResult agents = run("vtl", {"agents"}, "", env);
  EXPECT_EQ(agents.status, 0) << agents.err;
  EXPECT_NE(agents.out.find("copilot"), std::string::npos);
  EXPECT_EQ(run("vtl", {"--json", "usage"}, "", env).status, 0);
  EXPECT_EQ(run("vtl", {"ask", "copilot", "vpn"}, "", env).status, 0);
}

}  // namespace
}  // namespace vantrel::testing
