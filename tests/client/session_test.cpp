/*
 * Exercises Session, the HTTP client behind the orva commands, against a fake instance that
 * records the requests it gets. A test usually changes env_ or the stored configuration, registers
 * replies on fake_, builds a Session, calls it, then checks the answer and what was recorded. The
 * environment map, captured streams, temporary home and fake belong to the fixture, so settings
 * must be in place before the Session that should see them is built. Expected failures are
 * compared as a message paired with an exit code. The tests without the fixture cover the free
 * functions for URL logging, segment quoting and --since times.
 */
#include "cli/client/session.h"

#include <atomic>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "cli/base/cli_error.h"
#include "cli/store/config.h"
#include "support/fake_instance.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace vantrel::cli {
namespace {

using testing::FakeInstance;
using testing::json_reply;
using testing::Reply;
using testing::TempDir;
using testing::text_reply;

// Bodies are compared as parsed values where their spacing and escaping do not matter to the test.
json::Value J(std::string_view text) { return json::parse(text); }

// The message and code of the CliError `fn` raises.
template <class Fn>
std::pair<std::string, int> failure_of(Fn&& fn) {
  // Just CliError is turned into a pair. Another exception type leaves this function and fails the
  // test by itself.
  try {
    fn();
  } catch (const CliError& e) {
    return {e.what(), e.code()};
  }
  // Code 0 with this text matches none of the expected failures, so a call that quietly succeeds
  // shows up as a mismatch.
  return {"(no failure)", 0};
}

// A console over captured streams with ORVA_HOME in a temporary folder, and a fake instance
// stored as environment "test" (current).
class SessionTest : public ::testing::Test {
 protected:
  // ORVA_HOME has to be in env_ before the first console() call, so that the "test" environment is
  // written under the temporary folder. The members are declared further down but already exist
  // when this body runs.
  SessionTest() {
    env_["ORVA_HOME"] = home_.path().string();
    config::add_env(console(), "test", fake_.url());
    config::use_env(console(), "test");
  }

  // Builds a new Console at each call, so that edits made to env_ since the last call are seen.
  // The previous Console is destroyed by the assignment: a reference obtained earlier is dead
  // after the next call, including the calls hidden in session() and store_token().
  Console& console() {
    con_ = std::make_unique<Console>(in_, out_, err_, env_);
    return *con_;
  }
  // Saves a credential entry for `env`, with its kind derived from the token's form. Tests also
  // pass an empty token, which Session treats like having no stored credential.
  void store_token(const std::string& env, const std::string& token) {
    json::Value entry = json::Value::object();
    entry.member("token") = token;
    entry.member("kind") = config::token_kind(token);
    config::save_credential(console(), env, entry);
  }
  // Environment and URL are left unset, so the Session has to find them through env_ and the
  // stored configuration. Tests that need to name either one construct Session directly.
  std::unique_ptr<Session> session(std::optional<std::string> token = std::nullopt,
                                   bool verbose = false) {
    return std::make_unique<Session>(console(), std::nullopt, std::nullopt, std::move(token), 5,
                                     verbose);
  }

  TempDir home_;
  std::map<std::string, std::string> env_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  // Declared after the streams and env_ it is built from, so it is destroyed before them.
  std::unique_ptr<Console> con_;
  FakeInstance fake_;
};

// Checks the sources one on top of the other: the changes to env_ add up through the test, so the
// order of the steps matters.
TEST_F(SessionTest, PicksEnvironmentAndUrl) {
  config::add_env(console(), "other", "https://other.example/");

  // Adding "other" did not make it current; the fixture's use_env choice still holds.
  auto s = session();
  EXPECT_EQ(s->env(), "test");
  EXPECT_EQ(s->url(), fake_.url());

  // ORVA_ENV outranks the stored current environment. The URL was added with a trailing slash and
  // comes back without it.
  env_["ORVA_ENV"] = "other";
  s = session();
  EXPECT_EQ(s->env(), "other");
  EXPECT_EQ(s->url(), "https://other.example");

  // ORVA_URL replaces the URL stored for "other", and both trailing slashes go.
  env_["ORVA_URL"] = "https://env-url.example//";
  EXPECT_EQ(session()->url(), "https://env-url.example");

  // Name and URL are settled separately: the explicit name beats ORVA_ENV, yet the URL still comes
  // from ORVA_URL.
  Session explicit_env(console(), std::string("test"), std::nullopt, std::nullopt);
  EXPECT_EQ(explicit_env.env(), "test");
  EXPECT_EQ(explicit_env.url(), "https://env-url.example");

  // --url alone makes any name acceptable.
  Session any(console(), std::string("nowhere"), std::string("https://given.example/"),
              std::nullopt);
  EXPECT_EQ(any.url(), "https://given.example");
}

TEST_F(SessionTest, UnknownEnvironmentFailsEvenWithOrvaUrl) {
  // Unlike a URL passed to the constructor, ORVA_URL does not excuse a name that is not
  // configured, even though it points at a live instance.
  env_["ORVA_ENV"] = "nowhere";
  env_["ORVA_URL"] = fake_.url();
  // Building the Session is enough to fail, with the usage code 2; no call is made on it.
  EXPECT_EQ(failure_of([&] { session(); }),
            std::make_pair(std::string("unknown environment 'nowhere' — `orva env list` shows "
                                       "them, `orva env add NAME --url URL` adds one"),
                           2));
}

// Unset, empty and "0" leave verbose off, while "1" and "yes" turn it on. The option wins over a
// "0" in the environment.
TEST_F(SessionTest, VerboseFromOptionOrEnvironment) {
  struct Case {
    std::optional<std::string> env_value;
    bool option;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, false, false},
                                         {"", false, false},
                                         {"0", false, false},
                                         {"1", false, true},
                                         {"yes", false, true},
                                         {"0", true, true}}) {
    // Unset and empty are separate rows, so the variable is erased rather than set to an empty
    // string.
    if (c.env_value)
      env_["ORVA_VERBOSE"] = *c.env_value;
    else
      env_.erase("ORVA_VERBOSE");
    EXPECT_EQ(session(std::nullopt, c.option)->verbose(), c.want)
        << c.env_value.value_or("(unset)") << " " << c.option;
  }
}

TEST_F(SessionTest, CredentialPrecedence) {
  // A stored token names its file as the source, where the others name the option or the variable.
  const std::string file = config::credentials_path(console()).string();
  struct Case {
    std::optional<std::string> flag;
    std::string orva_token, vantrel_token, stored;
    std::pair<std::string, std::string> want;
  };
  // Going down the rows, the winning source is taken away and the next one must take over: flag,
  // ORVA_TOKEN, VANTREL_TOKEN, file, nothing. An empty value counts as absent, so the flag "" in
  // the second row gives the same result as no flag in the third.
  for (const Case& c : std::vector<Case>{
           {"t-flag", "t-orva", "t-vantrel", "t-file", {"t-flag", "--token"}},
           {"", "t-orva", "t-vantrel", "t-file", {"t-orva", "ORVA_TOKEN"}},
           {std::nullopt, "t-orva", "t-vantrel", "t-file", {"t-orva", "ORVA_TOKEN"}},
           {std::nullopt, "", "t-vantrel", "t-file", {"t-vantrel", "VANTREL_TOKEN"}},
           {std::nullopt, "", "", "t-file", {"t-file", file}},
           {std::nullopt, "", "", "", {"", ""}},
       }) {
    env_["ORVA_TOKEN"] = c.orva_token;
    env_["VANTREL_TOKEN"] = c.vantrel_token;
    // Overwrites the entry left by the previous row; the last row stores "" and so expects no
    // credential at all.
    store_token("test", c.stored);
    EXPECT_EQ(session(c.flag)->token_source(), c.want) << c.want.second;
  }
  // Another environment's entry is not this one's.
  store_token("test", "");
  // The Session is still for "test", so a token stored under another name must not be picked up.
  store_token("elsewhere", "t-other");
  env_.erase("ORVA_TOKEN");
  env_.erase("VANTREL_TOKEN");
  EXPECT_EQ(session()->token_source(), std::make_pair(std::string(), std::string()));
}

TEST_F(SessionTest, SignedInCallWithoutCredentialFails) {
  auto s = session();
  // The missing credential is noticed on this side, with code 3. The next check proves that the
  // instance was not contacted.
  EXPECT_EQ(failure_of([&] { s->get("/api/me"); }),
            std::make_pair("not logged in to 'test' (" + fake_.url() +
                               ") — run `orva login`, or set ORVA_TOKEN",
                           3));
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SessionTest, BearerSentAsGivenUnlessServiceAccountCredentials) {
  // Service-account credentials need both the "svc/" prefix and a colon. The second token lacks
  // the colon and the third the prefix, so both go out unchanged.
  for (const std::string token : {"plain-token", "svc/no-colon", "user:pass"}) {
    // Cleared per token, so that the count of one below also shows that no exchange request came
    // before the call.
    fake_.clear_requests();
    // No reply is registered for the path. request_raw is used because it hands back the answer
    // whatever its status, and just the sent header matters here.
    auto s = session(token);
    (void)s->request_raw("GET", "/api/me");
    auto got = fake_.requests();
    ASSERT_EQ(got.size(), 1u) << token;
    EXPECT_EQ(got[0].header("authorization"), "Bearer " + token);
  }
}

TEST_F(SessionTest, ServiceAccountExchangedOncePerSession) {
  fake_.on("POST", "/api/service-accounts/token", J(R"({"access_token": "sess-1"})"));
  fake_.on("GET", "/api/me", J(R"({"username": "bot"})"));
  // The first colon ends the client id and the rest is the secret: "svc/ci-bot" and "s3:cret".
  // Splitting at the last colon would give the wrong pair.
  auto s = session("svc/ci-bot:s3:cret");
  EXPECT_EQ(s->get("/api/me"), J(R"({"username": "bot"})"));
  EXPECT_EQ(s->get("/api/me"), J(R"({"username": "bot"})"));
  // Once signed in, anonymous calls through the same client carry it too.
  (void)s->request_raw("GET", "/api/health", std::nullopt, RequestOptions{{}, false, {}, 0, {}});

  // Three calls were made through this Session, two signed in and one anonymous, yet one exchange
  // is recorded.
  auto exchanges = fake_.requests_to("POST", "/api/service-accounts/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].json(), J(R"({"grant_type": "client_credentials",
      "client_id": "svc/ci-bot", "client_secret": "s3:cret"})"));
  // The exchange goes out before there is a session token, and the raw credentials travel in its
  // body, not in a header.
  EXPECT_EQ(exchanges[0].header("authorization"), "");
  for (const auto& r : fake_.requests_to("GET", "/api/me"))
    EXPECT_EQ(r.header("authorization"), "Bearer sess-1");
  EXPECT_EQ(fake_.requests_to("GET", "/api/health").at(0).header("authorization"), "Bearer sess-1");

  // A new Session exchanges afresh; close() drops the header.
  auto again = session("svc/ci-bot:s3:cret");
  (void)again->get("/api/me");
  // Closing forgets the session token, so the anonymous call that follows has nothing to attach.
  again->close();
  (void)again->request_raw("GET", "/api/health", std::nullopt,
                           RequestOptions{{}, false, {}, 0, {}});
  // One exchange for each of the two Sessions; the anonymous call after close() did not start a
  // third.
  EXPECT_EQ(fake_.requests_to("POST", "/api/service-accounts/token").size(), 2u);
  EXPECT_EQ(fake_.requests_to("GET", "/api/health").back().header("authorization"), "");
}

TEST_F(SessionTest, ServiceAccountRefusedOrAnsweringOddly) {
  // A 401 to the exchange gets its own message, which names the account but leaves out the secret
  // "x". It carries code 3, like other sign-in failures.
  fake_.on("POST", "/api/service-accounts/token", J(R"({"detail": "bad secret"})"), 401);
  EXPECT_EQ(failure_of([&] { session("svc/ci:x")->get("/api/me"); }),
            std::make_pair(std::string("the service account 'svc/ci' was refused (401) — a wrong "
                                       "or expired secret, a deleted service account, or its "
                                       "account disabled, given a password or made an owner"),
                           3));
  // Registering the same route again replaces the 401. An answer without access_token is an
  // instance problem, not a sign-in problem, hence code 1 instead of 3.
  fake_.on("POST", "/api/service-accounts/token", J(R"({"token": "wrong member"})"));
  auto [message, code] = failure_of([&] { session("svc/ci:x")->get("/api/me"); });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(message.starts_with("cannot reach " + fake_.url() + ": bad answer: ")) << message;
  // Neither failed exchange was followed by the call it was meant for.
  EXPECT_TRUE(fake_.requests_to("GET", "/api/me").empty());
}

TEST_F(SessionTest, QueryParametersDropEmptyValuesAndKeepZeroAndFalse) {
  fake_.on("GET", "/api/things", J("[]"));
  auto s = session("t");
  RequestOptions opts;
  // Null, the empty string and the empty list mean "not given" and are left out, while 0 and false
  // are real values and must be sent. A list becomes one parameter per element, under the same
  // name.
  opts.params = {{"none", nullptr},
                 {"empty", ""},
                 {"list0", json::Value::array()},
                 {"zero", 0},
                 {"no", false},
                 {"yes", true},
                 {"ratio", 0.5},
                 {"tag", J(R"(["a", "b c"])")},
                 {"name", "x/y"}};
  (void)s->get("/api/things", opts);
  auto got = fake_.requests().at(0);
  // The comparison is ordered: parameters keep the order they were given in, and the two tags stay
  // next to each other.
  std::vector<std::pair<std::string, std::string>> want = {
      {"zero", "0"}, {"no", "false"}, {"yes", "true"}, {"ratio", "0.5"},
      {"tag", "a"},  {"tag", "b c"},  {"name", "x/y"}};
  EXPECT_EQ(got.query, want);

  // With nothing but dropped values, the request has no query at all.
  opts.params = {{"none", nullptr}, {"empty", ""}};
  fake_.clear_requests();
  (void)s->get("/api/things", opts);
  EXPECT_TRUE(fake_.requests().at(0).query.empty());
}

TEST_F(SessionTest, PostWithoutBodySendsEmptyObjectAndDeleteSendsNone) {
  // The "*" stands for the method, so one reply serves the POST, DELETE and PUT below.
  fake_.on("*", "/api/a", J("{}"));
  auto s = session("t");
  (void)s->post("/api/a");
  (void)s->del("/api/a");
  (void)s->put("/api/a", J(R"({"k": "é"})"));
  // Recorded in call order: POST, DELETE, PUT. A missing body becomes "{}" for the POST but stays
  // empty for the DELETE.
  auto got = fake_.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, "{}");
  EXPECT_EQ(got[0].header("content-type"), "application/json");
  EXPECT_EQ(got[1].body, "");
  // Compared after parsing, so the test does not fix whether the "é" is sent as UTF-8 or as an
  // escape.
  EXPECT_EQ(got[2].json(), J(R"({"k": "é"})"));
}

// The API document shared by the route and body tests. It has a body schema behind a $ref and one
// written inline, a {rest:path} parameter that spans segments, and a runs path that knows no
// method but DELETE.
const char* DOC = R"({"paths": {
  "/api/agents": {"get": {}, "post": {"requestBody": {"content": {"application/json":
      {"schema": {"$ref": "#/components/schemas/AgentIn"}}}}}},
  "/api/agents/{key}": {"get": {}, "put": {"requestBody": {"content": {"application/json":
      {"schema": {"properties": {"name": {}, "model": {}}}}}}}},
  "/api/files/{rest:path}": {"get": {}},
  "/api/agents/{key}/runs": {"delete": {}}},
  "components": {"schemas": {"AgentIn": {"properties": {"key": {"type": "string"},
      "name": {}, "tools": {}}}}}})";

// Maps a failed answer to a message and code: 400 and 422 give 2, 401 and 403 give 3, a 404 gives
// 4, and the other statuses in the table give 1. A 404 or 405 gives 1 with "not supported" if the
// server's document lacks that route or method.
TEST_F(SessionTest, ErrorMapping) {
  struct Case {
    std::string name;
    // Whether the server publishes DOC. Without a document a missing route cannot be told from a
    // missing object, so the 404 keeps its ordinary message.
    bool with_doc;
    std::string method, path;
    Reply reply;
    // A caller's own wording for a 404. It also takes precedence over the "not supported" message.
    std::optional<std::string> not_found;
    std::string message;
    int code;
  };
  // Longer than the 200 characters of a plain-text body that the message keeps, so the cut is
  // visible.
  std::string long_text(300, 'x');
  // A text `detail` appears as it is and one with `message` and `at` is joined into a sentence.
  // Other `detail` values are written as JSON, with object keys sorted: {"b": 1, "a": [2]} becomes
  // {"a": [2], "b": 1}.
  std::vector<Case> cases = {
      {"404 listed", true, "GET", "/api/agents/x", json_reply(J(R"({"detail": "Not Found"})"), 404),
       std::nullopt, "/api/agents/x failed (404): Not Found", 4},
      {"404 unlisted", true, "GET", "/api/gadgets/x",
       json_reply(J(R"({"detail": "Not Found"})"), 404), std::nullopt,
       "GET /api/gadgets/x: not supported by this server version", 1},
      {"404 no document", false, "GET", "/api/gadgets/x",
       json_reply(J(R"({"detail": "Not Found"})"), 404), std::nullopt,
       "/api/gadgets/x failed (404): Not Found", 4},
      {"404 named", true, "GET", "/api/gadgets/x", json_reply(J("{}"), 404), "no such agent 'x'",
       "no such agent 'x'", 4},
      {"405 method not listed", true, "POST", "/api/agents/x", json_reply(J("{}"), 405),
       std::nullopt, "POST /api/agents/x: not supported by this server version", 1},
      {"405 listed", true, "GET", "/api/agents/x",
       json_reply(J(R"({"detail": "Method Not Allowed"})"), 405), std::nullopt,
       "/api/agents/x failed (405): Method Not Allowed", 1},
      {"500 empty", false, "GET", "/api/x", text_reply("", 500), std::nullopt,
       "/api/x failed (500): ", 1},
      {"500 text", false, "GET", "/api/x", text_reply(long_text, 500), std::nullopt,
       "/api/x failed (500): " + long_text.substr(0, 200), 1},
      {"422 message at", false, "POST", "/api/x",
       json_reply(J(R"({"detail": {"message": "bad field", "at": "spec.name"}})"), 422),
       std::nullopt, "/api/x failed (422): bad field (at spec.name)", 2},
      {"422 object without message", false, "POST", "/api/x",
       json_reply(J(R"({"detail": {"b": 1, "a": [2]}})"), 422), std::nullopt,
       R"(/api/x failed (422): {"a": [2], "b": 1})", 2},
      {"400 text", false, "POST", "/api/x", json_reply(J(R"({"detail": "no name"})"), 400),
       std::nullopt, "/api/x failed (400): no name", 2},
      {"409 list", false, "POST", "/api/x", json_reply(J(R"({"detail": ["a", 1]})"), 409),
       std::nullopt, R"(/api/x failed (409): ["a", 1])", 1},
      {"500 json list body", false, "GET", "/api/x", json_reply(J(R"([1, 2])"), 500), std::nullopt,
       "/api/x failed (500): [1,2]", 1},
      {"401", false, "GET", "/api/x", json_reply(J(R"({"detail": "expired"})"), 401), std::nullopt,
       "/api/x: not signed in — the session or token was refused (expired, or its service "
       "account deleted?)",
       3},
      {"403 detail", false, "GET", "/api/x",
       json_reply(J(R"({"detail": "needs agents:write"})"), 403), std::nullopt,
       "/api/x: this account lacks the permission for it (needs agents:write)", 3},
      {"403 bare", false, "GET", "/api/x", json_reply(J("{}"), 403), std::nullopt,
       "/api/x: this account lacks the permission for it", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // fake_ lives through the whole table, so a case without a document has to take back the one
    // an earlier case published.
    if (c.with_doc)
      fake_.set_openapi(J(DOC));
    else
      fake_.on("GET", "/openapi.json", text_reply("", 404));
    fake_.on(c.method, c.path, c.reply);
    RequestOptions opts;
    opts.not_found = c.not_found;
    // A new Session per case is needed because a Session fetches the document at most once and
    // would go on using the previous case's.
    auto s = session("t");
    EXPECT_EQ(failure_of([&] { s->request(c.method, c.path, std::nullopt, opts); }),
              std::make_pair(c.message, c.code));
  }
}

TEST_F(SessionTest, EmptyAnswersAreEmptyObjectsAndRawAnswersAreUnmapped) {
  // An empty body cannot be parsed as JSON; callers get an empty object for both 204 and 200, so
  // they need no special case.
  fake_.on("DELETE", "/api/a", text_reply("", 204));
  fake_.on("POST", "/api/b", text_reply("", 200));
  fake_.on("GET", "/api/c", J(R"({"detail": "gone"})"), 410);
  auto s = session("t");
  EXPECT_EQ(s->del("/api/a"), json::Value::object());
  EXPECT_EQ(s->post("/api/b"), json::Value::object());
  // Through get() this 410 would raise a CliError. The raw call leaves status and body to the
  // caller.
  HttpResponse raw = s->request_raw("GET", "/api/c");
  EXPECT_EQ(raw.status, 410);
  EXPECT_EQ(J(raw.body), J(R"({"detail": "gone"})"));
}

TEST_F(SessionTest, UnreachableInstanceIsReportedWithItsKind) {
  std::string url;
  {
    // Going out of scope shuts this instance down, which leaves a URL where nothing is listening
    // and the connection is refused.
    FakeInstance gone;
    url = gone.url();
  }
  Session s(console(), std::nullopt, url, std::string("t"), 5);
  auto [message, code] = failure_of([&] { s.get("/api/health"); });
  EXPECT_EQ(code, 1);
  // The message ends with a measured time, so just its start and its end are compared.
  EXPECT_TRUE(
      message.starts_with("cannot reach " + url + ": connection refused: Failed to connect"))
      << message;
  EXPECT_TRUE(message.ends_with(" ms")) << message;

  // The built-in local environment is the sandbox: the message says how to start it.
  const std::string hint =
      " — is orva-sandbox running? start it with `orva-sandbox` (or `scripts/demo` in a checkout)";
  Session local(console(), std::string("local"), url, std::string("t"), 5);
  std::tie(message, code) = failure_of([&] { local.get("/api/health"); });
  EXPECT_TRUE(message.starts_with("cannot reach " + url + ": connection refused: ")) << message;
  EXPECT_TRUE(message.ends_with(" ms" + hint)) << message;
  // find gives the first occurrence. If that one is also at the very end, the hint appears once.
  EXPECT_EQ(message.find(hint), message.size() - hint.size()) << "said once: " << message;

  // Every road to the instance says it the same way: a plain send, the service-account exchange.
  std::tie(message, code) = failure_of([&] { local.send(HttpRequest{}); });
  EXPECT_TRUE(message.ends_with(hint)) << message;
  // The exchange comes before the GET, so this failure arises while signing in.
  Session svc(console(), std::string("local"), url, std::string("svc/ci:secret"), 5);
  std::tie(message, code) = failure_of([&] { svc.get("/api/agents"); });
  EXPECT_TRUE(message.starts_with("cannot reach " + url + ": connection refused: ")) << message;
  EXPECT_TRUE(message.ends_with(hint)) << message;
}

TEST_F(SessionTest, OpenApiFetchedAtMostOnce) {
  // The fake publishes no document yet. The failed fetch is remembered as well: three questions
  // below cost one request.
  auto s = session();
  EXPECT_TRUE(s->supports("GET", "/api/anything"));  // no document: everything exists
  EXPECT_FALSE(s->route_missing("GET", "/api/anything"));
  EXPECT_EQ(s->openapi(), json::Value::object());
  EXPECT_EQ(fake_.requests_to("GET", "/openapi.json").size(), 1u);

  fake_.set_openapi(J(DOC));
  // A document published later is seen by a new Session. The total of two fetches is one for each
  // Session.
  auto t = session();
  EXPECT_TRUE(t->supports("GET", "/api/agents"));
  EXPECT_TRUE(t->route_missing("GET", "/api/nothing"));
  EXPECT_EQ(fake_.requests_to("GET", "/openapi.json").size(), 2u);
}

TEST_F(SessionTest, RouteMatching) {
  fake_.set_openapi(J(DOC));
  auto s = session();
  struct Case {
    std::string method, path;
    bool served;
  };
  // The method's case, a trailing slash and the query play no part in matching. {key} takes
  // exactly one segment, while {rest:path} takes one or more, so "/api/files" alone is not served.
  // A path that matches still needs its method: DELETE on an agent is refused.
  for (const Case& c : std::vector<Case>{
           {"GET", "/api/agents", true},
           {"get", "/api/agents/", true},
           {"GET", "/api/agents/copilot", true},
           {"GET", "/api/agents/copilot/", true},
           {"GET", "/api/agents/copilot?x=1", true},
           {"GET", "/api/agents/copilot/extra", false},
           {"DELETE", "/api/agents/copilot", false},
           {"DELETE", "/api/agents/copilot/runs", true},  // the next template serves it
           {"GET", "/api/files/a", true},
           {"GET", "/api/files/a/b/c.txt", true},
           {"GET", "/api/files", false},
           {"PUT", "/api/files/a", false},
       }) {
    EXPECT_EQ(s->supports(c.method, c.path), c.served) << c.method << " " << c.path;
    // With a document at hand the two answers are opposites. Without one, supports() says yes and
    // route_missing() says no.
    EXPECT_EQ(s->route_missing(c.method, c.path), !c.served) << c.method << " " << c.path;
  }
}

TEST_F(SessionTest, BodyPropertiesFollowReferences) {
  fake_.set_openapi(J(DOC));
  auto s = session();
  // The POST schema is reached through its $ref and the PUT schema is inline. Names come in
  // document order, not sorted: "name" precedes "model".
  EXPECT_EQ(s->body_fields("POST", "/api/agents"),
            (std::vector<std::string>{"key", "name", "tools"}));
  EXPECT_EQ((*s->body_properties("POST", "/api/agents"))["key"], J(R"({"type": "string"})"));
  EXPECT_EQ(s->body_fields("PUT", "/api/agents/k"), (std::vector<std::string>{"name", "model"}));
  EXPECT_EQ(s->body_fields("GET", "/api/agents"), std::nullopt);    // no request body
  EXPECT_EQ(s->body_fields("POST", "/api/nothing"), std::nullopt);  // no such operation
}

TEST_F(SessionTest, VerboseLogLineMasksSecretsAndShowsNoHeader) {
  // An unusual status for a GET, to show that the log line prints the one received.
  fake_.on("GET", "/api/search", J("{}"), 201);
  auto s = session("tok-secret-value", true);
  RequestOptions opts;
  // "access_token" is masked by its name, while "tokens" is an ordinary parameter and stays
  // readable.
  opts.params = {{"access_token", "AAA"}, {"tokens", "5"}, {"q", "a b"}};
  (void)s->get("/api/search", opts);
  std::string err = err_.str();
  // Stops at the opening parenthesis because the elapsed time after it varies.
  std::string prefix =
      "orva: GET " + fake_.url() + "/api/search?access_token=***&tokens=5&q=a+b -> 201 (";
  EXPECT_TRUE(err.starts_with(prefix)) << err;
  EXPECT_TRUE(err.ends_with(" ms)\n")) << err;
  EXPECT_EQ(err.find("tok-secret-value"), std::string::npos);
  EXPECT_EQ(err.find("AAA"), std::string::npos);
  // One request gives one line, so no headers were logged on lines of their own.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(LoggableUrl, MasksSecretLookingValuesAndDropsUserInfo) {
  struct Case {
    std::string in, out;
  };
  // Names are compared without regard to case, and "-" counts like "_". The match is not a plain
  // substring: "tokens" and "postcode" pass, while "apikeys" is masked. User info is cut up to the
  // last "@" of the host part. The query is written anew, so "flag" becomes "flag=", "%20" becomes
  // "+" and "%2F" becomes "/", while "%2B" must stay or it would read as a space.
  for (const Case& c : std::vector<Case>{
           {"https://x.example/api/a", "https://x.example/api/a"},
           {"https://user:pw@x.example/api/a?", "https://x.example/api/a"},
           {"https://a@b:pw@x.example:8443/p", "https://x.example:8443/p"},
           {"https://x.example/a?access_token=1&Api-Key=2&token=3&code=4&sig=5&x_sig=6",
            "https://x.example/"
            "a?access_token=***&Api-Key=***&token=***&code=***&sig=***&x_sig=***"},
           {"https://x.example/a?tokens=1&postcode=2&apikeys=3&api__key=4",
            "https://x.example/a?tokens=1&postcode=2&apikeys=***&api__key=4"},
           {"https://x.example/a?client_secret=s&PASSWORD=p&passwd=q&X-Signature=r&id-token=t"
            "&refresh_token=u",
            "https://x.example/a?client_secret=***&PASSWORD=***&passwd=***&X-Signature=***"
            "&id-token=***&refresh_token=***"},
           {"https://x.example/a?empty=&flag&since=2025-01-01T00:00:00%2B00:00&q=a%20b%2Fc",
            "https://x.example/a?empty=&flag=&since=2025-01-01T00:00:00%2B00:00&q=a+b/c"},
       }) {
    EXPECT_EQ(loggable_url(c.in), c.out) << c.in;
  }
}

TEST(Quote, EncodesAWholeSegment) {
  // The slash is encoded too, otherwise one name would become two path segments.
  EXPECT_EQ(q("a/b c"), "a%2Fb%20c");
  EXPECT_EQ(q("Az09_.-~"), "Az09_.-~");
  // Encoding works on UTF-8 bytes, so "é" gives two escapes.
  EXPECT_EQ(q("é?#%"), "%C3%A9%3F%23%25");
  EXPECT_EQ(q(""), "");
  // A segment of just "." or ".." would be read as a step in the path, so its dots are encoded.
  // Dots inside other names, as in "..." and "a..", stay.
  EXPECT_EQ(q("."), "%2E");
  EXPECT_EQ(q(".."), "%2E%2E");
  EXPECT_EQ(q("..."), "...");
  EXPECT_EQ(q("a.."), "a..");
}

TEST(SinceTimestamp, DurationsAndIsoTimes) {
  using namespace std::chrono;
  // A fixed time makes the results repeatable. Its half second is dropped from the output, as the
  // "0m" row shows.
  const system_clock::time_point now = sys_days{2025y / June / 15} + 10h + 30min + 15s + 500ms;
  struct Case {
    std::string in, out;
  };
  // Durations count back from `now`: 90m before 10:30:15 is 09:00:15. Times without an offset are
  // taken as UTC and the others are converted to it, which can change the date: 01:00+02:00 is
  // 23:00 the day before, and 23:30-0130 is 01:00 the day after.
  for (const Case& c : std::vector<Case>{
           {"0m", "2025-06-15T10:30:15+00:00"},
           {"30s", "2025-06-15T10:29:45+00:00"},
           {" 90m ", "2025-06-15T09:00:15+00:00"},
           {"24h", "2025-06-14T10:30:15+00:00"},
           {"7d", "2025-06-08T10:30:15+00:00"},
           {"2w", "2025-06-01T10:30:15+00:00"},
           {"2025-03-01", "2025-03-01T00:00:00+00:00"},
           {"2025-03-01T12:00", "2025-03-01T12:00:00+00:00"},
           {"2025-03-01 12:00:09.987", "2025-03-01T12:00:09+00:00"},
           {"2025-03-01T12:00:00Z", "2025-03-01T12:00:00+00:00"},
           {"2025-03-01T01:00:00+02:00", "2025-02-28T23:00:00+00:00"},
           {"2024-12-31T23:30:00-0130", "2025-01-01T01:00:00+00:00"},
           {"2024-02-29", "2024-02-29T00:00:00+00:00"},
       }) {
    EXPECT_EQ(since_timestamp(c.in, now), c.out) << c.in;
  }
  // Covers a space before the unit, a capital unit, a missing or negative number, dates and hours
  // that do not exist, an offset with seconds, and a number too large to hold. 2025-02-29 fails
  // where 2024-02-29 passed, because 2025 is no leap year.
  for (const std::string bad :
       {"24 h", "24H", "h", "-5m", "", "2025-02-29", "2025-13-01", "2025-06-01T25:00",
        "2025-06-01T10:00+02:00:00", "yesterday", "99999999999999999999w"}) {
    EXPECT_EQ(failure_of([&] { since_timestamp(bad, now); }),
              std::make_pair("--since '" + bad +
                                 "': use a duration like 30m, 24h, 7d or 2w, or an ISO-8601 "
                                 "timestamp",
                             2))
        << bad;
  }
}

TEST_F(SessionTest, RunReturnsTheCommandStatusAndPassesFailuresOn) {
  fake_.on("POST", "/api/service-accounts/token", J(R"({"access_token": "sess"})"));
  fake_.on("GET", "/api/me", J("{}"));
  store_token("test", "svc/bot:pw");
  // Built after store_token(), whose own console() call replaces the fixture's Console.
  Args args{console(), {}, false};
  // The callback's return value becomes the result, and the Session it receives already uses the
  // stored credential.
  EXPECT_EQ(_run(args,
                 [&](Session& s) {
                   (void)s.get("/api/me");
                   return 7;
                 }),
            7);
  // _run does not turn the error into a status; message and code reach its caller unchanged.
  EXPECT_EQ(failure_of([&] { _run(args, [](Session&) -> int { throw CliError("boom", 2); }); }),
            std::make_pair(std::string("boom"), 2));
}

// The full-screen app calls one Session from several threads: the first calls race, and the
// one-time steps must still happen once.
TEST_F(SessionTest, ConcurrentFirstCallsExchangeOnceAndFetchTheDocumentOnce) {
  Reply exchange = json_reply(J(R"({"access_token": "sess-8"})"));
  exchange.delay_ms = 100;  // keep the race window open
  fake_.on("POST", "/api/service-accounts/token", exchange);
  Reply doc = json_reply(J(DOC));
  doc.delay_ms = 100;
  fake_.on("GET", "/openapi.json", doc);
  fake_.on("GET", "/api/agents", J(R"([])"));
  auto s = session("svc/app:pw");

  // A starting gate: each thread adds itself and waits until all eight have arrived, so that their
  // first calls overlap.
  std::atomic<int> ready{0};
  // Counts threads whose three checks all held, so the verdict is given once, on the main thread.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      // The last check needs the document: without one, supports() would say yes to an unknown
      // path.
      if (s->get("/api/agents") == J("[]") && s->supports("GET", "/api/agents/x") &&
          !s->supports("GET", "/api/nothing"))
        ++ok;
    });
  }
  // The threads use locals of this test by reference, so they must finish before the results are
  // read and the test returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(fake_.requests_to("POST", "/api/service-accounts/token").size(), 1u);
  EXPECT_EQ(fake_.requests_to("GET", "/openapi.json").size(), 1u);
  auto calls = fake_.requests_to("GET", "/api/agents");
  ASSERT_EQ(calls.size(), 8u);
  // No call slipped out ahead of the exchange; threads that lost the race waited for its token.
  for (const auto& r : calls) EXPECT_EQ(r.header("authorization"), "Bearer sess-8");
}

}  // namespace
}  // namespace vantrel::cli
