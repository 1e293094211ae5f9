/*
 * Turns a timestamp into a short age: the stamp is normalised to UTC text, its fields are read
 * back into a calendar time, and the seconds up to `now` are divided by the largest unit that
 * fits.
 */
#include "cli/app/ago.h"

#include <cstdio>
#include <ctime>

#include "cli/base/cli_error.h"
#include "cli/client/session.h"

namespace vantrel::cli::app {

std::string _ago(std::string_view stamp, std::chrono::system_clock::time_point now) {
  // since_timestamp also reads durations ("30m"); a stamp is a date first.
  if (stamp.size() < 10 || stamp[4] != '-') return "";
  std::string utc;
  try {
    utc = since_timestamp(stamp);  // normalised to "YYYY-MM-DDTHH:MM:SS+00:00"
  } catch (const CliError&) {
    return "";
  }
  std::tm tm{};
  if (std::sscanf(utc.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return "";
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would shift the age by the local zone's offset.
  const long long then = static_cast<long long>(timegm(&tm));
  const long long at = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // The divisions below drop the remainder, so 7199 seconds read as "1h".
  const long long s = at > then ? at - then : 0;
  if (s < 60) return "now";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

}  // namespace vantrel::cli::app
