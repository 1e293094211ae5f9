// orva hands legacy invocations to vtl: implicitly by verb or legacy-only option, explicitly
// through `orva vtl` with orva's instance and credential filled in.
#include <gtest/gtest.h>

#include "cli/entry/forward.h"
#include "support/fake_instance.h"
#include "support/runner.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

class Forwarding : public ::testing::Test {
 protected:
  Forwarding() {
    runner.use_instance(orva_instance.url(), "prod", "tok-prod");
    for (FakeInstance* f : {&orva_instance, &legacy_instance}) {
      f->on("POST", "/api/agents/copilot/playground", json::parse(R"({"reply": "hi there"})"));
      f->on("GET", "/api/agents", json::parse(R"({"agents": [{"key": "copilot"}]})"));
    }
  }
  // orva WORDS... with `env` added.
  RunResult orva(const std::vector<std::string>& words,
                 const std::map<std::string, std::string>& env = {}) {
    RunOptions opts;
    opts.env = env;
    return runner.run(words, opts);
  }
  std::map<std::string, std::string> legacy_env() const {
    return {{"VANTREL_URL", legacy_instance.url()}, {"VANTREL_TOKEN", "tok-legacy"}};
  }

  FakeInstance orva_instance;    // the current orva environment, prod
  FakeInstance legacy_instance;  // what VANTREL_URL names
  Runner runner;
};

TEST(IsOptionValue, AWordAfterAValueOptionIsItsValue) {
  using W = std::vector<std::string>;
  EXPECT_TRUE(cli::_is_option_value(W{"--env", "ask", "agents", "list"}, "ask"));
  EXPECT_TRUE(cli::_is_option_value(W{"-o", "plan", "plan"}, "plan"));  // the first one counts
  EXPECT_FALSE(cli::_is_option_value(W{"ask", "x"}, "ask"));
  EXPECT_FALSE(cli::_is_option_value(W{"-v", "ask"}, "ask"));
  EXPECT_FALSE(cli::_is_option_value(W{"--timeout", "5", "ask"}, "ask"));
  EXPECT_FALSE(cli::_is_option_value(W{"agents"}, "ask"));
}

TEST_F(Forwarding, ALegacyVerbGoesToVtlWholeWithItsOwnInstance) {
  RunResult r = orva({"ask", "copilot", "hello"}, legacy_env());
  EXPECT_EQ(r.out, "hi there\n");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(legacy_instance.requests().size(), 1u);
  EXPECT_EQ(legacy_instance.requests()[0].header("authorization"), "Bearer tok-legacy");
  EXPECT_TRUE(orva_instance.requests().empty());  // orva's environment plays no part

  // A verb's exit status is orva's: no reply is 2.
  legacy_instance.on("POST", "/api/agents/copilot/playground",
                     json::parse(R"({"skipped": "paused"})"));
  EXPECT_EQ(orva({"ask", "copilot", "hello"}, legacy_env()).status, 2);
}

TEST_F(Forwarding, AVerbThatIsAnOptionsValueIsNotForwarded) {
  runner.use_instance(orva_instance.url(), "ask", "tok-ask");
  RunResult r = orva({"--env", "ask", "agents", "list", "-o", "json"},
                     {{"VANTREL_URL", legacy_instance.url()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(orva_instance.requests_to("GET", "/api/agents").at(0).header("authorization"),
            "Bearer tok-ask");
  EXPECT_TRUE(legacy_instance.requests().empty());
}

TEST_F(Forwarding, LegacyOnlyOptionsGoToVtl) {
  RunResult r = orva({"--json", "agents"}, legacy_env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"agents\": [\n    {\n      \"key\": \"copilot\"\n    }\n  ]\n}\n");
  EXPECT_EQ(legacy_instance.requests().size(), 1u);

  r = orva({"--json"}, legacy_env());  // the legacy command line needs a verb
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Usage: vtl", 0), 0u) << r.err;

  r = orva({"agents", "list", "--json"}, legacy_env());  // the legacy parser rejects the words
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nvtl: error: "), std::string::npos) << r.err;

  r = orva({"--user", "bob", "--password", "pw-9", "agents"},
           {{"VANTREL_URL", legacy_instance.url()}});
  EXPECT_EQ(r.err, "vtl: sign-in failed for 'bob' (404)\n");  // the legacy sign-in, not orva's
  EXPECT_EQ(legacy_instance.requests().back().path, "/api/login");

  r = orva({"agents", "list"}, legacy_env());  // never forwarded
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(legacy_instance.requests().size(), 2u);
  EXPECT_EQ(orva_instance.requests_to("GET", "/api/agents").size(), 1u);
}

TEST_F(Forwarding, OrvasOwnJsonCommandsAreNotForwarded) {
  for (const char* verb : {"chat", "sessions"}) {
    RunResult r = orva({verb, "copilot", "--json"}, legacy_env());
    EXPECT_EQ(r.err.find("vtl"), std::string::npos) << r.err;
    EXPECT_TRUE(legacy_instance.requests().empty());
  }
}

TEST_F(Forwarding, OrvaVtlFillsInTheEnvironmentsUrlAndCredential) {
  // -v is hoisted out of the words by orva, so vtl never sees it.
  RunResult r = orva({"--env", "prod", "vtl", "ask", "copilot", "hello", "-v"});
  EXPECT_EQ(r.out, "hi there\n");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(orva_instance.requests().size(), 1u);
  EXPECT_EQ(orva_instance.requests()[0].header("authorization"), "Bearer tok-prod");

  // ORVA_TOKEN is orva's credential too.
  r = orva({"vtl", "agents"}, {{"ORVA_TOKEN", "tok-env"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(orva_instance.requests().back().header("authorization"), "Bearer tok-env");

  // The legacy command line's own credential stands.
  r = orva({"vtl", "agents"}, {{"VANTREL_TOKEN", "tok-mine"}});
  EXPECT_EQ(orva_instance.requests().back().header("authorization"), "Bearer tok-mine");
  r = orva({"vtl", "agents"}, {{"VANTREL_CLI_USER", "bob"}, {"VANTREL_CLI_PASSWORD", "pw"}});
  EXPECT_EQ(r.err, "vtl: sign-in failed for 'bob' (404)\n");
  EXPECT_EQ(orva_instance.requests().back().path, "/api/login");
  EXPECT_TRUE(legacy_instance.requests().empty());
}

// A legacy-only option among the words does not send `orva vtl ...` over whole: the words after
// `vtl` go on with orva's instance and credential, and the legacy parser judges them.
TEST_F(Forwarding, OrvaVtlWithALegacyOptionStillFillsInTheInstance) {
  RunResult r = orva({"--env", "prod", "vtl", "--", "--json", "agents"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"agents\": [\n    {\n      \"key\": \"copilot\"\n    }\n  ]\n}\n");
  ASSERT_EQ(orva_instance.requests().size(), 1u);
  EXPECT_EQ(orva_instance.requests()[0].header("authorization"), "Bearer tok-prod");

  r = orva({"vtl", "--", "--user", "bob", "--password", "pw-9", "agents"});
  EXPECT_EQ(r.err, "vtl: sign-in failed for 'bob' (404)\n");
  EXPECT_EQ(orva_instance.requests().back().path, "/api/login");

  // After the verb a global option of the legacy command line is its parse error, not "vtl".
  r = orva({"vtl", "agents", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vtl: error: The following argument was not expected: --json"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(legacy_instance.requests().empty());
}

TEST_F(Forwarding, OrvaVtlLeavesTheWordsAloneWhenTheyOrTheLegacyVariablesNameAnInstance) {
  // --url among the words: passed on as they are (and the legacy parser wants it first).
  RunResult r = orva({"vtl", "ask", "copilot", "hello", "--url", legacy_instance.url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vtl: error: "), std::string::npos) << r.err;
  EXPECT_TRUE(orva_instance.requests().empty());

  // VANTREL_URL set: neither the URL nor the credential is filled in.
  r = orva({"vtl", "agents"}, {{"VANTREL_URL", legacy_instance.url()}});
  EXPECT_EQ(r.err.rfind("vtl: no credentials — ", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);

  // An unknown environment is not reported: the words go on alone.
  r = orva({"--env", "nosuch", "vtl", "agents"});
  EXPECT_EQ(r.err.rfind("vtl: no credentials — ", 0), 0u) << r.err;
  EXPECT_TRUE(orva_instance.requests().empty());
  EXPECT_TRUE(legacy_instance.requests().empty());
}

TEST_F(Forwarding, OrvaVtlFillsInNoStoredCredentialForAnotherOrigin) {
  // prod's credential was saved for orva_instance: the legacy command line gets the URL only.
  RunResult r = orva({"--env", "prod", "--url", legacy_instance.url(), "vtl", "agents"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vtl: no credentials — ", 0), 0u) << r.err;
  EXPECT_TRUE(legacy_instance.requests().empty());
  EXPECT_TRUE(orva_instance.requests().empty());
}

TEST_F(Forwarding, OrvaVtlOwnsOnlyItsHelpBeforeTheVerb) {
  RunResult r = orva({"vtl", "--url", "http://x", "ask"});
  EXPECT_EQ(r.status, 2);  // a usage error of orva's
  EXPECT_EQ(r.out, "");

  r = orva({"vtl", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: orva vtl [OPTIONS] rest ...\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  rest  a legacy verb (agents, ask, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Forward to the legacy vtl CLI with orva's environment and credential."),
            std::string::npos)
      << r.out;

  r = orva({"vtl", "ask", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: vtl ask [OPTIONS] agent message"), std::string::npos) << r.out;

  r = orva({"--help"});
  EXPECT_NE(r.out.find("\n  vtl "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vantrel::testing
