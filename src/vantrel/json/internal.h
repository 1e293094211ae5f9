// Helpers shared by the parser and the writers of this folder; not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::json::internal {

// Decodes one UTF-8 sequence at p (p < end). Returns its length (1 to 4) and sets `cp`; for an
// ill-formed sequence returns minus the length of its maximal subpart (the bytes one U+FFFD
// replaces). With `allow_surrogates`, the three-byte forms of U+D800..U+DFFF (WTF-8) count as
// well-formed.
int decode_utf8(const unsigned char* p, const unsigned char* end, bool allow_surrogates,
                char32_t& cp);

// Appends the UTF-8 (WTF-8 for a surrogate) encoding of `cp` at `out`; returns its length.
int encode_utf8(char32_t cp, char* out);

// Room enough for any double formatted by format_double_to.
constexpr std::size_t DOUBLE_BUFFER = 40;
// Writes the text of format_double into `buf` (DOUBLE_BUFFER bytes); returns its length.
std::size_t format_double_to(double d, char* buf);

}  // namespace vantrel::json::internal
