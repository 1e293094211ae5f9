/*
 * Checks that orva version reports the client and, if the instance's health route answers
 * usefully, the server too. Failing to learn the server version is not an error: the client is
 * printed alone with status 0. A wrong environment name is one, and gives status 2.
 */
#include <gtest/gtest.h>

#include "support/fake_instance.h"
#include "support/runner.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

TEST(VersionCommand, ShowsTheServerVersionWhenTheInstanceAnswers) {
  FakeInstance fake;
  fake.on("GET", "/api/health", json::parse(R"({"status": "ok", "version": "2.4.1"})"));
  Runner r;
  r.use_instance(fake.url(), "test", std::nullopt);
  RunResult res = r.run({"version"});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, "orva 2.5.0 (server 2.4.1 at " + fake.url() + ")\n");
  // Without a credential the header must be empty, so the health route is asked anonymously.
  EXPECT_EQ(fake.requests_to("GET", "/api/health").at(0).header("authorization"), "");

  // Signed in exactly when a credential is found.
  r.use_instance(fake.url(), "test", "tok-v");
  res = r.run({"version", "-o", "json"});
  EXPECT_EQ(res.status, 0) << res.err;
  json::Value want = json::parse(R"({"client": "2.5.0", "server": "2.4.1", "env": "test"})");
  want.member("url") = fake.url();
  EXPECT_EQ(json::parse(res.out), want);
  // The fake keeps requests from both runs, so index 1 is the second run's.
  EXPECT_EQ(fake.requests_to("GET", "/api/health").at(1).header("authorization"), "Bearer tok-v");
}

TEST(VersionCommand, PrintsTheClientAloneWhenTheServerCannotTell) {
  std::string gone_url;
  {
    // Destroyed at the end of this block while its URL is kept, giving the unreachable case.
    FakeInstance gone;
    gone_url = gone.url();
  }
  FakeInstance odd;
  odd.on("GET", "/api/health", text_reply("<html>maintenance</html>", 503));
  // Refuses the token exchange, for the case whose ORVA_TOKEN names a service account.
  odd.on("POST", "/api/service-accounts/token", json::parse(R"({"detail": "no"})"), 401);
  struct Case {
    std::string name, url;
    std::map<std::string, std::string> env;
  };
  for (const Case& c : std::vector<Case>{
           {"unreachable", gone_url, {}},
           {"not JSON", odd.url(), {}},
           {"service account refused", odd.url(), {{"ORVA_TOKEN", "svc/ci:x"}}},
       }) {
    SCOPED_TRACE(c.name);
    Runner r;
    RunOptions o;
    o.env = c.env;
    RunResult res = r.run({"version", "--url", c.url}, o);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "orva 2.5.0\n");
    EXPECT_EQ(res.err, "");
    res = r.run({"version", "--url", c.url, "-o", "json"}, o);
    // In JSON the unknown server equals a default Value.
    EXPECT_EQ(json::parse(res.out)["server"], json::Value());
  }
}

TEST(VersionCommand, UnknownEnvironmentIsInvalid) {
  Runner r;
  RunOptions o;
  o.env["ORVA_ENV"] = "nowhere";
  // A URL is given as well, yet the unknown environment name must still be reported.
  o.env["ORVA_URL"] = "http://127.0.0.1:9";
  RunResult res = r.run({"version"}, o);
  EXPECT_EQ(res.status, 2);
  EXPECT_EQ(res.err,
            "orva: error: unknown environment 'nowhere' — `orva env list` shows them, `orva env "
            "add NAME --url URL` adds one\n");
}

}  // namespace
}  // namespace vantrel::testing
