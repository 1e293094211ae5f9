/*
 * Lists what a bundle plan row would change, with a true `created` deciding before the plan is
 * read.
 */
#include "cli/gitops.h"

namespace vantrel::cli {

std::vector<std::string> _pending(const json::Value& row) {
  const json::Value* created = row.find("created");
  if (created && created->is_bool() && created->as_bool()) return {"create"};
  std::vector<std::string> pending;
  const json::Value* plan = row.find("plan");
  if (!plan || !plan->is_object()) return pending;
  for (const auto& [section, value] : plan->as_object()) {
    if (!value.is_object()) continue;
    const json::Value* action = value.find("action");
    // An action that is not a string also counts as pending; just the exact string "noop" drops a
    // section.
    if (action && action->is_string() && action->as_string() == "noop") continue;
    pending.push_back(section);
  }
  return pending;
}

}  // namespace vantrel::cli
