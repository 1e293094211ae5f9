// Doubles as the shortest digits that read back to the same value (std::to_chars), laid out
// positionally for decimal exponents -4 <= e < 16 and in exponent form otherwise.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "vantrel/json/internal.h"
#include "vantrel/json/json.h"

namespace vantrel::json {
namespace internal {

std::size_t format_double_to(double d, char* buf) {
  if (std::isnan(d)) {
    std::memcpy(buf, "NaN", 3);
    return 3;
  }
  if (std::isinf(d)) {
    if (d < 0) {
      std::memcpy(buf, "-Infinity", 9);
      return 9;
    }
    std::memcpy(buf, "Infinity", 8);
    return 8;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char sci[32];
  // At most 24 characters: sign, 17 digits, point and an exponent such as e-308. to_chars writes
  // no NUL, so res.ptr is what marks the end.
  const auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* const sci_end = res.ptr;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  int ndigits = 0;
  // Dropping the point leaves bare digits: -1.25e-07 gives "125" with exp -7. Zero arrives as
  // "0e+00", hence one digit "0" and exp 0, and is laid out as "0.0".
  for (; p < sci_end && *p != 'e'; ++p) {
    if (*p != '.') digits[ndigits++] = *p;
  }
  ++p;  // 'e'
  const bool exp_negative = *p == '-';
  ++p;  // sign
  int exp = 0;
  for (; p < sci_end; ++p) exp = exp * 10 + (*p - '0');
  return format_decimal_to(negative, digits, ndigits, exp_negative ? -exp : exp, buf);
}

std::size_t format_decimal_to(bool negative, const char* digits, int ndigits, int exp, char* buf) {
  char* out = buf;
  if (negative) *out++ = '-';
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      *out++ = '0';
      *out++ = '.';
      // The zero before the point stands for one place, so exp -3 with "125" adds two more:
      // 0.00125.
      for (int i = 0; i < -exp - 1; ++i) *out++ = '0';
      std::memcpy(out, digits, ndigits);
      out += ndigits;
    } else {
      // Pads when the digits run out before the point: "12" with exp 3 becomes 1200, then ".0"
      // below.
      for (int i = 0; i <= exp; ++i) *out++ = i < ndigits ? digits[i] : '0';
      *out++ = '.';
      // Digits past the first exp + 1 are the fraction: "125" with exp 1 gives 12.5.
      if (ndigits > exp + 1) {
        std::memcpy(out, digits + exp + 1, ndigits - exp - 1);
        out += ndigits - exp - 1;
      } else {
        *out++ = '0';
      }
    }
  } else {
    *out++ = digits[0];
    // A single digit takes no point, as in 1e+16.
    if (ndigits > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, ndigits - 1);
      out += ndigits - 1;
    }
    *out++ = 'e';
    *out++ = exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    // Keeps at least two exponent digits, as in 5e-07; 1e+100 needs no padding.
    if (mag < 10) *out++ = '0';
    out = std::to_chars(out, buf + DOUBLE_BUFFER, mag).ptr;
  }
  return static_cast<std::size_t>(out - buf);
}

}  // namespace internal

std::string format_double(double d) {
  char buf[internal::DOUBLE_BUFFER];
  return std::string(buf, internal::format_double_to(d, buf));
}

}  // namespace vantrel::json
