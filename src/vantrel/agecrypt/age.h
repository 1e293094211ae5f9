// age v1 encryption to X25519 recipients and decryption with an X25519 identity.
//
// Files written here open with standard age tools and the reverse; the byte format is in
// format.h. Whole files are handled in memory: the input in, the output out. Pure and
// thread-safe. Every failure is an AgeError with a fixed message (below and in keys.h,
// bech32.h, format.h); randomness failures throw std::runtime_error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantrel/agecrypt/age_error.h"
#include "vantrel/agecrypt/keys.h"

namespace vantrel::agecrypt {

// The age file of `plaintext` encrypted to every recipient text, one stanza each in the order
// given, under a fresh file key and nonce. Throws AgeError "at least one recipient is required",
// or a recipient's parse error (keys.h).
[[nodiscard]] std::string encrypt(std::string_view plaintext,
                                  const std::vector<std::string>& recipients);

// The plaintext of an age file, returned only once every chunk has authenticated. Throws
// AgeError with the identity's parse error (keys.h) or one of: "not an age file",
// "no header MAC", "no identity matched any of the file's recipients", "header MAC mismatch",
// "payload failed authentication", a header base64 error of a matching stanza's share
// (format.h), or "malformed age file" for any other malformation.
[[nodiscard]] std::string decrypt(std::string_view ciphertext, std::string_view identity);

}  // namespace vantrel::agecrypt
