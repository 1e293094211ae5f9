// What an instance that misbehaves, or is hostile, can make the commands do: nothing shown raw,
// nothing leaked, nothing reported as a success it was not, nothing unbounded.
#include <sys/stat.h>

#include <fstream>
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

}  // namespace
}  // namespace vantrel::testing
