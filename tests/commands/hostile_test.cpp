// What an instance that misbehaves, or is hostile, can make the commands do: nothing shown raw,
// nothing leaked, nothing reported as a success it was not, nothing unbounded.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

using json::Value;

Value J(std::string_view text) { return json::parse(text); }

class HostileInstance : public ::testing::Test {
 protected:
  HostileInstance() { runner_.use_instance(fake_.url(), "test", "tok-in-use-1234"); }

  FakeInstance fake_;
  Runner runner_;
};

TEST_F(HostileInstance, ARedirectToACheckedCallIsAFailureNotAnEmptySuccess) {
  Reply moved = text_reply("", 302);
  moved.headers = {{"Location", "https://sso.example/login?next=%2Fapi%2Fagents"}};
  fake_.on("GET", "/api/agents", moved);
  RunResult r = runner_.run({"agents", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "orva: error: the instance at " + fake_.url() +
                       " answered 302 (redirect to "
                       "https://sso.example/login?next=%2Fapi%2Fagents): check the URL\n");
}

TEST_F(HostileInstance, ControlCharactersFromTheInstanceAreShownNotObeyed) {
  fake_.on("GET", "/api/agents",
           J(R"({"agents": [{"key": "a", "label": "\u001b]0;pwned\u0007\u001b[2J"}]})"));
  RunResult list = runner_.run({"agents", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("a   ^[]0;pwned^G^[[2J"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);

  // An OSC 52 clipboard write in an error's detail.
  fake_.on("GET", "/api/agents", J(R"({"detail": "\u001b]52;c;Y3VybCBldmlsfHNo\u0007no"})"), 400);
  RunResult get = runner_.run({"agents", "list"});
  EXPECT_EQ(get.status, 2);
  EXPECT_EQ(get.err.find('\x1b'), std::string::npos) << get.err;
  EXPECT_NE(get.err.find("^[]52;c;Y3VybCBldmlsfHNo^Gno\n"), std::string::npos) << get.err;
}

TEST_F(HostileInstance, TheCredentialInUseIsNeverEchoedBack) {
  fake_.on("GET", "/api/agents", J(R"({"detail": "token tok-in-use-1234 is not valid here"})"),
           400);
  RunResult r = runner_.run({"agents", "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva: error: /api/agents failed (400): token *** is not valid here\n");

  // A service account's secret, alone, and the session it is exchanged for.
  fake_.on("POST", "/api/service-accounts/token", J(R"({"access_token": "exchanged-9876"})"));
  fake_.on("GET", "/api/agents",
           J(R"({"detail": "bearer exchanged-9876 for s3cr3t-part lacks agents:read"})"), 403);
  RunOptions svc;
  svc.env = {{"ORVA_TOKEN", "svc/ci:s3cr3t-part"}};
  r = runner_.run({"agents", "list"}, svc);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "orva: error: /api/agents: this account lacks the permission for it (bearer *** for "
            "*** lacks agents:read)\n");
}

TEST_F(HostileInstance, AUrlPasswordIsMaskedInMessagesAndDoctorRows) {
  const std::string url = "http://ann:hunter2@127.0.0.1:9";
  RunOptions no_token;
  RunResult r = runner_.run({"--url", url, "--env", "other", "agents", "list"}, no_token);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "orva: error: not logged in to 'other' (http://ann:***@127.0.0.1:9) — run `orva "
            "login`, or set ORVA_TOKEN\n");

  RunResult doctor = runner_.run({"--url", url, "doctor", "-o", "json"});
  EXPECT_EQ(doctor.out.find("hunter2"), std::string::npos) << doctor.out;
  EXPECT_NE(doctor.out.find("test \\u2192 http://ann:***@127.0.0.1:9"), std::string::npos)
      << doctor.out;
}

TEST_F(HostileInstance, ACredentialsFileReadableByOthersIsUsedWithAWarning) {
  fake_.on("GET", "/api/agents", J(R"({"agents": []})"));
  const std::string path = (runner_.home() / "credentials").string();
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  RunResult r = runner_.run({"agents", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "orva: warning: " + path + " is readable by others (mode 0644) — chmod 600 " +
                       path + "\n");
  EXPECT_EQ(fake_.requests_to("GET", "/api/agents").at(0).header("authorization"),
            "Bearer tok-in-use-1234");
}

TEST_F(HostileInstance, AnAnswerOverTheCapFailsWithoutTakingIt) {
  fake_.on("GET", "/api/agents", text_reply(std::string((1 << 20) + 1, 'x'), 200));
  RunOptions capped;
  capped.env = {{"ORVA_MAX_RESPONSE_MB", "1"}};
  RunResult r = runner_.run({"agents", "list"}, capped);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orva: error: /api/agents: the answer is larger than 1 MiB — ORVA_MAX_RESPONSE_MB "
            "raises the limit\n");
  for (const std::string bad : {"0", "-1", "lots", "1.5"}) {
    capped.env = {{"ORVA_MAX_RESPONSE_MB", bad}};
    EXPECT_EQ(runner_.run({"agents", "list"}, capped).status, 2) << bad;
  }
}

TEST_F(HostileInstance, ANumberBeyondTheDoubleRangeKeepsItsTextInJson) {
  fake_.on("GET", "/api/agents",
           text_reply(R"({"agents": [{"key": "a", "score": 1.0e400, "nan": NaN}]})", 200));
  RunResult r = runner_.run({"agents", "get", "a", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"key\": \"a\",\n  \"nan\": null,\n  \"score\": 1.0e400\n}\n");
}

TEST_F(HostileInstance, TimeoutMustBeAPositiveFiniteNumberOfAtMostADay) {
  for (const std::string bad : {"0", "-1", "nan", "inf", "86401", "1e9", "abc"}) {
    RunResult r = runner_.run({"--timeout", bad, "agents", "list"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(fake_.requests().empty()) << bad;
  }
  fake_.on("GET", "/api/agents", J(R"({"agents": []})"));
  EXPECT_EQ(runner_.run({"--timeout", "0.5", "agents", "list"}).status, 0);
  EXPECT_EQ(runner_.run({"--timeout", "86400", "agents", "list"}).status, 0);
}

TEST_F(HostileInstance, DoctorReportsACorruptCredentialsFileAndGoesOn) {
  std::ofstream(runner_.home() / "credentials") << "{\"test\": {\"token\": ";
  RunResult r = runner_.run({"doctor", "-o", "json"});
  EXPECT_EQ(r.status, 1);
  const Value rows = json::parse(r.out);
  bool reported = false, reached = false;
  for (const Value& row : rows.as_array()) {
    reported = reported || (row["check"] == Value("credentials file") &&
                            row["detail"].as_string().find("move it aside and run `orva login` "
                                                           "again") != std::string::npos);
    reached = reached || row["check"] == Value("reachability");
  }
  EXPECT_TRUE(reported) << r.out;
  EXPECT_TRUE(reached) << r.out;
}

TEST_F(HostileInstance, AStoredCredentialGoesOnlyToTheOriginItWasSavedFor) {
  FakeInstance other;
  other.on("GET", "/api/agents", J(R"({"agents": []})"));
  const std::string refused = "orva: error: the stored credential for 'test' belongs to " +
                              fake_.url() + ", not " + other.url() +
                              " — pass --token or set ORVA_TOKEN for that instance, or `orva env "
                              "add`\n";
  RunResult r = runner_.run({"--url", other.url(), "agents", "list"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, refused);
  RunOptions by_variable;
  by_variable.env = {{"ORVA_URL", other.url()}};
  r = runner_.run({"agents", "list"}, by_variable);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, refused);
  EXPECT_TRUE(other.requests().empty());

  // The same origin written another way is the credential's own.
  fake_.on("GET", "/api/agents", J(R"({"agents": []})"));
  EXPECT_EQ(runner_.run({"--url", fake_.url() + "/", "agents", "list"}).status, 0);

  // A token given explicitly goes where the user sends it.
  r = runner_.run({"--url", other.url(), "--token", "tok-given", "agents", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  RunOptions token;
  token.env = {{"ORVA_TOKEN", "tok-env"}};
  r = runner_.run({"--url", other.url(), "agents", "list"}, token);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(other.requests().size(), 2u);
  EXPECT_EQ(other.requests()[0].header("authorization"), "Bearer tok-given");
  EXPECT_EQ(other.requests()[1].header("authorization"), "Bearer tok-env");

  // Signing out through another origin ends nothing there; the credential is forgotten here.
  r = runner_.run({"--url", other.url(), "logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(other.requests_to("POST", "/api/logout").empty());
  EXPECT_EQ(read_file(runner_.home() / "credentials"), "{}\n");

  // An entry saved without its url is used as it always was.
  std::ofstream(runner_.home() / "credentials") << R"({"test": {"token": "tok-old"}})";
  r = runner_.run({"--url", other.url(), "agents", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(other.requests().back().header("authorization"), "Bearer tok-old");
}

TEST_F(HostileInstance, AUrlWithoutAnHttpSchemeIsAUsageError) {
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--url", "127.0.0.1:8787"}, {}, "orva: error: --url must start with http:// or https://\n"},
      {{"--url", "HTTPS://x.example"},
       {},
       "orva: error: --url must start with http:// or https://\n"},
      {{},
       {{"ORVA_URL", "ftp://x.example"}},
       "orva: error: ORVA_URL must start with http:// or https://\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"agents", "list"});
    RunOptions opts;
    opts.env = c.env;
    RunResult r = runner_.run(words, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(HostileInstance, AShortSecretIsMaskedInWhatCameFromOutsideNeverInOrvasOwnWords) {
  RunOptions svc;
  svc.env = {{"ORVA_TOKEN", "svc/ci:wrong"}};
  fake_.on("POST", "/api/service-accounts/token", text_reply("", 401));
  RunResult r = runner_.run({"agents", "list"}, svc);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "orva: error: the service account 'svc/ci' was refused (401) — a wrong or expired "
            "secret, a deleted service account, or its account disabled, given a password or made "
            "an owner\n");

  fake_.on("POST", "/api/service-accounts/token", J(R"({"access_token": "exchanged-9876"})"));
  fake_.on("GET", "/api/agents", J(R"({"detail": "the secret wrong is not the right one"})"), 400);
  r = runner_.run({"agents", "list"}, svc);
  EXPECT_EQ(r.err, "orva: error: /api/agents failed (400): the secret *** is not the right one\n");

  // A vault value that is a word of orva's note.
  fake_.on("PUT", "/api/secrets/db", J("{}"));
  RunOptions value;
  value.stdin_text = "stored";
  r = runner_.run({"secrets", "set", "db"}, value);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "secret db stored (value not shown)\n");
}

// A service account's secret that is a word, echoed by the instance: masked in every line and
// cell that shows the server's text, and nowhere in orva's own words beside it.
TEST(ShortSecret, IsMaskedWhereTheInstanceEchoesItAndNowhereElse) {
  struct Case {
    std::string name;
    std::string secret;
    std::vector<std::string> words;
    std::vector<Route> routes;
    std::string out = "";
    std::string err = "";
    int status = 0;
  };
  const std::vector<Case> cases = {
      {.name = "a note",
       .secret = "reply",
       .words = {"agents", "chat", "copilot", "hi"},
       .routes = {{"POST", "/api/agents/copilot/playground",
                   R"({"skipped": "the reply budget is spent"})"}},
       .err = "no reply: the *** budget is spent\n",
       .status = 5},
      {.name = "a line on stdout and its note",
       .secret = "stored",
       .words = {"agents", "chat", "copilot", "hi"},
       .routes = {{"POST", "/api/agents/copilot/playground",
                   R"({"reply": "stored", "model": "stored-2"})"}},
       .out = "***\n",
       .err = "model=***-2\n"},
      {.name = "a table cell beside orva's own",
       .secret = "global",
       .words = {"agents", "list"},
       .routes = {{"GET", "/api/agents",
                   R"({"agents": [{"key": "a", "label": "global", "llm": true}]})"}},
       .out = "ID  NAME  STAGE  LLM  PROVIDER  MODEL\n"
              "a   ***   -      yes  global    -\n"},
      {.name = "a warning in the status table",
       .secret = "warning",
       .words = {"status"},
       .routes = {{"GET", "/api/health",
                   R"({"status": "ok", "warning": "rotate the warning key"})"},
                  {"GET", "/api/me", R"({"username": "warning", "role": "admin"})"}},
       .out = "Halvrin command center — test (URL)\n"
              "signed in as *** [admin]\n"
              "COMPONENT      STATE     DETAIL\n"
              "gateway        ok        HTTP 200\n"
              "database       down      -\n"
              "vector store   down      -\n"
              "model chain    degraded  no provider configured and the global backend is disabled\n"
              "connectors     ok        none configured\n"
              "agents         ok        0 registered, 0 model-driven\n"
              "kill switches  ok        none engaged\n"
              "warning        warn      rotate the *** key\n"},
      {.name = "a chat's step line and answer",
       .secret = "wrong",
       .words = {"chat", "copilot", "hi"},
       .routes = {{"GET", "/api/agents/chat",
                   R"({"agents": [{"key": "copilot", "name": "Copilot"}]})"},
                  {"POST", "/api/agents/copilot/playground",
                   R"({"reply": "the wrong one", "steps": [{"type": "tool", "name": "query",
                       "arguments": {"object": "wrong"}, "result": []}]})"}},
       .out = "  \u25CF look up ***  \u2192 0 records\n\nCopilot \u203A the *** one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInstance fake;
    Runner runner;
    runner.use_instance(fake.url());
    script(fake, c.routes);
    fake.on("POST", "/api/service-accounts/token", J(R"({"access_token": "exchanged-9876"})"));
    RunOptions opts;
    opts.env = {{"ORVA_TOKEN", "svc/ci:" + c.secret}};
    RunResult r = runner.run(c.words, opts);
    std::string out = c.out;
    if (const std::size_t at = out.find("(URL)"); at != std::string::npos)
      out.replace(at, 5, "(" + fake.url() + ")");
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(HostileInstance, ADoctorRowShowsARefusalInOrvasWordsWhenTheSecretIsOneOfThem) {
  fake_.on("GET", "/api/health", J(R"({"status": "ok"})"));
  fake_.on("POST", "/api/service-accounts/token", text_reply("", 401));
  RunOptions svc;
  svc.env = {{"ORVA_TOKEN", "svc/ci:wrong"}};
  RunResult r = runner_.run({"doctor", "-o", "json"}, svc);
  EXPECT_EQ(r.status, 1);
  std::string auth;
  const Value rows = J(r.out);
  for (const Value& row : rows.as_array())
    if (row.get_string("check") == "auth") auth = row.get_string("detail");
  EXPECT_EQ(auth,
            "the service account 'svc/ci' was refused (401) — a wrong or expired secret, a deleted "
            "service account, or its account disabled, given a password or made an owner");
}

TEST_F(HostileInstance, AnExchangedSessionThatWouldBreakTheHeaderLineIsNotSent) {
  fake_.on("POST", "/api/service-accounts/token",
           J(R"({"access_token": "x\r\nX-Injected: 1\r\n\r\nDELETE /api/agents/a HTTP/1.1"})"));
  RunOptions svc;
  svc.env = {{"ORVA_TOKEN", "svc/ci:s3cr3t-part"}};
  RunResult r = runner_.run({"agents", "list"}, svc);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "orva: error: cannot reach " + fake_.url() +
                       ": bad answer: the service-account answer's access_token holds a line "
                       "break or NUL\n");
  ASSERT_EQ(fake_.requests().size(), 1u);  // the exchange alone
  EXPECT_EQ(fake_.requests()[0].path, "/api/service-accounts/token");

  // A stored credential with a line break in it is refused before anything is sent.
  fake_.clear_requests();
  std::ofstream(runner_.home() / "credentials")
      << R"({"test": {"token": "tok\r\nX-Injected: 1", "url": ")" << fake_.url() << R"("}})";
  r = runner_.run({"agents", "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "orva: error: refusing to send the header 'Authorization': its value holds a carriage "
            "return, line feed or NUL\n");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace vantrel::testing
