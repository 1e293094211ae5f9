// X25519 key agreement (RFC 7748) over OpenSSL EVP.
//
// Keys are 32 raw bytes. All functions are pure and thread-safe. Failures inside OpenSSL that
// do not depend on the input throw std::runtime_error.
#pragma once

#include <array>
#include <cstdint>

namespace vantrel::crypto {

using X25519Key = std::array<std::uint8_t, 32>;

// A fresh private key: 32 bytes from the secure generator (clamping happens inside X25519).
[[nodiscard]] X25519Key x25519_generate_private();

// The public key of a private key.
[[nodiscard]] X25519Key x25519_public_of(const X25519Key& private_key);

// The shared secret of a private key and a peer's public key into `out`. False when there is
// none: a low-order peer key yields the all-zero secret, which is refused.
[[nodiscard]] bool x25519_shared_secret(const X25519Key& private_key, const X25519Key& peer_public,
                                        X25519Key& out);

}  // namespace vantrel::crypto
