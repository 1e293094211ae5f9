/*
 * Checks how `secrets list`, `set` and `delete` talk to the instance, and that a stored value
 * shows up in the PUT body but not in what the user sees. Table rows go through run_case(), with
 * stdin text after the exit status. The prompted value is tested separately with a Runner that has
 * a terminal and hidden input.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// slack-token comes first here but last in the expected table, which shows the sorting. It has no
// `updated_at`, so UPDATED falls back to `created_at`; db-password has both and shows the later
// 2026-01-02.
const char* SECRETS = R"({"secrets": {
  "slack-token": {"created_at": "2025-12-01"},
  "db-password": {"about": "prod database", "tags": ["prod", "db"], "updated_at": "2026-01-02",
                  "created_at": "2025-01-01"}}})";

// Carries the CommandCase parameter and names the suite, without state of its own.
class SecretsCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SecretsCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// Reading a value removes its line ending and nothing more: "p a ss \n" is sent as "p a ss ", and
// "\r\n" counts as no value. Without options, `about` is sent empty and `tags` is left out. The
// rejected value returns as a JSON escape but must still be recognised and masked, so the
// comparison cannot work on the raw reply. Declining a delete exits 1 without a request, and an
// unknown label exits 4. Notes go to stderr whatever the output format.
INSTANTIATE_TEST_SUITE_P(
    Secrets, SecretsCommand,
    ::testing::Values(
        CommandCase{"list_sorts_labels",
                    {"secrets", "list"},
                    {{"GET", "/api/secrets", SECRETS}},
                    {"GET /api/secrets"},
                    "LABEL        ABOUT          TAGS     UPDATED\n"
                    "db-password  prod database  prod,db  2026-01-02\n"
                    "slack-token  -              -        2025-12-01\n"},
        CommandCase{
            "set_reads_a_piped_value",
            {"secrets", "set", "db-password", "--about", "prod", "--tag", "prod", "--tag", "db",
             "-o", "json"},
            {{"PUT", "/api/secrets/db-password", R"({"ok": true})"}},
            {R"(PUT /api/secrets/db-password {"value":"p a ss ","about":"prod","tags":["prod","db"]})"},
            "",
            "secret db-password stored (value not shown)\n",
            0,
            "p a ss \n"},
        CommandCase{"set_sends_an_empty_about_and_no_tags",
                    {"secrets", "set", "k", "--stdin"},
                    {{"PUT", "/api/secrets/k", ""}},
                    {R"(PUT /api/secrets/k {"value":"v","about":""})"},
                    "",
                    "secret k stored (value not shown)\n",
                    0,
                    "v",
                    true},
        CommandCase{"set_with_an_empty_value_sends_nothing",
                    {"secrets", "set", "k"},
                    {},
                    {},
                    "",
                    "orva: error: no value given\n",
                    2,
                    "\r\n"},
        CommandCase{"an_error_echoing_the_value_does_not_show_it",
                    {"secrets", "set", "k"},
                    {{"PUT", "/api/secrets/k",
                      R"({"detail": [{"msg": "too short", "input": "hunter\u00e92"}]})", 422}},
                    {"PUT /api/secrets/k {\"value\":\"hunter\u00e92\",\"about\":\"\"}"},
                    "",
                    "orva: error: /api/secrets/k failed (422): "
                    "[{\"input\": \"***\", \"msg\": \"too short\"}]\n",
                    2,
                    "hunter\u00e92\n"},
        CommandCase{"delete_declined_sends_nothing",
                    {"secrets", "delete", "k"},
                    {},
                    {},
                    "Delete secret k? [y/N] ",
                    "orva: error: cancelled\n",
                    1,
                    "n\n",
                    true},
        CommandCase{"delete_of_an_unknown_secret",
                    {"secrets", "delete", "ghost", "--yes"},
                    {},
                    {"DELETE /api/secrets/ghost"},
                    "",
                    "orva: error: no such secret 'ghost'\n",
                    4},
        CommandCase{"delete_notes_in_every_format",
                    {"secrets", "delete", "k", "-o", "yaml"},
                    {{"DELETE", "/api/secrets/k", ""}},
                    {"DELETE /api/secrets/k"},
                    "",
                    "deleted secret k\n"}),
    CaseName());

// A value typed at the hidden prompt appears in no stream and no request log line.
TEST(SecretsSet, PromptedValueAppearsOnlyInTheRequestBody) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on("PUT", "/api/secrets/db", json::parse("{}"));
  RunOptions opts;
  // A terminal on stdin without --stdin makes `set` ask for the value, and the hidden line answers
  // it.
  opts.stdin_tty = true;
  opts.hidden_lines = {"hunter2-secret"};
  // -v comes after the subcommand here and must still switch on the request log.
  RunResult r = runner.run({"secrets", "set", "db", "-v"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Value for secret db (hidden): "), std::string::npos);
  // Shows that the log was written, so the search for the value below covers it.
  EXPECT_NE(r.err.find("orva: PUT " + fake.url() + "/api/secrets/db -> "), std::string::npos);
  EXPECT_EQ(r.err.find("hunter2-secret"), std::string::npos);
  // Comparing the whole list also proves that `set` sends a single request, with no lookup first.
  EXPECT_EQ(
      request_lines(fake),
      (std::vector<std::string>{R"(PUT /api/secrets/db {"value":"hunter2-secret","about":""})"}));
  for (const Recorded& req : fake.requests()) {
    for (const auto& [name, value] : req.headers) {
      EXPECT_EQ(value.find("hunter2-secret"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
