#include "cli/frame/app_launch.h"

namespace vantrel::cli {

std::optional<int> launch_app(Args&) { return std::nullopt; }

}  // namespace vantrel::cli
