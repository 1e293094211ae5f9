/*
 * Checks what the `providers list`, `providers test` and `providers add` commands send to an
 * instance, print on stdout and stderr, and return as exit status. The table rows go through
 * run_case(), and their members read in this order: case name, command words, canned replies,
 * expected requests, stdout, stderr, exit status, stdin text. Requests are compared even where no
 * reply is canned, and several `add` rows rely on that: the lookup before the PUT goes unanswered,
 * which stands for a provider that does not exist yet. The hidden prompt has its own test, which
 * drives FakeInstance and Runner directly.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// openai stands before local here while the expected table has local first, so the first row fails
// if the names are not sorted. openai has no `enabled` member and still counts as enabled; local
// is switched off explicitly. The health reply used with this text names openai alone, which is
// why local gets a dash under HEALTH.
const char* PROVIDERS = R"({"providers": {
  "openai": {"kind": "openai", "default_model": "gpt-4o", "base_url": "https://api.openai.example"},
  "local": {"kind": "ollama", "default_model": "llama3", "base_url": "http://127.0.0.1:11434",
            "enabled": false}}})";

// Holds no state; it gives the suite its name and hands one CommandCase to a test.
class ProvidersCommand : public ::testing::TestWithParam<CommandCase> {};

// run_case() does both the run and the comparison, so new behaviour is covered by adding a row
// below, not code here.
TEST_P(ProvidersCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// For `test`, `ok` decides, `success` decides when `ok` is absent, and a reply with neither exits
// 1 just as `ok: false` does. The name `a/b` must travel as `a%2Fb`, or its slash would change the
// route. For `add`, the piped "sk-123\r\n" is sent as "sk-123", an echo of it in an error becomes
// ***, and an empty stdin stops the command before even the lookup. An existing provider stops the
// PUT with status 2 unless --replace is given; the lookup is sent in both cases. Saved notes go to
// stderr, leaving stdout empty.
INSTANTIATE_TEST_SUITE_P(
    Providers, ProvidersCommand,
    ::testing::Values(
        CommandCase{"list_sorts_by_name_with_health",
                    {"providers", "list"},
                    {{"GET", "/api/llm/providers", PROVIDERS},
                     {"GET", "/api/llm/provider-health",
                      R"({"providers": {"openai": {"status": "healthy"}}})"}},
                    {"GET /api/llm/providers", "GET /api/llm/provider-health"},
                    "NAME    KIND    MODEL   BASE URL                    STATE     HEALTH\n"
                    "local   ollama  llama3  http://127.0.0.1:11434      disabled  -\n"
                    "openai  openai  gpt-4o  https://api.openai.example  enabled   healthy\n"},
        CommandCase{
            "list_without_health_access_shows_dashes",
            {"providers", "list"},
            {{"GET", "/api/llm/providers", R"({"providers": {"openai": {"kind": "openai"}}})"},
             {"GET", "/api/llm/provider-health", R"({"detail": "forbidden"})", 403}},
            {"GET /api/llm/providers", "GET /api/llm/provider-health"},
            "NAME    KIND    MODEL  BASE URL  STATE    HEALTH\n"
            "openai  openai  -      -         enabled  -\n"},
        CommandCase{"list_json_is_the_answer_whole",
                    {"providers", "list", "-o", "json"},
                    {{"GET", "/api/llm/providers", R"({"providers": {}, "extra": 1})"}},
                    {"GET /api/llm/providers", "GET /api/llm/provider-health"},
                    "{\n  \"extra\": 1,\n  \"providers\": {}\n}\n"},
        CommandCase{"test_passes_on_ok",
                    {"providers", "test", "openai"},
                    {{"POST", "/api/llm/providers/openai/test",
                      R"({"ok": true, "model": "gpt-4o", "latency_ms": 312, "reply": "pong"})"}},
                    {"POST /api/llm/providers/openai/test {}"},
                    "PROVIDER  RESULT  MODEL   LATENCY MS  DETAIL\n"
                    "openai    pass    gpt-4o  312         pong\n"},
        CommandCase{"test_failure_shows_the_error_and_exits_1",
                    {"providers", "test", "openai"},
                    {{"POST", "/api/llm/providers/openai/test",
                      R"({"ok": false, "error": "401 from upstream", "reply": "x"})"}},
                    {"POST /api/llm/providers/openai/test {}"},
                    "PROVIDER  RESULT  MODEL  LATENCY MS  DETAIL\n"
                    "openai    fail    -      -           401 from upstream\n",
                    "",
                    1},
        CommandCase{"test_success_decides_without_ok",
                    {"providers", "test", "openai", "-o", "json"},
                    {{"POST", "/api/llm/providers/openai/test", R"({"success": true})"}},
                    {"POST /api/llm/providers/openai/test {}"},
                    "{\n  \"success\": true\n}\n"},
        CommandCase{"test_without_a_verdict_fails",
                    {"providers", "test", "openai", "-o", "json"},
                    {{"POST", "/api/llm/providers/openai/test", R"({"detail": "?"})"}},
                    {"POST /api/llm/providers/openai/test {}"},
                    "{\n  \"detail\": \"?\"\n}\n",
                    "",
                    1},
        CommandCase{"test_of_an_unknown_provider",
                    {"providers", "test", "a/b"},
                    {},
                    {"POST /api/llm/providers/a%2Fb/test {}"},
                    "",
                    "orva: error: no such provider 'a/b'\n",
                    4},
        CommandCase{"add_without_a_key_sends_none",
                    {"providers", "add", "openai", "--kind", "openai", "--model", "gpt-4o"},
                    {{"PUT", "/api/llm/providers/openai", R"({"ok": true})"}},
                    {"GET /api/llm/providers/openai",
                     R"(PUT /api/llm/providers/openai {"kind":"openai","default_model":"gpt-4o"})"},
                    "",
                    "provider openai saved (openai)\n"},
        CommandCase{
            "add_with_the_key_from_stdin",
            {"providers", "add", "az", "--kind", "azure", "--base-url", "https://az.example",
             "--display-name", "Azure", "--about", "prod", "--api-key-stdin", "-o", "json"},
            {{"PUT", "/api/llm/providers/az", R"({"ok": true})"}},
            {"GET /api/llm/providers/az",
             R"(PUT /api/llm/providers/az {"kind":"azure","base_url":"https://az.example","display_name":"Azure","about":"prod","api_key":"sk-123"})"},
            "",
            "provider az saved (azure) with an API key (stored sealed, not shown)\n",
            0,
            "sk-123\r\n"},
        CommandCase{"an_error_echoing_the_key_does_not_show_it",
                    {"providers", "add", "az", "--kind", "azure", "--api-key-stdin"},
                    {{"PUT", "/api/llm/providers/az", R"({"detail": "bad key sk-123"})", 400}},
                    {"GET /api/llm/providers/az",
                     R"(PUT /api/llm/providers/az {"kind":"azure","api_key":"sk-123"})"},
                    "",
                    "orva: error: /api/llm/providers/az failed (400): bad key ***\n",
                    2,
                    "sk-123\n"},
        CommandCase{"add_with_an_empty_stdin_sends_nothing",
                    {"providers", "add", "az", "--kind", "azure", "--api-key-stdin"},
                    {},
                    {},
                    "",
                    "orva: error: no value given\n",
                    2},
        CommandCase{"add_over_an_existing_provider_is_refused",
                    {"providers", "add", "openai", "--kind", "openai"},
                    {{"GET", "/api/llm/providers/openai", R"({"kind": "openai"})"}},
                    {"GET /api/llm/providers/openai"},
                    "",
                    "orva: error: provider 'openai' exists — pass --replace to overwrite it\n",
                    2},
        CommandCase{
            "add_with_replace_overwrites",
            {"providers", "add", "openai", "--kind", "openai", "--replace"},
            {{"GET", "/api/llm/providers/openai", R"({"kind": "openai"})"},
             {"PUT", "/api/llm/providers/openai", ""}},
            {"GET /api/llm/providers/openai", R"(PUT /api/llm/providers/openai {"kind":"openai"})"},
            "",
            "provider openai saved (openai)\n"}),
    CaseName());

// The key typed at the hidden prompt travels only in the request body: not in any stream, not
// in the request log.
TEST(ProvidersAdd, PromptedKeyAppearsOnlyInTheRequestBody) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  // Just the PUT gets a reply. The lookup that `add` makes first finds nothing, so the command
  // goes on without --replace.
  fake.on("PUT", "/api/llm/providers/openai", json::parse(R"({"ok": true})"));
  RunOptions opts;
  // The prompt needs a terminal on stdin; hidden_lines then supplies what would be typed there
  // without echo.
  opts.stdin_tty = true;
  opts.hidden_lines = {"sk-hidden-42"};
  // -v turns on the request log. Without it the check that the key is missing from stderr would
  // not cover the log lines.
  RunResult r =
      runner.run({"-v", "providers", "add", "openai", "--kind", "openai", "--prompt-key"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  // An empty stdout also settles that the key was not printed there, so the search further down
  // needs to look at stderr alone.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("API key for provider openai: "), std::string::npos);
  // Proves that the PUT was really logged, which gives the search for the key in the same stream
  // its meaning.
  EXPECT_NE(r.err.find("orva: PUT " + fake.url() + "/api/llm/providers/openai -> "),
            std::string::npos);
  EXPECT_EQ(r.err.find("sk-hidden-42"), std::string::npos);
  std::vector<Recorded> puts = fake.requests_to("PUT", "/api/llm/providers/openai");
  // ASSERT rather than EXPECT, because the next line reads puts[0] and must not run on an empty
  // vector.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].json()["api_key"], json::Value("sk-hidden-42"));
  // Goes over the recorded requests of any method, so a lookup before the PUT is checked as well
  // as the PUT itself. The body is left out here because the key belongs there.
  for (const Recorded& req : fake.requests()) {
    // Header values are searched for the key as a substring, so it would also be found behind a
    // prefix such as "Bearer ".
    for (const auto& [name, value] : req.headers) {
      EXPECT_EQ(value.find("sk-hidden-42"), std::string::npos) << name;
    }
    // Query values are compared whole, unlike the headers above.
    for (const auto& [name, value] : req.query) EXPECT_NE(value, "sk-hidden-42");
  }
}

}  // namespace
}  // namespace vantrel::testing
