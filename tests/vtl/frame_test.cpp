// vtl's frame: parse errors and help, sign-in, and how failures end.
#include "vtl/vtl_fixture.h"

namespace vantrel::testing {
namespace {

// These tests run vtl against a fake instance, then check its output, its exit status and the
// requests the fake recorded. They follow a command from the outside in: the parser, which must
// fail before anything is sent, then the choice of credential and the sign-in, then how a bad
// answer is reported. Recorded requests pile up across runs within a test until `clear_requests`,
// so counts and indexes depend on the order of the calls. The fixture's environment already holds
// a token, `tok-vtl`; NO_TOKEN blanks it for runs that must find no credential.
const std::map<std::string, std::string> NO_TOKEN = {{"VANTREL_TOKEN", ""}};

TEST_F(VtlTest, ParseErrorsExitOneBeforeAnyRequest) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                                   // no verb
      {"agents", "--json"},                                 // a global option after the verb
      {"frobnicate"},                                       // no such verb
      {"policy"},                                           // a group needs its sub-verb
      {"usage", "--days", "abc"},                           // a whole number expected
      {"eval", "run", "--split", "all", "--dataset", "d"},  // outside the choices
      {"ask", "copilot"},                                   // a missing argument
      {"--timeout", "soon", "agents"},
  };
  // A usage error has to be 1, because plan, policy validate and ask use 2 for an outcome: a
  // script that got 2 for a typo would take it for pending changes.
  for (const auto& words : cases) {
    RunResult r = vtl(words);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(words);
    EXPECT_EQ(r.out, "");
    // `rfind(text, 0)` matches at position 0 alone, so the usage comes first; the leading newline
    // in the next check puts the error on a line of its own.
    EXPECT_EQ(r.err.rfind("Usage: vtl", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nvtl: error: "), std::string::npos) << r.err;
  }
  // Nothing is cleared inside the loop, so this one check covers all the rows.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(VtlTest, HelpExitsZero) {
  RunResult top = vtl({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(
      top.out.rfind("Command line for a Vantrel instance.\nUsage: vtl [OPTIONS] SUBCOMMAND", 0), 0u)
      << top.out;
  EXPECT_NE(top.out.find("  replay "), std::string::npos);
  // Help is answered before required arguments are checked: neither agent nor message is given
  // here, yet the status is 0.
  RunResult ask = vtl({"ask", "--help"});
  EXPECT_EQ(ask.status, 0);
  EXPECT_NE(ask.out.find("Usage: vtl ask [OPTIONS] agent message"), std::string::npos) << ask.out;
}

TEST_F(VtlTest, APasswordNeverShowsInAParseError) {
  // The secret must stay hidden as a separate word, joined with `=`, among surplus arguments after
  // the verb, and as a token.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"agents", "--password", "hunter2"},
           {"agents", "--password=hunter2"},
           {"--user", "bob", "ask", "--password", "hunter2", "x", "y", "z"},
           {"agents", "--token", "hunter2"}}) {
    RunResult r = vtl(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
  }
  // The mask stands ahead of the option's name, so masking can't rely on the value being printed
  // after its option. The check also shows that the error still names the rejected option.
  EXPECT_NE(vtl({"agents", "--password", "hunter2"}).err.find("*** --password"), std::string::npos);
}

TEST_F(VtlTest, AUserSignsInWithAPasswordAndKeepsTheSessionForTheCommand) {
  // This sign-in gives both a token and a cookie, and the next request must carry both. Only the
  // `sid=abc` pair goes back; Path and HttpOnly are instructions to the client.
  Reply login = json_reply(json::parse(R"({"token": "sess-1"})"));
  login.headers = {{"Set-Cookie", "sid=abc; Path=/; HttpOnly"}};
  fake.on("POST", "/api/login", login);
  fake.on("GET", "/api/agents", json::parse(R"({"agents": []})"));
  fake.on("GET", "/api/network", json::parse(R"({"edges": []})"));

  // --user means a person at the keyboard: the token in the environment is not used.
  RunResult r = vtl({"--user", "bob", "--password", "pw-1", "agents"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Recorded> seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/login");
  EXPECT_EQ(seen[0].body, R"({"username":"bob","password":"pw-1"})");
  EXPECT_EQ(seen[0].header("authorization"), "");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer sess-1");
  EXPECT_EQ(seen[1].header("cookie"), "sid=abc");

  // From the environment, with a sign-in that sets only a cookie.
  fake.clear_requests();
  // The Set-Cookie header set above is still in `login`; just the token goes away, so the cookie
  // alone has to carry the session.
  login.body = "{}";
  fake.on("POST", "/api/login", login);
  r = vtl({"network"},
          {{"VANTREL_TOKEN", ""}, {"VANTREL_CLI_USER", "ana"}, {"VANTREL_CLI_PASSWORD", "pw-2"}});
  EXPECT_EQ(r.status, 0) << r.err;
  seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"username":"ana","password":"pw-2"})");
  EXPECT_EQ(seen[1].header("authorization"), "");
  EXPECT_EQ(seen[1].header("cookie"), "sid=abc");

  // The options win over the environment.
  fake.clear_requests();
  r = vtl({"--password", "pw-3", "network"},
          {{"VANTREL_TOKEN", ""}, {"VANTREL_CLI_USER", "ana"}, {"VANTREL_CLI_PASSWORD", "pw-2"}});
  // Each value is settled on its own: the user `ana` still comes from the environment while the
  // password comes from the option.
  EXPECT_EQ(fake.requests().at(0).body, R"({"username":"ana","password":"pw-3"})");
}

TEST_F(VtlTest, ARefusedSignInNamesTheUserNeverThePassword) {
  // The server's detail repeats the password on purpose. Other failures print the detail, so
  // sign-in has to leave it out and report just the user and the status.
  fake.on("POST", "/api/login", json::parse(R"({"detail": "bad password pw-secret"})"), 401);
  RunResult r = vtl({"--user", "bob", "--password", "pw-secret", "agents"});
  EXPECT_EQ(r.err, "vtl: sign-in failed for 'bob' (401)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fake.requests().size(), 1u);

  r = vtl({"agents"}, NO_TOKEN);
  EXPECT_EQ(r.err,
            "vtl: no credentials — set VANTREL_CLI_USER and VANTREL_CLI_PASSWORD, or pass "
            "--user/--password; in CI, set VANTREL_TOKEN to a service account's "
            "svc/<name>:<secret>. The instance API key is not accepted here: it is scoped to the "
            "agent surface, and these commands read the governance plane.\n");
  EXPECT_EQ(r.status, 1);
  r = vtl({"--user", "bob", "agents"}, NO_TOKEN);  // a user without a password
  EXPECT_EQ(r.status, 1);
  // The count is still 1 from the refused sign-in, so neither run without full credentials sent
  // anything.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(VtlTest, ATokenIsTheBearerAndAServiceAccountIsExchanged) {
  fake.on("GET", "/api/agents", json::parse(R"({"agents": []})"));
  fake.on("POST", "/api/service-accounts/token", json::parse(R"({"access_token": "minted"})"));

  EXPECT_EQ(vtl({"--token", "plain-tok", "agents"}).status, 0);
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer plain-tok");
  EXPECT_EQ(vtl({"agents"}).status, 0);  // VANTREL_TOKEN
  EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer tok-vtl");

  fake.clear_requests();
  // The value splits at the colon: `svc/ci:s3` gives the client id `svc/ci`, prefix kept, and the
  // secret `s3`. The minted token, not the original value, is the bearer of the real request.
  EXPECT_EQ(vtl({"agents"}, {{"VANTREL_TOKEN", "svc/ci:s3"}}).status, 0);
  std::vector<Recorded> seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body,
            R"({"grant_type":"client_credentials","client_id":"svc/ci","client_secret":"s3"})");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer minted");

  fake.on("POST", "/api/service-accounts/token", json::parse("{}"), 401);
  RunResult r = vtl({"--token", "svc/ci:s3", "agents"});
  EXPECT_EQ(r.err.rfind("vtl: the service account 'svc/ci' was refused (401)", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(VtlTest, EveryFailureExitsOneWithItsMessage) {
  // A path without a route answers 404, which the third row relies on. Where the detail is an
  // object, its message and place are joined: `bad days` and `days` become `bad days (at days)`.
  check_all({
      {.name = "403 with the server's reason",
       .words = {"agents"},
       .routes = {{"GET", "/api/agents", R"({"detail": "needs agents.read"})", 403}},
       .requests = {"GET /api/agents"},
       .err = "vtl: /api/agents: this account lacks the permission for it (needs agents.read)\n",
       .status = 1},
      {.name = "401",
       .words = {"agents"},
       .routes = {{"GET", "/api/agents", "", 401}},
       .requests = {"GET /api/agents"},
       .err = "vtl: /api/agents: not signed in — the session or token was refused (expired, or "
              "its service account deleted?)\n",
       .status = 1},
      {.name = "a 404 exits 1 too",
       .words = {"network"},
       .routes = {},
       .requests = {"GET /api/network?days=7"},
       .err = "vtl: /api/network failed (404): Not Found\n",
       .status = 1},
      {.name = "a 422 with a place",
       .words = {"usage"},
       .routes = {{"GET", "/api/usage", R"({"detail": {"message": "bad days", "at": "days"}})",
                   422}},
       .requests = {"GET /api/usage?days=7"},
       .err = "vtl: /api/usage failed (422): bad days (at days)\n",
       .status = 1},
  });
  fake.on("GET", "/api/agents", text_reply("<html>", 200));
  RunResult html = vtl({"agents"});
  EXPECT_EQ(html.err.rfind("vtl: malformed JSON: ", 0), 0u) << html.err;
  EXPECT_EQ(html.status, 1);
  // Nothing is expected to listen on port 1, so the connection is refused. The option must also
  // win over the fixture's own URL, or the malformed JSON error above would come back.
  RunResult r = vtl({"--url", "http://127.0.0.1:1/", "agents"});
  EXPECT_EQ(r.err.rfind("vtl: connection refused: ", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace vantrel::testing
