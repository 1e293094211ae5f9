// Opening a URL in the user's browser, without ever waiting on it.
//
// $BROWSER (from the Console's environment) when set: a ":"-separated list of commands, each
// split at blanks, "%s" standing for the URL (appended when absent); the first that starts
// wins. Otherwise the platform's opener (xdg-open; open on macOS). The child runs in its own
// session with standard streams on /dev/null and is reaped in the background.
#pragma once

#include <string>

#include "cli/base/console.h"

namespace vantrel::cli {

// Whether a command could be started (not whether a browser showed the page). Only http://
// and https:// addresses are opened; anything else is refused (false).
bool open_browser(const Console& con, const std::string& url);

}  // namespace vantrel::cli
