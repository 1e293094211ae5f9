// age X25519 keys in their text forms.
//
// An identity is a 32-byte X25519 private key written as bech32 under IDENTITY_HRP, the whole
// text in upper case ("AGE-SECRET-KEY-1..."); a recipient is the matching public key written as
// bech32 under RECIPIENT_HRP in lower case ("age1..."). Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "vantrel/crypto/x25519.h"

namespace vantrel::agecrypt {

inline constexpr std::string_view RECIPIENT_HRP = "age";
inline constexpr std::string_view IDENTITY_HRP = "age-secret-key-";

struct GeneratedIdentity {
  std::string identity;   // the private key's text form; a secret
  std::string recipient;  // the public key's text form
};

// A fresh key pair from the secure generator.
[[nodiscard]] GeneratedIdentity generate_identity();

// The recipient text of a private key.
[[nodiscard]] std::string recipient_of(const crypto::X25519Key& private_key);

// The identity text of a private key.
[[nodiscard]] std::string identity_of(const crypto::X25519Key& private_key);

// The public key of a recipient text, trimmed of surrounding white space first. Throws AgeError:
// a bech32 error, or "not an age X25519 recipient (age1...)" when the part before the separator
// is not RECIPIENT_HRP or the data is not 32 bytes.
[[nodiscard]] crypto::X25519Key parse_recipient(std::string_view text);

// The private key of an identity text of either case (not mixed), trimmed first. Throws
// AgeError: a bech32 error, or "not an age X25519 identity" when the part before the separator
// is not IDENTITY_HRP or the data is not 32 bytes.
[[nodiscard]] crypto::X25519Key parse_identity(std::string_view text);

// `text` without the ASCII white space around it.
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace vantrel::agecrypt
