// Cryptographically secure random bytes from the OpenSSL DRBG.
//
// Thread-safe. A failure of the generator (which does not happen on a working system) throws
// std::runtime_error; nothing is ever returned filled with predictable bytes.
#pragma once

#include <cstddef>

namespace vantrel::crypto {

// Fills out[0, n) with random bytes.
void random_bytes(void* out, std::size_t n);

}  // namespace vantrel::crypto
