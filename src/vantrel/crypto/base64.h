// Base64 (RFC 4648): the standard alphabet (section 4) and the URL-safe one (section 5), with
// or without "=" padding.
//
// Pure and thread-safe. Decoding is strict about the alphabet and the padding form it is asked
// for, and never skips white space. The unused low bits of the last character are not checked,
// so two texts can decode to the same bytes; callers that need a canonical form compare the
// re-encoded text.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::crypto {

enum class Base64Alphabet { standard, url };
enum class Base64Padding {
  padded,    // writes "=" to a multiple of four; reading requires exactly that
  unpadded,  // writes no "="; reading refuses any
};

[[nodiscard]] std::string base64_encode(std::string_view bytes,
                                        Base64Padding padding = Base64Padding::padded,
                                        Base64Alphabet alphabet = Base64Alphabet::standard);

// The bytes of `text` into `out`. False (out unspecified) on a character outside the alphabet,
// padding other than the form asked for, or a length that leaves a single extra character.
[[nodiscard]] bool base64_decode(std::string_view text, std::string& out,
                                 Base64Padding padding = Base64Padding::padded,
                                 Base64Alphabet alphabet = Base64Alphabet::standard);

// Decodes whole groups of four standard-alphabet characters from the start of `text`, appending
// their bytes to `out`, up to the end or the first group holding any other character ("="
// included). Returns the characters decoded, a multiple of four. For streams that check the
// rest themselves.
[[nodiscard]] std::size_t base64_decode_prefix(std::string_view text, std::string& out);

}  // namespace vantrel::crypto
