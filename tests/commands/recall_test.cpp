/*
 * Runs `recall search` through run_case() with one successful and one refused reply, and compares
 * the query sent, the table or error printed, and the exit status.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// Carries the CommandCase parameter and names the suite; there is no shared state.
class RecallCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RecallCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// The separate words `budget review` become one `q` value joined by a space, and the limit is 10
// when none is given. A score of 0.9123 prints as 0.912, while a null score and absent members
// print as dashes. The 403 exits 3 and puts the reply's detail in brackets.
INSTANTIATE_TEST_SUITE_P(
    Recall, RecallCommand,
    ::testing::Values(
        CommandCase{"search_shows_three_decimal_scores",
                    {"recall", "search", "budget", "review", "--limit", "5"},
                    {{"GET", "/api/recall/meetings", R"({"results": [
                       {"meeting": "m-1", "title": "Standup", "started_at": "2026-01-05T09:00:00Z",
                        "score": 0.9123, "snippet": "we agreed"},
                       {"meeting": "m-2", "score": null}]})"}},
                    {"GET /api/recall/meetings?q=budget review&limit=5"},
                    "MEETING  TITLE    STARTED               SCORE  SNIPPET\n"
                    "m-1      Standup  2026-01-05T09:00:00Z  0.912  we agreed\n"
                    "m-2      -        -                     -      -\n"},
        CommandCase{"search_reports_a_refusal",
                    {"recall", "search", "x"},
                    {{"GET", "/api/recall/meetings", R"({"detail": "recall is off"})", 403}},
                    {"GET /api/recall/meetings?q=x&limit=10"},
                    "",
                    "orva: error: /api/recall/meetings: this account lacks the permission for it "
                    "(recall is off)\n",
                    3}),
    CaseName());

}  // namespace
}  // namespace vantrel::testing
