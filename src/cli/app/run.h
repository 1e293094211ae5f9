// Opening the full-screen app: the sign-in when there is no credential, then `run`, which
// shows the app on the terminal and ends the process.
#pragma once

#include <functional>
#include <memory>

#include "cli/base/command.h"
#include "cli/client/session.h"
#include "tui/term.h"

namespace vantrel::cli::app {

class OrvaApp;

// Signs in first when the environment has no credential (its failures go to the caller), then
// `run` through the run wrapper. Called when no command was named and stdin and stdout are
// terminals.
int _open_app(Args& args);

// GET /api/me (a failure raises CliError "{message}. Sign in first: orva login", 1), then the
// app until it exits; then stdout is flushed and the process ends with status 0. Returns only
// under test hooks.
int run(Session& s);

// What tests put in place of the terminal, the loop and the end of the process.
struct RunHooks {
  std::function<std::unique_ptr<tui::Terminal>()> terminal;
  std::function<void(OrvaApp&)> drive;  // runs the app in place of its loop
  std::function<void(int)> end_process;
};
// While set, `run` uses `hooks`. REQUIRES: no app is running.
void set_run_hooks(RunHooks* hooks);

}  // namespace vantrel::cli::app
