// Resource files: export of the instance's resources to YAML files and apply of such files
// back, with a diff and a dry run. The legacy bundle commands share the pending-change rule.
#pragma once

#include <string>
#include <vector>

#include "vantrel/json/value.h"

namespace vantrel::cli {

// The pending changes of one row of an agent-bundle plan: {"create"} when the row's `created`
// is true; otherwise the names of the sections of its `plan`, in the plan's order, whose value
// is an object with an `action` other than "noop" (a section without `action` is pending, one
// whose value is not an object is ignored). Empty when nothing is pending.
std::vector<std::string> _pending(const json::Value& row);

}  // namespace vantrel::cli
