// The query verbs, their output in both modes and their exit statuses.
#include "vtl/vtl_fixture.h"

namespace vantrel::testing {
namespace {

// Runs vtl command lines in-process against a fake HTTP instance and compares the text printed,
// the exit status and the requests sent. Table-driven cases go through check_all, which gives a
// case an instance of its own, so its request list starts empty. The other tests script the
// fixture's shared `fake`, where routes and recorded requests carry over from one vtl call to the
// next, so later counts include earlier runs. EvalRun::start scripts the replies and has to come
// before the eval command. Waiting moves the fixture's clock rather than real time, so polls can
// be counted exactly.
TEST_F(VtlTest, QueryVerbsPrintTablesAndTheirExitStatuses) {
  // A missing provider reads differently by agent: "router" has llm true and no effective block,
  // so it shows "global", while "rules" has llm false and shows "-". The ESC byte in the ask reply
  // must come out as the two characters ^[, or the terminal would act on it. A skipped ask exits 2
  // in text mode but 0 with --json, where the caller reads "skipped" from the answer. The network
  // request carries days=7 although the command line names no period.
  check_all({
      {.name = "agents table",
       .words = {"agents"},
       .routes = {{"GET", "/api/agents",
                   R"({"agents": [{"key": "copilot", "stage": "live", "llm": true,
                                   "effective": {"provider": "openai", "model": "gpt"}},
                                  {"key": "router", "llm": true},
                                  {"key": "rules", "llm": false}]})"}},
       .requests = {"GET /api/agents"},
       .out = "AGENT    STAGE  MODEL-DRIVEN  PROVIDER  MODEL\n"
              "-------  -----  ------------  --------  -----\n"
              "copilot  live   yes           openai    gpt\n"
              "router   -      yes           global    -\n"
              "rules    -      no            -         -\n"},
      {.name = "agents json is the whole answer",
       .words = {"--json", "agents"},
       .routes = {{"GET", "/api/agents", R"({"agents": [], "total": 0})"}},
       .requests = {"GET /api/agents"},
       .out = "{\n  \"agents\": [],\n  \"total\": 0\n}\n"},
      {.name = "an empty listing",
       .words = {"agents"},
       .routes = {{"GET", "/api/agents", R"({"agents": []})"}},
       .requests = {"GET /api/agents"},
       .out = "(nothing to show)\n"},
      {.name = "ask prints the reply",
       .words = {"ask", "a/b", "VPN drops"},
       .routes = {{"POST", "/api/agents/a%2Fb/playground", R"({"reply": "Try again\u001b[2J"})"}},
       .requests = {R"(POST /api/agents/a%2Fb/playground {"message":"VPN drops"})"},
       .out = "Try again^[[2J\n"},
      {.name = "ask without a reply exits 2",
       .words = {"ask", "copilot", "hi"},
       .routes = {{"POST", "/api/agents/copilot/playground", R"({"skipped": "paused"})"}},
       .requests = {R"(POST /api/agents/copilot/playground {"message":"hi"})"},
       .err = "no reply — paused\n",
       .status = 2},
      {.name = "ask --json exits 0 even without a reply",
       .words = {"--json", "ask", "copilot", "hi"},
       .routes = {{"POST", "/api/agents/copilot/playground", R"({"skipped": "paused"})"}},
       .requests = {R"(POST /api/agents/copilot/playground {"message":"hi"})"},
       .out = "{\n  \"skipped\": \"paused\"\n}\n"},
      {.name = "usage",
       .words = {"usage", "--days", "30"},
       .routes = {{"GET", "/api/usage",
                   R"({"totals": {"calls": 12, "input": 1500, "cost_usd": 0.5},
                       "by_agent": [{"agent": "copilot", "calls": 10}, {"agent": "hr"}]})"}},
       .requests = {"GET /api/usage?days=30"},
       .out = "METRIC         VALUE\n"
              "-------------  ------\n"
              "calls          12\n"
              "errors         0\n"
              "input          1500\n"
              "output         0\n"
              "cost_usd       0.5000\n"
              "agent:copilot  10\n"
              "agent:hr       0\n"},
      {.name = "network",
       .words = {"network"},
       .routes = {{"GET", "/api/network",
                   R"({"edges": [{"from": "copilot", "to": "openai", "calls": 3,
                                  "tokens": 1.5}]})"}},
       .requests = {"GET /api/network?days=7"},
       .out = "FROM     TO      CALLS  TOKENS\n"
              "-------  ------  -----  ------\n"
              "copilot  openai  3      1.5\n"},
  });
}

// Warnings and page hints belong on stderr, so that stdout holds the table alone. With --json
// there is no hint, since next_page_token is already in the printed answer.
TEST_F(VtlTest, PoliciesListsPageAndWarnWithoutTheEngine) {
  // Longer than the ABOUT column: 60 characters are cut to 48, and the ruler under the heading is
  // 48 dashes to match.
  const std::string about(60, 'x');
  // A page size of 0 is sent as given, not taken for an option left out. A policy without
  // "enabled" counts as enabled, and its empty ABOUT leaves no trailing spaces on the row. The
  // hint reads "2 of 9" from the rows received and total_size, and "2 of ?" when the answer has no
  // total. The --order-by refusal expects an empty request list, so the check has to run before
  // anything is sent.
  check_all({
      {.name = "cedar policies with a next page and no engine",
       .words = {"policies", "--filter", "scope.effect = forbid", "--order-by", "name",
                 "--page-size", "0"},
       .routes = {{"GET", "/api/policies",
                   R"({"engine": false, "next_page_token": "p2", "total_size": 9,
                       "policies": [{"name": "deny-sap", "enabled": false, "about": ")" +
                       about + R"("}, {"name": "allow"}]})"}},
       .requests = {"GET /api/policies?filter=scope.effect = forbid&order_by=name&page_size=0"},
       .out = "POLICY    ENABLED  ABOUT\n"
              "--------  -------  " +
              std::string(48, '-') +
              "\n"
              "deny-sap  no       " +
              about.substr(0, 48) +
              "\n"
              "allow     yes\n",
       .err = "warning: the Cedar engine is not installed; governed resources will be denied\n"
              "2 of 9 shown; next page: --page-token p2\n"},
      {.name = "no page hint in json",
       .words = {"--json", "policies"},
       .routes = {{"GET", "/api/policies", R"({"next_page_token": "p2", "policies": []})"}},
       .requests = {"GET /api/policies"},
       .out = "{\n  \"next_page_token\": \"p2\",\n  \"policies\": []\n}\n"},
      {.name = "system list ordered by name only, before any request",
       .words = {"policies", "system", "--order-by", "name"},
       .routes = {},
       .err = "vtl: policies system is ordered by name only; drop --order-by\n",
       .status = 1},
      {.name = "system policies",
       .words = {"policies", "system", "--page-token", "t"},
       .routes = {{"GET", "/api/policies/system",
                   R"({"system_policies": [{"principal": "ana", "role": "admin", "name": "b1"},
                                           {"principal": "bo", "role": "viewer",
                                            "enabled": false, "name": "b2"}]})"}},
       .requests = {"GET /api/policies/system?page_token=t"},
       .out = "PRINCIPAL  ROLE    ENABLED  NAME\n"
              "---------  ------  -------  ----\n"
              "ana        admin   yes      b1\n"
              "bo         viewer  no       b2\n"},
      {.name = "action groups",
       .words = {"policies", "action-groups"},
       .routes = {{"GET", "/api/policies/action-groups",
                   R"({"next_page_token": "n", "action_groups": [
                         {"name": "ops", "member_actions": ["a", "b"], "bindings": 2,
                          "builtin": true}, {"name": "x"}]})"}},
       .requests = {"GET /api/policies/action-groups"},
       .out = "GROUP  MEMBERS  BINDINGS  BUILTIN\n"
              "-----  -------  --------  -------\n"
              "ops    2        2         yes\n"
              "x      0        0         no\n",
       .err = "2 of ? shown; next page: --page-token n\n"},
  });
}

// /api/policies/system is itself a listing, so a policy with that name can't be read at its own
// path. Such names are looked up by a name filter on the list instead, and an empty list gives the
// same message and status as a plain name that isn't found.
TEST_F(VtlTest, PolicyGetReadsShadowedNamesThroughTheList) {
  // --fields travels as read_mask and the answer is printed as received: "tags" was not asked for
  // but is shown because the reply holds it. A line break inside a value becomes a space to keep
  // one row per field, which makes the body 38 characters long, hence 38 dashes. Nested values are
  // written on one line with sorted keys, and booleans appear as true here, not as the yes of the
  // listings.
  check_all({
      {.name = "a plain name is its own path",
       .words = {"policy", "get", "deny sap", "--fields", "name,body"},
       .routes = {{"GET", "/api/policies/deny%20sap",
                   R"({"name": "deny sap", "body": "forbid (\nprincipal, action, resource);",
                       "tags": {"z": 1, "a": [true, null]}})"}},
       .requests = {"GET /api/policies/deny%20sap?read_mask=name,body"},
       .out = "FIELD  VALUE\n"
              "-----  " +
              std::string(38, '-') +
              "\n"
              "name   deny sap\n"
              "body   forbid ( principal, action, resource);\n"
              "tags   {\"a\": [true, null], \"z\": 1}\n"},
      {.name = "effective is looked up with a filter",
       .words = {"policy", "get", "effective"},
       .routes = {{"GET", "/api/policies",
                   R"({"policies": [{"name": "effective", "enabled": true}, {"name": "x"}]})"}},
       .requests = {"GET /api/policies?filter=name = \"effective\""},
       .out = "FIELD    VALUE\n"
              "-------  ---------\n"
              "name     effective\n"
              "enabled  true\n"},
      {.name = "a shadowed name not in the list",
       .words = {"policy", "get", "system"},
       .routes = {{"GET", "/api/policies", R"({"policies": []})"}},
       .requests = {"GET /api/policies?filter=name = \"system\""},
       .err = "vtl: no such policy 'system'\n",
       .status = 1},
      {.name = "a missing policy",
       .words = {"policy", "get", "nope"},
       .routes = {},
       .requests = {"GET /api/policies/nope"},
       .err = "vtl: no such policy 'nope'\n",
       .status = 1},
  });
}

TEST_F(VtlTest, TriggerFireCallsTheHookWithoutSigningIn) {
  // The reply has both "reply" and "skipped", so one run shows that the text is still printed
  // while the status reports the skip. The slash in tok/1 must be escaped, or it would split the
  // token into two path segments.
  fake.on("POST", "/api/hook/tok%2F1", json::parse(R"({"reply": "queued", "skipped": "dup"})"));
  // Empty values remove the variables from the environment, so this run has no credentials to sign
  // in with.
  RunResult r =
      vtl({"trigger", "fire", "tok/1", "hello"}, {{"VANTREL_TOKEN", ""}, {"VANTREL_CLI_USER", ""}});
  EXPECT_EQ(r.out, "queued\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 2);  // skipped
  // Exactly one request: no token exchange or other call came before the hook.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].header("authorization"), "");
  EXPECT_EQ(fake.requests()[0].body, R"({"message":"hello"})");

  RunResult json = vtl({"--json", "trigger", "fire", "tok/1", "hello"});
  EXPECT_EQ(json.status, 0);  // even though the trigger skipped it
  EXPECT_EQ(json.out, "{\n  \"reply\": \"queued\",\n  \"skipped\": \"dup\"\n}\n");
  // The fixture's VANTREL_TOKEN is set in this run, so an empty header means the token was held
  // back, not that there was none to send.
  EXPECT_EQ(fake.requests().back().header("authorization"), "");

  fake.on("POST", "/api/hook/x", json::parse(R"({"reply": "ok"})"));
  EXPECT_EQ(vtl({"trigger", "fire", "x", "m"}).status, 0);

  // No route is scripted for this token, and the answer is reported as an unknown or disabled
  // trigger.
  r = vtl({"trigger", "fire", "gone", "m"});
  EXPECT_EQ(r.err, "vtl: unknown or disabled trigger\n");
  EXPECT_EQ(r.status, 1);

  // The token in the path is a secret as well. The instance repeats it in its error text, and it
  // has to be masked there before the message reaches stderr.
  fake.on("POST", "/api/hook/s3cr3t", json::parse(R"({"detail": "bad token s3cr3t"})"), 500);
  r = vtl({"trigger", "fire", "s3cr3t", "m"});
  EXPECT_EQ(r.err, "vtl: the trigger answered 500: bad token ***\n");
  EXPECT_EQ(r.status, 1);
}

// The run of a dataset: started, its job polled each second until it stops running.
class EvalRun : public VtlTest {
 protected:
  // Scripts the three calls of an eval run: the POST that names run r1 and job j1, the job polls,
  // which answer with `job_states` in order, and the final read of the run, which returns `run` as
  // JSON. A second call replaces the earlier answers, which lets one test go through several runs.
  void start(const std::vector<std::string>& job_states, const std::string& run) {
    fake.on("POST", "/api/evals/runs",
            json::parse(R"({"run": {"id": "r1"}, "job": {"id": "j1"}})"));
    // The job's error text is in the replies whatever the state, so a run that completes also
    // checks that the text is not printed.
    std::vector<Reply> polls;
    for (const std::string& state : job_states) {
      polls.push_back(json_reply(
          json::parse(R"({"job": {"status": ")" + state + R"(", "error": "worker lost"}})")));
    }
    // Once the list is used up its last reply repeats: a single "running" keeps the job running
    // however often it is polled.
    fake.on_sequence("GET", "/api/jobs/j1", polls);
    fake.on("GET", "/api/evals/runs/r1", json::parse(run));
  }
};

// The run's own "passed" is true while the comparison's is false, so the REGRESSION verdict can
// only come from the comparison. "passed_items", which has no "n", and "note", which is not an
// object, get no row in the table. The null baseline of "latency" is printed as "-", and so is its
// missing delta.
const char* COMPLETED_RUN = R"({"status": "completed", "dataset": "hr-set", "dataset_version": 3,
  "passed": true,
  "metrics": {"accuracy": {"value": 0.8125, "n": 16}, "passed_items": {"value": 13},
              "latency": {"value": 1.5, "n": 16}, "note": "x"},
  "comparison": {"passed": false, "baseline": "r0",
                 "metrics": {"accuracy": {"baseline": 0.9, "delta": -0.09, "regressed": true},
                             "latency": {"baseline": null}}}})";

TEST_F(EvalRun, PollsTheJobEachSecondThenPrintsTheComparison) {
  start({"running", "running", "done"}, COMPLETED_RUN);
  RunResult r =
      vtl({"eval", "run", "--dataset", "hr-set", "--version", "3", "--agent", "hr@v2", "--split",
           "holdout", "--evaluator", "exact", "--evaluator", "judge", "--max-drop", "0.05"});
  // Numbers are printed with three decimals. 0.8125 lies exactly halfway and gives 0.812, not
  // 0.813, because the tie goes to the even digit. The column of flags has a ruler but no heading.
  EXPECT_EQ(r.out,
            "run r1: hr-set v3 — completed, REGRESSION against r0\n"
            "METRIC    VALUE  N   BASELINE  DELTA\n"
            "--------  -----  --  --------  ------  ---------\n"
            "accuracy  0.812  16  0.900     -0.090  REGRESSED\n"
            "latency   1.500  16  -         -\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);  // no gate asked for
  // Three polls with a sleep between them: poll, 1 s, poll, 1 s, poll. No sleep follows the "done"
  // reply.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(1)));
  EXPECT_EQ(fake.requests_to("GET", "/api/jobs/j1").size(), 3u);
  // Compared as text, so the order of the keys counts too. "baseline" is sent empty when the
  // option is absent, while other options left out are missing from the body, as the run with just
  // --dataset shows. --max-drop travels as allowed_drop.
  EXPECT_EQ(fake.requests_to("POST", "/api/evals/runs").at(0).body,
            R"({"dataset":"hr-set","baseline":"","version":3,"agent":"hr@v2","split":"holdout",)"
            R"("allowed_drop":0.05,"evaluators":["exact","judge"]})");
}

TEST_F(EvalRun, TheGateFailsOnARegressionOrARunThatDidNotComplete) {
  // A completed run with "passed" false and no comparison: the heading says "no baseline", yet the
  // gate still fails it. The answer names no dataset, so the "d" in the heading is taken from the
  // command line.
  start({"done"}, R"({"status": "completed", "passed": false, "dataset_version": 1})");
  RunResult r = vtl({"eval", "run", "--dataset", "d", "--fail-on-regression"});
  EXPECT_EQ(r.out, "run r1: d v1 — completed, no baseline\n(nothing to show)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fake.requests_to("POST", "/api/evals/runs").at(0).body,
            R"({"dataset":"d","baseline":""})");

  // "passed" is true here but the run did not complete, so the gate must look at the status as
  // well and can't rely on "passed" alone.
  start({"failed"}, R"({"status": "failed", "passed": true})");
  r = vtl(
      {"--json", "eval", "run", "--dataset", "d", "--baseline", "latest", "--fail-on-regression"});
  EXPECT_EQ(r.out, "{\n  \"passed\": true,\n  \"status\": \"failed\"\n}\n");
  // The reason, taken from the job's error, goes to stderr so that stdout stays parseable JSON.
  EXPECT_EQ(r.err, "run r1 is failed: worker lost\n");
  EXPECT_EQ(r.status, 1);

  // The same failed run without --fail-on-regression exits 0: in JSON mode the caller is left to
  // read the status, unless the gate is asked for.
  r = vtl({"--json", "eval", "run", "--dataset", "d"});
  EXPECT_EQ(r.status, 0);
}

TEST_F(EvalRun, WaitZeroPollsOnceAndReportsTheRunStillRunning) {
  start({"running"}, COMPLETED_RUN);
  // The limit is already reached at the start, but the job is still polled once, so a job that has
  // finished by then would be noticed.
  RunResult r = vtl({"eval", "run", "--dataset", "d", "--wait", "0"});
  EXPECT_EQ(r.err, "vtl: run r1 still running after 0 s\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(fake.requests_to("GET", "/api/jobs/j1").size(), 1u);
  EXPECT_TRUE(sleeps.empty());

  // The limit is not a multiple of the polling step. At 2 s it is not yet reached, so the command
  // sleeps another full second and gives up after the poll at 3 s. The message repeats the limit
  // as given, not the time that passed.
  r = vtl({"eval", "run", "--dataset", "d", "--wait", "2.5"});
  EXPECT_EQ(r.err, "vtl: run r1 still running after 2.5 s\n");
  EXPECT_EQ(fake.requests_to("GET", "/api/jobs/j1").size(), 1u + 4u);  // at 0, 1, 2 and 3 s
}

TEST_F(EvalRun, CtrlCWhileWaitingEndsTheCommandAsInterrupted) {
  // The job stays "running", so the command has to sleep after its first poll, and that is where
  // the interrupt strikes.
  start({"running"}, COMPLETED_RUN);
  std::istringstream in;
  std::ostringstream out, err;
  // Built by hand because the fixture's vtl() installs its own pacing, whose sleep returns
  // normally.
  cli::Console con(in, out, err, env);
  cli::vtl::Pacing pacing;
  // The clock stands still, so the wait limit can't end the command before the interrupt does.
  pacing.now = [] { return std::chrono::steady_clock::time_point{}; };
  pacing.sleep = [](std::chrono::milliseconds) { throw cli::Interrupted(); };
  // 130 is the shell convention for a process ended by Ctrl-C: 128 plus SIGINT, which is 2.
  EXPECT_EQ(cli::vtl::vtl_main(con, {"eval", "run", "--dataset", "d"}, pacing), 130);
  EXPECT_EQ(err.str(), "vtl: interrupted\n");
}

TEST_F(VtlTest, ReplayGatesOnItsAcceptance) {
  // Three shapes of check: one with baseline and candidate, one with a single "value", which is
  // printed under BASELINE, and one with no figures at all. The last has no "passed" either and is
  // shown as FAILED, so a missing verdict does not count as a pass.
  const std::string failed = R"({"id": "rp1", "tickets": 50, "changed_tickets": 4,
      "acceptance": {"passed": false, "checks": [
        {"check": "resolution_rate", "baseline": 0.8, "candidate": 0.7, "passed": false},
        {"check": "no_new_denials", "value": 0, "passed": true},
        {"check": "latency"}]}})";
  // The ticket count in the heading comes from the answer, not the request: the first case asks
  // for 20 and prints the 50 that the reply reports. Without --tickets the request carries 50. A
  // reply without counts prints zeros, and one without checks prints the empty-table line.
  check_all({
      {.name = "a failed acceptance is reported, gated only when asked",
       .words = {"replay", "--candidate", "c1", "--tickets", "20"},
       .routes = {{"POST", "/api/replays", failed}},
       .requests = {R"(POST /api/replays {"candidate_id":"c1","tickets":20})"},
       .out = "replay rp1: 50 ticket(s), 4 changed — REGRESSION\n"
              "CHECK            BASELINE  CANDIDATE\n"
              "---------------  --------  ---------  ------\n"
              "resolution_rate  0.8       0.7        FAILED\n"
              "no_new_denials   0         -\n"
              "latency          -         -          FAILED\n"},
      {.name = "the gate",
       .words = {"replay", "--candidate", "c1", "--fail-on-regression"},
       .routes = {{"POST", "/api/replays", failed}},
       .requests = {R"(POST /api/replays {"candidate_id":"c1","tickets":50})"},
       .out = "replay rp1: 50 ticket(s), 4 changed — REGRESSION\n"
              "CHECK            BASELINE  CANDIDATE\n"
              "---------------  --------  ---------  ------\n"
              "resolution_rate  0.8       0.7        FAILED\n"
              "no_new_denials   0         -\n"
              "latency          -         -          FAILED\n",
       .status = 1},
      {.name = "a pass, in json",
       .words = {"--json", "replay", "--candidate", "c2", "--fail-on-regression"},
       .routes = {{"POST", "/api/replays", R"({"id": "rp2", "acceptance": {"passed": true}})"}},
       .requests = {R"(POST /api/replays {"candidate_id":"c2","tickets":50})"},
       .out = "{\n  \"acceptance\": {\n    \"passed\": true\n  },\n  \"id\": \"rp2\"\n}\n"},
      {.name = "a pass without counts",
       .words = {"replay", "--candidate", "c2", "--fail-on-regression"},
       .routes = {{"POST", "/api/replays", R"({"id": "rp2", "acceptance": {"passed": true}})"}},
       .requests = {R"(POST /api/replays {"candidate_id":"c2","tickets":50})"},
       .out = "replay rp2: 0 ticket(s), 0 changed — PASS\n(nothing to show)\n"},
  });
}

// A service account's secret that is a word: masked in the instance's text on every line, in
// the tables and in the errors, and nowhere in vtl's own words beside it.
TEST_F(VtlTest, AShortSecretTheInstanceEchoesIsMaskedThereAndNowhereElse) {
  // `secret` becomes the secret half of the credential; `run` is the command and its expected
  // output, without the token exchange that the loop adds.
  struct Case {
    std::string secret;
    CommandCase run;
  };
  // The secrets are words that stand in the replies, and two of them are also words vtl prints
  // itself. With "reply", vtl's own "no reply" stays whole while the instance's "the reply budget"
  // is masked. With "global", the STAGE cell sent by the instance becomes *** while the PROVIDER
  // fallback beside it is kept. Masking the finished output would spoil both.
  const std::vector<Case> cases = {
      {"reply",
       {.name = "a warning",
        .words = {"ask", "copilot", "hi"},
        .routes = {{"POST", "/api/agents/copilot/playground",
                    R"({"skipped": "the reply budget is spent"})"}},
        .requests = {R"(POST /api/agents/copilot/playground {"message":"hi"})"},
        .err = "no reply — the *** budget is spent\n",
        .status = 2}},
      {"stored",
       {.name = "a line",
        .words = {"ask", "copilot", "hi"},
        .routes = {{"POST", "/api/agents/copilot/playground", R"({"reply": "stored"})"}},
        .requests = {R"(POST /api/agents/copilot/playground {"message":"hi"})"},
        .out = "***\n"}},
      {"global",
       {.name = "a table cell beside vtl's own",
        .words = {"agents"},
        .routes = {{"GET", "/api/agents",
                    R"({"agents": [{"key": "a", "stage": "global", "llm": true}]})"}},
        .requests = {"GET /api/agents"},
        .out = "AGENT  STAGE  MODEL-DRIVEN  PROVIDER  MODEL\n"
               "-----  -----  ------------  --------  -----\n"
               "a      ***    yes           global    -\n"}},
      {"wrong",
       {.name = "an error",
        .words = {"agents"},
        .routes = {{"GET", "/api/agents", R"({"detail": "the secret wrong is not the right one"})",
                    400}},
        .requests = {"GET /api/agents"},
        .err = "vtl: /api/agents failed (400): the secret *** is not the right one\n",
        .status = 1}},
  };
  for (const Case& c : cases) {
    // A copy, because the table is const and the exchange has to be added to the case.
    CommandCase run = c.run;
    run.routes.push_back(
        {"POST", "/api/service-accounts/token", R"({"access_token": "exchanged-9876"})"});
    // At the front, because check() compares requests in order and the exchange comes before the
    // command's own call.
    run.requests.insert(
        run.requests.begin(),
        R"(POST /api/service-accounts/token {"grant_type":"client_credentials","client_id":"svc/ci",)"
        R"("client_secret":")" +
            c.secret + R"("})");
    // Replaces the fixture's plain token. A value such as svc/ci:reply is split at the colon into
    // client_id "svc/ci" and client_secret "reply", then exchanged for an access token.
    check(run, {{"VANTREL_TOKEN", "svc/ci:" + c.secret}});
  }
}

}  // namespace
}  // namespace vantrel::testing
