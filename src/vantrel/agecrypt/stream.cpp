/*
 * Derives each chunk's nonce from its index and position for sealing and opening alike, so a chunk
 * moved elsewhere or passed off as the end does not authenticate.
 */
#include "vantrel/agecrypt/stream.h"

namespace vantrel::agecrypt {

namespace {

// Index 258 at the end gives n[9] = 1, n[10] = 2, n[11] = 1. One key must not seal two chunks with
// the same pair.
crypto::ChaCha20Poly1305::Nonce nonce_of(std::uint64_t index, ChunkPosition position) {
  // Bytes 0..10 are the big-endian index; 0..2 stay zero as no file reaches 2^64 chunks.
  crypto::ChaCha20Poly1305::Nonce n{};
  for (int i = 0; i < 8; ++i) n[10 - i] = static_cast<std::uint8_t>(index >> (8 * i));
  n[11] = position == ChunkPosition::last ? 1 : 0;
  return n;
}

}  // namespace

PayloadCipher::PayloadCipher(const crypto::Digest& payload_key) : aead_(payload_key) {}

void PayloadCipher::seal(std::uint64_t index, ChunkPosition position, const std::uint8_t* in,
                         std::size_t n, std::uint8_t* out) {
  aead_.seal(nonce_of(index, position), in, n, out);
}

bool PayloadCipher::open(std::uint64_t index, ChunkPosition position, const std::uint8_t* in,
                         std::size_t n, std::uint8_t* out) {
  return aead_.open(nonce_of(index, position), in, n, out);
}

}  // namespace vantrel::agecrypt
