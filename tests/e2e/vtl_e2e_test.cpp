// The built vtl binary, run as a pipeline would, against the fake instance; and orva handing
// a legacy verb over to it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/audit_issuer.h"
#include "support/fake_instance.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

// Runs a built binary in a temporary home while the fake instance answers in this process. A
// failed assertion in SetUp keeps the test body from running.
class VtlBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin_dir = std::getenv("ORVA_TEST_BIN_DIR");
    ASSERT_NE(bin_dir, nullptr) << "ORVA_TEST_BIN_DIR is not set";
    dir_ = bin_dir;
    ASSERT_TRUE(std::filesystem::exists(dir_ / "vtl")) << dir_;
  }
  ProcessResult run(const std::string& bin, std::vector<std::string> args,
                    std::vector<std::string> env = {}) {
    // The arguments are taken by value so that the program's path can be put in front without
    // changing the caller's list.
    args.insert(args.begin(), (dir_ / bin).string());
    env.insert(env.end(), {"HOME=" + home.path().string(),
                           "ORVA_HOME=" + (home.path() / ".orva").string(), "PATH=/usr/bin:/bin"});
    return run_process(args, env);
  }
  FakeInstance fake;
  TempDir home;

 private:
  std::filesystem::path dir_;
};

TEST_F(VtlBinary, ListsSignsInPlansAndVerifiesAsAPipelineWould) {
  // A false "llm" prints as "no" under MODEL-DRIVEN, and the absent stage, provider and model
  // print as dashes.
  fake.on("GET", "/api/agents", json::parse(R"({"agents": [{"key": "copilot", "llm": false}]})"));
  ProcessResult agents = run("vtl", {"--url", fake.url(), "--token", "tok-ci", "agents"});
  EXPECT_EQ(agents.status, 0) << agents.err;
  EXPECT_EQ(agents.out,
            "AGENT    STAGE  MODEL-DRIVEN  PROVIDER  MODEL\n"
            "-------  -----  ------------  --------  -----\n"
            "copilot  -      no            -         -\n");
  EXPECT_EQ(fake.requests().at(0).header("authorization"), "Bearer tok-ci");

  // The option is refused after the verb. Nothing may reach stdout, where a pipeline would take it
  // for data.
  ProcessResult misplaced = run("vtl", {"agents", "--json"});
  EXPECT_EQ(misplaced.status, 1);
  EXPECT_EQ(misplaced.out, "");

  // No token is given to plan, so it must log in with the user and password from its environment.
  // The session token "sess" returned here has to turn up as the bearer on the apply request.
  fake.on("POST", "/api/login", json::parse(R"({"token": "sess"})"));
  fake.on("POST", "/api/agents/apply",
          json::parse(R"({"agents": [{"agent": "copilot", "created": true}]})"));
  const std::string bundle =
      home.write("b.json", R"({"kind": "AgentBundle", "metadata": {"name": "copilot"}})").string();
  ProcessResult plan =
      run("vtl", {"plan", "-f", bundle},
          {"VANTREL_URL=" + fake.url(), "VANTREL_CLI_USER=ci", "VANTREL_CLI_PASSWORD=pw-e2e"});
  // Status 2 here means that the plan found a change, not that it failed: the instance answers
  // "created": true and stdout says what would happen.
  EXPECT_EQ(plan.status, 2) << plan.err;
  EXPECT_EQ(plan.out, "copilot: would be created\n");
  EXPECT_EQ(fake.requests_to("POST", "/api/agents/apply").at(0).header("authorization"),
            "Bearer sess");

  // Three chained rows become the live part of an issue, which is built and zipped. The verify
  // call then gets the file's path alone, with no instance address or token.
  Chain chain;
  for (int i = 0; i < 3; ++i) chain.row();
  Issue issue;
  issue.live = chain.rows();
  const std::string zip = (home.path() / "bundle.zip").string();
  write_bundle(zip, issue.build());
  ProcessResult verify = run("vtl", {"audit", "verify", zip});
  EXPECT_EQ(verify.status, 0) << verify.err;
  // The line breaks on both sides make the search match a whole line, so INTACT inside a longer
  // text would not pass.
  EXPECT_NE(verify.out.find("\nresult       INTACT\n"), std::string::npos) << verify.out;
}

TEST_F(VtlBinary, OrvaHandsALegacyVerbToVtl) {
  fake.on("POST", "/api/agents/copilot/playground", json::parse(R"({"reply": "on it"})"));
  ProcessResult r = run("orva", {"ask", "copilot", "VPN drops"},
                        {"VANTREL_URL=" + fake.url(), "VANTREL_TOKEN=tok-legacy"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "on it\n");
  // The first request on any path is examined, so the token from the VANTREL_ environment must
  // survive the handover from orva to vtl.
  EXPECT_EQ(fake.requests().at(0).header("authorization"), "Bearer tok-legacy");
}

}  // namespace
}  // namespace vantrel::testing
