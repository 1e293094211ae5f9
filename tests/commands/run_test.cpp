/*
 * Drives `orva run claude` end to end with a shell script in place of the real binary, then checks
 * three things: what the script was started with, what was printed, and which requests reached a
 * fake instance. Each test may write settings or stub a reply first, then runs the command, then
 * reads the script's record. An empty record is taken as proof that nothing was launched, and an
 * empty request list as proof that nothing was minted. The tests depend on the process's working
 * directory and on PATH, both set up by the fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "support/fake_instance.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

// A stand-in for Claude Code that records its words and environment, then exits with
// $FAKE_CLAUDE_EXIT.
const char* FAKE_CLAUDE = R"(#!/bin/sh
out="$(dirname "$0")/record"
: > "$out"
for a in "$@"; do printf 'arg=%s\n' "$a" >> "$out"; done
env | sort | sed 's/^/env=/' >> "$out"
exit "${FAKE_CLAUDE_EXIT:-0}"
)";

// GoogleTest builds a new fixture for each test, so requests, settings and records don't carry
// over between tests. Several runs inside one test do share them; the script empties its record at
// each start, so a later launch replaces the earlier one's lines.
class RunClaude : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_.use_instance(instance_.url());
    claude_ = work_.write("bin/claude", FAKE_CLAUDE);
    // Without the execute bit the script could not be started as a program.
    std::filesystem::permissions(claude_, std::filesystem::perms::owner_all);
    // The script's directory comes first so that a bare `claude` resolves to it and not to an
    // installed one. The system directories stay because the script itself calls dirname, env,
    // sort and sed.
    runner_.base_env()["PATH"] = (work_.path() / "bin").string() + ":/usr/bin:/bin";
    project_ = work_.path() / "project";
    std::filesystem::create_directories(project_);
    old_cwd_ = std::filesystem::current_path();
    // Project settings are looked up from the working directory, so the files written by
    // project_settings() take effect only because the test moves here.
    std::filesystem::current_path(project_);
  }
  // The working directory belongs to the whole process. It is put back before work_ is destroyed,
  // so later tests don't start inside this test's temporary directory.
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  std::string gateway() const { return instance_.url() + "/api/gateway/anthropic"; }
  std::string record() const { return read_file(work_.path() / "bin" / "record"); }
  // Call it before the run whose outcome the settings should change; `name` is the file's name
  // inside the project's .claude directory.
  void project_settings(const std::string& name, const std::string& content) {
    work_.write("project/.claude/" + name, content);
  }

  FakeInstance instance_;
  Runner runner_;
  TempDir work_;
  std::filesystem::path claude_;
  std::filesystem::path project_;
  std::filesystem::path old_cwd_;
};

TEST_F(RunClaude, LaunchesWithTheGatewayAndPassesWordsAfterTheSeparator) {
  RunOptions o;
  o.env = {{"ORVA_GATEWAY_TOKEN", "gw-secret-1"},
           {"FAKE_CLAUDE_EXIT", "3"},
           {"ANTHROPIC_BASE_URL", "https://elsewhere.example"}};
  auto r =
      runner_.run({"run", "claude", "--agent", "copilot", "--token-stdin", "--", "-p", "word"}, o);
  // 3 is the script's own exit code, handed through as the status of the run.
  EXPECT_EQ(r.status, 3);
  std::string rec = record();
  EXPECT_NE(rec.find("arg=-p\narg=word\n"), std::string::npos) << rec;
  EXPECT_NE(rec.find("env=ANTHROPIC_BASE_URL=" + gateway() + "\n"), std::string::npos);
  EXPECT_NE(rec.find("env=ANTHROPIC_AUTH_TOKEN=gw-secret-1\n"), std::string::npos);
  EXPECT_EQ(r.err, "Claude Code → " + gateway() + " as agent token from ORVA_GATEWAY_TOKEN\n");
  // ORVA_GATEWAY_TOKEN wins: nothing is minted.
  EXPECT_TRUE(instance_.requests_to("POST", "/api/gateway/agents/copilot/token").empty());
  // Standard error needs no such search, as it was compared whole above.
  EXPECT_EQ(r.out.find("gw-secret-1"), std::string::npos);
}

TEST_F(RunClaude, OnlyTheFirstSeparatorBeforeClaudesWordsIsDropped) {
  RunOptions o;
  o.env = {{"ORVA_GATEWAY_TOKEN", "t"}};
  // Words for orva, then the arguments Claude must receive. In the first case `chat` already
  // begins Claude's words, so the `--` after it is kept; in the second the first `--` is dropped
  // and the next one passes through; in the third `--claude-bin claude` is used up by orva before
  // its separator.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"chat", "--", "x"}, "arg=chat\narg=--\narg=x\n"},
      {{"--", "--", "x"}, "arg=--\narg=x\n"},
      {{"--claude-bin", "claude", "--", "-p"}, "arg=-p\n"},
  };
  for (const auto& [words, args] : cases) {
    std::vector<std::string> line = {"run", "claude"};
    line.insert(line.end(), words.begin(), words.end());
    auto r = runner_.run(line, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string rec = record();
    // The script writes arguments before the environment, so cutting at the first `env=` leaves
    // the arguments alone. A case whose argument contained `env=` would be cut short.
    EXPECT_EQ(rec.substr(0, rec.find("env=")), args) << words.front();
  }
}

TEST_F(RunClaude, HelpListsTheWordsForClaudeCode) {
  auto r = runner_.run({"run", "claude", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: orva run claude [OPTIONS] [-- ARGS...]\n"), std::string::npos);
  EXPECT_NE(r.out.find("\narguments:\n  ARGS...  arguments for Claude Code, after --\n"),
            std::string::npos)
      << r.out;
}

TEST_F(RunClaude, ShellRoutingVariablesAreClearedAndNamed) {
  RunOptions o;
  o.env = {
      {"ORVA_GATEWAY_TOKEN", "t"}, {"CLAUDE_CODE_USE_VERTEX", "1"}, {"ANTHROPIC_API_KEY", "sk"}};
  // `--agent x` follows `chat`, so it belongs to Claude and must not be read as orva's own option.
  auto r = runner_.run({"run", "claude", "chat", "--agent", "x"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("started without CLAUDE_CODE_USE_VERTEX, ANTHROPIC_API_KEY from this "
                       "shell: its calls go through the gateway instead\n"),
            std::string::npos);
  std::string rec = record();
  EXPECT_NE(rec.find("arg=chat\narg=--agent\narg=x\n"), std::string::npos) << rec;
  EXPECT_EQ(rec.find("CLAUDE_CODE_USE_VERTEX"), std::string::npos);
  EXPECT_EQ(rec.find("ANTHROPIC_API_KEY"), std::string::npos);
}

TEST_F(RunClaude, RefusingSettingsStartNothing) {
  project_settings("settings.local.json", R"({"env": {"CLAUDE_CODE_USE_BEDROCK": "1"}})");
  // `--yes` rules out the missing confirmation, which also ends with status 2, as the cause. The
  // empty request list then shows that settings are checked before a token is minted.
  auto r = runner_.run({"run", "claude", "--agent", "copilot", "--yes"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("x " + (project_ / ".claude/settings.local.json").string() +
                       ": env.CLAUDE_CODE_USE_BEDROCK sends"),
            std::string::npos);
  EXPECT_NE(r.err.find("orva: error: not started: Claude Code would call its model around the "
                       "gateway\n"),
            std::string::npos);
  EXPECT_TRUE(instance_.requests().empty());
  EXPECT_EQ(record(), "");
}

TEST_F(RunClaude, ApiKeyHelperWarnsAndTheLaunchGoesOn) {
  project_settings("settings.json", R"({"apiKeyHelper": "/bin/key"})");
  RunOptions o;
  o.env = {{"ORVA_GATEWAY_TOKEN", "t"}};
  auto r = runner_.run({"run", "claude"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("! " + (project_ / ".claude/settings.json").string() +
                       ": apiKeyHelper's key replaces"),
            std::string::npos);
}

TEST_F(RunClaude, MintingNeedsConfirmationFromAPipe) {
  auto r = runner_.run({"run", "claude", "--agent", "copilot"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "orva: error: minting a token replaces copilot's current one — pass --yes to "
            "confirm, or use ORVA_GATEWAY_TOKEN\n");
  EXPECT_TRUE(instance_.requests().empty());
}

TEST_F(RunClaude, DryRunMintsAndMasksTheToken) {
  // The reply names no lifetime, so the message below falls back to the requested 8.0 hours.
  instance_.on("POST", "/api/gateway/agents/copilot/token",
               json::parse(R"({"token": "minted-9"})"));
  auto r = runner_.run({"run", "claude", "--agent", "copilot", "--yes", "--dry-run", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto mint = instance_.requests_to("POST", "/api/gateway/agents/copilot/token");
  ASSERT_EQ(mint.size(), 1u);
  EXPECT_EQ(mint[0].body, R"({"ttl_hours":8.0})");
  EXPECT_EQ(mint[0].header("authorization"), "Bearer tok-test");
  auto payload = json::parse(r.out);
  // The path is pasted into JSON unescaped, which holds as long as it has no quotes or
  // backslashes.
  EXPECT_EQ(payload["command"], json::parse("[\"" + claude_.string() + "\"]"));
  EXPECT_EQ(payload["env"]["ANTHROPIC_AUTH_TOKEN"], json::Value("***"));
  EXPECT_EQ(payload["env"]["ANTHROPIC_BASE_URL"], json::Value(gateway()));
  EXPECT_EQ(payload["cleared"], json::Value::array());
  EXPECT_NE(r.err.find("as agent token from a new 8.0h token for copilot\n"), std::string::npos);
  EXPECT_EQ(r.out.find("minted-9"), std::string::npos);
  EXPECT_EQ(r.err.find("minted-9"), std::string::npos);
  // A dry run does mint the token, but stops short of the launch.
  EXPECT_EQ(record(), "");
}

TEST_F(RunClaude, DryRunTableAndGrantedHours) {
  // The slash in the agent's name is percent-encoded in the path but printed as is. This reply
  // grants `8`, so the message says 8h, not the 8.0h shown when the reply is silent.
  instance_.on("POST", "/api/gateway/agents/a%2Fb/token",
               json::parse(R"({"token": "m", "ttl_hours": 8})"));
  auto r = runner_.run({"run", "claude", "--agent", "a/b", "-y", "--dry-run", "--", "--resume"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("from a new 8h token for a/b\n"), std::string::npos) << r.err;
  // Values start at column 22: the longest name, ANTHROPIC_AUTH_TOKEN, has 20 characters and two
  // spaces follow.
  EXPECT_EQ(r.out,
            "VARIABLE              VALUE\n"
            "ANTHROPIC_BASE_URL    " +
                gateway() +
                "\n"
                "ANTHROPIC_AUTH_TOKEN  ***\n"
                "command               " +
                claude_.string() + " --resume\n");
}

TEST_F(RunClaude, ErrorsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    std::string stdin_text;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"run", "claude"},
       {},
       "",
       2,
       "orva: error: no gateway token — set ORVA_GATEWAY_TOKEN, pass --token-stdin, or --agent "
       "NAME to mint one\n"},
      {{"run", "claude", "--token-stdin"}, {}, "", 2, "orva: error: no value given\n"},
      {{"run", "claude", "--claude-bin", "/no/such/claude"},
       {{"ORVA_GATEWAY_TOKEN", "t"}},
       "",
       4,
       "orva: error: Claude Code not found — install it (npm install -g "
       "@anthropic-ai/claude-code), or pass --claude-bin PATH\n"},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.env = c.env;
    o.stdin_text = c.stdin_text;
    auto r = runner_.run(c.words, o);
    EXPECT_EQ(r.status, c.status) << c.words.back();
    EXPECT_EQ(r.err, c.err);
  }
  // Before a separator, `-p` is taken as an option of orva, which doesn't know it.
  auto unknown = runner_.run({"run", "claude", "-p", "x"});
  EXPECT_EQ(unknown.status, 2);
  // Covers the runs of the loop as well, since they share this instance.
  EXPECT_TRUE(instance_.requests().empty());
}

TEST_F(RunClaude, TokenFromStdinReachesOnlyTheChild) {
  RunOptions o;
  o.stdin_text = "piped-gw-token\n";
  // `-v` is there so that the search of standard error covers the verbose output too.
  auto r = runner_.run({"-v", "run", "claude", "--token-stdin"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(record().find("env=ANTHROPIC_AUTH_TOKEN=piped-gw-token\n"), std::string::npos);
  EXPECT_EQ(r.out.find("piped-gw-token"), std::string::npos);
  EXPECT_EQ(r.err.find("piped-gw-token"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
