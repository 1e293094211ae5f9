// The run's cap on what one answer or one request body may hold.
#pragma once

#include <cstddef>
#include <string>

#include "cli/base/console.h"

namespace vantrel::cli {

constexpr std::size_t DEFAULT_MAX_RESPONSE = std::size_t{256} << 20;

// The environment variable `variable` (whole MiB, at least 1) in bytes, else `fallback`. Throws
// CliError (2) for any other value, naming `example` as a value it takes.
std::size_t mib_setting(const Console& con, const char* variable, std::size_t fallback,
                        const char* example);
// ORVA_MAX_RESPONSE_MB (whole MiB, at least 1) in bytes, else DEFAULT_MAX_RESPONSE. Throws
// CliError (2) for any other value.
std::size_t max_response_bytes(const Console& con);
// A size as a message gives it: "256 MiB" when whole MiB, else "{n} bytes".
std::string size_text(std::size_t bytes);

}  // namespace vantrel::cli
