// UTF-8 decoding with the "maximal subpart" rule for ill-formed input: each replacement covers
// the longest prefix of a well-formed sequence, or a single byte when there is none.
#include <string>
#include <string_view>

#include "vantrel/json/internal.h"
#include "vantrel/json/json.h"

namespace vantrel::json {
namespace internal {

// Returns the sequence length (1 to 4) with the character in cp, or minus the number of bytes (1
// to 3) that one replacement should cover. p[0] is read unchecked, so p must be before end. After
// a failure cp may hold a partial value.
int decode_utf8(const unsigned char* p, const unsigned char* end, bool allow_surrogates,
                char32_t& cp) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  int len;
  unsigned char lo = 0x80;  // allowed range of the second byte
  unsigned char hi = 0xBF;
  // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so they fall
  // through to -1 along with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED && !allow_surrogates) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  if (end - p < 2 || p[1] < lo || p[1] > hi) return -1;
  cp = (cp << 6) | (p[1] & 0x3F);
  for (int i = 2; i < len; ++i) {
    // E2 82 41 returns -2 here: E2 82 is one ill-formed piece, and 41 is left to be read as a
    // character of its own.
    if (end - p <= i || (p[i] & 0xC0) != 0x80) return -i;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return len;
}

// `out` needs room for four bytes; no terminator is written. Surrogates are not refused: U+D800
// becomes ED A0 80.
int encode_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace internal

bool valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  char32_t cp;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int n = internal::decode_utf8(p, end, false, cp);
    if (n < 0) return false;
    p += n;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  char32_t cp;
  while (p < end) {
    const auto run = p;
    while (p < end && *p < 0x80) ++p;
    out.append(reinterpret_cast<const char*>(run), p - run);
    if (p == end) break;
    const int n = internal::decode_utf8(p, end, false, cp);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // n is never 0, so each pass advances. An encoded surrogate such as ED A0 80 fails byte by
      // byte and yields three U+FFFD.
      p += -n;
    }
  }
  return out;
}

}  // namespace vantrel::json
