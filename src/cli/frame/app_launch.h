// The full-screen app, opened when orva is run with no command at a terminal.
#pragma once

#include <optional>

#include "cli/frame/command.h"

namespace vantrel::cli {

// Runs the app and returns its exit status, or nullopt when this build has no app (main_entry
// then prints the top-level help). REQUIRES: stdin and stdout are terminals. A CliError it
// raises is printed by main_entry and its code returned unchanged.
std::optional<int> launch_app(Args& args);

}  // namespace vantrel::cli
