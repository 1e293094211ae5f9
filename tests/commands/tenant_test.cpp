/*
 * Pins what the orva tenant commands send over HTTP, what they print and how they exit. The cases
 * in the parameterized suite pair a command line with canned replies and with the requests,
 * stdout, stderr and exit status it must give, and a single test body hands the current case to
 * run_case. Tables and JSON belong on stdout while notes and errors belong on stderr, so the two
 * texts are listed apart. Two plain tests at the end cover help output, which needs no canned
 * replies. The string constants are replies or expected texts, and a reply and its table must be
 * changed together.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// The empty tenant name stands for the instance's row: show and set then use
// /api/instance/solutions instead of a path under /api/tenants, and notes call it (instance). The
// reply gives modules for sap but none for itsm, so the table prints "sap.s4, sap.sf" on one row
// and a dash on the other. A named tenant is percent-encoded in the path but left plain in
// messages: "a b/c" is requested as a%20b%2Fc, and the error still says a b/c. Without the
// encoding, its slash would split the path into another segment.
const char* INSTANCE_ROW = R"({"tenant": "", "solutions": ["itsm", "sap"],
  "modules": {"sap": ["sap.s4", "sap.sf"]}, "from": "instance"})";

// The two tenants differ in whether --apply has work to do. For acme, current and keys hold the
// same solutions in another order and would_remove is empty, so no PUT follows; comparing them as
// ordered lists would cause a needless write. For beta, keys adds hr, so one PUT carries itsm and
// hr. Equal lists alone do not mean nothing to do: a separate case has itsm in both but hr in
// would_remove, and there the PUT must still be sent.
const char* INFER = R"({"tenants": [
  {"tenant": "acme", "current": ["sap", "itsm"], "keys": ["itsm", "sap"], "would_remove": [],
   "ambiguous": {}},
  {"tenant": "beta", "current": ["itsm"], "keys": ["itsm", "hr"], "would_remove": [],
   "ambiguous": {"sap": ["shared-sap", "old-sap"], "hr": ["x"]}}]})";

// Expected for the dry run and for --apply alike, since the proposals are printed in both modes
// and just the note on stderr differs. The table also appears when a write fails: with tenants
// gone and next, the PUT for gone gets a not-found answer, the command exits 4, and next is never
// tried although its row was printed. Ambiguous keys keep the order of the reply, so sap comes
// before hr, whereas -o json prints object keys sorted.
const char* INFER_TABLE =
    "TENANT  NOW        PROPOSED   WOULD TURN OFF  AMBIGUOUS\n"
    "acme    sap, itsm  itsm, sap  —               —\n"
    "beta    itsm       itsm, hr   —               sap: shared-sap, old-sap; hr: x\n";

// Shared by three refusals: solutions together with --default, neither of them, and --plan alone,
// which does not count as naming solutions. The cases expect no request and exit status 2, so the
// check has to come before any traffic. When exactly one is given, --default sends
// "solutions":null and names send an array, with confirm_id repeating the tenant. With --dry-run
// the same body goes to a URL ending in ?dry_run=true, and the note says "would turn on" instead
// of "turned on".
const char* SET_USAGE =
    "orva: error: name the solutions (e.g. itsm sap sap.s4), or --default to remove the row\n";

// Reply to a dry run, with everything optional empty, false or zero. Empty lists still print a
// line ending in "none", but the false flags and the zero pending_reask print nothing at all. The
// table takes its rows from records, 12 and 3, while the note takes its 15 from records_total. A
// dry run is accepted without --reason; a real run with a missing reason, or one of three spaces,
// must stop with status 2 before sending anything.
const char* ADOPTED_NOTHING = R"({"dry_run": true, "tenant": "home",
  "records": {"transcripts": 12, "sessions": 3}, "records_total": 15,
  "audit_rows_readable_up_to_id": 880, "cutoff": "2025-01-01T00:00:00+00:00",
  "triggers_bound": [], "users_granted": [], "sources_claimed": [],
  "unsourced_intake_claimed": false, "deflection_bound": false, "pending_reask": 0})";

// The opposite reply: lists are filled and both flags are true, so the lines left out for the dry
// run appear, and pending_reask 2 gives the line about confirmations. There is no records_total
// here, and the note must then say 0 record(s); the empty records object prints "(nothing to
// show)" in place of a table. The case passes --no-grant-users and --no-sources, yet ann and mail
// are still listed, because the summary reports what the reply says and not which flags were
// given.
const char* ADOPTED_ALL = R"({"dry_run": false, "tenant": "home", "records": {},
  "audit_rows_readable_up_to_id": 9, "cutoff": "2025-02-01",
  "triggers_bound": ["intake", "hook"], "users_granted": ["ann"], "sources_claimed": ["mail"],
  "unsourced_intake_claimed": true, "deflection_bound": true, "pending_reask": 2})";

// An empty fixture that gives TEST_P and the instantiation below a common suite name. The leading
// :: is needed because inside vantrel::testing a plain testing:: would find this project's
// namespace and not GoogleTest's.
class TenantCommand : public ::testing::TestWithParam<CommandCase> {};

// GetParam returns the case of the running instance, so a new scenario needs just another
// CommandCase below and no new test body.
TEST_P(TenantCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// CaseName() supplies the suffix of each test name, and GoogleTest requires suffixes to be unique
// and made of letters, digits and underscores, so keep case names in that form. A case with an
// empty reply list that still expects a request relies on the fake answering an unregistered route
// as not found, which the command turns into "no such tenant" and status 4. The infer case with an
// empty tenant uses this too: a reply is registered for /api/instance/solutions, but the PUT must
// go to /api/tenants//solutions and fail.
INSTANTIATE_TEST_SUITE_P(
    Tenant, TenantCommand,
    ::testing::Values(
        // show
        CommandCase{"show_empty_tenant_reads_the_instance_row",
                    {"tenant", "solutions", "show", ""},
                    {{"GET", "/api/instance/solutions", INSTANCE_ROW}},
                    {"GET /api/instance/solutions"},
                    "SOLUTION  MODULES\nitsm      —\nsap       sap.s4, sap.sf\n",
                    "(instance): the instance's row\n"},
        CommandCase{"show_default_row_with_ceiling",
                    {"tenant", "solutions", "show", "acme"},
                    {{"GET", "/api/tenants/acme/solutions",
                      R"({"tenant": "acme", "solutions": ["hr"], "from": "default",
                          "ceiling": ["itsm", "hr"]})"}},
                    {"GET /api/tenants/acme/solutions"},
                    "SOLUTION  MODULES\nhr        —\n",
                    "acme: no row: every GA solution; deployment ceiling itsm,hr\n"},
        CommandCase{
            "show_json_has_no_note",
            {"tenant", "solutions", "show", "acme", "-o", "json"},
            {{"GET", "/api/tenants/acme/solutions", R"({"tenant": "acme", "from": "tenant"})"}},
            {"GET /api/tenants/acme/solutions"},
            "{\n  \"from\": \"tenant\",\n  \"tenant\": \"acme\"\n}\n"},
        CommandCase{"show_unknown_tenant",
                    {"tenant", "solutions", "show", "ghost"},
                    {},
                    {"GET /api/tenants/ghost/solutions"},
                    "",
                    "orva: error: no such tenant: ghost\n",
                    4},
        CommandCase{"show_quotes_the_tenant",
                    {"tenant", "solutions", "show", "a b/c"},
                    {},
                    {"GET /api/tenants/a%20b%2Fc/solutions"},
                    "",
                    "orva: error: no such tenant: a b/c\n",
                    4},
        // set
        CommandCase{"set_with_solutions_and_default_sends_nothing",
                    {"tenant", "solutions", "set", "T", "itsm", "--default"},
                    {},
                    {},
                    "",
                    SET_USAGE,
                    2},
        CommandCase{"set_with_neither_sends_nothing",
                    {"tenant", "solutions", "set", "T"},
                    {},
                    {},
                    "",
                    SET_USAGE,
                    2},
        CommandCase{"set_with_only_a_plan_sends_nothing",
                    {"tenant", "solutions", "set", "T", "--plan", "business"},
                    {},
                    {},
                    "",
                    SET_USAGE,
                    2},
        CommandCase{
            "set_default_sends_null_solutions",
            {"tenant", "solutions", "set", "T", "--default", "--reason", "back"},
            {{"PUT", "/api/tenants/T/solutions",
              R"({"tenant": "T", "solutions": ["itsm"], "from": "instance"})"}},
            {R"(PUT /api/tenants/T/solutions {"solutions":null,"reason":"back","plan":"","confirm_id":"T"})"},
            "SOLUTION  MODULES\nitsm      —\n",
            "T: the instance's row\n"},
        CommandCase{
            "set_dry_run_notes_what_would_turn",
            {"tenant", "solutions", "set", "T", "itsm", "sap", "--dry-run"},
            {{"PUT", "/api/tenants/T/solutions",
              R"({"tenant": "T", "solutions": ["itsm", "sap"], "modules": {},
                          "from": "tenant", "impact": {"turned_on": ["sap"], "turned_off": []}})"}},
            {R"(PUT /api/tenants/T/solutions?dry_run=true {"solutions":["itsm","sap"],"reason":"","plan":"","confirm_id":"T"})"},
            "SOLUTION  MODULES\nitsm      —\nsap       —\n",
            "T: its own row\nwould turn on: sap; off: — (no data is deleted)\n"},
        CommandCase{
            "set_instance_row_with_plan",
            {"tenant", "solutions", "set", "", "hr", "--plan", "starter", "--reason", "r"},
            {{"PUT", "/api/instance/solutions",
              R"({"tenant": "", "solutions": ["hr"], "from": "instance",
                          "impact": {"turned_on": [], "turned_off": ["sap", "itsm"]}})"}},
            {R"(PUT /api/instance/solutions {"solutions":["hr"],"reason":"r","plan":"starter","confirm_id":""})"},
            "SOLUTION  MODULES\nhr        —\n",
            "(instance): the instance's row\n"
            "turned on: —; off: sap, itsm (no data is deleted)\n"},
        CommandCase{
            "set_refused_without_reason",
            {"tenant", "solutions", "set", "T", "hr"},
            {{"PUT", "/api/tenants/T/solutions", R"({"detail": "a reason is required"})", 422}},
            {R"(PUT /api/tenants/T/solutions {"solutions":["hr"],"reason":"","plan":"","confirm_id":"T"})"},
            "",
            "orva: error: /api/tenants/T/solutions failed (422): a reason is required\n",
            2},
        // infer
        CommandCase{"infer_is_a_dry_run",
                    {"tenant", "solutions", "infer"},
                    {{"GET", "/api/tenants/solutions/infer", INFER}},
                    {"GET /api/tenants/solutions/infer"},
                    INFER_TABLE,
                    "dry run: nothing written (--apply writes each proposal, audited)\n"},
        CommandCase{
            "infer_apply_skips_an_unchanged_proposal",
            {"tenant", "solutions", "infer", "--apply"},
            {{"GET", "/api/tenants/solutions/infer", INFER},
             {"PUT", "/api/tenants/beta/solutions", R"({"tenant": "beta"})"}},
            {"GET /api/tenants/solutions/infer",
             R"(PUT /api/tenants/beta/solutions {"solutions":["itsm","hr"],"reason":"migration infer","confirm_id":"beta"})"},
            INFER_TABLE,
            "beta: wrote itsm, hr\n"},
        CommandCase{
            "infer_apply_writes_a_proposal_that_removes",
            {"tenant", "solutions", "infer", "--apply", "-o", "json"},
            {{"GET", "/api/tenants/solutions/infer",
              R"({"tenants": [{"tenant": "acme", "current": ["itsm"], "keys": ["itsm"],
                                       "would_remove": ["hr"]}]})"},
             {"PUT", "/api/tenants/acme/solutions", R"({"tenant": "acme"})"}},
            {"GET /api/tenants/solutions/infer",
             R"(PUT /api/tenants/acme/solutions {"solutions":["itsm"],"reason":"migration infer","confirm_id":"acme"})"},
            "{\n  \"tenants\": [\n    {\n      \"current\": [\n        \"itsm\"\n      "
            "],\n      \"keys\": [\n        \"itsm\"\n      ],\n      \"tenant\": "
            "\"acme\",\n      \"would_remove\": [\n        \"hr\"\n      ]\n    }\n  "
            "]\n}\n"},
        CommandCase{
            "infer_apply_stops_at_the_first_failure",
            {"tenant", "solutions", "infer", "--apply"},
            {{"GET", "/api/tenants/solutions/infer",
              R"({"tenants": [{"tenant": "gone", "current": [], "keys": ["itsm"]},
                                      {"tenant": "next", "current": [], "keys": ["hr"]}]})"}},
            {"GET /api/tenants/solutions/infer",
             R"(PUT /api/tenants/gone/solutions {"solutions":["itsm"],"reason":"migration infer","confirm_id":"gone"})"},
            "TENANT  NOW  PROPOSED  WOULD TURN OFF  AMBIGUOUS\n"
            "gone    —    itsm      —               —\n"
            "next    —    hr        —               —\n",
            "orva: error: no such tenant: gone\n",
            4},
        CommandCase{
            "infer_apply_never_writes_the_instance_row",
            {"tenant", "solutions", "infer", "--apply", "-o", "json"},
            {{"GET", "/api/tenants/solutions/infer",
              R"({"tenants": [{"tenant": "", "current": [], "keys": ["itsm"]}]})"},
             {"PUT", "/api/instance/solutions", R"({"tenant": ""})"}},
            {"GET /api/tenants/solutions/infer",
             R"(PUT /api/tenants//solutions {"solutions":["itsm"],"reason":"migration infer","confirm_id":""})"},
            "{\n  \"tenants\": [\n    {\n      \"current\": [],\n      \"keys\": [\n        "
            "\"itsm\"\n      ],\n      \"tenant\": \"\"\n    }\n  ]\n}\n",
            "orva: error: no such tenant: \n",
            4},
        // adopt-legacy
        CommandCase{"adopt_without_reason_sends_nothing",
                    {"tenant", "adopt-legacy", "--tenant", "home"},
                    {},
                    {},
                    "",
                    "orva: error: adopting changes who can read the instance's history: give "
                    "--reason\n",
                    2},
        CommandCase{"adopt_with_a_blank_reason_sends_nothing",
                    {"tenant", "adopt-legacy", "--tenant", "home", "--reason", "   "},
                    {},
                    {},
                    "",
                    "orva: error: adopting changes who can read the instance's history: give "
                    "--reason\n",
                    2},
        CommandCase{
            "adopt_dry_run_needs_no_reason_and_says_none",
            {"tenant", "adopt-legacy", "--tenant", "home", "--dry-run"},
            {{"POST", "/api/tenants/home/adopt-legacy", ADOPTED_NOTHING}},
            {R"(POST /api/tenants/home/adopt-legacy {"dry_run":true,"reason":"","triggers":"doors","grant_users":true,"adopt_sources":true,"confirm":"home"})"},
            "RECORDS      COUNT\ntranscripts  12\nsessions     3\n",
            "DRY RUN — nothing written: 15 record(s) into home; audit rows up to id 880 "
            "readable there; cut-off 2025-01-01T00:00:00+00:00\n"
            "triggers bound: none\n"
            "accounts granted: none\n"
            "sources claimed: none\n"},
        CommandCase{
            "adopt_applied_lists_everything_bound",
            {"tenant", "adopt-legacy", "--tenant", "home", "--reason", "merge", "--triggers", "all",
             "--no-grant-users", "--no-sources"},
            {{"POST", "/api/tenants/home/adopt-legacy", ADOPTED_ALL}},
            {R"(POST /api/tenants/home/adopt-legacy {"dry_run":false,"reason":"merge","triggers":"all","grant_users":false,"adopt_sources":false,"confirm":"home"})"},
            "(nothing to show)\n",
            "applied: 0 record(s) into home; audit rows up to id 9 readable there; "
            "cut-off 2025-02-01\n"
            "triggers bound: intake, hook\n"
            "accounts granted: ann\n"
            "sources claimed: mail; the unsourced intake\n"
            "the deflection door (/api/answer, Teams outgoing) bound to it\n"
            "2 pending SAP confirmation(s) will have to be asked again\n"},
        CommandCase{
            "adopt_into_unknown_tenant",
            {"tenant", "adopt-legacy", "--tenant", "ghost", "--dry-run", "-o", "json"},
            {},
            {R"(POST /api/tenants/ghost/adopt-legacy {"dry_run":true,"reason":"","triggers":"doors","grant_users":true,"adopt_sources":true,"confirm":"ghost"})"},
            "",
            "orva: error: no such tenant: ghost\n",
            4}),
    CaseName());

// A command group called without a subcommand answers with its help on stdout and status 1, unlike
// the status 2 of a rejected argument.
TEST(TenantGroups, WithoutSubcommandPrintHelpAndExit1) {
  Runner runner;
  // Covers both levels of the group. The temporary vector lives until the loop ends, so the
  // reference to its elements stays valid.
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"tenant"}, {"tenant", "solutions"}}) {
    RunResult result = runner.run(words);
    // The last word tells the two rounds apart in a failure: "tenant" or "solutions".
    EXPECT_EQ(result.status, 1) << words.back();
    EXPECT_NE(result.out.find("SUBCOMMAND"), std::string::npos) << result.out;
  }
}

// Help that was asked for succeeds with status 0, and the runner is given no instance because none
// has to be contacted.
TEST(TenantSolutionsSet, HelpNamesTheSolutionsBySolution) {
  Runner runner;
  RunResult result = runner.run({"tenant", "solutions", "set", "--help"});
  EXPECT_EQ(result.status, 0);
  // The newline is part of the searched text, so an argument added at the end of the usage line
  // makes this fail. The brackets around SOLUTION match the rule that --default is given without
  // any.
  EXPECT_NE(result.out.find("usage: orva tenant solutions set [OPTIONS] tenant [SOLUTION ...]\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("  SOLUTION  solution keys\n"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace vantrel::testing
