// Helpers shared by the parser and the writers of this folder; not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel::json::internal {

// Decodes one UTF-8 sequence at p (p < end). Returns its length (1 to 4) and sets `cp`; for an
// ill-formed sequence returns minus the length of its maximal subpart (the bytes one U+FFFD
// replaces). With `allow_surrogates`, the three-byte forms of U+D800..U+DFFF (WTF-8) count as
// well-formed.
int decode_utf8(const unsigned char* p, const unsigned char* end, bool allow_surrogates,
                char32_t& cp);

// Appends the UTF-8 (WTF-8 for a surrogate) encoding of `cp` at `out`; returns its length.
int encode_utf8(char32_t cp, char* out);

// A mask whose lowest set bit lies in the first of the eight bytes of `w` (little-endian
// order) that ends a run of string bytes copied as they are: '"', '\\', a control character,
// a non-ASCII byte and, with `del`, U+007F. Higher bits may be set spuriously by borrows; only
// the lowest one is exact. Zero when all eight bytes are plain.
inline std::uint64_t special_bytes(std::uint64_t w, bool del) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (ONES * '"');
  const std::uint64_t backslash = w ^ (ONES * '\\');
  std::uint64_t found =
      ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash) | ((w - ONES * 0x20) & ~w) | w;
  if (del) {
    const std::uint64_t x = w ^ (ONES * 0x7F);
    found |= (x - ONES) & ~x;
  }
  return found & HIGH;
}

#if defined(__SSE2__)
constexpr bool HAVE_SPECIAL_BYTES16 = true;
// Bit i set when byte i of the sixteen at `p` ends a run of plain string bytes, as for
// special_bytes (all bits exact).
inline unsigned special_bytes16(const char* p, bool del) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed, the non-ASCII bytes are negative, so one comparison finds them and the controls.
  __m128i found = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  if (del) found = _mm_or_si128(found, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#else
constexpr bool HAVE_SPECIAL_BYTES16 = false;
inline unsigned special_bytes16(const char*, bool) { return 0; }
#endif

// Room enough for any double formatted by format_double_to.
constexpr std::size_t DOUBLE_BUFFER = 40;
// Writes the text of format_double into `buf` (DOUBLE_BUFFER bytes); returns its length.
std::size_t format_double_to(double d, char* buf);
// Lays out the number d1.d2...dn times 10^exp, negated when `negative`, as format_double_to
// lays out the shortest digits of a double. REQUIRES: 1 <= ndigits <= 17, no trailing zero digit,
// and a first digit that is not zero unless the number is zero ("0", exp 0).
std::size_t format_decimal_to(bool negative, const char* digits, int ndigits, int exp, char* buf);

// Writes the \u escape of the UTF-16 unit `unit` in lowercase hex at `out` (six bytes).
inline void write_u_escape(char32_t unit, char* out) {
  static constexpr char HEX[] = "0123456789abcdef";
  out[0] = '\\';
  out[1] = 'u';
  out[2] = HEX[(unit >> 12) & 0xF];
  out[3] = HEX[(unit >> 8) & 0xF];
  out[4] = HEX[(unit >> 4) & 0xF];
  out[5] = HEX[unit & 0xF];
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hex digit, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vantrel::json::internal
