#include <gtest/gtest.h>

#include "cli/gitops/gitops.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

TEST(Pending, CreatedRowsAndNonNoopSectionsInPlanOrder) {
  struct Case {
    const char* row;
    std::vector<std::string> pending;
  };
  // An empty section object counts as pending but the bare string under `stage` does not, and
  // `created` has to be the boolean true: "yes" falls through to the plan.
  const std::vector<Case> cases = {
      {R"({"created": true, "plan": {"llm": {"action": "update"}}})", {"create"}},
      {R"({"plan": {"llm": {"action": "noop"}, "tools": {"action": "noop"}}})", {}},
      {R"({"plan": {"tools": {"action": "update"}, "llm": {}, "stage": "x", "kb": {"action": "noop"}}})",
       {"tools", "llm"}},
      {R"({"created": false})", {}},
      {R"({"created": "yes", "plan": {"llm": {"action": "create"}}})", {"llm"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::_pending(json::parse(c.row)), c.pending) << c.row;
}

}  // namespace
}  // namespace vantrel::testing
