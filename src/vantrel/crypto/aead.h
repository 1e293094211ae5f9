// ChaCha20-Poly1305 (RFC 8439, the IETF form: 12-byte nonce, 16-byte tag) over OpenSSL EVP,
// without associated data.
//
// One ChaCha20Poly1305 holds one key and one cipher context, reused for every message, so a loop
// of seal or open calls allocates nothing. Not thread-safe; not copyable. Failures inside OpenSSL
// that do not depend on the input throw std::runtime_error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantrel::crypto {

class ChaCha20Poly1305 {
 public:
  static constexpr std::size_t KEY_SIZE = 32;
  static constexpr std::size_t NONCE_SIZE = 12;
  static constexpr std::size_t TAG_SIZE = 16;
  using Key = std::array<std::uint8_t, KEY_SIZE>;
  using Nonce = std::array<std::uint8_t, NONCE_SIZE>;

  explicit ChaCha20Poly1305(const Key& key);
  ~ChaCha20Poly1305();
  ChaCha20Poly1305(const ChaCha20Poly1305&) = delete;
  ChaCha20Poly1305& operator=(const ChaCha20Poly1305&) = delete;

  // Encrypts in[0, n) and writes the ciphertext followed by the tag: n + TAG_SIZE bytes.
  // REQUIRES: out does not overlap in, unless out == in.
  void seal(const Nonce& nonce, const std::uint8_t* in, std::size_t n, std::uint8_t* out);

  // Authenticates and decrypts in[0, n) (ciphertext then tag) into n - TAG_SIZE bytes of out.
  // False when n < TAG_SIZE or the tag does not verify; out's contents are then unspecified
  // and must not be used.
  // REQUIRES: out does not overlap in, unless out == in.
  [[nodiscard]] bool open(const Nonce& nonce, const std::uint8_t* in, std::size_t n,
                          std::uint8_t* out);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace vantrel::crypto
