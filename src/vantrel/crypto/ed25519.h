// Ed25519 signature verification (RFC 8032, pure Ed25519) over OpenSSL EVP.
//
// Pure and thread-safe. Verification never throws for bad input: a key or signature of the
// wrong length, a key that is not a curve point and a signature that does not verify all
// answer false.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel::crypto {

inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

// True when `signature` (64 raw bytes) is a valid signature of `message` under `public_key`
// (32 raw bytes).
[[nodiscard]] bool ed25519_verify(std::string_view public_key, std::string_view message,
                                  std::string_view signature);

}  // namespace vantrel::crypto
