/*
 * Runs a table of `budgets list` and `budgets set` command lines through `run_case`, which gives
 * each case a new fake instance and compares the requests, both output streams and the exit
 * status. The list and JSON answers go to stdout, while the plain confirmation of a change goes to
 * stderr.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// The agents are out of order so that the sorted listing is visible. A limit of 0 and a missing
// limit both print as "uncapped", a missing spend as 0.00 and a missing reset date as "-".
const char* BUDGETS = R"({"state": {
  "triage": {"status": "ok", "spent_usd": 3.1, "limit_usd": 0, "period": "week"},
  "default": {"status": "ok", "period": "month"},
  "copilot": {"status": "warn", "spent_usd": 12.5, "limit_usd": 50, "period": "month",
              "period_resets_at": "2026-02-01"}}})";

class BudgetsCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BudgetsCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// Options left out of `set` are still sent: the period as "month", the agent as "" and the warning
// as 0.0, which drops the warning from the confirmation. Limits travel as decimals but print in
// short form, so 50 is sent as 50.0 and shown as $50.
INSTANTIATE_TEST_SUITE_P(
    Budgets, BudgetsCommand,
    ::testing::Values(
        CommandCase{"list_shows_uncapped_for_no_or_zero_limit",
                    {"budgets", "list"},
                    {{"GET", "/api/budgets", BUDGETS}},
                    {"GET /api/budgets"},
                    "AGENT    STATUS  SPENT $  LIMIT $   PERIOD  RESETS\n"
                    "copilot  warn    12.50    50.00     month   2026-02-01\n"
                    "default  ok      0.00     uncapped  month   -\n"
                    "triage   ok      3.10     uncapped  week    -\n"},
        CommandCase{
            "set_the_default_with_a_warning",
            {"budgets", "set", "--limit", "50", "--warn-pct", "80"},
            {{"PUT", "/api/budgets", R"({"ok": true})"}},
            {R"(PUT /api/budgets {"limit_usd":50.0,"period":"month","agent":"","warn_pct":80.0})"},
            "",
            "budget for default: $50/month, warn at 80%\n"},
        CommandCase{
            "set_an_agents_budget_without_a_warning",
            {"budgets", "set", "--agent", "copilot", "--limit", "12.5", "--period", "week"},
            {{"PUT", "/api/budgets", ""}},
            {R"(PUT /api/budgets {"limit_usd":12.5,"period":"week","agent":"copilot","warn_pct":0.0})"},
            "",
            "budget for copilot: $12.5/week\n"},
        CommandCase{
            "set_in_json_prints_the_answer",
            {"budgets", "set", "--limit", "5", "-o", "json"},
            {{"PUT", "/api/budgets", R"({"limit_usd": 5})"}},
            {R"(PUT /api/budgets {"limit_usd":5.0,"period":"month","agent":"","warn_pct":0.0})"},
            "{\n  \"limit_usd\": 5\n}\n"}),
    CaseName());

}  // namespace
}  // namespace vantrel::testing
