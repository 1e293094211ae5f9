// SHA-256 and HMAC-SHA-256 over OpenSSL EVP, hexadecimal text, and constant-time comparison.
//
// Sha256 is a streaming hasher (one per thread; not copyable). The one-shot functions are pure
// and thread-safe. Failures inside OpenSSL (which do not happen with valid inputs) throw
// std::runtime_error.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::crypto {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  void update(const void* data, std::size_t n);
  // The digest of everything fed so far; the hasher is then reset for reuse.
  [[nodiscard]] Digest finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

[[nodiscard]] Digest sha256(std::string_view bytes);
[[nodiscard]] Digest hmac_sha256(std::string_view key, std::string_view message);

// Lowercase hexadecimal of bytes.
std::string hex(std::string_view bytes);
std::string hex(const Digest& d);
// Bytes of hexadecimal text (either case); false when the text is not even-length hex.
bool unhex(std::string_view text, std::string& out);

// Equality of two byte strings in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

inline std::string_view as_bytes(const Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace vantrel::crypto
