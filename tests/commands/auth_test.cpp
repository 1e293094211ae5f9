/*
 * Runs the sign-in, sign-out and identity commands against a scripted fake instance and checks
 * what was sent, printed and stored. A typical test registers replies on the fake, runs one
 * command line through the fixture, then compares the status, the captured streams, the recorded
 * requests and the credentials file. Replies must be registered before the command that uses them,
 * and recorded requests accumulate across runs within a test until they are cleared. The
 * device-flow timing tests call the flow function directly instead, passing in their own wait and
 * clock so that long intervals cost no real time.
 */
#include "cli/commands/auth.h"

#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/base/cli_error.h"
#include "support/fake_instance.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

using json::Value;

// Keeps expected bodies and scripted replies short to write; comparing parsed values means spacing
// in the literals does not matter.
Value J(std::string_view text) { return json::parse(text); }

// Default identity reply that the fixture registers for every test. The admin role shows up in the
// saved note, and the two permissions are what the whoami report counts as 2.
const char* ME = R"({"username": "ada", "role": "admin", "permissions": ["a:read", "b:write"]})";

// Every sign-in test runs through run(), which keeps each captured stream; when the test ends,
// none of them may hold a secret the test declared.
class SignInTest : public ::testing::Test {
 protected:
  // Starts with an instance named test and no stored credential, so a test that needs an earlier
  // login has to call use_instance again with a token.
  SignInTest() {
    runner_.use_instance(fake_.url(), "test", std::nullopt);
    fake_.on("GET", "/api/me", J(ME));
  }

  // Runs even after a failed ASSERT, so a leak is still reported when a test stops early. Streams
  // of tests that build their own Console are not in captured_ and are not searched here.
  void TearDown() override {
    for (const std::string& secret : secrets_) {
      for (const std::string& stream : captured_) {
        EXPECT_EQ(stream.find(secret), std::string::npos) << "secret '" << secret << "' shown in:\n"
                                                          << stream;
      }
    }
  }

  // Both streams are recorded before the result is returned, so a caller cannot skip the secret
  // check by ignoring the result or failing on it.
  RunResult run(const std::vector<std::string>& words, RunOptions opts = {}) {
    RunResult r = runner_.run(words, opts);
    captured_.push_back(r.out);
    captured_.push_back(r.err);
    return r;
  }
  // Registers the text and hands it back, so a secret can be declared where it is used. The
  // reference points into a vector and lasts only until the next call that makes it grow, so copy
  // the value at once.
  const std::string& secret(const std::string& s) { return secrets_.emplace_back(s); }

  // Empty text becomes an empty object, which lets a test ask whether an entry exists without the
  // parser failing on no input.
  Value stored() {
    std::string text = read_file(runner_.home() / "credentials");
    return text.empty() ? Value::object() : json::parse(text);
  }
  // Builds the whole line, newline included, so tests can compare stderr exactly. For ada and
  // admin it reads "Logged in to test (URL) as ada [admin]. Credential saved to PATH (0600)."
  std::string saved_note(const std::string& user, const std::string& role) {
    return "Logged in to test (" + fake_.url() + ") as " + user + " [" + role +
           "]. Credential saved to " + (runner_.home() / "credentials").string() + " (0600).\n";
  }
  // Publishes one endpoint as an absolute URL and the other as a bare path, so every flow set up
  // here depends on the client resolving both forms. The token endpoint's replies are left to the
  // caller.
  void offer_device_flow(const std::string& device_reply) {
    Value meta = Value::object();
    meta.member("device_authorization_endpoint") = fake_.url() + "/oauth/device";
    meta.member("token_endpoint") = "/oauth/token";
    fake_.on("GET", "/.well-known/oauth-authorization-server", meta);
    fake_.on("POST", "/oauth/device", J(device_reply));
  }

  FakeInstance fake_;
  Runner runner_;
  std::vector<std::string> secrets_;
  std::vector<std::string> captured_;
};

TEST_F(SignInTest, OrvaTokenSkipsTheDeviceFlowAndIsStoredAfterTheCheck) {
  RunOptions o;
  // Three competing tokens are supplied, and the bearer header checked below shows that ORVA_TOKEN
  // wins over both VANTREL_TOKEN and the --token option.
  o.env["ORVA_TOKEN"] = secret("tok-env-SECRET");
  o.env["VANTREL_TOKEN"] = "not-this-one";
  RunResult r = run({"-v", "--token", "nor-this-one", "login"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The request log and the note; nothing else.
  EXPECT_NE(r.err.find("orva: GET " + fake_.url() + "/api/me -> 200 ("), std::string::npos)
      << r.err;
  // Matched as a suffix because -v puts the request log first, and its lines carry a part after
  // "200 (" that this test leaves open.
  EXPECT_TRUE(r.err.ends_with(saved_note("ada", "admin"))) << r.err;

  // Discovery is the first step of the device flow, so no request for it shows that the flow was
  // not even tried.
  EXPECT_TRUE(fake_.requests_to("GET", "/.well-known/oauth-authorization-server").empty());
  EXPECT_EQ(fake_.requests_to("GET", "/api/me").at(0).header("authorization"),
            "Bearer tok-env-SECRET");
  Value entry = stored()["test"];
  EXPECT_EQ(entry["token"], Value("tok-env-SECRET"));
  EXPECT_EQ(entry["kind"], Value("session"));
  EXPECT_EQ(entry["user"], Value("ada"));
  EXPECT_EQ(entry["url"], Value(fake_.url()));
  // The value depends on when the test runs, so just its type is checked.
  EXPECT_TRUE(entry["saved_at"].is_integer());
  // Masking with perms::all leaves the permission bits alone; the equality then demands exactly
  // read and write for the owner, with nothing for group or others.
  EXPECT_EQ(std::filesystem::status(runner_.home() / "credentials").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SignInTest, UsernameSignsInWithAPasswordEvenWithOrvaToken) {
  fake_.on("POST", "/api/login", J(R"({"token": "sess-issued-SECRET"})"));
  // Replaces the fixture's reply with one that has no role, which the saved note must show as "?".
  fake_.on("GET", "/api/me", J(R"({"username": "ada"})"));  // no role
  secret("sess-issued-SECRET");
  RunOptions o;
  o.env["ORVA_TOKEN"] = secret("tok-env-SECRET");
  // The line ending is CR LF on purpose: the login body below must hold "pw-SECRET" with both
  // characters removed.
  o.stdin_text = secret("pw-SECRET") + "\r\n";
  RunResult r = run({"auth", "login", "--username", "ada", "--password-stdin"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, saved_note("ada", "?"));
  auto login = fake_.requests_to("POST", "/api/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].json(), J(R"({"username": "ada", "password": "pw-SECRET"})"));
  // ORVA_TOKEN is set in this run, yet the login request must carry no authorization; the session
  // token it returns is what the next request uses.
  EXPECT_EQ(login[0].header("authorization"), "");
  EXPECT_EQ(fake_.requests_to("GET", "/api/me").at(0).header("authorization"),
            "Bearer sess-issued-SECRET");
  EXPECT_EQ(stored()["test"]["token"], Value("sess-issued-SECRET"));
  EXPECT_EQ(read_file(runner_.home() / "credentials").find("pw-SECRET\""), std::string::npos);

  // At a terminal the password comes from the hidden prompt.
  RunOptions tty;
  tty.stdin_tty = true;
  tty.hidden_lines = {secret("pw2-SECRET")};
  r = run({"login", "--username", "bob"}, tty);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("Password for bob@test: ")) << r.err;
  // Index 1 is the second login, since the fake still holds the request from the piped run above.
  EXPECT_EQ(fake_.requests_to("POST", "/api/login").at(1).json()["password"], Value("pw2-SECRET"));
}

// Each way a password sign-in can fail must leave the stored token as it was. Refusals with 401 or
// 403 exit with 3, while a 502 or a successful reply without a token exits with 1.
TEST_F(SignInTest, RefusedPasswordSignInKeepsTheEarlierEntry) {
  runner_.use_instance(fake_.url(), "test", "earlier-token");
  struct Case {
    Reply reply;
    std::string message;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {json_reply(J(R"({"detail": "bad credentials"})"), 401),
            "sign-in failed for 'ada' (401): bad credentials", 3},
           {json_reply(J(R"({"detail": "locked"})"), 403), "sign-in failed for 'ada' (403): locked",
            3},
           {text_reply("upstream down", 502), "sign-in failed for 'ada' (502): upstream down", 1},
           {json_reply(J(R"({"ok": true})")), "the server signed in but returned no session token",
            1},
       }) {
    // Registering the same method and path again replaces the previous reply, which is how one
    // fake serves all four cases.
    fake_.on("POST", "/api/login", c.reply);
    RunOptions o;
    o.stdin_text = secret("pw-SECRET");
    RunResult r = run({"login", "--username", "ada"}, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "orva: error: " + c.message + "\n");
    EXPECT_EQ(stored()["test"]["token"], Value("earlier-token"));
  }
  // Checked after the loop, so it covers all the cases: without a session token the identity check
  // must not be reached.
  EXPECT_TRUE(fake_.requests_to("GET", "/api/me").empty());
}

TEST_F(SignInTest, TokenFromStdinOrHiddenPrompt) {
  RunOptions empty;
  // With nothing on stdin the command stops as a usage error, status 2, before any token exists to
  // check.
  RunResult r = run({"login", "--token-stdin"}, empty);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "orva: error: no value given\n");

  RunOptions piped;
  piped.stdin_text = secret("tok-pipe-SECRET") + "\n";
  r = run({"auth", "login", "--token-stdin"}, piped);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored()["test"]["token"], Value("tok-pipe-SECRET"));

  // No device flow on offer: the token prompt, hidden at a terminal.
  RunOptions tty;
  tty.stdin_tty = true;
  tty.hidden_lines = {secret("tok-typed-SECRET")};
  r = run({"login"}, tty);
  ASSERT_EQ(r.status, 0) << r.err;
  // The prompt ends without a newline, so the saved note follows it directly on the same line. The
  // exact match also shows that the typed token is not echoed.
  EXPECT_EQ(r.err, "API token for test (" + fake_.url() + "): " + saved_note("ada", "admin"));
  EXPECT_EQ(stored()["test"]["token"], Value("tok-typed-SECRET"));
}

TEST_F(SignInTest, TokenRefusedByTheInstance) {
  // Pairs the instance's answer with the expected exit status: 401 and 403 give 3, a 500 gives 1.
  // The message has the same wording for all three and differs only in the number.
  for (const auto& [status, code] :
       std::vector<std::pair<int, int>>{{401, 3}, {403, 3}, {500, 1}}) {
    fake_.on("GET", "/api/me", J(R"({"detail": "no"})"), status);
    RunOptions o;
    o.stdin_text = secret("tok-bad-SECRET");
    RunResult r = run({"login", "--token-stdin"}, o);
    EXPECT_EQ(r.status, code);
    EXPECT_EQ(r.err, "orva: error: the token was refused by " + fake_.url() + " (" +
                         std::to_string(status) + ")\n");
  }
  // No token was stored before the loop, so a missing entry shows that none of the three refused
  // tokens was written.
  EXPECT_FALSE(stored().contains("test"));
}

TEST_F(SignInTest, ServiceAccountCredentialsAreStoredUnchanged) {
  fake_.on("POST", "/api/service-accounts/token", J(R"({"access_token": "exchanged-SECRET"})"));
  RunOptions o;
  // The text splits at the colon: "svc/ci-bot" names the account and may appear in messages, while
  // "sa-SECRET" is sent as client_secret.
  o.stdin_text = secret("svc/ci-bot:sa-SECRET");
  secret("exchanged-SECRET");
  // Declared apart from the full text, because a stream showing just the part after the colon
  // would not match the longer string.
  secret("sa-SECRET");
  RunResult r = run({"-v", "login", "--token-stdin"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fake_.requests_to("POST", "/api/service-accounts/token").at(0).json()["client_secret"],
            Value("sa-SECRET"));
  EXPECT_EQ(fake_.requests_to("GET", "/api/me").at(0).header("authorization"),
            "Bearer exchanged-SECRET");
  Value entry = stored()["test"];
  // The stored token is the original pair and not the exchanged one, which was used for the
  // identity check and must leave no trace in the file.
  EXPECT_EQ(entry["token"], Value("svc/ci-bot:sa-SECRET"));
  EXPECT_EQ(entry["kind"], Value("service-account"));
  EXPECT_EQ(read_file(runner_.home() / "credentials").find("exchanged"), std::string::npos);

  // The second run reuses the same input but has its exchange refused. It drops -v, so the error
  // is the first thing on stderr.
  fake_.on("POST", "/api/service-accounts/token", J(R"({"detail": "no"})"), 401);
  r = run({"login", "--token-stdin"}, o);
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.err.starts_with("orva: error: the service account 'svc/ci-bot' was refused (401)"))
      << r.err;
}

TEST_F(SignInTest, DeviceFlowOpensTheBrowserAndPollsUntilApproved) {
  offer_device_flow(R"({"device_code": "dev-code-SECRET", "user_code": "WXYZ-1234",
      "verification_uri": "https://id.example/device",
      "verification_uri_complete": "https://id.example/device?code=WXYZ-1234",
      "interval": 0, "expires_in": 30})");
  secret("dev-code-SECRET");
  // Replies are served in order: the first poll is told to keep waiting, the second gets the
  // token. Exactly two polls are expected below.
  fake_.on_sequence("POST", "/oauth/token",
                    {json_reply(J(R"({"error": "authorization_pending"})"), 400),
                     json_reply(J(R"({"access_token": "dev-tok-SECRET"})"))});
  secret("dev-tok-SECRET");
  RunOptions tty;
  tty.stdin_tty = true;
  RunResult r = run({"login"}, tty);
  ASSERT_EQ(r.status, 0) << r.err;
  // Both verification addresses are on offer, and the complete one, which already contains the
  // code, is the one shown and opened.
  EXPECT_EQ(r.err,
            "Your sign-in code: WXYZ-1234\n"
            "Opening https://id.example/device?code=WXYZ-1234 in your browser.\n"
            "Check the code matches, then approve. Waiting...\n" +
                saved_note("ada", "admin"));
  EXPECT_EQ(stored()["test"]["token"], Value("dev-tok-SECRET"));

  auto device = fake_.requests_to("POST", "/oauth/device");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].body, "client_id=orva-cli");
  EXPECT_EQ(device[0].header("content-type"), "application/x-www-form-urlencoded");
  auto polls = fake_.requests_to("POST", "/oauth/token");
  ASSERT_EQ(polls.size(), 2u);
  // The body is form-encoded, so each colon in the grant type appears as %3A.
  EXPECT_EQ(polls[1].body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
            "&device_code=dev-code-SECRET&client_id=orva-cli");

  // The browser is started, never waited on: its record may land a moment later.
  std::vector<std::string> opened;
  // Waits at most 200 rounds of 10 ms, about two seconds, and stops as soon as a URL is recorded.
  for (int i = 0; i < 200 && opened.empty(); ++i) {
    opened = runner_.opened_urls();
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(opened, std::vector<std::string>{"https://id.example/device?code=WXYZ-1234"});
}

TEST_F(SignInTest, DeviceFlowFailuresAndFallThrough) {
  struct Case {
    std::string name;
    std::vector<Reply> polls;
    std::string device_reply;
    std::string message;
  };
  // The message takes the error text when the reply has one and otherwise the HTTP status, so an
  // empty 500 gives "500" and a null error with 400 gives "400". In the last case a lifetime of 0
  // runs out while approval is still pending.
  for (const Case& c : std::vector<Case>{
           {"denied",
            {json_reply(J(R"({"error": "access_denied"})"), 400)},
            R"({"device_code": "d", "user_code": "U", "verification_uri": "https://v",
                "interval": 0})",
            "device sign-in failed: access_denied"},
           {"no error member",
            {text_reply("", 500)},
            R"({"device_code": "d", "user_code": "U", "verification_uri": "https://v",
                "interval": 0})",
            "device sign-in failed: 500"},
           {"null error member",
            {json_reply(J(R"({"error": null})"), 400)},
            R"({"device_code": "d", "user_code": "U", "verification_uri": "https://v",
                "interval": 0})",
            "device sign-in failed: 400"},
           {"expired",
            {json_reply(J(R"({"error": "authorization_pending"})"), 400)},
            R"({"device_code": "d", "user_code": "U", "verification_uri": "https://v",
                "interval": 0, "expires_in": 0})",
            "device sign-in timed out"},
       }) {
    SCOPED_TRACE(c.name);
    offer_device_flow(c.device_reply);
    fake_.on_sequence("POST", "/oauth/token", c.polls);
    // The flow itself, with a fake wait between polls.
    TempDir home;
    std::istringstream in;
    std::ostringstream out, err;
    // ORVA_HOME points at a temporary directory and BROWSER at the true command, which exits at
    // once, so the flow touches neither the user's files nor a real browser.
    cli::Console con(in, out, err, {{"ORVA_HOME", home.path().string()}, {"BROWSER", "true"}});
    cli::Session session(con, std::nullopt, fake_.url(), std::nullopt);
    try {
      (void)cli::_device_flow(session, [](std::chrono::milliseconds) {});
      ADD_FAILURE() << "no failure";
    } catch (const cli::CliError& e) {
      // All four failures share exit status 3, the timeout included, so the message is what tells
      // them apart.
      EXPECT_EQ(e.code(), 3);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }

  // A device endpoint that answers 404 falls through to the token prompt.
  offer_device_flow("{}");
  // Overrides the device reply set just above while discovery still advertises the endpoint, so
  // the client learns of the missing flow only when it posts there.
  fake_.on("POST", "/oauth/device", J(R"({"detail": "Not Found"})"), 404);
  RunOptions piped;
  piped.stdin_text = secret("tok-fallback-SECRET");
  RunResult r = run({"login"}, piped);
  ASSERT_EQ(r.status, 0) << r.err;
  // Input is piped here, so the token is read without any prompt text and stderr holds the note
  // alone.
  EXPECT_EQ(r.err, saved_note("ada", "admin"));
  EXPECT_EQ(stored()["test"]["token"], Value("tok-fallback-SECRET"));
}

TEST_F(SignInTest, SlowDownLengthensEveryLaterWait) {
  offer_device_flow(R"({"device_code": "d", "user_code": "U", "verification_uri": "https://v",
      "interval": 1})");
  fake_.on_sequence("POST", "/oauth/token",
                    {json_reply(J(R"({"error": "slow_down"})"), 400),
                     json_reply(J(R"({"error": "authorization_pending"})"), 400),
                     json_reply(J(R"({"error": "slow_down"})"), 400),
                     json_reply(J(R"({"error": "authorization_pending"})"), 400),
                     json_reply(J(R"({"access_token": "dev-tok"})"))});
  TempDir home;
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con(in, out, err, {{"ORVA_HOME", home.path().string()}, {"BROWSER", "true"}});
  cli::Session session(con, std::nullopt, fake_.url(), std::nullopt);
  std::vector<long long> waits;
  std::string token =
      cli::_device_flow(session, [&](std::chrono::milliseconds d) { waits.push_back(d.count()); });
  EXPECT_EQ(token, "dev-tok");
  // A wait comes before every poll, the first included. Each slow_down adds 5000 ms and a pending
  // reply keeps the current value: 1000, then 6000 twice, then 11000 twice.
  EXPECT_EQ(waits, (std::vector<long long>{1000, 6000, 6000, 11000, 11000}));
}

TEST_F(SignInTest, TheIntervalIsClampedToOneToSixtySecondsAndTheLifetimeToADay) {
  struct Case {
    std::string interval;
    std::vector<long long> waits;
  };
  // Each case is polled twice with a slow_down in between. Values of 0 and -3 rise to 1 s, 1e9
  // drops to 60 s, and 58 + 5 = 63 is held at 60. NaN and the quoted "7" are not usable numbers,
  // so the default of 5 s applies.
  for (const Case& c : std::vector<Case>{{"0", {1000, 6000}},
                                         {"-3", {1000, 6000}},
                                         {"1e9", {60000, 60000}},
                                         {"58", {58000, 60000}},
                                         {"NaN", {5000, 10000}},
                                         {"\"7\"", {5000, 10000}}}) {
    SCOPED_TRACE(c.interval);
    fake_.on("GET", "/.well-known/oauth-authorization-server",
             J(R"({"device_authorization_endpoint": "/d", "token_endpoint": "/t"})"));
    // Spliced together as raw text, so that a literal like NaN, which standard JSON does not have,
    // reaches the client as written.
    fake_.on("POST", "/d",
             text_reply(R"({"device_code": "d", "user_code": "U", "verification_uri": "https://v",
                 "interval": )" +
                            c.interval + "}",
                        200));
    fake_.on_sequence("POST", "/t",
                      {json_reply(J(R"({"error": "slow_down"})"), 400),
                       json_reply(J(R"({"access_token": "dev-tok"})"))});
    TempDir home;
    std::istringstream in;
    std::ostringstream out, err;
    cli::Console con(in, out, err, {{"ORVA_HOME", home.path().string()}, {"BROWSER", "true"}});
    cli::Session session(con, std::nullopt, fake_.url(), std::nullopt);
    std::vector<long long> waits;
    EXPECT_EQ(cli::_device_flow(session,
                                [&](std::chrono::milliseconds d) { waits.push_back(d.count()); }),
              "dev-tok");
    EXPECT_EQ(waits, c.waits);
  }

  // A lifetime beyond a day is a day: past it, the flow ends.
  fake_.on("POST", "/d",
           J(R"({"device_code": "d", "user_code": "U", "verification_uri": "https://v",
                 "interval": 1, "expires_in": 1e9})"));
  // The second reply shows whether the cap works: if the lifetime were really 1e9 seconds, another
  // poll would follow and the message would be access_denied instead of a timeout.
  fake_.on_sequence("POST", "/t",
                    {json_reply(J(R"({"error": "authorization_pending"})"), 400),
                     json_reply(J(R"({"error": "access_denied"})"), 400)});
  {
    TempDir home;
    std::istringstream in;
    std::ostringstream out, err;
    cli::Console con(in, out, err, {{"ORVA_HOME", home.path().string()}, {"BROWSER", "true"}});
    cli::Session session(con, std::nullopt, fake_.url(), std::nullopt);
    const auto start = std::chrono::steady_clock::time_point{};
    // A day is 86400 seconds, so the readings are the start, one second before the limit and one
    // second after it.
    std::vector<std::chrono::seconds> clock = {std::chrono::seconds(0), std::chrono::seconds(86399),
                                               std::chrono::seconds(86401)};
    // Counts clock readings; once the list is used up the last value repeats, so extra readings
    // stay past the limit and do not run off the end.
    std::size_t reads = 0;
    try {
      (void)cli::_device_flow(
          session, [](std::chrono::milliseconds) {},
          [&] { return start + clock[std::min(reads++, clock.size() - 1)]; });
      ADD_FAILURE() << "no failure";
    } catch (const cli::CliError& e) {
      EXPECT_EQ(std::string(e.what()), "device sign-in timed out");
    }
  }

  // A negative lifetime is no lifetime: the flow ends without a poll.
  offer_device_flow(R"({"device_code": "d", "user_code": "U", "verification_uri": "https://v",
      "expires_in": -5})");
  fake_.clear_requests();
  RunResult r = run({"login"});
  EXPECT_EQ(r.status, 3);
  // Matched as a suffix since the sign-in instructions may be printed before the lifetime is
  // checked.
  EXPECT_TRUE(r.err.ends_with("orva: error: device sign-in timed out\n")) << r.err;
  EXPECT_TRUE(fake_.requests_to("POST", "/oauth/token").empty());
}

TEST_F(SignInTest, LogoutEndsAStoredSessionOnlyAndForgetsIt) {
  // A plain token counts as a session, so logout has something to end on the server: one POST with
  // an empty body and the token as bearer.
  runner_.use_instance(fake_.url(), "test", secret("sess-SECRET"));
  RunResult r = run({"logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Logged out of test.\n");
  auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/logout");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sess-SECRET");
  EXPECT_FALSE(stored().contains("test"));

  // The first logout removed the entry, so repeating it is harmless: it says so and still exits
  // with 0.
  r = run({"auth", "logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "No stored credential for test.\n");

  // Drops the first logout's request, so the emptiness check below is about the service account
  // alone. Its credential is not a server session, and logout just removes it locally.
  fake_.clear_requests();
  runner_.use_instance(fake_.url(), "test", secret("svc/ci:sa-SECRET"));
  r = run({"logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Logged out of test.\n");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SignInTest, LogoutForgetsTheCredentialWhenTheInstanceIsGone) {
  // Declared outside the inner block so the address outlives the instance; once the block ends,
  // nothing answers there.
  std::string gone_url;
  {
    FakeInstance gone;
    gone_url = gone.url();
  }
  runner_.use_instance(gone_url, "test", secret("sess-SECRET"));
  RunResult r = run({"logout"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Logged out of test.\n");
  // Forgetting the credential must not depend on the server call, so the failed request changes
  // neither the status nor the message.
  EXPECT_FALSE(stored().contains("test"));
}

TEST_F(SignInTest, AnUnreachableInstanceIsReportedAsEveryCommandReportsIt) {
  std::string gone_url;
  {
    FakeInstance gone;
    gone_url = gone.url();
  }
  runner_.use_instance(gone_url, "local", std::nullopt);
  RunOptions piped;
  piped.stdin_text = "tok\n";
  RunResult login = run({"login", "--token-stdin"}, piped);
  RunOptions with_token;
  with_token.env["ORVA_TOKEN"] = "tok";
  RunResult list = run({"agents", "list"}, with_token);
  EXPECT_EQ(login.status, 1);
  // The text between this start and the hint comes from the failed connection and is left
  // unchecked. Login and agents list must agree on both ends.
  const std::string start = "orva: error: cannot reach " + gone_url + ": connection refused: ";
  const std::string hint =
      " — is orva-sandbox running? start it with `orva-sandbox` (or `scripts/demo` in a "
      "checkout)\n";
  EXPECT_TRUE(login.err.starts_with(start)) << login.err;
  EXPECT_TRUE(login.err.ends_with(hint)) << login.err;
  EXPECT_TRUE(list.err.starts_with(start) && list.err.ends_with(hint)) << list.err;
}

TEST_F(SignInTest, WhoamiReportsWithoutEverShowingTheToken) {
  RunResult r = run({"whoami", "-o", "json"});
  EXPECT_EQ(r.status, 1);
  Value report = json::parse(r.out);
  Value want = Value::object();
  want.member("env") = "test";
  want.member("url") = fake_.url();
  want.member("logged_in") = false;
  want.member("credential_source") = nullptr;
  want.member("credential_kind") = nullptr;
  want.member("credentials_file") = (runner_.home() / "credentials").string();
  want.member("credentials_mode") = nullptr;
  // Compares the whole object, so an extra or missing field fails too. Without a credential the
  // source, kind and file mode are null, and no request is sent.
  EXPECT_EQ(report, want);
  EXPECT_TRUE(fake_.requests().empty());

  runner_.use_instance(fake_.url(), "test", secret("sess-SECRET"));
  r = run({"auth", "status", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  report = json::parse(r.out);
  EXPECT_EQ(report["logged_in"], Value(true));
  EXPECT_EQ(report["credential_source"], Value((runner_.home() / "credentials").string()));
  EXPECT_EQ(report["credential_kind"], Value("session"));
  EXPECT_EQ(report["credentials_mode"], Value("0o600"));
  EXPECT_EQ(report["user"], Value("ada"));
  EXPECT_EQ(report["role"], Value("admin"));
  // Permissions are reported as a count, 2 for the default identity, and not as the list itself.
  EXPECT_EQ(report["permissions"], Value(2));

  r = run({"whoami"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("logged_in"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ada"), std::string::npos) << r.out;

  RunOptions o;
  // The stored session from above is still there, so the reported source shows that the
  // environment token takes precedence over it.
  o.env["ORVA_TOKEN"] = secret("tok-env-SECRET");
  fake_.on("GET", "/api/me", J(R"({"detail": "expired"})"), 401);
  r = run({"whoami", "-o", "json"}, o);
  // A refused token still yields a full JSON report on stdout, with the reason in its error field;
  // the exit status 1 is what signals not being logged in.
  EXPECT_EQ(r.status, 1);
  report = json::parse(r.out);
  EXPECT_EQ(report["credential_source"], Value("ORVA_TOKEN"));
  EXPECT_EQ(report["logged_in"], Value(false));
  EXPECT_EQ(report["error"], Value("/api/me: not signed in — the session or token was refused "
                                   "(expired, or its service account deleted?)"));
}

}  // namespace
}  // namespace vantrel::testing
