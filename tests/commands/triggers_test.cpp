/*
 * Pins the requests, output and exit status of the orva triggers commands: list, create and
 * delete. The cases are data for one parameterized body and state the replies to serve, the
 * requests expected in order, and the texts for stdout and stderr. Create looks the trigger up
 * before writing it, so its cases list a GET ahead of the PUT. Delete can ask for confirmation, so
 * some of its cases also supply stdin and a final flag.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// The three triggers cover the three ways to fill WHEN: a schedule, a list of events, and neither.
// Just intake is disabled; nightly has no enabled field at all, which must count as enabled.
const char* TRIGGERS = R"({"triggers": [
  {"name": "nightly", "agent": "copilot", "kind": "cron", "schedule": "0 2 * * *",
   "about": "report"},
  {"name": "intake", "agent": "triage", "kind": "ticket", "enabled": false,
   "events": ["created", "updated"]},
  {"name": "hook", "agent": "triage", "kind": "webhook", "enabled": true}]})";

// Events are joined by a comma without a space, and missing values print as "-". The tickets tests
// define a TABLE too: a const char* variable is not itself const and would have external linkage,
// so the unnamed namespace is what keeps the two from clashing at link time.
const char* TABLE =
    "NAME     AGENT    KIND     STATE    WHEN             ABOUT\n"
    "nightly  copilot  cron     enabled  0 2 * * *        report\n"
    "intake   triage   ticket   paused   created,updated  -\n"
    "hook     triage   webhook  enabled  -                -\n";

// Carries no state of its own; the suite name is what the instantiation below attaches its cases
// to.
class TriggersCommand : public ::testing::TestWithParam<CommandCase> {};

// The whole scenario comes from the parameter, so cases do not depend on each other's order.
TEST_P(TriggersCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// Create refuses with status 2 when the GET finds the trigger and --replace is absent, and then
// sends no PUT. A failed lookup does not stop it: after a 500 the PUT still goes out, and its 422
// is the error reported. Options not given are left out of the body, enabled is sent either way,
// and a repeated --event builds one array. Delete prompts in the cases whose last field is true:
// an empty line means no, giving status 1 and no request, and -y skips the question.
INSTANTIATE_TEST_SUITE_P(
    Triggers, TriggersCommand,
    ::testing::Values(
        CommandCase{"list_shows_state_and_when",
                    {"triggers", "list"},
                    {{"GET", "/api/triggers", TRIGGERS}},
                    {"GET /api/triggers"},
                    TABLE},
        CommandCase{"list_of_one_agent",
                    {"triggers", "list", "--agent", "copilot", "-o", "json"},
                    {{"GET", "/api/agents/copilot/triggers", R"({"triggers": []})"}},
                    {"GET /api/agents/copilot/triggers"},
                    "{\n  \"triggers\": []\n}\n"},
        CommandCase{
            "create_disabled_cron_sends_only_what_was_given",
            {"triggers", "create", "nightly", "--agent", "copilot", "--kind", "cron", "--schedule",
             "0 2 * * *", "--disabled"},
            {{"PUT", "/api/triggers/nightly", R"({"ok": true})"}},
            {"GET /api/triggers/nightly",
             R"(PUT /api/triggers/nightly {"agent":"copilot","kind":"cron","schedule":"0 2 * * *","enabled":false})"},
            "",
            "trigger nightly saved (cron → copilot)\n"},
        CommandCase{"create_over_an_existing_trigger_is_refused",
                    {"triggers", "create", "nightly", "--agent", "copilot", "--kind", "cron"},
                    {{"GET", "/api/triggers/nightly", R"({"name": "nightly"})"}},
                    {"GET /api/triggers/nightly"},
                    "",
                    "orva: error: trigger 'nightly' exists — pass --replace to overwrite it\n",
                    2},
        CommandCase{
            "create_with_replace_overwrites",
            {"triggers", "create",    "intake",      "--agent",    "triage",
             "--kind",   "ticket",    "--event",     "created",    "--event",
             "updated",  "--about",   "new tickets", "--timezone", "UTC",
             "--input",  "triage it", "--replace",   "-o",         "json"},
            {{"GET", "/api/triggers/intake", R"({"name": "intake"})"},
             {"PUT", "/api/triggers/intake", R"({"ok": true})"}},
            {"GET /api/triggers/intake",
             R"(PUT /api/triggers/intake {"agent":"triage","kind":"ticket","about":"new tickets","timezone":"UTC","input":"triage it","events":["created","updated"],"enabled":true})"},
            "{\n  \"ok\": true\n}\n"},
        CommandCase{"create_reports_the_put_failure",
                    {"triggers", "create", "x", "--agent", "copilot", "--kind", "bogus"},
                    {{"GET", "/api/triggers/x", R"({"detail": "boom"})", 500},
                     {"PUT", "/api/triggers/x", R"({"detail": "unknown kind"})", 422}},
                    {"GET /api/triggers/x",
                     R"(PUT /api/triggers/x {"agent":"copilot","kind":"bogus","enabled":true})"},
                    "",
                    "orva: error: /api/triggers/x failed (422): unknown kind\n",
                    2},
        CommandCase{"delete_notes_in_every_format",
                    {"triggers", "delete", "nightly", "-o", "json"},
                    {{"DELETE", "/api/triggers/nightly", ""}},
                    {"DELETE /api/triggers/nightly"},
                    "",
                    "deleted trigger nightly\n"},
        CommandCase{"delete_unknown_trigger",
                    {"triggers", "delete", "ghost"},
                    {},
                    {"DELETE /api/triggers/ghost"},
                    "",
                    "orva: error: no such trigger 'ghost'\n",
                    4},
        CommandCase{"delete_declined_sends_nothing",
                    {"triggers", "delete", "nightly"},
                    {},
                    {},
                    "Delete trigger nightly? [y/N] ",
                    "orva: error: cancelled\n",
                    1,
                    "\n",
                    true},
        CommandCase{"delete_with_yes_does_not_ask",
                    {"triggers", "delete", "nightly", "-y"},
                    {{"DELETE", "/api/triggers/nightly", "{}"}},
                    {"DELETE /api/triggers/nightly"},
                    "",
                    "deleted trigger nightly\n",
                    0,
                    "",
                    true}),
    CaseName());

}  // namespace
}  // namespace vantrel::testing
