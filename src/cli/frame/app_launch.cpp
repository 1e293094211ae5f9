/*
 * Both launchers ignore their argument and return nullopt at once.
 */
#include "cli/frame/app_launch.h"

namespace vantrel::cli {

std::optional<int> launch_app(Args&) { return std::nullopt; }

std::optional<int> launch_app_on(Session&) { return std::nullopt; }

}  // namespace vantrel::cli
