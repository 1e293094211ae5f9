/*
 * Pins the requests, output and exit status of the orva tickets commands: list, get, create,
 * comment and close. The cases run through one parameterized body, each holding its command line,
 * canned replies, expected requests and expected texts, and where needed the text fed to stdin.
 * Rows go to stdout; paging hints, confirmations and errors go to stderr. A last test checks
 * separately that a bad option value is rejected before anything is sent.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// Holds two tickets but a total of 5, which makes the paging hint appear. The next offset is the
// requested offset plus the rows received: from 0 it is 0 + 2 = 2, and from 2 it is 2 + 2 = 4. A
// reply without a total gives no hint, and -o json prints the whole answer without one even if
// total exceeds the rows. T-2 lacks team and category on purpose, to show how missing fields are
// printed.
const char* TICKETS = R"({"tickets": [
  {"id": "T-1", "status": "open", "priority": "high", "team": "it", "category": "vpn",
   "title": "VPN drops"},
  {"id": "T-2", "status": "closed", "priority": "low", "title": "Printer"}], "total": 5})";

// Missing fields print as "-". The columns are padded to their widest cell, so changing a value in
// the reply can shift the spacing of the whole table.
const char* TABLE =
    "ID   STATUS  PRIORITY  TEAM  CATEGORY  TITLE\n"
    "T-1  open    high      it    vpn       VPN drops\n"
    "T-2  closed  low       -     -         Printer\n";

// Create and close have to unwrap the "ticket" object before printing. Another create case returns
// the same ticket without the wrapper and expects the same row, so both shapes must stay accepted.
const char* ONE_TICKET = R"({"ticket": {"id": "T-3", "status": "new", "title": "VPN"}})";
// The expected row for the wrapped and the bare ticket; priority, team and category are absent
// from the reply.
const char* ONE_ROW =
    "ID   STATUS  PRIORITY  TEAM  CATEGORY  TITLE\n"
    "T-3  new     -         -     -         VPN\n";

// Kept separate from the other command suites so that its cases are named and filtered on their
// own.
class TicketsCommand : public ::testing::TestWithParam<CommandCase> {};

// Runs once per case below, and a failure carries the case's name.
TEST_P(TicketsCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// Request bodies are compared as exact text, which fixes which fields are sent. An empty --team is
// dropped from the query, while limit=50 and offset=0 are sent even when not given. Close sends
// "closed" unless --status says otherwise, and adds resolution when it is given. A "-" as
// description or comment text reads stdin, and the description keeps its final newline. Comments
// are public by desk by default; --internal changes public to false and the confirmation to
// "internal note added".
INSTANTIATE_TEST_SUITE_P(
    Tickets, TicketsCommand,
    ::testing::Values(
        CommandCase{"list_notes_more_beyond_the_limit",
                    {"tickets", "list", "--limit", "2"},
                    {{"GET", "/api/tickets", TICKETS}},
                    {"GET /api/tickets?limit=2&offset=0"},
                    TABLE,
                    "2 of 5 shown; --offset 2 for more\n"},
        CommandCase{"list_note_counts_from_the_offset",
                    {"tickets", "list", "--limit", "2", "--offset", "2"},
                    {{"GET", "/api/tickets", TICKETS}},
                    {"GET /api/tickets?limit=2&offset=2"},
                    TABLE,
                    "2 of 5 shown; --offset 4 for more\n"},
        CommandCase{"list_leaves_out_empty_filters",
                    {"tickets", "list", "--status", "open", "--team", "", "-q", "vpn"},
                    {{"GET", "/api/tickets", R"({"tickets": []})"}},
                    {"GET /api/tickets?status=open&q=vpn&limit=50&offset=0"},
                    "(nothing to show)\n"},
        CommandCase{"list_json_is_the_whole_answer_without_note",
                    {"tickets", "list", "--category", "hw", "-o", "json"},
                    {{"GET", "/api/tickets", R"({"tickets": [], "total": 3})"}},
                    {"GET /api/tickets?category=hw&limit=50&offset=0"},
                    "{\n  \"tickets\": [],\n  \"total\": 3\n}\n"},
        CommandCase{"get_shows_fields",
                    {"tickets", "get", "T-1"},
                    {{"GET", "/api/tickets/T-1", R"({"id": "T-1", "title": "VPN drops"})"}},
                    {"GET /api/tickets/T-1"},
                    "FIELD  VALUE\nid     T-1\ntitle  VPN drops\n"},
        CommandCase{"get_unknown_ticket",
                    {"tickets", "get", "T-9"},
                    {},
                    {"GET /api/tickets/T-9"},
                    "",
                    "orva: error: no such ticket 'T-9'\n",
                    4},
        CommandCase{
            "create_reads_description_from_stdin",
            {"tickets", "create", "--title", "VPN", "-d", "-"},
            {{"POST", "/api/tickets", ONE_TICKET}},
            {R"(POST /api/tickets {"title":"VPN","description":"it drops\n","requester":""})"},
            ONE_ROW,
            "",
            0,
            "it drops\n"},
        CommandCase{"create_answer_may_be_the_ticket_itself",
                    {"tickets", "create", "--title", "VPN", "--requester", "ann"},
                    {{"POST", "/api/tickets", R"({"id": "T-3", "status": "new", "title": "VPN"})"}},
                    {R"(POST /api/tickets {"title":"VPN","description":"","requester":"ann"})"},
                    ONE_ROW},
        CommandCase{
            "comment_internal_from_stdin",
            {"tickets", "comment", "T-1", "-", "--internal"},
            {{"POST", "/api/tickets/T-1/replies", R"({"ok": true})"}},
            {R"(POST /api/tickets/T-1/replies {"author":"desk","body":"checked logs","public":false})"},
            "",
            "internal note added to T-1\n",
            0,
            "checked logs"},
        CommandCase{
            "comment_public_reply_as_requester",
            {"tickets", "comment", "T-1", "thanks", "--author", "requester"},
            {{"POST", "/api/tickets/T-1/replies", R"({"ok": true})"}},
            {R"(POST /api/tickets/T-1/replies {"author":"requester","body":"thanks","public":true})"},
            "",
            "reply added to T-1\n"},
        CommandCase{
            "comment_on_unknown_ticket",
            {"tickets", "comment", "T-9", "hi"},
            {},
            {R"(POST /api/tickets/T-9/replies {"author":"desk","body":"hi","public":true})"},
            "",
            "orva: error: no such ticket 'T-9'\n",
            4},
        CommandCase{"close_resolved_sends_only_the_status",
                    {"tickets", "close", "T-3", "--status", "resolved"},
                    {{"PATCH", "/api/tickets/T-3", ONE_TICKET}},
                    {R"(PATCH /api/tickets/T-3 {"status":"resolved"})"},
                    ONE_ROW},
        CommandCase{"close_with_resolution",
                    {"tickets", "close", "T-3", "--resolution", "fixed", "-o", "yaml"},
                    {{"PATCH", "/api/tickets/T-3", R"({"ok": true})"}},
                    {R"(PATCH /api/tickets/T-3 {"status":"closed","resolution":"fixed"})"},
                    "ok: true\n"},
        CommandCase{"close_unknown_ticket",
                    {"tickets", "close", "T-9"},
                    {},
                    {R"(PATCH /api/tickets/T-9 {"status":"closed"})"},
                    "",
                    "orva: error: no such ticket 'T-9'\n",
                    4}),
    CaseName());

// The allowed authors are checked on the client, so "bot" never reaches the server.
TEST(TicketsComment, AuthorOutsideItsChoicesIsAUsageError) {
  FakeInstance fake;
  Runner runner;
  // A reachable instance is set up so that the empty request list proves the refusal came first
  // and not that there was nowhere to send.
  runner.use_instance(fake.url());
  RunResult result = runner.run({"tickets", "comment", "T-1", "hi", "--author", "bot"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::testing
