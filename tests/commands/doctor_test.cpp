/*
 * Runs the doctor command against a fake instance and checks its report row by row, mostly through
 * the JSON form, which a helper turns into short verdicts and a lookup by check name. The fixture
 * sets up a logged-in environment with good replies; a test then changes one thing, such as a file
 * mode, a reply or the address, and states the rows that follow. Warnings leave the exit status at
 * 0 and a failed check makes it 1. A refused credential or an unreachable server also ends the
 * report at that row.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// "check result" per row, and the rows by check.
struct Checks {
  // In the order reported, so a test can compare the whole sequence or look at the row where the
  // run stopped.
  std::vector<std::string> verdicts;
  // Whole rows keyed by check name, so contains() tells whether a check was reported at all.
  json::Value rows = json::Value::object();
  std::string detail(const std::string& check) const { return rows[check].get_string("detail"); }
};

Checks checks_of(const RunResult& r) {
  Checks c;
  // Held in a variable for the length of the loop: looping over as_array() of the parse result
  // directly could refer into a temporary that is already gone.
  json::Value list = json::parse(r.out);
  for (const json::Value& row : list.as_array()) {
    c.verdicts.push_back(row.get_string("check") + " " + row.get_string("result"));
    c.rows.set(row.get_string("check"), row);
  }
  return c;
}

class DoctorCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stores an environment named test with the token tok-test, which the expected details and the
    // Bearer header below rely on. No API schema is set here; the healthy case adds its own.
    runner_.use_instance(fake_.url());
    fake_.on("GET", "/api/health", json::parse(R"({"status": "ok", "version": "2.5.0"})"));
    fake_.on("GET", "/api/me", json::parse(R"({"username": "alice", "role": "admin"})"));
  }
  std::string credentials() const { return (runner_.home() / "credentials").string(); }

  // Declared before the runner, so it is destroyed after it.
  FakeInstance fake_;
  Runner runner_;
};

TEST_F(DoctorCommand, AHealthySetupPassesEveryCheck) {
  // Two paths with one method each, which the last check reports as "2 endpoints".
  fake_.set_openapi(
      json::parse(R"({"paths": {"/api/health": {"get": {}}, "/api/me": {"get": {}}}})"));
  RunResult r = runner_.run({"doctor", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Checks c = checks_of(r);
  EXPECT_EQ(c.verdicts, (std::vector<std::string>{"runtime ok", "libcurl ok", "config dir ok",
                                                  "credentials file ok", "environment ok",
                                                  "reachability ok", "server health ok", "auth ok",
                                                  "version ok", "api schema ok"}));
  // Only the start is compared, as the rest depends on the build; the reachability row below is
  // treated alike because it ends in a measured time.
  EXPECT_EQ(c.detail("runtime").rfind("built with ", 0), 0u) << c.detail("runtime");
  EXPECT_EQ(c.detail("libcurl"), "installed");
  EXPECT_EQ(c.detail("config dir"), runner_.home().string());
  EXPECT_EQ(c.detail("credentials file"), "mode 0o600");
  EXPECT_EQ(c.detail("environment"), "test → " + fake_.url());
  EXPECT_EQ(c.detail("reachability").rfind("HTTP 200 in ", 0), 0u) << c.detail("reachability");
  EXPECT_EQ(c.detail("server health"), "ok");
  EXPECT_EQ(c.detail("auth"), "alice [admin] via session from " + credentials());
  EXPECT_EQ(c.detail("version"), "client 2.5.0, server 2.5.0");
  EXPECT_EQ(c.detail("api schema"), "2 endpoints");
  // The reachability probe goes without the credential, the version check with it.
  std::vector<Recorded> health = fake_.requests_to("GET", "/api/health");
  // Stops the test before the indexes below could run past the end.
  ASSERT_EQ(health.size(), 2u);
  EXPECT_EQ(health[0].header("authorization"), "");
  EXPECT_EQ(health[1].header("authorization"), "Bearer tok-test");
}

TEST_F(DoctorCommand, CredentialsFileModesOpenToOthersFail) {
  struct Case {
    mode_t mode;
    std::string result;
    std::string detail;
    int status;
  };
  // What matters is access for group and others: 0600 and 0400 give them none, while 0644 lets
  // both read and 0660 lets the group read and write.
  for (const Case& k : {Case{0600, "ok", "mode 0o600", 0}, Case{0400, "ok", "mode 0o400", 0},
                        Case{0644, "fail", "mode 0o644 — too open; chmod 600 ", 1},
                        Case{0660, "fail", "mode 0o660 — too open; chmod 600 ", 1}}) {
    SCOPED_TRACE(k.detail);
    ASSERT_EQ(chmod(credentials().c_str(), k.mode), 0);
    RunResult r = runner_.run({"doctor", "-o", "json"});
    EXPECT_EQ(r.status, k.status) << r.err;
    Checks c = checks_of(r);
    EXPECT_EQ(c.rows["credentials file"].get_string("result"), k.result);
    // A failing detail ends in the file's path, which completes the chmod command; the table above
    // can't hold it because the home directory differs per run.
    EXPECT_EQ(c.detail("credentials file"), k.detail + (k.status ? credentials() : ""));
  }
}

TEST_F(DoctorCommand, TheTableKeepsTheChmodHintWhole) {
  ASSERT_EQ(chmod(credentials().c_str(), 0644), 0);
  RunResult r = runner_.run({"doctor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("CHECK ", 0), 0u) << r.out;
  // The line break right after the path shows that the long last column is not cut off.
  EXPECT_NE(r.out.find("  fail    mode 0o644 — too open; chmod 600 " + credentials() + "\n"),
            std::string::npos)
      << r.out;
}

TEST_F(DoctorCommand, PlainHttpToANonLocalHostOnlyWarns) {
  // 127.1 is this machine too, but not written as one of the local names.
  std::string url = "http://127.1:" + fake_.url().substr(fake_.url().rfind(':') + 1);
  // --url replaces the address of the stored environment for this run.
  RunResult r = runner_.run({"doctor", "--url", url, "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Checks c = checks_of(r);
  ASSERT_GE(c.verdicts.size(), 6u);
  // The transport row sits between environment and reachability: five rows come before it, hence
  // index 5 and the size check of 6.
  EXPECT_EQ(c.verdicts[5], "transport warn");
  EXPECT_EQ(c.detail("transport"), "plain http to a non-local host: tokens travel unencrypted");

  RunResult table = runner_.run({"doctor", "--url", url});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out.rfind("CHECK ", 0), 0u) << table.out;
  EXPECT_NE(table.out.find("plain http to a non-local host: tokens travel unencrypted\n"),
            std::string::npos);
}

TEST_F(DoctorCommand, ALocalPlainHttpUrlHasNoTransportRow) {
  RunResult r = runner_.run({"doctor", "-o", "json"});
  EXPECT_FALSE(checks_of(r).rows.contains("transport"));
}

TEST_F(DoctorCommand, ADegradedServerIsReachableAndWarns) {
  // Any HTTP answer proves the server reachable, so a 503 passes that check. The status text in
  // its body and the differing version 2.4.1 each give a warning instead.
  fake_.on("GET", "/api/health",
           json_reply(json::parse(R"({"status": "degraded", "version": "2.4.1"})"), 503));
  RunResult r = runner_.run({"doctor", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.out;
  Checks c = checks_of(r);
  EXPECT_EQ(c.rows["reachability"].get_string("result"), "ok");
  EXPECT_EQ(c.detail("reachability").rfind("HTTP 503 in ", 0), 0u);
  EXPECT_EQ(c.rows["server health"].get_string("result"), "warn");
  EXPECT_EQ(c.detail("server health"), "degraded");
  EXPECT_EQ(c.rows["version"].get_string("result"), "warn");
  EXPECT_EQ(c.detail("version"), "client 2.5.0, server 2.4.1");
}

TEST_F(DoctorCommand, AHealthAnswerWithoutABodyFails) {
  // A 200 alone is not enough: without a body there is no status to judge, and the server version
  // is shown as a question mark.
  fake_.on("GET", "/api/health", text_reply("", 200));
  Checks c = checks_of(runner_.run({"doctor", "-o", "json"}));
  EXPECT_EQ(c.rows["server health"].get_string("result"), "fail");
  EXPECT_EQ(c.detail("server health"), "no body");
  EXPECT_EQ(c.detail("version"), "client 2.5.0, server ?");
}

TEST_F(DoctorCommand, WithoutHomeOrCredentialOnlyWarns) {
  RunOptions opts;
  // The home directory doesn't exist, and NO_COLOR is set but empty, which still turns colour off
  // and adds a colour row.
  opts.env = {{"ORVA_HOME", (runner_.home() / "absent").string()}, {"NO_COLOR", ""}};
  RunResult r = runner_.run({"doctor", "--url", fake_.url(), "-o", "json"}, opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Checks c = checks_of(r);
  EXPECT_EQ(c.verdicts, (std::vector<std::string>{
                            "runtime ok", "libcurl ok", "config dir warn", "credentials file warn",
                            "colour ok", "environment ok", "reachability ok", "server health ok",
                            "auth warn", "version ok", "api schema warn"}));
  EXPECT_EQ(c.detail("config dir"),
            (runner_.home() / "absent").string() + " (created on first login)");
  EXPECT_EQ(c.detail("credentials file"), "none yet — orva auth login");
  EXPECT_EQ(c.detail("colour"), "disabled by NO_COLOR");
  // With no stored configuration the default environment halvrin is used, with its address
  // replaced by --url.
  EXPECT_EQ(c.detail("environment"), "halvrin → " + fake_.url());
  EXPECT_EQ(c.detail("auth"), "not logged in — orva auth login");
  EXPECT_EQ(c.detail("api schema"), "openapi.json unavailable; unsupported-feature checks are off");
  for (const Recorded& req : fake_.requests()) EXPECT_EQ(req.header("authorization"), "");
}

TEST_F(DoctorCommand, ARefusedCredentialEndsTheChecks) {
  // Replaces the good reply from SetUp.
  fake_.on("GET", "/api/me", json_reply(json::parse(R"({"detail": "expired"})"), 401));
  RunResult r = runner_.run({"doctor", "-o", "json"});
  EXPECT_EQ(r.status, 1);
  Checks c = checks_of(r);
  ASSERT_FALSE(c.verdicts.empty());
  EXPECT_EQ(c.verdicts.back(), "auth fail");
  EXPECT_EQ(c.detail("auth"),
            "/api/me: not signed in — the session or token was refused (expired, or its service "
            "account deleted?)");
  // The version check comes after auth in a full run, so its absence shows that the run stopped
  // there.
  EXPECT_FALSE(c.rows.contains("version"));
}

TEST_F(DoctorCommand, AnUnreachableServerEndsTheChecks) {
  // Relies on nothing listening on port 9 of this machine.
  RunResult r = runner_.run({"doctor", "--url", "http://127.0.0.1:9", "-o", "json"});
  EXPECT_EQ(r.status, 1);
  Checks c = checks_of(r);
  ASSERT_FALSE(c.verdicts.empty());
  EXPECT_EQ(c.verdicts.back(), "reachability fail");
  EXPECT_NE(c.detail("reachability"), "");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(DoctorCommand, AnUnknownEnvironmentPrintsNoTable) {
  RunResult r = runner_.run({"doctor", "--env", "nowhere"});
  EXPECT_EQ(r.status, 2);
  // The environment is resolved before the first row is printed, so the error comes alone, with
  // the usage status 2 and not the 1 of a failed check.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("orva: error: unknown environment 'nowhere'", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vantrel::testing
