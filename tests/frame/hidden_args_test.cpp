#include "cli/entry/hidden_args.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel::cli {
namespace {

// argv as the process has it (each word followed by its NUL), after hide_secret_args.
std::vector<std::string> hidden(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  hide_secret_args(static_cast<int>(argv.size()), argv.data());
  for (std::string& w : words) w = w.c_str();  // what is left before the first NUL
  return words;
}

TEST(HideSecretArgs, OverwritesTokenAndPasswordValuesInPlace) {
  using W = std::vector<std::string>;
  EXPECT_EQ(hidden(W{"orva", "--token", "tok-123", "agents", "list"}),
            (W{"orva", "--token", "***", "agents", "list"}));
  EXPECT_EQ(hidden(W{"vtl", "--password=hunter2", "--user", "bob", "--token=ab", "agents"}),
            (W{"vtl", "--password=***", "--user", "bob", "--token=**", "agents"}));
  // A word after "--" is a child's; an option without a value leaves the rest alone.
  EXPECT_EQ(hidden(W{"orva", "run", "claude", "--", "--token", "x1"}),
            (W{"orva", "run", "claude", "--", "--token", "x1"}));
  EXPECT_EQ(hidden(W{"orva", "agents", "--token"}), (W{"orva", "agents", "--token"}));
  EXPECT_EQ(hidden(W{"orva", "--tokens", "x1"}), (W{"orva", "--tokens", "x1"}));
}

}  // namespace
}  // namespace vantrel::cli
