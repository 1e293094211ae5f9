#include "cli/app/run.h"

#include <unistd.h>

#include "cli/app/orva_app.h"
#include "cli/base/cli_error.h"
#include "cli/commands/auth.h"

namespace vantrel::cli {
namespace app {

namespace {

RunHooks* hooks = nullptr;

}  // namespace

void set_run_hooks(RunHooks* h) { hooks = h; }

int _open_app(Args& args) {
  bool signed_in = false;
  try {
    std::unique_ptr<Session> s = _session(args);
    signed_in = !s->token_source().first.empty();
    s->close();
  } catch (const CliError&) {
    signed_in = false;
  }
  if (!signed_in) (void)cmd_auth_login(args, LoginOptions{});
  return _run(args, [](Session& s) { return run(s); });
}

int run(Session& s) {
  std::string who;
  try {
    who = s.get("/api/me").get_string("username");
  } catch (const CliError& e) {
    throw CliError(std::string(e.what()) + ". Sign in first: orva login", EXIT_ERROR, e.outside());
  }
  std::unique_ptr<tui::Terminal> term;
  if (hooks && hooks->terminal) {
    term = hooks->terminal();
  } else {
    // The Console may say "terminal" for a run that is not on one (an in-process run).
    if (!::isatty(0) || !::isatty(1)) throw CliError("the full-screen app needs a terminal");
    term = std::make_unique<tui::PosixTerminal>(0, 1);
  }
  AppHost host;
  if (hooks) host.end_process = hooks->end_process;
  auto app = std::make_unique<OrvaApp>(*term, s, who, true, host);
  // The loop ends with the quit, which released the waiting workers; the terminal is restored
  // when it returns (errors included); the process then ends, workers still in flight or not.
  if (hooks && hooks->drive)
    hooks->drive(*app);
  else
    app->run();
  app->end_process(0);
  return 0;
}

}  // namespace app
}  // namespace vantrel::cli
