// The age payload STREAM: ChaCha20-Poly1305 chunks under one payload key, each with a nonce
// made of its index and a last-chunk flag (see format.h).
//
// One PayloadCipher seals or opens chunks one at a time into caller buffers and allocates
// nothing per chunk, so whole files and streams use the same code. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vantrel/agecrypt/format.h"
#include "vantrel/crypto/aead.h"
#include "vantrel/crypto/digest.h"

namespace vantrel::agecrypt {

enum class ChunkPosition { middle, last };

class PayloadCipher {
 public:
  explicit PayloadCipher(const crypto::Digest& payload_key);

  // Seals plaintext in[0, n) as chunk `index` into n + TAG_SIZE bytes of out.
  void seal(std::uint64_t index, ChunkPosition position, const std::uint8_t* in, std::size_t n,
            std::uint8_t* out);

  // Opens sealed chunk `index` in[0, n) into n - TAG_SIZE bytes of out. False when it does not
  // authenticate under that index and position (out must then not be used).
  [[nodiscard]] bool open(std::uint64_t index, ChunkPosition position, const std::uint8_t* in,
                          std::size_t n, std::uint8_t* out);

 private:
  crypto::ChaCha20Poly1305 aead_;
};

// The number of chunks a plaintext of `size` bytes is cut into (at least one).
[[nodiscard]] inline std::size_t chunk_count(std::size_t size) {
  return size == 0 ? 1 : (size + CHUNK - 1) / CHUNK;
}

}  // namespace vantrel::agecrypt
