/*
 * Covers the guardrails commands: listing the policies, and testing a text against the preview
 * endpoint. The table of cases gives the arguments, the canned reply, the exact request body, and
 * the output and exit status. A separate test shows that a bad option value is refused before
 * anything is sent.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// Covers the fallbacks of the list: jailbreak has no mode and is shown as enforce, and where
// stages are missing or empty the direction fills the column. It stands last here but comes first
// in the output, which is sorted by name.
const char* GUARDRAILS = R"({"guardrails": {
  "pii": {"kind": "regex", "mode": "monitor", "action": "redact", "stages": ["input", "output"]},
  "toxicity": {"kind": "llm", "mode": "shadow", "action": "warn", "stages": [],
               "direction": "output"},
  "jailbreak": {"kind": "classifier", "action": "block", "direction": "input",
                "enabled": false}}})";

// The second finding has a family but no category, so the family fills the FINDING column, and its
// shadow flag turns the mode from enforced to shadow.
const char* BLOCKED = R"({"blocked": true, "reason": "contains an e-mail address", "findings": [
  {"policy": "pii", "category": "email", "action": "redact", "score": 0.97},
  {"policy": "toxicity", "family": "abuse", "action": "block", "score": 0.5, "shadow": true}]})";

// The table expected for BLOCKED; the case that uses it appends the verdict line with the reason.
const char* FINDINGS =
    "GUARDRAIL  FINDING  ACTION  SCORE  MODE\n"
    "pii        email    redact  0.97   enforced\n"
    "toxicity   abuse    block   0.5    shadow\n";

class GuardrailsCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(GuardrailsCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// A dash as the text means stdin, whose final line break is kept in the request. Without options
// the agent is copilot and the direction input. A blocked verdict exits with 5 in table and JSON
// form alike, while an allowed one with no findings prints a placeholder before the verdict.
INSTANTIATE_TEST_SUITE_P(
    Guardrails, GuardrailsCommand,
    ::testing::Values(
        CommandCase{"list_sorts_and_fills_mode_and_stages",
                    {"guardrails", "list"},
                    {{"GET", "/api/guardrails", GUARDRAILS}},
                    {"GET /api/guardrails"},
                    "NAME       KIND        MODE     ACTION  STAGES        STATE\n"
                    "jailbreak  classifier  enforce  block   input         disabled\n"
                    "pii        regex       monitor  redact  input,output  enabled\n"
                    "toxicity   llm         shadow   warn    output        enabled\n"},
        CommandCase{
            "test_reads_stdin_and_exits_5_when_blocked",
            {"guardrails", "test", "-"},
            {{"POST", "/api/guardrails/preview", BLOCKED}},
            {R"(POST /api/guardrails/preview {"text":"mail bob@x.example\n","agent":"copilot","direction":"input"})"},
            std::string(FINDINGS) + "\nverdict: blocked — contains an e-mail address\n",
            "",
            5,
            "mail bob@x.example\n"},
        CommandCase{
            "test_blocked_exits_5_in_json_too",
            {"guardrails", "test", "hi", "--agent", "triage", "--direction", "output", "-o",
             "json"},
            {{"POST", "/api/guardrails/preview", R"({"blocked": true})"}},
            {R"(POST /api/guardrails/preview {"text":"hi","agent":"triage","direction":"output"})"},
            "{\n  \"blocked\": true\n}\n",
            "",
            5},
        CommandCase{
            "test_allowed_exits_0",
            {"guardrails", "test", "hello"},
            {{"POST", "/api/guardrails/preview", R"({"blocked": false, "findings": []})"}},
            {R"(POST /api/guardrails/preview {"text":"hello","agent":"copilot","direction":"input"})"},
            "(nothing to show)\n\nverdict: allowed\n"}),
    CaseName());

TEST(GuardrailsTest, AnUnknownDirectionIsAUsageError) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  RunResult r = runner.run({"guardrails", "test", "hello", "--direction", "sideways"});
  EXPECT_EQ(r.status, 2);
  // No request arrived, so the value was checked on the client's side.
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::testing
