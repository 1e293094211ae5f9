#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

const char* CATALOGUE = R"({"models": [
  "gpt-x",
  {"name": "claude-s", "publisher": "anthropic", "max_input_tokens": 200000,
   "default_pricing": {"input": 3, "output": 15}, "pricing": {"input": 9, "output": 9}},
  {"id": "m-id", "provider_type": "openai", "max_input_tokens": 128000,
   "pricing": {"input": 2.5, "output": 10}},
  {"name": "free", "pricing": {"output": 1}}]})";

class ModelsCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ModelsCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Models, ModelsCommand,
    ::testing::Values(
        CommandCase{"a_page_without_a_next_token_ends_the_loop",
                    {"models", "list"},
                    {{"GET", "/api/llm/models", CATALOGUE}},
                    {"GET /api/llm/models"},
                    "MODEL     PUBLISHER  CONTEXT  $/MTOK IN/OUT\n"
                    "gpt-x     -          -        -\n"
                    "claude-s  anthropic  200000   3/15\n"
                    "m-id      openai     128000   2.5/10\n"
                    "free      -          -        -\n"},
        CommandCase{"json_shows_bare_names_as_named_models",
                    {"models", "list", "--limit", "1", "-o", "json"},
                    {{"GET", "/api/llm/models", CATALOGUE}},
                    {"GET /api/llm/models"},
                    "{\n  \"models\": [\n    {\n      \"name\": \"gpt-x\"\n    }\n  ]\n}\n"},
        CommandCase{"one_providers_models",
                    {"models", "list", "--provider", "openai"},
                    {{"GET", "/api/llm/providers/openai/models",
                      R"({"models": [{"name": "gpt-4o", "max_input_tokens": 128000}]})"}},
                    {"GET /api/llm/providers/openai/models"},
                    "MODEL   PUBLISHER  CONTEXT  $/MTOK IN/OUT\n"
                    "gpt-4o  -          128000   -\n"},
        CommandCase{"an_unknown_provider",
                    {"models", "list", "--provider", "ghost"},
                    {},
                    {"GET /api/llm/providers/ghost/models"},
                    "",
                    "orva: error: no such provider 'ghost'\n",
                    4}),
    CaseName());

json::Value page(int first, const char* next) {
  json::Object p;
  json::Array models;
  for (int i = first; i < first + 3; ++i) models.push_back("m" + std::to_string(i));
  p.set("models", std::move(models));
  if (next != nullptr) p.set("next_page_token", next);
  return p;
}

TEST(ModelsList, StopsPagingOnceTheLimitIsReached) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on_sequence(
      "GET", "/api/llm/models",
      {json_reply(page(1, "t2")), json_reply(page(4, "t3")), json_reply(page(7, nullptr))});
  RunResult r = runner.run({"models", "list", "--limit", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "MODEL  PUBLISHER  CONTEXT  $/MTOK IN/OUT\n"
            "m1     -          -        -\n"
            "m2     -          -        -\n"
            "m3     -          -        -\n"
            "m4     -          -        -\n"
            "m5     -          -        -\n");
  EXPECT_EQ(request_lines(fake),
            (std::vector<std::string>{"GET /api/llm/models", "GET /api/llm/models?page_token=t2"}));
}

TEST(ModelsList, AServerRepeatingItsTokenDoesNotLoopForever) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on("GET", "/api/llm/models", page(1, "again"));
  RunResult r = runner.run({"models", "list", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      request_lines(fake),
      (std::vector<std::string>{"GET /api/llm/models", "GET /api/llm/models?page_token=again"}));
}

}  // namespace
}  // namespace vantrel::testing
