// Ed25519 signatures (RFC 8032, pure Ed25519) over OpenSSL EVP: verification, and a signer
// for the evidence issuer.
//
// Pure and thread-safe. Verification never throws for bad input: a key or signature of the
// wrong length, a key that is not a curve point and a signature that does not verify all
// answer false. A signer holds its 32-byte seed and is copyable; a signer is made from a seed
// or from fresh random bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::crypto {

inline constexpr std::size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SEED_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

// True when `signature` (64 raw bytes) is a valid signature of `message` under `public_key`
// (32 raw bytes).
[[nodiscard]] bool ed25519_verify(std::string_view public_key, std::string_view message,
                                  std::string_view signature);

class Ed25519Signer {
 public:
  // REQUIRES: seed holds ED25519_SEED_BYTES raw bytes (std::invalid_argument otherwise).
  explicit Ed25519Signer(std::string seed);
  // A signer with a random seed from the secure generator.
  [[nodiscard]] static Ed25519Signer generate();

  // The 32 raw bytes of the public key.
  [[nodiscard]] std::string public_key() const;
  // The lowercase hexadecimal SHA-256 of the raw public key, as published key documents list it.
  [[nodiscard]] std::string fingerprint() const;
  // The 64-byte signature of `message`. Throws std::runtime_error when OpenSSL fails.
  [[nodiscard]] std::string sign(std::string_view message) const;

 private:
  std::string seed_;
};

}  // namespace vantrel::crypto
