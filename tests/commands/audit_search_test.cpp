/*
 * Checks the query that audit search sends, the table or JSON it prints and the count it notes on
 * stderr. Cases with fixed times are rows of data that run_case plays one by one, covering
 * arguments, canned answers, expected requests, output and status. A duration such as 7d depends
 * on the clock, so its own test takes the time before and after the run and checks that the
 * timestamp sent lies between those bounds.
 */
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

// The three events walk through the column fallbacks: the first has its own outcome and subsystem,
// the second takes its outcome from detail and its subsystem from resource, and the third has
// neither, which prints as a dash. The total of 42 exceeds the three rows, hence the note 3 of 42.
const char* EVENTS = R"({"total": 42, "events": [
  {"ts": "2026-01-01T10:00:00Z", "actor": "alice", "action": "agent.update", "outcome": "denied",
   "subsystem": "policy", "resource": "agents",
   "detail": {"reason": "not an owner of this agent, see the policy for details",
              "agent": "copilot"}},
  {"ts": "2026-01-01T09:00:00Z", "actor": "bob", "action": "login", "resource": "auth",
   "detail": {"outcome": "allowed"}},
  {"ts": "2026-01-01T08:00:00Z", "actor": "svc", "action": "ping"}]})";

// Detail is printed as one line of JSON with its keys sorted, so agent precedes reason although
// the answer has them the other way round. Long text is cut without a mark.
const char* EVENT_TABLE =
    "TIME                  ACTOR  ACTION        OUTCOME  SUBSYSTEM  DETAIL\n"
    "2026-01-01T10:00:00Z  alice  agent.update  denied   policy     {\"agent\": \"copilot\", "
    "\"reason\": \"not an owner of this agent,\n"
    "2026-01-01T09:00:00Z  bob    login         allowed  auth       {\"outcome\": \"allowed\"}\n"
    "2026-01-01T08:00:00Z  svc    ping          -        -          -\n";

// Adds nothing to its base and exists to give the parameterized suite a name of its own.
class AuditSearchCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(AuditSearchCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

// An offset is converted to UTC, so 10:00+02:00 is sent as 08:00+00:00, and a given --since also
// sends window=all. An empty --since sends neither and drops the since part of the note. A bare
// date for --until means midnight UTC. Where the answer has no total, the events are counted
// instead, giving 1 of 1. Malformed times list no request at all and end with status 2.
INSTANTIATE_TEST_SUITE_P(
    AuditSearch, AuditSearchCommand,
    ::testing::Values(
        CommandCase{"iso_since_is_sent_in_utc_with_window_all",
                    {"audit", "search", "outcome=denied", "actor=alice", "--since",
                     "2025-06-01T10:00:00+02:00"},
                    {{"GET", "/api/audit/query", EVENTS}},
                    {"GET /api/audit/query?q=outcome=denied actor=alice&limit=50&offset=0"
                     "&facets=false&timeline=false&order=desc&since=2025-06-01T08:00:00+00:00"
                     "&window=all"},
                    EVENT_TABLE,
                    "3 of 42 events since 2025-06-01T08:00:00+00:00\n"},
        CommandCase{"empty_since_sends_neither_since_nor_window",
                    {"audit", "search", "--since", "", "--until", "2025-06-02", "--limit", "2",
                     "--offset", "4", "--order", "asc"},
                    {{"GET", "/api/audit/query", R"({"events": [{"ts": "t", "actor": "a"}]})"}},
                    {"GET /api/audit/query?limit=2&offset=4&facets=false&timeline=false"
                     "&order=asc&until=2025-06-02T00:00:00+00:00"},
                    "TIME  ACTOR  ACTION  OUTCOME  SUBSYSTEM  DETAIL\n"
                    "t     a      -       -        -          -\n",
                    "1 of 1 events\n"},
        CommandCase{"json_prints_the_answer_and_no_note",
                    {"audit", "search", "x", "--since", "", "-o", "json"},
                    {{"GET", "/api/audit/query", R"({"events": [], "total": 0})"}},
                    {"GET /api/audit/query?q=x&limit=50&offset=0&facets=false&timeline=false"
                     "&order=desc"},
                    "{\n  \"events\": [],\n  \"total\": 0\n}\n"},
        CommandCase{"a_malformed_since_fails_before_any_request",
                    {"audit", "search", "--since", "24 h"},
                    {},
                    {},
                    "",
                    "orva: error: --since '24 h': use a duration like 30m, 24h, 7d or 2w, or an "
                    "ISO-8601 timestamp\n",
                    2},
        CommandCase{"a_malformed_until_fails_before_any_request",
                    {"audit", "search", "--until", "soon"},
                    {},
                    {},
                    "",
                    "orva: error: --since 'soon': use a duration like 30m, 24h, 7d or 2w, or an "
                    "ISO-8601 timestamp\n",
                    2}),
    CaseName());

// The offset is a literal in the format, so a time sent in another zone fails to parse. The
// conversion uses timegm because mktime would read the fields as local time.
std::chrono::system_clock::time_point parse_utc(const std::string& text) {
  std::tm tm{};
  EXPECT_NE(strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S+00:00", &tm), nullptr) << text;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TEST(AuditSearch, SinceADurationCountsBackFromNow) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  fake.on("GET", "/api/audit/query", json::parse(R"({"events": []})"));
  // Two clock readings bracket the run, since the moment at which the command reads the clock is
  // unknown.
  auto before = std::chrono::system_clock::now();
  RunResult r = runner.run({"audit", "search", "outcome=denied", "--since", "7d"});
  auto after = std::chrono::system_clock::now();
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Recorded> reqs = fake.requests_to("GET", "/api/audit/query");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("q"), "outcome=denied");
  EXPECT_EQ(reqs[0].param("window"), "all");
  auto since = parse_utc(reqs[0].param("since"));
  // The timestamp is sent in whole seconds, so the lower bound is rounded down as well. A run
  // begun at 12:00:00.7 may send 12:00:00, which is below the exact bound but not below the
  // rounded one.
  EXPECT_GE(since, std::chrono::floor<std::chrono::seconds>(before) - std::chrono::days(7));
  // Dropping the fraction can only make the time earlier, so the upper bound needs no rounding.
  EXPECT_LE(since, after - std::chrono::days(7));
  // The note must repeat the very timestamp that was sent, not one computed a second time.
  EXPECT_EQ(r.err, "0 of 0 events since " + reqs[0].param("since") + "\n");
}

}  // namespace
}  // namespace vantrel::testing
