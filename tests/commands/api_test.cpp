#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

const char* AGENTS =
    R"({"agents": [{"key": "copilot", "stage": "live"}, {"key": "hr", "stage": "draft"}]})";

class ApiCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ApiCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Api, ApiCommand,
    ::testing::Values(
        CommandCase{"get_prints_pretty_json",
                    {"api", "api/agents"},
                    {{"GET", "/api/agents", R"({"b": 1, "a": [true]})"}},
                    {"GET /api/agents"},
                    "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}\n"},
        CommandCase{"get_fields_are_the_query",
                    {"api", "/api/tickets", "-f", "status=open", "-F", "limit=5", "-X", "get"},
                    {{"GET", "/api/tickets", "[]"}},
                    {"GET /api/tickets?status=open&limit=5"},
                    "[]\n"},
        CommandCase{
            "fields_make_a_post_with_a_typed_body",
            {"api", "/api/tickets", "-f", "title=VPN", "-F", "urgent=true", "-F", "count=3", "-F",
             "ratio=0.5", "-F", "owner=null", "-f", "n=7"},
            {{"POST", "/api/tickets", R"({"id": "T-1"})"}},
            {R"(POST /api/tickets {"title":"VPN","urgent":true,"count":3,"ratio":0.5,"owner":null,"n":"7"})"},
            "{\n  \"id\": \"T-1\"\n}\n"},
        CommandCase{"typed_field_from_stdin",
                    {"api", "/api/notes", "-X", "PUT", "-F", "text=@-"},
                    {{"PUT", "/api/notes", "{}"}},
                    {R"(PUT /api/notes {"text":"line one\n"})"},
                    "{}\n",
                    "",
                    0,
                    "line one\n"},
        CommandCase{"input_from_stdin_is_the_raw_body",
                    {"api", "/api/agents/a", "-X", "patch", "--input", "-"},
                    {{"PATCH", "/api/agents/a", R"({"ok": true})"}},
                    {R"(PATCH /api/agents/a {"stage":"live"})"},
                    "{\n  \"ok\": true\n}\n",
                    "",
                    0,
                    R"({"stage": "live"})"},
        CommandCase{
            "input_and_fields_do_not_mix",
            {"api", "/api/x", "--input", "-", "-f", "a=b"},
            {},
            {},
            "",
            "orva: error: --input sends the body as it is: it cannot be combined with -f/-F\n",
            2},
        CommandCase{"a_bad_field_is_a_usage_error",
                    {"api", "/api/x", "-f", "novalue"},
                    {},
                    {},
                    "",
                    "orva: error: -f/--field takes KEY=VALUE, not 'novalue'\n",
                    2},
        CommandCase{"failed_answer_prints_its_body_then_fails",
                    {"api", "/api/agents/nope"},
                    {{"GET", "/api/agents/nope", R"({"detail": "no such agent"})", 404}},
                    {"GET /api/agents/nope"},
                    "{\n  \"detail\": \"no such agent\"\n}\n",
                    "orva: error: /api/agents/nope failed (404): no such agent\n",
                    4},
        CommandCase{"delete_with_an_empty_answer_prints_nothing",
                    {"api", "-X", "DELETE", "/api/agents/a"},
                    {{"DELETE", "/api/agents/a", "", 204}},
                    {"DELETE /api/agents/a"}},
        CommandCase{"jq_on_a_list",
                    {"--jq", ".agents[].key", "agents", "list"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "copilot\nhr\n"},
        CommandCase{"jq_after_the_command_on_a_get",
                    {"tickets", "get", "T-1", "--jq", "{id, n: (.tags | length)}"},
                    {{"GET", "/api/tickets/T-1", R"({"id": "T-1", "tags": ["a", "b"]})"}},
                    {"GET /api/tickets/T-1"},
                    "{\"id\":\"T-1\",\"n\":2}\n"},
        CommandCase{"jq_on_api",
                    {"api", "/api/agents", "--jq", ".agents | map(.stage)"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "[\"live\",\"draft\"]\n"},
        CommandCase{"a_failed_answer_is_printed_whole_not_through_jq",
                    {"api", "/api/agents/nope", "--jq", ".key"},
                    {{"GET", "/api/agents/nope", R"({"detail": "no such agent"})", 404}},
                    {"GET /api/agents/nope"},
                    "{\n  \"detail\": \"no such agent\"\n}\n",
                    "orva: error: /api/agents/nope failed (404): no such agent\n",
                    4},
        CommandCase{"jq_error_while_running_fails_with_its_message",
                    {"api", "/api/agents", "--jq", ".agents.key"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "",
                    "orva: error: --jq: jq: error: Cannot index array with string \"key\"\n",
                    1}),
    CaseName());

// The foreign-origin message names the fake instance's port, so that case is checked apart.
TEST(ApiCommandOrigin, TheEnvironmentsOwnAbsoluteUrlIsAllowed) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on("GET", "/api/agents", json_reply(json::parse(AGENTS)));
  RunResult r = runner.run({"api", fake.url() + "/api/agents", "--jq", ".agents | length"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n");
  ASSERT_EQ(fake.requests_to("GET", "/api/agents").size(), 1u);
  EXPECT_EQ(fake.requests_to("GET", "/api/agents")[0].header("authorization"), "Bearer tok-test");

  r = runner.run({"api", "https://elsewhere.example/api/agents"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("refusing to send the credential to https://elsewhere.example"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(fake.requests_to("GET", "/api/agents").size(), 1u);
}

TEST(ApiCommandInclude, PrintsTheStatusAndHeadersWithCookiesMasked) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  Reply reply = json_reply(json::parse(R"({"ok": true})"));
  reply.headers = {{"Set-Cookie", "sid=abc"}, {"X-Echo", "Bearer tok-test"}, {"X-Trace", "t1"}};
  fake.on("GET", "/api/me", reply);
  RunResult r = runner.run({"api", "-i", "/api/me", "-H", "X-Extra: one"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("HTTP 200\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Set-Cookie: ***\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("X-Echo: ***\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("X-Trace: t1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tok-test"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\n{\n  \"ok\": true\n}\n"), std::string::npos) << r.out;
  EXPECT_EQ(fake.requests_to("GET", "/api/me")[0].header("x-extra"), "one");
}

TEST(ApiCommandFile, TypedFieldReadsAFile) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on("POST", "/api/notes", json_reply(json::parse("{}")));
  const std::string file = (runner.home() / "note.txt").string();
  std::ofstream(file) << "from a file";
  RunResult r = runner.run({"api", "/api/notes", "-F", "text=@" + file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fake.requests_to("POST", "/api/notes")[0].body, R"({"text":"from a file"})");
}

TEST(JqOption, ProblemsAreUsageErrorsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> words;
    std::string err_part;
  };
  const std::vector<Case> cases = {
      {{"--jq", ".[", "agents", "list"}, "orva: error: --jq: jq: error: syntax error"},
      {{"agents", "list", "--jq", ".", "-o", "yaml"},
       "orva: error: --jq prints JSON: it cannot be used with -o yaml\n"},
      {{"-o", "table", "--jq", ".", "agents", "list"},
       "orva: error: --jq prints JSON: it cannot be used with -o table\n"},
  };
  for (const Case& c : cases) {
    FakeInstance fake;
    Runner runner;
    runner.use_instance(fake.url());
    fake.on("GET", "/api/agents", json_reply(json::parse(AGENTS)));
    RunResult r = runner.run(c.words);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_TRUE(fake.requests().empty());
  }
}

}  // namespace
}  // namespace vantrel::testing
