// The sandbox in-process on an ephemeral port: every route answers malformed, mistyped,
// unknown and oversized requests with the instance's error shape, never a crash; state survives
// a restart through the state file; its evidence verifies with the platform's verifier.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "running.h"
#include "sandbox/router.h"
#include "support/temp_dir.h"
#include "vantrel/auditchain/bundle.h"
#include "vantrel/json/json.h"

namespace vantrel::sandbox {
namespace {

// The answer's status, checked to carry a text or object `detail` when it is a failure.
int status_with_detail(const httplib::Result& res) {
  // No HTTP status is -1, so a dropped connection shows up as a mismatch in the callers instead of
  // a crash here.
  if (!res) return -1;
  // Only failures are parsed, because a successful body need not be JSON.
  if (res->status >= 400) {
    const json::Value body = json::parse(res->body);
    const json::Value& detail = body["detail"];
    EXPECT_TRUE(detail.is_string() || detail.is_object()) << res->body;
  }
  return res->status;
}

TEST(SandboxRobustness, FailuresHaveTheInstanceShape) {
  Running s;
  // `body` is a std::string because some rows build theirs by size instead of from a literal.
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    int status;
  };
  // Text that cannot be parsed gives 400, while valid JSON with a wrong or missing member gives
  // 422. The deep nesting row is balanced, 5000 brackets each way, yet still gets 400 for its
  // depth, and the oversized one is a single byte over the limit.
  const Case cases[] = {
      {"bad JSON", "POST", "/api/tickets", "{\"title\": ", 400},
      {"not an object", "POST", "/api/tickets", "[1, 2]", 422},
      {"wrong type", "POST", "/api/tickets", R"({"title": 5})", 422},
      {"missing field", "POST", "/api/tickets", R"({"description": "x"})", 422},
      {"wrong nested type", "PUT", "/api/triggers/t", R"({"agent": "copilot", "events": "x"})",
       422},
      {"unknown id", "GET", "/api/tickets/INC-0", "", 404},
      {"unknown agent", "POST", "/api/agents/ghost/playground", R"({"message": "hi"})", 404},
      {"unknown route", "GET", "/api/nothing/here", "", 404},
      {"bad number", "GET", "/api/tickets?limit=lots", "", 422},
      {"bad choice", "PATCH", "/api/tickets/INC-1001", R"({"status": "gone"})", 422},
      {"oversized body", "POST", "/api/tickets", std::string(MAX_BODY_BYTES + 1, ' '), 413},
      {"deep nesting", "POST", "/api/tickets", std::string(5000, '[') + std::string(5000, ']'),
       400},
  };
  // The cases share one server, so each one also shows that it survived those before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_with_detail(s.send(c.method, c.path, c.body)), c.status);
  }
  EXPECT_EQ(status_with_detail(s.send("GET", "/api/agents", "", false)), 401);
}

// Every route of the published document, with garbage and with mistyped members, answers a
// client error with a detail: never a 5xx, never a dropped connection.
TEST(SandboxRobustness, NoRouteFailsOnBadInput) {
  Running s;
  // Routes are taken from the served document, so a newly documented route is covered without a
  // change here.
  const json::Value doc = json::parse(s.send("GET", "/openapi.json")->body);
  // One body that does not parse, one with members of mostly unexpected types, and one with no
  // members.
  const std::string bodies[] = {
      "{\"a\": ",
      R"({"message": 1, "title": [], "name": {}, "text": 2, "kind": 3, "agent": [], "bundle": 4,
          "dataset": {}, "draft": 1, "approval": [], "reason": 5, "value": 6, "action": 7,
          "answer": "x", "solutions": "x", "limit_usd": "x", "display_name": 8, "body": 9,
          "proposal": 1, "state": 2, "username": 3, "client_id": 4, "candidate_id": 5})",
      "{}",
  };
  int routes = 0;
  for (const auto& [tmpl, ops] : doc["paths"].as_object()) {
    std::string path;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
      if (tmpl[i] != '{') {
        path += tmpl[i];
        continue;
      }
      path += "no-such-thing";
      // Jumps to the closing brace, which the loop's increment then steps over. In
      // "/api/runs/{run_id}/resume" the braces are at 10 and 17, so copying goes on at 18 and
      // gives "/api/runs/no-such-thing/resume".
      i = tmpl.find('}', i);
    }
    for (const auto& [method, op] : ops.as_object()) {
      ++routes;
      std::string m = method;
      for (char& ch : m) ch = static_cast<char>(std::toupper(ch));
      for (const std::string& body : bodies) {
        SCOPED_TRACE(m + " " + path + " " + body.substr(0, 20));
        // GET requests go out without a body, so they may well succeed; the checks below only rule
        // out a lost connection and a server error.
        const int status = status_with_detail(s.send(m, path, m == "GET" ? "" : body));
        EXPECT_GT(status, 0);
        EXPECT_LT(status, 500);
      }
    }
  }
  // Guards against an empty or shortened document, with which the loop above would pass without
  // testing much.
  EXPECT_GT(routes, 90);
}

TEST(SandboxRobustness, TheDocumentListsExactlyTheServedRoutes) {
  Running s;
  const json::Value doc = json::parse(s.send("GET", "/openapi.json")->body);
  // A path the document does not list is not served, whatever the method.
  EXPECT_EQ(doc["paths"].find("/api/nothing"), nullptr);
  EXPECT_EQ(s.send("GET", "/api/nothing")->status, 404);
  // The PUT kinds of export and apply describe their bodies.
  for (const char* path : {"/api/llm/providers/{name}", "/api/guardrails/{name}",
                           "/api/policies/{name}", "/api/triggers/{name}"}) {
    SCOPED_TRACE(path);
    // The reference is a path ending in the schema's name; the text after its last slash is the
    // key looked up below.
    const std::string ref =
        doc["paths"][path]["put"]["requestBody"]["content"]["application/json"]["schema"]
            .get_string("$ref");
    ASSERT_FALSE(ref.empty());
    EXPECT_FALSE(
        doc["components"]["schemas"][ref.substr(ref.rfind('/') + 1)]["properties"].empty());
  }
  EXPECT_TRUE(doc["paths"]["/api/audit/evidence"]["get"].is_object());
  EXPECT_TRUE(doc["paths"]["/api/audit/signing-key"]["get"].is_object());
}

TEST(SandboxRobustness, SecretValuesAreNeverReturnedOrSaved) {
  testing::TempDir dir;
  Options o;
  o.state = dir.path() / "state.json";
  {
    // The inner block destroys this server before the file is read, so the check sees what was
    // left on disk.
    Running s(o);
    ASSERT_EQ(s.send("PUT", "/api/secrets/k", R"({"value": "v-41c2", "about": "a"})")->status, 201);
    EXPECT_EQ(s.send("GET", "/api/secrets")->body.find("v-41c2"), std::string::npos);
    // The server is still running, so the store's mutex is held while the test saves from its own
    // thread. The guard is declared after the server and is therefore released before it is
    // destroyed.
    std::lock_guard<std::mutex> g(s.sandbox().store().mu);
    ASSERT_TRUE(s.sandbox().store().save());
  }
  EXPECT_EQ(testing::read_file(o.state).find("v-41c2"), std::string::npos);
}

TEST(SandboxRobustness, StateSurvivesARestartThroughTheStateFile) {
  testing::TempDir dir;
  Options o;
  o.state = dir.path() / "state.json";
  std::string id;
  {
    Running s(o);
    auto res = s.send("POST", "/api/tickets", R"({"title": "kept"})");
    id = json::parse(res->body)["ticket"].get_string("id");
    std::lock_guard<std::mutex> g(s.sandbox().store().mu);
    ASSERT_TRUE(s.sandbox().store().save());
  }
  Running again(o);
  {
    // Loading is done explicitly under the lock, and the block releases it before the next
    // request, since a handler waiting for the same mutex would hang.
    std::lock_guard<std::mutex> g(again.sandbox().store().mu);
    again.sandbox().store().load();
  }
  EXPECT_EQ(json::parse(again.send("GET", "/api/tickets/" + id)->body)["title"],
            json::Value("kept"));
  // A later ticket does not reuse the id.
  auto next = again.send("POST", "/api/tickets", R"({"title": "next"})");
  // Shows that the restored state also keeps new ids from starting over.
  EXPECT_NE(json::parse(next->body)["ticket"].get_string("id"), id);
}

TEST(SandboxRobustness, EvidenceVerifiesUnderThePublishedKey) {
  Running s;
  // Creates enough audit events for older rows to be sealed, which the archive count at the end
  // depends on.
  for (int i = 0; i < 60; ++i) s.send("POST", "/api/tickets", R"({"title": "t"})");
  testing::TempDir dir;
  const auto zip = dir.write("b.zip", s.send("GET", "/api/audit/evidence")->body);
  const json::Value keys = json::parse(s.send("GET", "/api/audit/signing-key")->body);
  auditchain::VerifyOptions options;
  // The options hold a pointer, so `keys` has to outlive the verify call.
  options.audit_keys = &keys;
  const json::Value report = auditchain::verify_bundle(zip, options);
  EXPECT_EQ(report["ok"], json::Value(true)) << json::write_pretty(report);
  EXPECT_EQ(report["attestation"]["state"], json::Value("valid"));
  EXPECT_EQ(report["archive"]["included"], json::Value(1));
}

}  // namespace
}  // namespace vantrel::sandbox
