#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/runner.h"

namespace vantrel::testing {
namespace {

using Words = std::vector<std::string>;

TEST(Help, HelpCommandPrintsWhatTheHelpOptionPrints) {
  Runner r;
  const std::vector<std::pair<Words, Words>> same = {
      {{"help"}, {"--help"}},
      {{"help", "agents"}, {"agents", "--help"}},
      {{"help", "agents", "list"}, {"agents", "list", "--help"}},
      {{"help", "tenant", "solutions", "show"}, {"tenant", "solutions", "show", "--help"}},
      {{"help", "help"}, {"help", "--help"}},
  };
  for (const auto& [typed, option] : same) {
    RunResult got = r.run(typed);
    RunResult expected = r.run(option);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, expected.out);
  }
  EXPECT_NE(r.run({"--help"})
                .out.find("\n  api         make an authenticated request to any REST "
                          "path of the instance\n  help        show the help of a "
                          "command\n  vtl "),
            std::string::npos);
}

TEST(Help, AnUnknownWordIsAUsageError) {
  Runner r;
  RunResult got = r.run({"help", "agents", "lst"});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "orva: error: unknown command 'lst' for 'orva agents' — did you mean 'list'?\n");
}

}  // namespace
}  // namespace vantrel::testing
