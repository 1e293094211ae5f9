// Reading ISO 8601 times for the attestation's validity window.
//
// Accepted: a date YYYY-MM-DD, optionally followed by any one character and a time HH,
// HH:MM, HH:MM:SS or HH:MM:SS.fraction (up to 6 digits kept), optionally followed by a UTC
// offset (+HH, +HH:MM, +HHMM, +HH:MM:SS, or Z). No offset means UTC; a date alone is its
// midnight. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vantrel/json/value.h"

namespace vantrel::auditchain {

// Microseconds since 1970-01-01T00:00:00Z, or nullopt when the text is not such a time.
[[nodiscard]] std::optional<std::int64_t> read_instant(std::string_view text);
// The same for a JSON value; anything but readable text is nullopt.
[[nodiscard]] std::optional<std::int64_t> read_instant(const json::Value& value);

}  // namespace vantrel::auditchain
