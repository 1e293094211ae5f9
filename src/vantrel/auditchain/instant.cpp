/*
 * Turns a written time into one count of microseconds by reading it left to right with a shared
 * position that the helpers move forward. The date comes first, then a clock, then an offset read
 * by the same clock reader and subtracted. Each part is range-checked as it is read, and the first
 * failure gives up on the whole text.
 */
#include "vantrel/auditchain/instant.h"

#include <string>

namespace vantrel::auditchain {

namespace {

constexpr std::int64_t MICROS_PER_SECOND = 1000000;

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // The length test keeps the loop inside the text. pos and out are written only once all n digits
  // have passed.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Needs m from 1 to 12; read_instant tests the month before it calls this.
  return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
  // gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// HH[:MM[:SS]] or HH[MM[SS]], then an optional fraction, as microseconds.
bool read_clock(std::string_view s, std::size_t& pos, std::int64_t& micros, bool with_fraction) {
  int h = 0, m = 0, sec = 0;
  if (!digits(s, pos, 2, h) || h > 23) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!digits(s, pos, 2, m) || m > 59) return false;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!digits(s, pos, 2, sec) || sec > 59) return false;
    }
  } else if (pos + 2 <= s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (!digits(s, pos, 2, m) || m > 59) return false;
    if (pos + 2 <= s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (!digits(s, pos, 2, sec) || sec > 59) return false;
    }
  }
  std::int64_t fraction = 0;
  if (with_fraction && pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = 100000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      fraction += (s[pos] - '0') * scale;
      // After six digits the scale is 0, so further digits are read but add nothing: .1234567
      // gives 123456.
      scale /= 10;
      ++pos;
    }
    if (pos == start) return false;
  }
  micros = ((h * 60 + m) * 60 + sec) * MICROS_PER_SECOND + fraction;
  return true;
}

}  // namespace

std::optional<std::int64_t> read_instant(std::string_view input) {
  std::string text;
  text.reserve(input.size() + 8);
  for (char c : input) {
    // Rewriting Z leaves one offset form to parse. In 2024-01-01Z the plus sign then serves as the
    // separator and 00:00 as the clock, which gives midnight.
    if (c == 'Z') {
      text.append("+00:00");
    } else {
      text.push_back(c);
    }
  }
  std::string_view s = text;
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0;
  if (!digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !digits(s, pos, 2, mo) ||
      pos >= s.size() || s[pos++] != '-' || !digits(s, pos, 2, d)) {
    return std::nullopt;
  }
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) return std::nullopt;
  std::int64_t micros = 0;
  if (pos < s.size()) {
    ++pos;  // any one character separates the date from the time
    if (!read_clock(s, pos, micros, true)) return std::nullopt;
    if (pos < s.size()) {
      char sign = s[pos++];
      if (sign != '+' && sign != '-') return std::nullopt;
      std::int64_t offset = 0;
      if (!read_clock(s, pos, offset, true) || pos != s.size()) return std::nullopt;
      // A positive offset is ahead of UTC, so 12:00+02:00 becomes 10:00. micros may drop below
      // zero, which moves the sum into the previous day.
      micros -= sign == '+' ? offset : -offset;
    }
  }
  return days_from_civil(y, mo, d) * 86400 * MICROS_PER_SECOND + micros;
}

std::optional<std::int64_t> read_instant(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return read_instant(std::string_view(value.as_string()));
}

}  // namespace vantrel::auditchain
