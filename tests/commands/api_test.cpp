/*
 * Runs whole orva command lines against a fake instance and checks the requests sent, both output
 * streams and the exit status. Most cases of the `api` command and the --jq option are rows of one
 * table, executed by run_case. Cases that need a port number, a file, a terminal, special headers
 * or environment variables stand as separate tests, which follow one pattern: create a
 * FakeInstance and a Runner, point the runner at the fake, register replies, run the words and
 * inspect the result. Usage errors must also leave the fake's request list empty.
 */
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// Shared by the jq tests: two entries with different keys and stages, so that a filter's output
// shows both selection and order.
const char* AGENTS =
    R"({"agents": [{"key": "copilot", "stage": "live"}, {"key": "hr", "stage": "draft"}]})";

class ApiCommand : public ::testing::TestWithParam<CommandCase> {};

// The table fixes the exit statuses as well: 2 for a usage error or a 422, 4 for a 404, and 1 for
// a jq program that fails while running.
TEST_P(ApiCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// The values of a row are, in order: name, words, replies, expected requests, stdout, stderr, exit
// status and stdin; trailing ones may be left out. Fields turn the call into a POST unless -X says
// otherwise, and with GET they become the query. -f keeps text while -F reads types, so "-f n=7"
// sends "7" and "-F count=3" sends 3. In the last row the keys printed before the jq error stay on
// stdout, as results are not held back until the program ends.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiCommand,
    ::testing::Values(
        CommandCase{"get_prints_pretty_json",
                    {"api", "api/agents"},
                    {{"GET", "/api/agents", R"({"b": 1, "a": [true]})"}},
                    {"GET /api/agents"},
                    "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}\n"},
        CommandCase{"get_fields_are_the_query",
                    {"api", "/api/tickets", "-f", "status=open", "-F", "limit=5", "-X", "get"},
                    {{"GET", "/api/tickets", "[]"}},
                    {"GET /api/tickets?status=open&limit=5"},
                    "[]\n"},
        CommandCase{
            "fields_make_a_post_with_a_typed_body",
            {"api", "/api/tickets", "-f", "title=VPN", "-F", "urgent=true", "-F", "count=3", "-F",
             "ratio=0.5", "-F", "owner=null", "-f", "n=7"},
            {{"POST", "/api/tickets", R"({"id": "T-1"})"}},
            {R"(POST /api/tickets {"title":"VPN","urgent":true,"count":3,"ratio":0.5,"owner":null,"n":"7"})"},
            "{\n  \"id\": \"T-1\"\n}\n"},
        CommandCase{"typed_field_from_stdin",
                    {"api", "/api/notes", "-X", "PUT", "-F", "text=@-"},
                    {{"PUT", "/api/notes", "{}"}},
                    {R"(PUT /api/notes {"text":"line one\n"})"},
                    "{}\n",
                    "",
                    0,
                    "line one\n"},
        CommandCase{"input_from_stdin_is_the_raw_body",
                    {"api", "/api/agents/a", "-X", "patch", "--input", "-"},
                    {{"PATCH", "/api/agents/a", R"({"ok": true})"}},
                    {R"(PATCH /api/agents/a {"stage":"live"})"},
                    "{\n  \"ok\": true\n}\n",
                    "",
                    0,
                    R"({"stage": "live"})"},
        CommandCase{
            "input_and_fields_do_not_mix",
            {"api", "/api/x", "--input", "-", "-f", "a=b"},
            {},
            {},
            "",
            "orva: error: --input sends the body as it is: it cannot be combined with -f/-F\n",
            2},
        CommandCase{"a_bad_field_is_a_usage_error",
                    {"api", "/api/x", "-f", "novalue"},
                    {},
                    {},
                    "",
                    "orva: error: -f/--field takes KEY=VALUE, not 'novalue'\n",
                    2},
        CommandCase{"failed_answer_prints_its_body_then_fails",
                    {"api", "/api/agents/nope"},
                    {{"GET", "/api/agents/nope", R"({"detail": "no such agent"})", 404}},
                    {"GET /api/agents/nope"},
                    "{\n  \"detail\": \"no such agent\"\n}\n",
                    "orva: error: GET /api/agents/nope: not found (404)\n",
                    4},
        CommandCase{"a_failure_other_than_not_found_names_its_status_and_detail",
                    {"api", "-X", "POST", "/api/agents"},
                    {{"POST", "/api/agents", R"({"detail": "name is required"})", 422}},
                    {"POST /api/agents"},
                    "{\n  \"detail\": \"name is required\"\n}\n",
                    "orva: error: /api/agents failed (422): name is required\n",
                    2},
        CommandCase{"delete_with_an_empty_answer_prints_nothing",
                    {"api", "-X", "DELETE", "/api/agents/a"},
                    {{"DELETE", "/api/agents/a", "", 204}},
                    {"DELETE /api/agents/a"}},
        CommandCase{"jq_on_a_list",
                    {"--jq", ".agents[].key", "agents", "list"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "copilot\nhr\n"},
        CommandCase{"jq_after_the_command_on_a_get",
                    {"tickets", "get", "T-1", "--jq", "{id, n: (.tags | length)}"},
                    {{"GET", "/api/tickets/T-1", R"({"id": "T-1", "tags": ["a", "b"]})"}},
                    {"GET /api/tickets/T-1"},
                    "{\"id\":\"T-1\",\"n\":2}\n"},
        CommandCase{"jq_on_api",
                    {"api", "/api/agents", "--jq", ".agents | map(.stage)"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "[\"live\",\"draft\"]\n"},
        CommandCase{"a_failed_answer_is_printed_whole_not_through_jq",
                    {"api", "/api/agents/nope", "--jq", ".key"},
                    {{"GET", "/api/agents/nope", R"({"detail": "no such agent"})", 404}},
                    {"GET /api/agents/nope"},
                    "{\n  \"detail\": \"no such agent\"\n}\n",
                    "orva: error: GET /api/agents/nope: not found (404)\n",
                    4},
        CommandCase{"jq_error_while_running_fails_with_its_message",
                    {"api", "/api/agents", "--jq", ".agents.key"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "",
                    "orva: error: --jq: jq: error: Cannot index array with string \"key\"\n",
                    1},
        CommandCase{"jq_results_are_written_as_they_come_up_to_a_failure",
                    {"api", "/api/agents", "--jq", ".agents[].key, error(\"stop\")"},
                    {{"GET", "/api/agents", AGENTS}},
                    {"GET /api/agents"},
                    "copilot\nhr\n",
                    "orva: error: --jq: jq: error: stop\n",
                    1}),
    CaseName());

// The foreign-origin message names the fake instance's port, so that case is checked apart.
TEST(ApiCommandOrigin, TheEnvironmentsOwnAbsoluteUrlIsAllowed) {
  FakeInstance fake;
  Runner runner;
  // Makes the fake's address the runner's environment, whose credential is the "tok-test" seen in
  // the header below.
  runner.use_instance(fake.url());
  fake.on("GET", "/api/agents", json_reply(json::parse(AGENTS)));
  // An absolute URL is accepted because its origin is the environment's own.
  RunResult r = runner.run({"api", fake.url() + "/api/agents", "--jq", ".agents | length"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n");
  ASSERT_EQ(fake.requests_to("GET", "/api/agents").size(), 1u);
  // The credential goes along just as it would with a plain path.
  EXPECT_EQ(fake.requests_to("GET", "/api/agents")[0].header("authorization"), "Bearer tok-test");

  // Another origin would receive the bearer token, so the command stops with a usage error.
  r = runner.run({"api", "https://elsewhere.example/api/agents"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("refusing to send the credential to https://elsewhere.example"),
            std::string::npos)
      << r.err;
  // Still the one request of the first run.
  EXPECT_EQ(fake.requests_to("GET", "/api/agents").size(), 1u);
}

TEST(ApiCommandInclude, PrintsTheStatusAndHeadersWithCookiesMasked) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  Reply reply = json_reply(json::parse(R"({"ok": true})"));
  // Two reasons for masking: Set-Cookie for its name, X-Echo because its value repeats the token
  // that was sent. X-Trace has neither and must stay readable.
  reply.headers = {{"Set-Cookie", "sid=abc"}, {"X-Echo", "Bearer tok-test"}, {"X-Trace", "t1"}};
  fake.on("GET", "/api/me", reply);
  RunResult r = runner.run({"api", "-i", "/api/me", "-H", "X-Extra: one"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match nowhere but at the start, so this says that the output begins
  // with the status line.
  EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Set-Cookie: ***\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("X-Echo: ***\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("X-Trace: t1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tok-test"), std::string::npos) << r.out;
  // A blank line parts the headers from the body, which is still laid out as indented JSON.
  EXPECT_NE(r.out.find("\n\n{\n  \"ok\": true\n}\n"), std::string::npos) << r.out;
  EXPECT_EQ(fake.requests_to("GET", "/api/me")[0].header("x-extra"), "one");
}

TEST(ApiCommandFile, TypedFieldReadsAFile) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on("POST", "/api/notes", json_reply(json::parse("{}")));
  // The name is not known before the run, since the runner's home is made for this test; hence no
  // table row.
  const std::string file = (runner.home() / "note.txt").string();
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // command reads it.
  std::ofstream(file) << "from a file";
  RunResult r = runner.run({"api", "/api/notes", "-F", "text=@" + file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fake.requests_to("POST", "/api/notes")[0].body, R"({"text":"from a file"})");
}

// A 404 is the asked path's own answer, even where the server's document lists no such route.
TEST(ApiCommandNotFound, IsTheAskedPathsAnswerNotAMissingRoute) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  // The document leaves the asked path out. Ordinary commands would report that as "not supported
  // by this server version" with code 1, but here the user chose the path and gets a plain 404.
  fake.set_openapi(json::parse(R"({"paths": {"/api/agents": {"get": {}}}})"));
  RunResult r = runner.run({"api", "/api/nope?x=1"});
  EXPECT_EQ(r.status, 4);
  // The message names the path without its query.
  EXPECT_EQ(r.err, "orva: error: GET /api/nope: not found (404)\n");
}

// Only application/json and "+json" types are JSON; any other body is the user's to keep.
TEST(ApiCommandAnswers, ABodyThatIsNotJsonIsWrittenAsItCame) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  // The length is given because the text holds NUL bytes, at which a plain literal would end: 8
  // bytes plus the 7 of " zipped" make 15.
  const std::string zip("PK\x03\x04\0\0\xff\xfe zipped", 15);
  Reply evidence = text_reply(zip, 200);
  evidence.content_type = "application/zip";
  fake.on("GET", "/api/audit/evidence", evidence);
  fake.on("GET", "/api/note", text_reply("plain \x1b[2J {\"a\": 1}", 200));
  // Declared as text, but its NUL byte makes it count as binary at a terminal.
  fake.on("GET", "/api/nul", text_reply(std::string("a\0b", 3), 200));
  Reply problem = text_reply(R"({"b": 1, "a": 2})", 200);
  // The "+json" ending decides and the charset parameter is ignored, so this body is reformatted
  // with sorted keys.
  problem.content_type = "application/problem+json; charset=utf-8";
  fake.on("GET", "/api/problem", problem);
  RunOptions tty;
  tty.stdout_tty = true;

  RunResult r = runner.run({"api", "/api/audit/evidence"});  // to a pipe or a file
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, zip);
  r = runner.run({"api", "/api/note"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plain \x1b[2J {\"a\": 1}");
  r = runner.run({"api", "/api/problem"});
  EXPECT_EQ(r.out, "{\n  \"a\": 2,\n  \"b\": 1\n}\n");

  // The escape byte is shown as ^[ so that it cannot drive the terminal, and a line end is added.
  // The piped run above got the bytes unchanged.
  r = runner.run({"api", "/api/note"}, tty);  // at a terminal, text is made visible
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plain ^[[2J {\"a\": 1}\n");
  // The first is binary by its bytes and type, the second by its content alone. Both sizes appear
  // in the message.
  for (const auto& [path, bytes, type] :
       {std::tuple{"/api/audit/evidence", 15, "application/zip"}, {"/api/nul", 3, "text/plain"}}) {
    r = runner.run({"api", path}, tty);
    EXPECT_EQ(r.status, 1);
    // Nothing of the body may reach the terminal before the refusal.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orva: error: binary answer of " + std::to_string(bytes) + " bytes (" + type +
                         "): redirect it to a file\n");
  }
}

// A header or method that would not stay one line of the request could smuggle a second request
// onto the connection: refused before anything is sent.
TEST(ApiCommandHeaders, ALineBreakOrABadNameIsAUsageErrorBeforeAnyRequest) {
  // Names the header but does not repeat its value.
  const std::string value_error =
      "orva: error: -H/--header 'X-A': a header value cannot hold a carriage return, line feed "
      "or NUL\n";
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // Covers CR LF, a lone LF and a NUL in a value, then a space and a line break in a name, then a
  // line break in the method. Control characters are shown as ^M and ^J, which keeps the error on
  // one line. The length 8 keeps the NUL and the "b" after it in the string.
  const std::vector<Case> cases = {
      {{"-H", "X-A: 1\r\nContent-Length: 0\r\n\r\nDELETE /api/agents/victim HTTP/1.1\r\nHost: x"},
       value_error},
      {{"-H", "X-A: one\ntwo"}, value_error},
      {{"-H", std::string("X-A: a\0b", 8)}, value_error},
      {{"-H", "X A: 1"},
       "orva: error: -H/--header: 'X A' is not a header name (letters, digits and "
       "!#$%&'*+-.^_`|~ only)\n"},
      {{"-H", "X\r\nDELETE: 1"},
       "orva: error: -H/--header: 'X^M^JDELETE' is not a header name (letters, digits and "
       "!#$%&'*+-.^_`|~ only)\n"},
      {{"-X", "GET /api/agents/victim HTTP/1.1\r\nX"},
       "orva: error: -X/--method 'GET /api/agents/victim HTTP/1.1^M^JX' is not a method name\n"},
  };
  for (const Case& c : cases) {
    // A fake for each case, so a recorded request can be laid to that case alone.
    FakeInstance fake;
    Runner runner;
    runner.use_instance(fake.url());
    std::vector<std::string> words = {"api", "/api/agents"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    RunResult r = runner.run(words);
    EXPECT_EQ(r.status, 2) << c.words.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(fake.requests().empty());
  }
}

// A body read from a file or stdin stops at the response cap, whatever the source would give.
TEST(ApiCommandInput, ABodyFromFilesOrStdinStopsAtTheCap) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on("POST", "/api/x", json_reply(json::parse("{}")));
  const std::string half = (runner.home() / "half").string();
  // 600 KiB fits under the 1 MiB cap once but not twice. The row that names this file in two
  // fields shows that the cap covers their sum: 1200 KiB against 1024.
  std::ofstream(half) << std::string(600 << 10, 'h');
  const std::string tail =
      " makes the request body larger than 1 MiB — ORVA_MAX_RESPONSE_MB raises the limit\n";
  struct Case {
    std::vector<std::string> words;
    std::string stdin_text;
    std::string err;
  };
  // /dev/zero has no end, so these rows finish only if reading stops at the cap and not at end of
  // file. The standard input row is one byte over.
  const std::vector<Case> cases = {
      {{"--input", "/dev/zero"}, "", "orva: error: '/dev/zero'" + tail},
      {{"-F", "x=@/dev/zero"}, "", "orva: error: '/dev/zero'" + tail},
      {{"--input", "-"}, std::string((1 << 20) + 1, 's'), "orva: error: standard input" + tail},
      {{"-F", "a=@" + half, "-F", "b=@" + half}, "", "orva: error: '" + half + "'" + tail},
  };
  RunOptions capped;
  capped.env = {{"ORVA_MAX_RESPONSE_MB", "1"}};
  for (const Case& c : cases) {
    std::vector<std::string> words = {"api", "-X", "POST", "/api/x"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // The options object is reused, so the input is set again for each row, even when it is empty.
    capped.stdin_text = c.stdin_text;
    RunResult r = runner.run(words, capped);
    EXPECT_EQ(r.status, 2) << c.words.back();
    EXPECT_EQ(r.err, c.err);
  }
  // Checked once for the whole table: no row got as far as sending.
  EXPECT_TRUE(fake.requests().empty());
  // Exactly 1048576 bytes, one fewer than the refused row, must pass and arrive complete.
  capped.stdin_text = std::string(1 << 20, 's');  // the cap itself is allowed
  RunResult r = runner.run({"api", "-X", "POST", "/api/x", "--input", "-"}, capped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fake.requests_to("POST", "/api/x").at(0).body.size(), std::size_t{1} << 20);
}

// The filter runs where its memory is bounded: running out is jq's failure, not the process's.
TEST(JqOption, AFilterThatOutgrowsItsMemoryFailsWithJqsWords) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on("GET", "/api/agents", json_reply(json::parse(AGENTS)));
  RunOptions small;
  small.env = {{"ORVA_MAX_RESPONSE_MB", "16"}};
  // f calls itself inside an array without end, so it yields no result and keeps taking memory
  // until the bound is reached.
  RunResult r = runner.run({"api", "/api/agents", "--jq", "def f: [f]; f"}, small);
  // A failure while the program runs, so the status is 1, not the 2 of a usage error.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "orva: error: --jq: jq: cannot allocate memory\n");
}

TEST(JqOption, TheProgramsEnvironmentHoldsNoSecret) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on("GET", "/api/agents", json_reply(json::parse(AGENTS)));
  RunOptions opts;
  // COPY_OF_IT has a harmless name but the same value as ORVA_TOKEN, so hiding by name alone would
  // let the token through. KEPT shows that other variables are still passed on.
  opts.env = {{"ORVA_TOKEN", "tok-env-1234"}, {"VANTREL_TOKEN", "vt"},
              {"VANTREL_CLI_PASSWORD", "pw"}, {"ORVA_GATEWAY_TOKEN", "gw"},
              {"COPY_OF_IT", "tok-env-1234"}, {"KEPT", "plain value"}};
  // jq offers the environment both as $ENV and as env, and the program asks through both.
  const std::string program =
      "[$ENV.ORVA_TOKEN, $ENV.VANTREL_TOKEN, $ENV.VANTREL_CLI_PASSWORD, $ENV.ORVA_GATEWAY_TOKEN, "
      "$ENV.COPY_OF_IT, env.ORVA_TOKEN, env.COPY_OF_IT, $ENV.KEPT, env.KEPT]";
  RunResult r = runner.run({"api", "/api/agents", "--jq", program}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  // A hidden variable reads as null, as an unset one does: seven nulls, then KEPT by either way.
  EXPECT_EQ(r.out, "[null,null,null,null,null,null,null,\"plain value\",\"plain value\"]\n");
}

TEST(JqOption, ProblemsAreUsageErrorsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> words;
    std::string err_part;
  };
  // The option works before and after the command, so the clash with -o is tried in both places. A
  // syntax error gives status 2 here, while an error in a running program gives 1, because the
  // program is checked before the request.
  const std::vector<Case> cases = {
      {{"--jq", ".[", "agents", "list"}, "orva: error: --jq: jq: error: syntax error"},
      {{"agents", "list", "--jq", ".", "-o", "yaml"},
       "orva: error: --jq prints JSON: it cannot be used with -o yaml\n"},
      {{"-o", "table", "--jq", ".", "agents", "list"},
       "orva: error: --jq prints JSON: it cannot be used with -o table\n"},
  };
  for (const Case& c : cases) {
    FakeInstance fake;
    Runner runner;
    runner.use_instance(fake.url());
    // The reply is ready although it should not be used: a command that did send its request would
    // succeed and fail the checks below.
    fake.on("GET", "/api/agents", json_reply(json::parse(AGENTS)));
    RunResult r = runner.run(c.words);
    EXPECT_EQ(r.status, 2) << r.err;
    // A partial match, since the rest of a syntax error is jq's own text.
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    EXPECT_TRUE(fake.requests().empty());
  }
}

}  // namespace
}  // namespace vantrel::testing
