// Handing an invocation meant for the legacy command line over to it, before orva parses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/frame/console.h"

namespace vantrel::cli {

// The legacy command line's exit status when `words` are for it (they are run there whole and
// unchanged), else nullopt and orva parses them itself. Nothing is forwarded yet: the legacy
// command line is not part of this build.
std::optional<int> forward_legacy(Console& con, const std::vector<std::string>& words);

}  // namespace vantrel::cli
