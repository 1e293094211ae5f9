// The full-screen app, opened when orva is run with no command at a terminal, and by
// `orva chat` with no arguments at a terminal.
#pragma once

#include <optional>

#include "cli/base/command.h"

namespace vantrel::cli {

class Session;

// Runs the app and returns its exit status, or nullopt when this build has no app (main_entry
// then prints the top-level help). REQUIRES: stdin and stdout are terminals. Signs in first
// when the environment has no credential. A CliError it raises is printed by main_entry and
// its code returned unchanged. The app ends the process itself once it has run.
std::optional<int> launch_app(Args& args);

// The app on an open Session, for `orva chat` with no arguments at a terminal: ends the
// process with status 0 once the app has run (returns only in a build without the app:
// nullopt, and the caller goes on in line mode). Throws CliError "{message}. Sign in first:
// orva login" (1) when the instance refuses the credential.
std::optional<int> launch_app_on(Session& s);

}  // namespace vantrel::cli
