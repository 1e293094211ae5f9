/*
 * Checks the steps that keep Claude Code's calls on the gateway: judging settings files, building
 * the child's environment, finding the program and running it. Settings checks return a verdict
 * with two lists, refusals for what would lead calls around the gateway and warnings for keys that
 * would displace the gateway token. Most cases write real files to a temporary directory, and `GW`
 * is the gateway address that both the settings and environment checks compare against.
 */
#include "cli/runclaude/runclaude.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::cli::runclaude {
namespace {

const std::string GW = "http://orva.test/api/gateway/anthropic";

// Runs the check on a single settings file with the given content. The callers search the messages
// from the colon onward, so the text before it is left out of the comparison.
SettingsVerdict check_one(const std::string& content) {
  testing::TempDir dir;
  auto file = dir.write("settings.json", content);
  return check_settings({file}, GW);
}

TEST(Truthy, FalsyWordsAndJsonValues) {
  // `" OFF "` shows that case and surrounding blanks are ignored. A word outside this list, such
  // as `x` below, counts as true.
  for (const char* t : {"", "0", "false", "no", "off", "none", " OFF ", "False"}) {
    EXPECT_FALSE(_truthy(json::Value(t))) << t;
  }
  for (const char* t : {"1", "true", "yes", "on", "x"}) EXPECT_TRUE(_truthy(json::Value(t))) << t;
  EXPECT_TRUE(_truthy(json::Value(true)));
  EXPECT_FALSE(_truthy(json::Value(false)));
  EXPECT_FALSE(_truthy(json::Value()));
  EXPECT_FALSE(_truthy(json::Value(0)));
  EXPECT_TRUE(_truthy(json::Value(1)));
}

TEST(CheckSettings, CloudSwitchRefusedUnlessRoutedThroughTheGateway) {
  auto refused = check_one(R"({"env": {"CLAUDE_CODE_USE_BEDROCK": "1"}})");
  ASSERT_EQ(refused.refusals.size(), 1u);
  EXPECT_NE(refused.refusals[0].find(
                ": env.CLAUDE_CODE_USE_BEDROCK sends Claude Code's calls to the cloud provider "
                "directly, around the gateway — remove it, or route it "
                "(ANTHROPIC_BEDROCK_BASE_URL) through " +
                GW),
            std::string::npos);

  // The same switch is accepted once its base URL lies under the gateway address, here `GW`
  // followed by `/bedrock`.
  auto routed = check_one(R"({"env": {"CLAUDE_CODE_USE_BEDROCK": "1",
      "ANTHROPIC_BEDROCK_BASE_URL": "http://orva.test/api/gateway/anthropic/bedrock"}})");
  EXPECT_TRUE(routed.refusals.empty());

  // The first three values carry their own quotes and become JSON strings, while the last is a
  // bare JSON boolean. Both forms must read as switched off.
  for (const char* off : {R"("false")", R"("0")", R"("off")", "false"}) {
    auto v = check_one(std::string(R"({"env": {"CLAUDE_CODE_USE_VERTEX": )") + off + "}}");
    EXPECT_TRUE(v.refusals.empty()) << off;
  }
}

TEST(CheckSettings, BaseUrlElsewhereIsRefusedAndKeysWarn) {
  auto v = check_one(R"({"env": {"ANTHROPIC_BASE_URL": "https://elsewhere.example",
                                 "ANTHROPIC_API_KEY": "k", "ANTHROPIC_AUTH_TOKEN": ""},
                        "apiKeyHelper": "/bin/key"})");
  ASSERT_EQ(v.refusals.size(), 1u);
  EXPECT_NE(v.refusals[0].find(": env.ANTHROPIC_BASE_URL sends Claude Code's calls to "
                               "https://elsewhere.example, around the gateway — remove it"),
            std::string::npos);
  // Three credentials are configured but only two warn, because the empty `ANTHROPIC_AUTH_TOKEN`
  // counts as not set. Keys warn rather than refuse: the call still reaches the gateway, which
  // answers 401.
  ASSERT_EQ(v.warnings.size(), 2u);
  EXPECT_NE(v.warnings[0].find(": env.ANTHROPIC_API_KEY replaces the agent's gateway token — "
                               "the gateway will refuse it (401)"),
            std::string::npos);
  EXPECT_NE(v.warnings[1].find(": apiKeyHelper's key replaces the agent's gateway token — the "
                               "gateway will refuse it (401)"),
            std::string::npos);

  auto ours =
      check_one(R"({"env": {"ANTHROPIC_BASE_URL": "http://orva.test/api/gateway/anthropic"}})");
  EXPECT_TRUE(ours.refusals.empty());
}

TEST(CheckSettings, UnreadableFilesRefuseWithTheirKind) {
  struct Case {
    std::string content;
    std::string kind;
  };
  // The first content is readable text with broken syntax. The second starts with bytes that are
  // not valid UTF-8, so it is reported as an encoding problem and not as bad JSON.
  for (const Case& c : {Case{"{not json", "not JSON"}, Case{"\xff\xfe{}", "bad encoding"}}) {
    auto v = check_one(c.content);
    ASSERT_EQ(v.refusals.size(), 1u) << c.kind;
    EXPECT_NE(v.refusals[0].find(": cannot be read (" + c.kind +
                                 ") — Claude Code would read it, so whether it routes around "
                                 "the gateway is unknown"),
              std::string::npos);
  }
  testing::TempDir dir;
  // A directory in the file's place is refused as unreadable, while a missing file adds nothing,
  // so two paths give one refusal.
  std::filesystem::create_directories(dir.path() / "settings.json");
  auto v = check_settings({dir.path() / "settings.json", dir.path() / "missing.json"}, GW);
  ASSERT_EQ(v.refusals.size(), 1u);
  EXPECT_NE(v.refusals[0].find("(a directory)"), std::string::npos);
}

TEST(ChildEnv, ClearsShellRoutingAndReplacesGatewayVariables) {
  Environment base{{"PATH", "/bin"},
                   {"CLAUDE_CODE_USE_VERTEX", "1"},
                   {"ANTHROPIC_API_KEY", "sk"},
                   {"ANTHROPIC_BASE_URL", "https://elsewhere"},
                   {"ANTHROPIC_FOUNDRY_BASE_URL", ""},
                   {"NO_COLOR", "1"}};
  auto c = child_env(base, GW, "gw-token");
  // `cleared` names just the variables that had a value and were dropped. The empty Foundry URL is
  // removed without being listed, and `ANTHROPIC_BASE_URL` is overwritten rather than cleared.
  EXPECT_EQ(c.cleared, (std::vector<std::string>{"CLAUDE_CODE_USE_VERTEX", "ANTHROPIC_API_KEY"}));
  EXPECT_EQ(c.env.count("CLAUDE_CODE_USE_VERTEX"), 0u);
  EXPECT_EQ(c.env.count("ANTHROPIC_API_KEY"), 0u);
  EXPECT_EQ(c.env.count("ANTHROPIC_FOUNDRY_BASE_URL"), 0u);
  EXPECT_EQ(c.env.at("ANTHROPIC_BASE_URL"), GW);
  EXPECT_EQ(c.env.at("ANTHROPIC_AUTH_TOKEN"), "gw-token");
  EXPECT_EQ(c.env.at("NO_COLOR"), "1");
  EXPECT_EQ(c.env.at("PATH"), "/bin");
}

TEST(FindClaude, ExplicitThenPathThenHomeInstall) {
  testing::TempDir dir;
  auto bin = dir.write("bin/claude", "#!/bin/sh\n");
  // The `PATH` candidate is made executable for its owner before the lookup.
  std::filesystem::permissions(bin, std::filesystem::perms::owner_all);
  auto local = dir.write("home/.claude/local/claude", "#!/bin/sh\n");
  Environment env{{"PATH", (dir.path() / "bin").string()},
                  {"HOME", (dir.path() / "home").string()}};
  EXPECT_EQ(find_claude("", env), bin.string());
  // An explicit bare name comes back unchanged, not as the full path found through `PATH`.
  EXPECT_EQ(find_claude("claude", env), "claude");
  EXPECT_EQ(find_claude(local.string(), env), local.string());
  // An explicit path that does not exist gives an empty result, even though `PATH` holds a usable
  // program at this point; there is no fallback from an explicit choice.
  EXPECT_EQ(find_claude("/no/such/claude", env), "");
  // With nothing on `PATH`, the search moves on to `.claude/local/claude` under `HOME`. Once
  // `HOME` is wrong as well, the result is empty.
  env["PATH"] = "/nonexistent";
  EXPECT_EQ(find_claude("", env), local.string());
  env["HOME"] = "/nonexistent";
  EXPECT_EQ(find_claude("", env), "");
}

TEST(Launch, ReturnsTheChildsStatusAndSignals) {
  EXPECT_EQ(launch({"/bin/sh", "-c", "exit 3"}, {{"PATH", "/bin:/usr/bin"}}), 3);
  // The shell sends SIGTERM to itself. Death by a signal is reported as 128 plus the signal
  // number, so 15 gives 143, whereas a program that cannot be started throws instead of returning
  // a status.
  EXPECT_EQ(launch({"sh", "-c", "kill -TERM $$"}, {{"PATH", "/bin:/usr/bin"}}), 128 + 15);
  EXPECT_THROW(launch({"/no/such/program"}, {}), std::system_error);
}

}  // namespace
}  // namespace vantrel::cli::runclaude
