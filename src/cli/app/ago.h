// The short age of a timestamp, as the session list and the inbox show it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vantrel::cli::app {

// "now" below a minute, then "{m}m", "{h}h", "{d}d" (rounded down), for an ISO-8601 date and
// time ("Z" or no zone meaning UTC). A stamp in the future is "now"; an unreadable one gives "".
std::string _ago(std::string_view stamp,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vantrel::cli::app
