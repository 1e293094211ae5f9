// HKDF-SHA-256 (RFC 5869) over OpenSSL's EVP_KDF, with 32 bytes of output.
//
// Pure and thread-safe. An empty salt is the RFC's default salt; an empty input key is allowed.
// Failures inside OpenSSL throw std::runtime_error.
#pragma once

#include <string_view>

#include "vantrel/crypto/digest.h"

namespace vantrel::crypto {

// Extract-then-expand of `key` with `salt` and `info`, 32 bytes.
[[nodiscard]] Digest hkdf_sha256(std::string_view key, std::string_view salt,
                                 std::string_view info);

}  // namespace vantrel::crypto
