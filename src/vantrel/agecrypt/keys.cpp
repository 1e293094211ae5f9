/*
 * Converts X25519 keys to and from their bech32 texts. Parsing trims the text, decodes it, then
 * checks prefix and length before copying the key out. Writing encodes the key bytes under the
 * matching prefix, and identities are upper-cased afterwards.
 */
#include "vantrel/agecrypt/keys.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "vantrel/agecrypt/age_error.h"
#include "vantrel/agecrypt/bech32.h"

namespace vantrel::agecrypt {

namespace {

std::string_view bytes_of(const crypto::X25519Key& k) {
  return {reinterpret_cast<const char*>(k.data()), k.size()};
}

// The 32 bytes of a decoded key, or false when the part or the length is not the expected one.
bool key_of(const Bech32& decoded, std::string_view hrp, crypto::X25519Key& out) {
  // The length is checked before the copy because out has a fixed size; on failure it is left
  // untouched.
  if (decoded.hrp != hrp || decoded.data.size() != out.size()) return false;
  std::copy(decoded.data.begin(), decoded.data.end(), out.begin());
  return true;
}

}  // namespace

// Returns a view into text, so the caller's buffer must outlive it. Text of white space alone
// gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(SPACE);
  return text.substr(first, last - first + 1);
}

std::string recipient_of(const crypto::X25519Key& private_key) {
  return bech32_encode(RECIPIENT_HRP, bytes_of(crypto::x25519_public_of(private_key)));
}

std::string identity_of(const crypto::X25519Key& private_key) {
  std::string text = bech32_encode(IDENTITY_HRP, bytes_of(private_key));
  // Done after encoding, since the checksum covers the lower-case form, and in place, so no second
  // copy of the secret is made.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

GeneratedIdentity generate_identity() {
  crypto::X25519Key key = crypto::x25519_generate_private();
  GeneratedIdentity out{identity_of(key), recipient_of(key)};
  OPENSSL_cleanse(key.data(), key.size());
  return out;
}

crypto::X25519Key parse_recipient(std::string_view text) {
  crypto::X25519Key key{};
  if (!key_of(bech32_decode(trim(text)), RECIPIENT_HRP, key)) {
    throw AgeError("not an age X25519 recipient (age1...)");
  }
  return key;
}

crypto::X25519Key parse_identity(std::string_view text) {
  crypto::X25519Key key{};
  Bech32 decoded = bech32_decode(trim(text));
  bool ok = key_of(decoded, IDENTITY_HRP, key);
  // Wiped before the result is tested, so a rejected identity leaves no decoded bytes behind
  // either.
  OPENSSL_cleanse(decoded.data.data(), decoded.data.size());
  if (!ok) throw AgeError("not an age X25519 identity");
  return key;
}

}  // namespace vantrel::agecrypt
