/*
 * Fills the caller's buffer through RAND_bytes in steps of at most INT_MAX, because its length is
 * an int; n == 0 calls nothing.
 */
#include "vantrel/crypto/random.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace vantrel::crypto {

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    int step = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, step) != 1) throw std::runtime_error("random: the generator failed");
    p += step;
    n -= static_cast<std::size_t>(step);
  }
}

}  // namespace vantrel::crypto
