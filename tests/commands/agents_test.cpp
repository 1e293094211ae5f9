/*
 * Runs the agents commands against a fake HTTP instance and compares the requests sent, the text
 * printed and the exit status with what is expected. A table of CommandCase rows feeds one shared
 * test body, run_case, so each row keeps its scripted answers next to its expected results. The
 * separate tests after the table set up a FakeInstance and a Runner pointed at its URL, run the
 * command, then inspect the result and the recorded requests. They cover situations such as a job
 * status that changes between polls or an answer that is not valid JSON. Answers have to be
 * scripted before the run, because the command asks for them while it runs.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// The three agents fill the list's columns in different ways. copilot has an effective binding, so
// its provider and model come from there; triage has llm true but no binding and shows provider
// global with model -; rules has llm false, so both show -. The stage is missing in triage and an
// empty string in rules, and both print as -. Only copilot matches --stage prod and none matches
// staging, which the filter rows count on. Editing an agent here also changes the expected tables,
// since the column widths follow the longest cell.
const char* AGENTS = R"({"agents": [
  {"key": "copilot", "label": "Copilot", "stage": "prod", "llm": true,
   "effective": {"provider": "openai", "model": "gpt-4o"}},
  {"key": "triage", "label": "Triage", "llm": true},
  {"key": "rules", "label": "Rules", "stage": "", "llm": false}]})";

// Builds the access note expected after a create with plain output, where it follows the line
// saying which agent was created from which blueprint. The agent's name goes in at five places,
// which is why the text is assembled here and not written out in the row. The wording mirrors what
// the command prints, so the two have to change together, down to the dash and the list of
// templates. The create row with -o json expects just the answer and has no use for this note.
std::string access_note(const std::string& agent) {
  // Starting the sum with agent makes the whole chain a std::string; neighbouring literals with no
  // plus between them are joined by the compiler first. For mybot the text begins "Access: mybot
  // can already call" and the suggested command contains "--agent mybot --template". The only line
  // break is the final one, so a literal added in the middle has to bring its own spaces.
  return "Access: " + agent +
         " can already call the LLM provider it is bound to and the tools of every MCP server "
         "attached to it — Cedar governs a provider or server only once some policy names it. "
         "People reach " +
         agent + " through their roles until a policy names " + agent +
         "; then only what policies permit. Bind a template: orva policies create NAME --agent " +
         agent +
         " --template readonly|sandboxed|standard|full --principal group:TEAM (add --agent-tools "
         "to also bound " +
         agent + "'s own tool calls).\n";
}

// Start answer for the eval rows that get as far as a run. Its ids steer the rest of the exchange:
// j1 gives the polled path /api/jobs/j1, and r1 gives the result path /api/evals/runs/r1 and the
// text "(run r1)" in the summary. If an id changes here, those scripted paths, expected requests
// and messages have to follow.
const char* STARTED = R"({"run": {"id": "r1"}, "job": {"id": "j1"}})";
// Ends the polling but does not decide the verdict. With this same job answer,
// eval_regression_fails exits 1 although the run says passed true, because its comparison says
// false, and eval_failed_threshold_exits_1_in_json exits 1 because the run itself says passed
// false. With neither present, as in the row with the single metric f1, the run counts as passed.
// A job's own error is used only when the failed run has none: one row prints "model unavailable"
// from the run, the next falls back to "worker" from the job.
const char* JOB_DONE = R"({"job": {"status": "done"}})";

// Adds nothing to the fixture; it exists to tie the TEST_P body and the table below to one suite
// name and parameter type. A row holds, in order, the test name, the command words, the scripted
// answers, the expected requests, stdout, stderr, the exit status, the text on stdin and a flag
// set where the command could ask for confirmation. Trailing values may be left out, so a row that
// succeeds silently on stderr stops after stdout.
class AgentsCommand : public ::testing::TestWithParam<CommandCase> {};

// One body serves the whole table, so a new behaviour usually needs a row and no code. A path that
// a row requests without scripting it is answered as not found: delete_unknown_agent scripts
// nothing, still expects its DELETE to go out, and ends with 4. An empty list of expected requests
// means the command has to stop before contacting the instance, as when a delete is declined. The
// exit status is 2 for wrong or refused input, 4 for something missing, 5 for a chat without a
// reply and 1 for other failures.
TEST_P(AgentsCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// Googletest needs the generated names to be unique and made of letters, digits and underscores.
// JSON output sorts keys, so effective comes first, while YAML keeps the answer's order. Update
// bodies have a fixed order of their own: the row passing --agent-timeout, --effort, --model and
// --enable sends model, effort, timeout, enabled, and its timeout 30 becomes 30.0. Eval tables
// show values with three decimals, 0.91234 as 0.912, print a null baseline as -, and give
// passed_items and the plain string note no line. The set gold is found through its origin's
// agent, copilot-eval through its name.
INSTANTIATE_TEST_SUITE_P(
    Agents, AgentsCommand,
    ::testing::Values(
        // list
        CommandCase{"list_shows_bindings_global_and_dashes",
                    {"agents", "list"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "ID       NAME     STAGE  LLM  PROVIDER  MODEL\n"
                    "copilot  Copilot  prod   yes  openai    gpt-4o\n"
                    "triage   Triage   -      yes  global    -\n"
                    "rules    Rules    -      no   -         -\n"},
        CommandCase{"list_stage_without_match_table",
                    {"agents", "list", "--stage", "staging"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "(nothing to show)\n"},
        CommandCase{"list_stage_without_match_json",
                    {"agents", "list", "--stage", "staging", "-o", "json"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "{\n  \"agents\": []\n}\n"},
        CommandCase{"list_stage_keeps_exact_matches",
                    {"agents", "list", "--stage", "prod", "-o", "json"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "{\n  \"agents\": [\n    {\n      \"effective\": {\n        \"model\": "
                    "\"gpt-4o\",\n        \"provider\": \"openai\"\n      },\n      \"key\": "
                    "\"copilot\",\n      \"label\": \"Copilot\",\n      \"llm\": true,\n      "
                    "\"stage\": \"prod\"\n    }\n  ]\n}\n"},
        CommandCase{"list_json_of_a_bare_list",
                    {"agents", "list", "-o", "json"},
                    {{"GET", "/api/agents", R"([{"key": "a", "tags": ["x", "y"]}, {}])"}},
                    {"GET /api/agents"},
                    "{\n  \"agents\": [\n    {\n      \"key\": \"a\",\n      \"tags\": [\n"
                    "        \"x\",\n        \"y\"\n      ]\n    },\n    {}\n  ]\n}\n"},
        CommandCase{"list_yaml_keeps_exact_matches",
                    {"agents", "list", "--stage", "prod", "-o", "yaml"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "agents:\n- key: copilot\n  label: Copilot\n  stage: prod\n  llm: true\n"
                    "  effective:\n    provider: openai\n    model: gpt-4o\n"},
        // get
        CommandCase{"get_adds_runtime",
                    {"agents", "get", "triage", "-o", "json"},
                    {{"GET", "/api/agents", AGENTS},
                     {"GET", "/api/agents/triage/runtime", R"({"tools": 3})"}},
                    {"GET /api/agents", "GET /api/agents/triage/runtime"},
                    "{\n  \"key\": \"triage\",\n  \"label\": \"Triage\",\n  \"llm\": true,\n  "
                    "\"runtime\": {\n    \"tools\": 3\n  }\n}\n"},
        CommandCase{"get_with_forbidden_runtime_shows_the_agent",
                    {"agents", "get", "triage"},
                    {{"GET", "/api/agents", AGENTS},
                     {"GET", "/api/agents/triage/runtime", R"({"detail": "no"})", 403}},
                    {"GET /api/agents", "GET /api/agents/triage/runtime"},
                    "FIELD  VALUE\nkey    triage\nlabel  Triage\nllm    yes\n"},
        CommandCase{"get_unknown_agent",
                    {"agents", "get", "ghost"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "",
                    "orva: error: no such agent 'ghost'\n",
                    4},
        // create
        CommandCase{
            "create_notes_agent_and_access",
            {"agents", "create", "mybot", "--from-blueprint", "helpdesk", "--provider", "openai",
             "--tag", "team=it", "--tag", "env=prod"},
            {{"POST", "/api/gateway/blueprints/helpdesk/install", R"({"agent": "mybot"})"}},
            {"POST /api/gateway/blueprints/helpdesk/install "
             R"({"agent_id":"mybot","provider":"openai","model":"","tags":["team=it","env=prod"]})"},
            "",
            "created agent mybot from blueprint helpdesk\n" + access_note("mybot")},
        CommandCase{
            "create_without_name_uses_the_answer",
            {"agents", "create", "--from-blueprint", "helpdesk", "-o", "json"},
            {{"POST", "/api/gateway/blueprints/helpdesk/install", R"({"agent": "helpdesk"})"}},
            {"POST /api/gateway/blueprints/helpdesk/install "
             R"({"agent_id":"","provider":"","model":"","tags":[]})"},
            "{\n  \"agent\": \"helpdesk\"\n}\n"},
        CommandCase{
            "create_missing_blueprint_lists_the_others",
            {"agents", "create", "x", "--from-blueprint", "nope"},
            {{"GET", "/api/gateway/blueprints", R"({"blueprints": [{"key": "a"}, {"key": "b"}]})"}},
            {"POST /api/gateway/blueprints/nope/install "
             R"({"agent_id":"x","provider":"","model":"","tags":[]})",
             "GET /api/gateway/blueprints"},
            "",
            "orva: error: no blueprint 'nope'; available: a, b\n",
            4},
        CommandCase{"create_missing_blueprint_none_available",
                    {"agents", "create", "x", "--from-blueprint", "nope"},
                    {{"GET", "/api/gateway/blueprints", R"({"blueprints": []})"}},
                    {"POST /api/gateway/blueprints/nope/install "
                     R"({"agent_id":"x","provider":"","model":"","tags":[]})",
                     "GET /api/gateway/blueprints"},
                    "",
                    "orva: error: no blueprint 'nope'; available: none\n",
                    4},
        CommandCase{"create_refused_reports_the_reason",
                    {"agents", "create", "x", "--from-blueprint", "helpdesk"},
                    {{"POST", "/api/gateway/blueprints/helpdesk/install",
                      R"({"detail": "unknown model"})", 422}},
                    {"POST /api/gateway/blueprints/helpdesk/install "
                     R"({"agent_id":"x","provider":"","model":"","tags":[]})"},
                    "",
                    "orva: error: /api/gateway/blueprints/helpdesk/install failed (422): unknown "
                    "model\n",
                    2},
        // update
        CommandCase{"update_with_only_a_reason_sends_nothing",
                    {"agents", "update", "copilot", "--reason", "x"},
                    {},
                    {},
                    "",
                    "orva: error: nothing to update — pass --provider, --model, --max-tokens, "
                    "--effort, --agent-timeout, --enable or --disable\n",
                    2},
        CommandCase{"update_sends_zero_max_tokens",
                    {"agents", "update", "copilot", "--max-tokens", "0"},
                    {{"PUT", "/api/agents/copilot", R"({"ok": true})"}},
                    {R"(PUT /api/agents/copilot {"max_tokens":0})"},
                    "",
                    "updated copilot: max_tokens=0\n"},
        CommandCase{"update_of_a_dot_dot_id_stays_on_that_id",
                    {"agents", "update", "..", "--max-tokens", "0"},
                    {{"PUT", "/api/agents/%2E%2E", R"({"ok": true})"}},
                    {R"(PUT /api/agents/%2E%2E {"max_tokens":0})"},
                    "",
                    "updated ..: max_tokens=0\n"},
        CommandCase{"update_disable_puts_reason_first_and_notes_enabled",
                    {"agents", "update", "copilot", "--disable", "--reason", "R"},
                    {{"PUT", "/api/agents/copilot", R"({"ok": true})"}},
                    {R"(PUT /api/agents/copilot {"reason":"R","enabled":false})"},
                    "",
                    "updated copilot: enabled=False\n"},
        CommandCase{
            "update_orders_fields_and_shows_timeout_as_number",
            {"agents", "update", "copilot", "--agent-timeout", "30", "--effort", "high", "--model",
             "m", "--enable"},
            {{"PUT", "/api/agents/copilot", R"({"ok": true})"}},
            {R"(PUT /api/agents/copilot {"model":"m","effort":"high","timeout":30.0,"enabled":true})"},
            "",
            "updated copilot: model=m, effort=high, timeout=30.0, enabled=True\n"},
        CommandCase{"update_json_prints_the_answer",
                    {"agents", "update", "copilot", "--provider", "p", "-o", "json"},
                    {{"PUT", "/api/agents/copilot", R"({"ok": true})"}},
                    {R"(PUT /api/agents/copilot {"provider":"p"})"},
                    "{\n  \"ok\": true\n}\n"},
        // delete
        CommandCase{"delete_from_a_pipe_does_not_ask",
                    {"agents", "delete", "old"},
                    {{"DELETE", "/api/gateway/agents/old", "{}"}},
                    {"DELETE /api/gateway/agents/old"},
                    "",
                    "deleted old\n"},
        CommandCase{
            "delete_dry_run_never_asks_and_prints_yaml",
            {"agents", "delete", "old", "--dry-run", "--force", "--reason", "cleanup"},
            {{"DELETE", "/api/gateway/agents/old", R"({"would_delete": "old", "references": 2})"}},
            {R"(DELETE /api/gateway/agents/old?dry_run=true&force=true {"reason":"cleanup"})"},
            "would_delete: old\nreferences: 2\n",
            "",
            0,
            "",
            true},
        CommandCase{"delete_declined_sends_nothing",
                    {"agents", "delete", "old"},
                    {},
                    {},
                    "Delete agent old? [y/N] ",
                    "orva: error: cancelled\n",
                    1,
                    "n\n",
                    true},
        CommandCase{"delete_confirmed",
                    {"agents", "delete", "old"},
                    {{"DELETE", "/api/gateway/agents/old", ""}},
                    {"DELETE /api/gateway/agents/old"},
                    "Delete agent old? [y/N] ",
                    "deleted old\n",
                    0,
                    " Yes \n",
                    true},
        CommandCase{"delete_unknown_agent",
                    {"agents", "delete", "ghost", "--yes"},
                    {},
                    {"DELETE /api/gateway/agents/ghost"},
                    "",
                    "orva: error: no such agent 'ghost'\n",
                    4},
        // pause, resume
        CommandCase{"pause_shows_the_lifecycle",
                    {"agents", "pause", "copilot"},
                    {{"POST", "/api/agents/copilot/stop",
                      R"({"lifecycle": {"state": "paused", "reason": "by ops"}})"}},
                    {"POST /api/agents/copilot/stop {}"},
                    "AGENT    STATE   REASON\ncopilot  paused  by ops\n"},
        CommandCase{"pause_quotes_the_id_as_one_segment",
                    {"agents", "pause", "a/b"},
                    {{"POST", "/api/agents/a%2Fb/stop", R"({"lifecycle": {"state": "paused"}})"}},
                    {"POST /api/agents/a%2Fb/stop {}"},
                    "AGENT  STATE   REASON\na/b    paused  -\n"},
        CommandCase{"resume_without_state_shows_a_question_mark",
                    {"agents", "resume", "copilot"},
                    {{"POST", "/api/agents/copilot/start", "{}"}},
                    {"POST /api/agents/copilot/start {}"},
                    "AGENT    STATE  REASON\ncopilot  ?      -\n"},
        CommandCase{"resume_of_an_unmanaged_agent",
                    {"agents", "resume", "rules"},
                    {},
                    {"POST /api/agents/rules/start {}"},
                    "",
                    "orva: error: no managed agent 'rules' — only a managed agent is resumed\n",
                    4},
        // chat
        CommandCase{"chat_reads_stdin_and_notes_the_model",
                    {"agents", "chat", "copilot", "-"},
                    {{"POST", "/api/agents/copilot/playground",
                      R"({"reply": "Try reconnecting.", "provider": "openai", "model": "gpt-4o",
                          "latency_ms": 420, "steps": []})"}},
                    {R"(POST /api/agents/copilot/playground {"message":"VPN drops\nhourly"})"},
                    "Try reconnecting.\n",
                    "provider=openai model=gpt-4o latency_ms=420\n",
                    0,
                    "VPN drops\nhourly"},
        CommandCase{
            "chat_sends_only_given_fields",
            {"agents", "chat", "copilot", "hi", "--session", "s1", "--ticket", "T-1"},
            {{"POST", "/api/agents/copilot/playground", R"({"model": "m"})"}},
            {R"(POST /api/agents/copilot/playground {"message":"hi","session":"s1","ticket":"T-1"})"},
            "\n",
            "model=m\n"},
        CommandCase{
            "chat_declined_exits_5",
            {"agents", "chat", "copilot", "hi"},
            {{"POST", "/api/agents/copilot/playground", R"({"skipped": "budget exhausted"})"}},
            {R"(POST /api/agents/copilot/playground {"message":"hi"})"},
            "",
            "no reply: budget exhausted\n",
            5},
        CommandCase{
            "chat_declined_exits_5_in_json",
            {"agents", "chat", "copilot", "hi", "-o", "json"},
            {{"POST", "/api/agents/copilot/playground", R"({"skipped": "budget exhausted"})"}},
            {R"(POST /api/agents/copilot/playground {"message":"hi"})"},
            "{\n  \"skipped\": \"budget exhausted\"\n}\n",
            "",
            5},
        CommandCase{"chat_with_unknown_agent",
                    {"agents", "chat", "ghost", "hi"},
                    {},
                    {R"(POST /api/agents/ghost/playground {"message":"hi"})"},
                    "",
                    "orva: error: no such agent 'ghost'\n",
                    4},
        // eval
        CommandCase{"eval_two_sets_named_after_the_agent",
                    {"agents", "eval", "copilot"},
                    {{"GET", "/api/evals/datasets",
                      R"({"datasets": [{"name": "copilot-eval"}, {"name": "copilot-evals"},
                                       {"name": "other"}]})"}},
                    {"GET /api/evals/datasets"},
                    "",
                    "orva: error: more than one eval set for 'copilot' — pass --dataset NAME "
                    "(available: copilot-eval, copilot-evals, other)\n",
                    2},
        CommandCase{"eval_without_a_set_of_the_agent",
                    {"agents", "eval", "copilot"},
                    {{"GET", "/api/evals/datasets",
                      R"({"datasets": [{"name": "other", "agent": "triage"}]})"}},
                    {"GET /api/evals/datasets"},
                    "",
                    "orva: error: no eval set for 'copilot' — pass --dataset NAME (available: "
                    "other)\n",
                    4},
        CommandCase{"eval_passes_against_the_baseline",
                    {"agents", "eval", "copilot"},
                    {{"GET", "/api/evals/datasets",
                      R"({"datasets": [{"name": "gold", "origin": {"agent": "copilot"}},
                                       {"name": "other"}]})"},
                     {"POST", "/api/evals/runs", STARTED},
                     {"GET", "/api/jobs/j1", JOB_DONE},
                     {"GET", "/api/evals/runs/r1",
                      R"({"status": "completed", "passed": true,
                          "metrics": {"accuracy": {"value": 0.91234, "n": 50},
                                      "passed_items": {"value": 45}, "note": "x",
                                      "latency": {"value": 2, "n": 50}},
                          "comparison": {"passed": true, "metrics": {
                              "accuracy": {"baseline": 0.9, "regressed": false},
                              "latency": {"baseline": null, "regressed": false}}}})"}},
                    {"GET /api/evals/datasets",
                     R"(POST /api/evals/runs {"dataset":"gold","agent":"copilot","baseline":""})",
                     "GET /api/jobs/j1", "GET /api/evals/runs/r1"},
                    "METRIC    VALUE  N   BASELINE  RESULT\n"
                    "accuracy  0.912  50  0.900     pass\n"
                    "latency   2.000  50  -         pass\n"
                    "\n"
                    "copilot on gold (run r1): PASS\n"},
        CommandCase{
            "eval_regression_fails",
            {"agents", "eval", "copilot", "--dataset", "gold", "--baseline", "pinned"},
            {{"POST", "/api/evals/runs", STARTED},
             {"GET", "/api/jobs/j1", JOB_DONE},
             {"GET", "/api/evals/runs/r1",
              R"({"status": "completed", "passed": true,
                          "metrics": {"accuracy": {"value": 0.5, "n": 10}},
                          "comparison": {"passed": false, "metrics": {
                              "accuracy": {"baseline": 0.75, "regressed": true}}}})"}},
            {R"(POST /api/evals/runs {"dataset":"gold","agent":"copilot","baseline":"pinned"})",
             "GET /api/jobs/j1", "GET /api/evals/runs/r1"},
            "METRIC    VALUE  N   BASELINE  RESULT\n"
            "accuracy  0.500  10  0.750     regressed\n"
            "\n"
            "copilot on gold (run r1): FAIL\n",
            "",
            1},
        CommandCase{"eval_without_comparison_passes_with_dash_baselines",
                    {"agents", "eval", "copilot", "--dataset", "gold"},
                    {{"POST", "/api/evals/runs", STARTED},
                     {"GET", "/api/jobs/j1", JOB_DONE},
                     {"GET", "/api/evals/runs/r1",
                      R"({"status": "completed", "metrics": {"f1": {"value": 0.8}}})"}},
                    {R"(POST /api/evals/runs {"dataset":"gold","agent":"copilot","baseline":""})",
                     "GET /api/jobs/j1", "GET /api/evals/runs/r1"},
                    "METRIC  VALUE  N  BASELINE  RESULT\n"
                    "f1      0.800  -  -         pass\n"
                    "\n"
                    "copilot on gold (run r1): PASS\n"},
        CommandCase{"eval_failed_run_shows_status_and_error",
                    {"agents", "eval", "copilot", "--dataset", "gold"},
                    {{"POST", "/api/evals/runs", STARTED},
                     {"GET", "/api/jobs/j1", R"({"job": {"status": "failed", "error": "worker"}})"},
                     {"GET", "/api/evals/runs/r1",
                      R"({"status": "failed", "error": "model unavailable", "metrics": {}})"}},
                    {R"(POST /api/evals/runs {"dataset":"gold","agent":"copilot","baseline":""})",
                     "GET /api/jobs/j1", "GET /api/evals/runs/r1"},
                    "(nothing to show)\n"
                    "\n"
                    "copilot on gold (run r1): FAIL — run failed: model unavailable\n",
                    "",
                    1},
        CommandCase{"eval_failed_run_falls_back_to_the_job_error",
                    {"agents", "eval", "copilot", "--dataset", "gold"},
                    {{"POST", "/api/evals/runs", STARTED},
                     {"GET", "/api/jobs/j1", R"({"job": {"status": "failed", "error": "worker"}})"},
                     {"GET", "/api/evals/runs/r1", R"({"status": "failed"})"}},
                    {R"(POST /api/evals/runs {"dataset":"gold","agent":"copilot","baseline":""})",
                     "GET /api/jobs/j1", "GET /api/evals/runs/r1"},
                    "(nothing to show)\n"
                    "\n"
                    "copilot on gold (run r1): FAIL — run failed: worker\n",
                    "",
                    1},
        CommandCase{"eval_failed_threshold_exits_1_in_json",
                    {"agents", "eval", "copilot", "--dataset", "gold", "-o", "json"},
                    {{"POST", "/api/evals/runs", STARTED},
                     {"GET", "/api/jobs/j1", JOB_DONE},
                     {"GET", "/api/evals/runs/r1", R"({"status": "completed", "passed": false})"}},
                    {R"(POST /api/evals/runs {"dataset":"gold","agent":"copilot","baseline":""})",
                     "GET /api/jobs/j1", "GET /api/evals/runs/r1"},
                    "{\n  \"passed\": false,\n  \"status\": \"completed\"\n}\n",
                    "",
                    1},
        CommandCase{"eval_wait_zero_polls_once",
                    {"agents", "eval", "copilot", "--dataset", "gold", "--wait", "0"},
                    {{"POST", "/api/evals/runs", STARTED},
                     {"GET", "/api/jobs/j1", R"({"job": {"status": "running"}})"}},
                    {R"(POST /api/evals/runs {"dataset":"gold","agent":"copilot","baseline":""})",
                     "GET /api/jobs/j1"},
                    "",
                    "orva: error: eval run r1 still running after 0s\n",
                    1}),
    CaseName());

// Polling goes on once a second while the job runs, and stops at the first other status.
TEST(AgentsEval, PollsUntilTheJobStopsRunning) {
  // The table's rows script one fixed answer for a path, which cannot show a job moving from
  // running to done, so this case sets up its own instance.
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  // Covers the requests before and after the polling; the job path is left out here because its
  // answers differ from poll to poll and are queued below.
  script(fake, {{"POST", "/api/evals/runs", STARTED},
                {"GET", "/api/evals/runs/r1", R"({"status": "completed"})"}});
  const Reply running = json_reply(json::parse(R"({"job": {"status": "running"}})"));
  // The answers are handed out in this order, so the first two polls see running and the third
  // sees done.
  fake.on_sequence("GET", "/api/jobs/j1", {running, running, json_reply(json::parse(JOB_DONE))});
  // The scripted run has neither a passed value nor a comparison, and a completed run without them
  // counts as a pass, hence the expected status 0.
  RunResult result = runner.run({"agents", "eval", "copilot", "--dataset", "gold", "-o", "json"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Exactly three is the point of the test: fewer would mean that polling gave up while the job
  // was running, more that it went on after done.
  EXPECT_EQ(fake.requests_to("GET", "/api/jobs/j1").size(), 3u);
}

// Without a run id and a job id the command has nothing to poll and no result to fetch, so it has
// to fail on the start answer itself.
TEST(AgentsEval, StartAnswerWithoutIdsIsAnUnexpectedFailure) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  // The run object is there but empty, and job is missing altogether, so both ids are absent
  // although the POST succeeds and its body is valid JSON.
  script(fake, {{"POST", "/api/evals/runs", R"({"run": {}})"}});
  RunResult result = runner.run({"agents", "eval", "copilot", "--dataset", "gold"});
  EXPECT_EQ(result.status, 1);
  // Looks just for the hint that marks an unexpected failure, so the wording of the rest of the
  // message can change without breaking this test. The messages for foreseen errors in the table
  // above carry no such hint.
  EXPECT_NE(result.err.find("(ORVA_DEBUG=1 for a traceback)"), std::string::npos) << result.err;
  EXPECT_EQ(fake.requests_to("GET", "/api/jobs/").size(), 0u);
}

// The install's 404 means a missing blueprint even where the server's document does not list
// the install route (which would otherwise read as an unsupported endpoint).
TEST(AgentsCreate, MissingBlueprintIsNotAnUnsupportedRoute) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  // The document names the blueprint listing but not the install path, which sets up the two
  // possible readings of a 404 on install.
  fake.set_openapi(json::parse(R"({"paths": {"/api/gateway/blueprints": {"get": {}}}})"));
  // The install POST is deliberately left unscripted and so gets the 404. The listing has to
  // answer, because the command reads it to name the blueprints that do exist.
  script(fake, {{"GET", "/api/gateway/blueprints", R"({"blueprints": [{"key": "a"}]})"}});
  RunResult result = runner.run({"agents", "create", "--from-blueprint", "nope"});
  // Comparing the whole message, not a part of it, proves both that the 404 was read as a missing
  // blueprint and that the listing was fetched for "available: a".
  EXPECT_EQ(result.err, "orva: error: no blueprint 'nope'; available: a\n");
  EXPECT_EQ(result.status, 4);
}

// Both flags write the same body field: in the table --enable sends enabled true and --disable
// sends enabled false. One request cannot carry both, so the command refuses the pair instead of
// letting the later flag win.
TEST(AgentsUpdate, EnableAndDisableTogetherIsAUsageError) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  RunResult result = runner.run({"agents", "update", "copilot", "--enable", "--disable"});
  EXPECT_EQ(result.status, 2);
  // Checks requests of every method and path, so a lookup made before the flags are compared would
  // fail here too.
  EXPECT_TRUE(fake.requests().empty());
}

// The list is read agent by agent, but nothing is printed from an answer that is not JSON.
TEST(AgentsList, PrintsNothingOfACutAnswer) {
  FakeInstance fake;
  // Sent with text_reply because json_reply takes a parsed value, which a cut body cannot give.
  // The first agent is complete, so a reader that printed agents as they arrive would already have
  // shown a. The status is 200 to leave the body as the only cause of failure.
  fake.on("GET", "/api/agents", text_reply(R"({"agents": [{"key": "a"}, {"key": )", 200));
  Runner runner;
  runner.use_instance(fake.url());
  // Each format has its own way of writing the list, and each could let the first agent slip out
  // before the error is noticed.
  for (const char* format : {"json", "table", "yaml"}) {
    RunResult result = runner.run({"agents", "list", "-o", format});
    EXPECT_NE(result.status, 0) << format;
    EXPECT_EQ(result.out, "") << format;
    // The cut body is 34 characters long, counting the space after the last colon, so the parser
    // runs out of input at column 35. Changing the body above moves this number.
    EXPECT_NE(result.err.find("line 1, column 35"), std::string::npos) << result.err;
  }
}

TEST(AgentsList, AnEmptyAnswerIsAnEmptyList) {
  FakeInstance fake;
  // An empty body is not valid JSON either, yet with status 200 it is read as having no agents,
  // unlike the cut answer in the test before.
  fake.on("GET", "/api/agents", text_reply("", 200));
  Runner runner;
  runner.use_instance(fake.url());
  // JSON output keeps the agents wrapper around the empty array, so a script reading that key
  // still works; the table prints its placeholder line. Both match the rows where a stage filter
  // leaves nothing.
  EXPECT_EQ(runner.run({"agents", "list", "-o", "json"}).out, "{\n  \"agents\": []\n}\n");
  EXPECT_EQ(runner.run({"agents", "list"}).out, "(nothing to show)\n");
}

}  // namespace
}  // namespace vantrel::testing
