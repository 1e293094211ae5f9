/*
 * Checks `orva status`, which builds a component table or a JSON/YAML document from a series of
 * GET requests and derives its exit status from the result. Public health comes first; with a
 * credential the command then asks who is signed in, and if that is accepted it collects
 * providers, breakers, kill switches, agents and connectors. The tests can replies on the fake
 * instance, leaving some routes out on purpose, and compare complete output because column widths
 * depend on the rows shown. A route without a reply answers 404, and the command has to cope with
 * that.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// Has a single `warning` string, which becomes one row at the end of the table, and no `llm`
// member, so no backend row is expected.
const char* HEALTHY = R"({"status": "ok", "version": "2.5.0", "db_ok": true, "vector_ok": true,
                          "warning": "maintenance at 02:00"})";

// Pairs a fake instance with a runner. Replies must be set on fake_ before status() is called,
// since that call runs the command at once.
class StatusCommand : public ::testing::Test {
 protected:
  // Runs `orva status` (and `words`) against the fake, signed in or not.
  RunResult status(bool signed_in, std::vector<std::string> words = {}) {
    // nullopt sets up an instance without a stored credential, so the same helper covers both the
    // public and the signed-in view.
    runner_.use_instance(fake_.url(), "test",
                         signed_in ? std::optional<std::string>("tok-test") : std::nullopt);
    words.insert(words.begin(), "status");
    return runner_.run(words);
  }
  // The heading contains the fake's URL, which is known only at run time, so expected tables are
  // built onto it.
  std::string title() const { return "Halvrin command center — test (" + fake_.url() + ")\n"; }

  FakeInstance fake_;
  Runner runner_;
};

TEST_F(StatusCommand, WithoutACredentialShowsPublicHealthOnly) {
  // vector_ok is false while the overall status is `ok`: the row says down, yet the command exits
  // 0. Engine and latency combine into the detail `postgres 3ms`.
  fake_.on("GET", "/api/health", json::parse(R"({"status": "ok", "version": "2.5.0", "db_ok": true,
                           "db": {"engine": "postgres", "latency_ms": 3}, "vector_ok": false,
                           "embedding_backend": "local", "llm": {"backend": "disabled"}})"));
  RunResult r = status(false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, title() +
                       "not logged in — showing public health only (orva auth login)\n"
                       "COMPONENT     STATE     DETAIL\n"
                       "gateway       ok        v2.5.0\n"
                       "database      ok        postgres 3ms\n"
                       "vector store  down      local\n"
                       "llm backend   disabled  disabled\n");
  // Must be an ASSERT, as the next line reads the first request.
  ASSERT_EQ(request_lines(fake_), std::vector<std::string>{"GET /api/health"});
  EXPECT_EQ(fake_.requests()[0].header("authorization"), "");
}

TEST_F(StatusCommand, StatesAreColouredAndStillLineUp) {
  // vector_ok is absent, which counts as down and gives the table a red cell next to the green
  // ones.
  fake_.on("GET", "/api/health", json::parse(R"({"status": "ok", "db_ok": true})"));
  // Set up by hand because status() takes no RunOptions, and the colour variable has to be passed
  // in the environment.
  runner_.use_instance(fake_.url(), "test", std::nullopt);
  RunOptions opts;
  opts.env = {{"ORVA_FORCE_COLOR", "1"}};
  RunResult r = runner_.run({"status"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string green = "\x1b[32m", red = "\x1b[31m", reset = "\x1b[0m";
  // Padding follows the reset code and counts visible characters only. STATE is five wide plus a
  // gap of two, so `ok` is followed by five spaces and `down` by three; counting the escape bytes
  // would shift the columns.
  EXPECT_EQ(r.out, "\x1b[1mHalvrin command center — test (" + fake_.url() + ")" + reset + "\n" +
                       "\x1b[33mnot logged in — showing public health only (orva auth login)" +
                       reset + "\n" + "\x1b[1mCOMPONENT\x1b[0m     \x1b[1mSTATE\x1b[0m  " +
                       "\x1b[1mDETAIL\x1b[0m\n" + "gateway       " + green + "ok" + reset +
                       "     HTTP 200\n" + "database      " + green + "ok" + reset + "     -\n" +
                       "vector store  " + red + "down" + reset + "   -\n");
}

TEST_F(StatusCommand, WithoutACredentialJsonHoldsEnvUrlAndGateway) {
  fake_.on("GET", "/api/health", json::parse(R"({"status": "ok"})"));
  RunResult r = status(false, {"-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The expected document is built at run time because of the URL. The gateway entry is the health
  // reply with the HTTP status added as `status_code`.
  json::Object expected;
  expected.set("env", "test");
  expected.set("url", fake_.url());
  expected.set("gateway", json::parse(R"({"status_code": 200, "status": "ok"})"));
  // Compares parsed values, so the layout of the printed JSON does not matter.
  EXPECT_EQ(json::parse(r.out), json::Value(expected));
}

TEST_F(StatusCommand, ADegradedGatewayExits1WithItsWarnings) {
  // A 503 with a readable body is still treated as a health report, not as a failed request. When
  // the `warnings` list is present, the single `warning` is ignored.
  fake_.on("GET", "/api/health",
           json_reply(json::parse(R"({"status": "degraded", "db_ok": false,
                                      "warnings": ["disk 91% full", "clock skew"],
                                      "warning": "ignored"})"),
                      503));
  RunResult r = status(false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, title() +
                       "not logged in — showing public health only (orva auth login)\n"
                       "COMPONENT     STATE     DETAIL\n"
                       "gateway       degraded  HTTP 503\n"
                       "database      down      -\n"
                       "vector store  down      -\n"
                       "warning       warn      disk 91% full\n"
                       "warning       warn      clock skew\n");
  // The exit status must not depend on the output format, so the same reply is tried again as
  // YAML.
  EXPECT_EQ(status(false, {"-o", "yaml"}).status, 1);
}

TEST_F(StatusCommand, SignedInShowsModelChainConnectorsAgentsAndKillSwitches) {
  fake_.on("GET", "/api/health", json::parse(HEALTHY));
  fake_.on("GET", "/api/me", json::parse(R"({"username": "alice", "role": "admin"})"));
  // The providers are out of order here and sorted in the table. local has no state: it shows
  // dashes but is not counted as unhealthy, whereas half_open is.
  fake_.on("GET", "/api/llm/provider-health", json::parse(R"({"providers": {
             "openai": {"state": "healthy"}, "azure": {"state": "half_open", "reason": "timeouts"},
             "local": {}}})"));
  // Only azure's breaker is open, so it is named twice in the model chain detail, once for the
  // breaker and once for its health.
  fake_.on(
      "GET", "/api/llm/breakers",
      json::parse(R"({"breakers": {"openai": {"state": "closed"}, "azure": {"state": "open"}}})"));
  fake_.on("GET", "/api/kill-switches", json::parse(R"({"engaged": ["tools"]})"));
  // Three agents are registered, but just the one with `llm` true counts as model-driven; false
  // and a missing member do not.
  fake_.on("GET", "/api/agents", json::parse(R"({"agents": [{"llm": true}, {"llm": false}, {}]})"));
  // One disabled connector is enough to make the connectors row degraded.
  fake_.on("GET", "/api/integrations", json::parse(R"({"integrations": [
             {"id": "snow", "name": "ServiceNow", "kind": "servicenow", "enabled": false}]})"));
  RunResult r = status(true);
  // Degraded rows and an engaged kill switch do not change the exit status while the gateway
  // itself is ok.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, title() +
                       "signed in as alice [admin]\n"
                       "COMPONENT                STATE      DETAIL\n"
                       "gateway                  ok         v2.5.0\n"
                       "database                 ok         -\n"
                       "vector store             ok         -\n"
                       "model chain              degraded   3 providers, open breakers: azure, "
                       "unhealthy: azure\n"
                       "  provider azure         half_open  timeouts\n"
                       "  provider local         -          -\n"
                       "  provider openai        healthy    -\n"
                       "connectors               degraded   1 configured\n"
                       "  servicenow ServiceNow  disabled   -\n"
                       "agents                   ok         3 registered, 1 model-driven\n"
                       "kill switches            open       1 engaged\n"
                       "warning                  warn       maintenance at 02:00\n");
  // Pins the order as well as the set of requests. The last two routes have no reply here, and
  // their 404 must not disturb the connector count.
  EXPECT_EQ(
      request_lines(fake_),
      (std::vector<std::string>{"GET /api/health", "GET /api/me", "GET /api/llm/provider-health",
                                "GET /api/llm/breakers", "GET /api/kill-switches",
                                "GET /api/agents", "GET /api/integrations", "GET /api/mcp/servers",
                                "GET /api/integrations/teams-inbound"}));
  EXPECT_EQ(fake_.requests()[0].header("authorization"), "Bearer tok-test");
}

TEST_F(StatusCommand, AForbiddenProviderHealthCountsNoProviders) {
  // Names a global backend but no providers, which separates this case from the next test, where
  // neither exists and the chain is degraded.
  fake_.on("GET", "/api/health", json::parse(R"({"status": "ok", "llm": {"backend": "openai"}})"));
  // There is no role, so the sign-in line ends in `[-]`.
  fake_.on("GET", "/api/me", json::parse(R"({"username": "bob"})"));
  fake_.on("GET", "/api/llm/provider-health", json_reply(json::parse(R"({"detail": "no"})"), 403));
  RunResult json_run = status(true, {"-o", "json"});
  EXPECT_EQ(json_run.status, 0) << json_run.err;
  json::Value s = json::parse(json_run.out);
  // A failed section keeps its status code alone; the `detail` of the reply is not carried over.
  EXPECT_EQ(s["providers"], json::parse(R"({"status_code": 403})"));
  // This route was not given a reply, so the fake's 404 is reported in the same form.
  EXPECT_EQ(s["breakers"], json::parse(R"({"status_code": 404})"));
  // Connectors are a list even when their routes fail, so a reader of the JSON gets an empty array
  // rather than a status object.
  EXPECT_EQ(s["connectors"], json::Value::array());

  // The global backend alone keeps the chain from being empty.
  EXPECT_EQ(status(true).out, title() +
                                  "signed in as bob [-]\n"
                                  "COMPONENT      STATE  DETAIL\n"
                                  "gateway        ok     HTTP 200\n"
                                  "database       down   -\n"
                                  "vector store   down   -\n"
                                  "llm backend    ok     openai\n"
                                  "model chain    ok     0 providers\n"
                                  "connectors     ok     none configured\n"
                                  "agents         ok     0 registered, 0 model-driven\n"
                                  "kill switches  ok     none engaged\n");
}

TEST_F(StatusCommand, ARefusedCredentialComputesTheSignedInRowsFromNoData) {
  fake_.on("GET", "/api/health", json::parse(R"({"status": "ok", "version": "2.5.0",
                                                 "db_ok": true, "vector_ok": true})"));
  // The health request succeeds and the credential is then refused, so the gateway rows are real
  // while the others are worked out from nothing.
  fake_.on("GET", "/api/me", json_reply(json::parse(R"({"detail": "expired"})"), 401));
  RunResult r = status(true);
  EXPECT_EQ(r.status, 0) << r.err;
  // There is neither a `signed in as` nor a `not logged in` line after the title. The exit status
  // stays 0, as the gateway is healthy.
  EXPECT_EQ(r.out, title() +
                       "COMPONENT      STATE     DETAIL\n"
                       "gateway        ok        v2.5.0\n"
                       "database       ok        -\n"
                       "vector store   ok        -\n"
                       "model chain    degraded  no provider configured and the global backend "
                       "is disabled\n"
                       "connectors     ok        none configured\n"
                       "agents         ok        0 registered, 0 model-driven\n"
                       "kill switches  ok        none engaged\n");
  // After the 401 no further routes are asked. This is checked before the JSON run below, which
  // sends requests of its own.
  EXPECT_EQ(request_lines(fake_), (std::vector<std::string>{"GET /api/health", "GET /api/me"}));

  json::Value s = json::parse(status(true, {"-o", "json"}).out);
  // The table says nothing about the refusal, but the JSON output keeps its text under `whoami`.
  EXPECT_EQ(s["whoami"]["error"],
            json::Value("/api/me: not signed in — the session or token was refused (expired, or "
                        "its service account deleted?)"));
  // The section is missing entirely, unlike the 403 case above, where it is present with its
  // status code.
  EXPECT_FALSE(s.contains("providers"));
}

TEST_F(StatusCommand, AnUnreachableInstanceFails) {
  // Points the runner away from the fake; the test needs nothing to be listening on that port.
  runner_.use_instance("http://127.0.0.1:9", "test", std::nullopt);
  RunResult r = runner_.run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 tests for a prefix. The text after the colon is the system's reason,
  // which may differ between machines.
  EXPECT_EQ(r.err.rfind("orva: error: cannot reach http://127.0.0.1:9: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vantrel::testing
