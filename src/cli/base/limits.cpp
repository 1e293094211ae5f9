/*
 * Turns size settings given in MiB into byte counts, and byte counts back into text for messages.
 */
#include "cli/base/limits.h"

#include "cli/base/cli_error.h"

namespace vantrel::cli {

std::size_t mib_setting(const Console& con, const char* variable, std::size_t fallback,
                        const char* example) {
  const std::string text = con.get_or_empty(variable);
  if (text.empty()) return fallback;
  // At most seven digits, so stoul can't overflow. Signs, spaces and units fail the digit test
  // and, like "0", end as 0 and share one error.
  const bool digits = text.size() <= 7 && text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long mb = digits ? std::stoul(text) : 0;
  if (mb == 0)
    throw CliError(
        std::string(variable) + " '" + text + "': give a whole number of MiB, such as " + example,
        EXIT_INVALID);
  return static_cast<std::size_t>(mb) << 20;
}

std::size_t max_response_bytes(const Console& con) {
  return mib_setting(con, "ORVA_MAX_RESPONSE_MB", DEFAULT_MAX_RESPONSE, "512");
}

std::string size_text(std::size_t bytes) {
  // 1572864 stays "1572864 bytes"; 268435456 becomes "256 MiB".
  if (bytes % (std::size_t{1} << 20) != 0) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace vantrel::cli
