// The age v1 file format, as far as X25519 recipients need it.
//
//   file     = INTRO stanza* "---" SP mac LF nonce payload
//   stanza   = "-> X25519 " share LF body
//   share    = b64(32-byte ephemeral public key)
//   body     = (64 b64 characters LF)* (0 to 63 b64 characters) LF
//   mac      = b64(HMAC-SHA-256 under the header key of every byte from INTRO through "---")
//   nonce    = 16 random bytes
//   payload  = chunk*: the plaintext cut into CHUNK-byte pieces, each sealed with
//              ChaCha20-Poly1305 (16 bytes longer); an empty plaintext is one empty chunk
//
// b64 is the standard alphabet without "=" padding. Keys:
//   wrap key    = HKDF-SHA-256(X25519 shared secret, ephemeral public || recipient public,
//                              X25519_INFO)
//   stanza body = ChaCha20-Poly1305(wrap key, 12 zero bytes, file key)
//   header key  = HKDF-SHA-256(file key, empty salt, "header")
//   payload key = HKDF-SHA-256(file key, nonce, "payload")
// Chunk i is sealed under the payload key with the nonce i as an 11-byte big-endian number
// followed by 0x01 for the last chunk and 0x00 for every other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::agecrypt {

inline constexpr std::string_view INTRO = "age-encryption.org/v1\n";
inline constexpr std::string_view X25519_INFO = "age-encryption.org/v1/X25519";
inline constexpr std::string_view HEADER_INFO = "header";
inline constexpr std::string_view PAYLOAD_INFO = "payload";
inline constexpr std::string_view STANZA_PREFIX = "-> ";
inline constexpr std::string_view MAC_PREFIX = "---";
inline constexpr std::string_view X25519_TYPE = "X25519";

inline constexpr std::size_t CHUNK = 65536;
inline constexpr std::size_t TAG_SIZE = 16;
inline constexpr std::size_t SEALED_CHUNK = CHUNK + TAG_SIZE;
inline constexpr std::size_t FILE_KEY_SIZE = 16;
inline constexpr std::size_t PAYLOAD_NONCE_SIZE = 16;
inline constexpr std::size_t BODY_LINE = 64;

// The header form of bytes: standard base64 without padding.
[[nodiscard]] std::string header_base64(std::string_view bytes);

// The bytes of a header base64 text. Throws AgeError "non-canonical base64" when the text holds
// "=" or a line feed, and "invalid base64 in the header" when it does not decode.
[[nodiscard]] std::string read_header_base64(std::string_view text);

}  // namespace vantrel::agecrypt
