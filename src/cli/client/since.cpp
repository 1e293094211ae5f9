// --since values: a duration before now, or an ISO-8601 date or date and time.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/base/cli_error.h"
#include "cli/client/session.h"

namespace vantrel::cli {

namespace {

// Unix seconds of the years 1 and 10000, the range an instant is written in.
constexpr std::int64_t MIN_SECONDS = -62135596800;
// Exclusive bound: the last instant accepted is 9999-12-31T23:59:59, one second below it, so the
// year always fits four digits.
constexpr std::int64_t MAX_SECONDS = 253402300800;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts a leap day last:
  // 2024-02-29 becomes y = 2023 with doy = 337 + 28 = 365.
  y -= m <= 2;
  // Rounds down for a negative year too: 0000-01-01 arrives here as y = -1 and gives era -1, yoe
  // 399. Plain division would give era 0 and a wrapped yoe.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with years again starting in March until the last two lines. Day
// 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence January 1 of 1969 + 1 = 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing, so the last day of an era (doe 146096) gives 145999 /
  // 365 = 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table unchecked.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

std::string format_utc(std::int64_t secs) {
  // Rounds towards the earlier day so that rem stays within 0 to 86399: -1 gives day -1 and rem
  // 86399, that is 1969-12-31T23:59:59.
  std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  std::int64_t rem = secs - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld+00:00",
                static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  return buf;
}

// A reader of fixed-width digit fields.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i == s.size(); }
  bool peek(char c) const { return i < s.size() && s[i] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++i;
    return true;
  }
  // Reads exactly `n` digits; on failure the position stays where it was.
  std::optional<unsigned> digits(std::size_t n) {
    if (s.size() - i < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    i += n;
    return v;
  }
};

// Seconds of a count and one unit letter, "2w" being 2 * 604800 = 1209600. nullopt means only that
// the text is no duration; since_timestamp then tries it as ISO-8601.
std::optional<std::int64_t> duration_seconds(std::string_view t) {
  if (t.size() < 2) return std::nullopt;
  static constexpr std::string_view UNIT_LETTERS = "smhdw";  // _DURATION's units
  static constexpr std::int64_t UNIT_SECONDS[] = {1, 60, 3600, 86400, 7 * 86400};
  const std::size_t u = UNIT_LETTERS.find(t.back());
  if (u == std::string_view::npos) return std::nullopt;
  const std::int64_t unit = UNIT_SECONDS[u];
  std::int64_t n = 0;
  for (char c : t.substr(0, t.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Tested at each digit, so neither n * 10 nor the product with the largest unit can overflow
    // 64 bits.
    if (n > MAX_SECONDS) return std::nullopt;  // beyond any instant that can be written
  }
  return n * unit;
}

// YYYY-MM-DD, optionally followed by "T" or a blank, HH:MM[:SS[.fraction]] and an offset
// (+HH:MM, +HHMM or +HH; "Z" has become "+00:00" already). Unix seconds, fraction dropped.
std::optional<std::int64_t> iso_seconds(std::string_view t) {
  Cursor c{t};
  auto y = c.digits(4);
  if (!y || !c.eat('-')) return std::nullopt;
  auto mo = c.digits(2);
  if (!mo || !c.eat('-')) return std::nullopt;
  auto d = c.digits(2);
  // The month is tested before days_in_month uses it as an index, so the order of these conditions
  // matters.
  if (!d || *mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo)) return std::nullopt;
  std::int64_t secs = days_from_civil(*y, *mo, *d) * 86400;
  // A date alone means midnight UTC.
  if (c.done()) return secs;
  if (!c.eat('T') && !c.eat(' ')) return std::nullopt;
  auto hh = c.digits(2);
  if (!hh || !c.eat(':')) return std::nullopt;
  auto mm = c.digits(2);
  if (!mm || *hh > 23 || *mm > 59) return std::nullopt;
  unsigned ss = 0;
  if (c.eat(':')) {
    auto s = c.digits(2);
    if (!s || *s > 59) return std::nullopt;
    ss = *s;
    if (c.eat('.') || c.eat(',')) {
      std::size_t start = c.i;
      while (!c.done() && std::isdigit(static_cast<unsigned char>(c.s[c.i]))) ++c.i;
      if (c.i == start) return std::nullopt;
    }
  }
  secs += *hh * 3600 + *mm * 60 + ss;
  // A time without an offset is taken as UTC, not as local time.
  if (c.done()) return secs;
  int sign = c.eat('+') ? 1 : c.eat('-') ? -1 : 0;
  if (sign == 0) return std::nullopt;
  auto oh = c.digits(2);
  if (!oh || *oh > 23) return std::nullopt;
  unsigned om = 0;
  if (c.eat(':')) {
    auto m = c.digits(2);
    if (!m) return std::nullopt;
    om = *m;
  } else if (!c.done()) {
    auto m = c.digits(2);
    if (!m) return std::nullopt;
    om = *m;
  }
  // Text left over after the offset makes the whole value invalid.
  if (om > 59 || !c.done()) return std::nullopt;
  // The offset is subtracted to reach UTC: 02:00+05:30 is 20:30 of the day before. The cast comes
  // before the multiplication because a negative sign times an unsigned value would wrap.
  return secs - sign * static_cast<std::int64_t>(*oh * 3600 + om * 60);
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string since_timestamp(std::string_view text,
                            std::optional<std::chrono::system_clock::time_point> now) {
  const std::string_view t = strip(text);
  std::optional<std::int64_t> at;
  if (auto d = duration_seconds(t)) {
    auto clock = now.value_or(std::chrono::system_clock::now());
    // Floors to whole seconds, also for a clock before 1970.
    std::int64_t now_secs =
        std::chrono::floor<std::chrono::seconds>(clock.time_since_epoch()).count();
    at = now_secs - *d;
  } else {
    std::string iso(t);
    // Resuming at p + 6 skips the text just inserted. A "Z" in a wrong place is replaced as well,
    // and iso_seconds then rejects the result.
    for (std::size_t p = iso.find('Z'); p != std::string::npos; p = iso.find('Z', p + 6))
      iso.replace(p, 1, "+00:00");
    at = iso_seconds(iso);
  }
  // Checked after the offset is applied, which can push a valid date out of range:
  // 0001-01-01T00:00+01:00 falls before year 1 and is refused.
  if (!at || *at < MIN_SECONDS || *at >= MAX_SECONDS)
    throw CliError("--since '" + std::string(text) +
                       "': use a duration like 30m, 24h, 7d or 2w, or an ISO-8601 timestamp",
                   EXIT_INVALID);
  return format_utc(*at);
}

}  // namespace vantrel::cli
