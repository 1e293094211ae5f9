#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_cases.h"

namespace vantrel::testing {
namespace {

class KbCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(KbCommand, SendsPrintsAndExitsAsDocumented) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Kb, KbCommand,
    ::testing::Values(CommandCase{"search_shows_scores_and_fallbacks",
                                  {"kb", "search", "vpn", "drops"},
                                  {{"GET", "/api/files/search", R"({"hits": [
                       {"score": 0.8, "title": "VPN guide", "file": "vpn.md",
                        "snippet": "Reconnect the client", "text": "t"},
                       {"file": "faq.md", "name": "x", "text": "text only"},
                       {"score": 0, "name": "n", "source": "s", "snippet": "zero"},
                       {"source": "share/x.pdf"}]})"}},
                                  {"GET /api/files/search?q=vpn drops&limit=10"},
                                  "SCORE  SOURCE       SNIPPET\n"
                                  "0.800  VPN guide    Reconnect the client\n"
                                  "-      faq.md       text only\n"
                                  "0      n            zero\n"
                                  "-      share/x.pdf  -\n"},
                      CommandCase{"search_json_with_a_limit",
                                  {"kb", "search", "vpn", "--limit", "3", "-o", "json"},
                                  {{"GET", "/api/files/search", R"({"hits": []})"}},
                                  {"GET /api/files/search?q=vpn&limit=3"},
                                  "{\n  \"hits\": []\n}\n"}),
    CaseName());

TEST(KbSearch, NeedsAQuery) {
  FakeInstance fake;
  Runner runner;
  runner.use_instance(fake.url());
  EXPECT_EQ(runner.run({"kb", "search"}).status, 2);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::testing
