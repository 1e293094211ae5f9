/*
 * Forwards both entry points to the app module, returning its status unchanged.
 */
#include "cli/entry/app_launch.h"

#include "cli/app/run.h"

namespace vantrel::cli {

std::optional<int> launch_app(Args& args) { return app::_open_app(args); }

std::optional<int> launch_app_on(Session& s) { return app::run(s); }

}  // namespace vantrel::cli
