// Bech32 (BIP 173, checksum constant 1; not bech32m), the text form of age keys.
//
// Pure and thread-safe. No overall length limit and no check of the human-readable part's
// characters are applied, as age keys do not need them.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::agecrypt {

struct Bech32 {
  std::string hrp;   // the human-readable part, in lower case
  std::string data;  // the decoded bytes
};

// The bech32 text of `data` under `hrp`, with the hrp as given and the data in lower case.
// REQUIRES: hrp is in lower case (the checksum is defined over the lower-case form).
[[nodiscard]] std::string bech32_encode(std::string_view hrp, std::string_view data);

// Decodes a bech32 text of either case. Throws AgeError, checked in this order:
// "mixed-case bech32"; "not bech32" (no "1" after at least one character, or fewer than six
// characters after the last "1"); "invalid bech32 character"; "bad bech32 checksum";
// "invalid bech32 padding" (five or more leftover bits, or leftover bits that are not zero).
[[nodiscard]] Bech32 bech32_decode(std::string_view text);

}  // namespace vantrel::agecrypt
