/*
 * Computes SHA-256 and HMAC-SHA-256 through OpenSSL, and converts and compares byte strings. The
 * streaming hasher and the one-shot hash share one algorithm object that is fetched on first use.
 * A Sha256 is ready for input from construction on, and finish() makes it ready again, so one
 * object can hash many messages in turn.
 */
#include "vantrel/crypto/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace vantrel::crypto {

namespace {

// EVP_sha256() looks the implementation up under a global lock on every call; bundles hash
// millions of rows on several threads, so fetch it once.
const EVP_MD* sha256_md() {
  // Initialising a function-local static is thread-safe, and the object is kept for the life of
  // the process. If the fetch fails, the built-in handle serves instead.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md != nullptr ? md : EVP_sha256();
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  // The context already belongs to ctx_ here, so it is freed even when this constructor throws.
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, sha256_md(), nullptr) != 1) {
    throw std::runtime_error("sha256: cannot initialise");
  }
}

// Defined here because unique_ptr needs the complete Ctx to delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t n) {
  // Skipping empty input means a null pointer with length 0 never reaches OpenSSL.
  if (n != 0 && EVP_DigestUpdate(ctx_->md, data, n) != 1) {
    throw std::runtime_error("sha256: update failed");
  }
}

void Sha256::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

Digest Sha256::finish() {
  Digest d{};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_->md, d.data(), &n) != 1 ||
      EVP_DigestInit_ex(ctx_->md, sha256_md(), nullptr) != 1) {
    throw std::runtime_error("sha256: final failed");
  }
  return d;
}

Digest sha256(std::string_view bytes) {
  Digest d{};
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, sha256_md(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  return d;
}

Digest hmac_sha256(std::string_view key, std::string_view message) {
  Digest d{};
  unsigned int n = 0;
  // OpenSSL rejects a null key pointer even for an empty key.
  static const unsigned char empty = 0;
  // A default-made string_view has a null data pointer; the length passed stays 0, so the stand-by
  // byte is never read as key.
  const void* k = key.empty() ? static_cast<const void*>(&empty) : key.data();
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), d.data(),
           &n) == nullptr) {
    throw std::runtime_error("hmac-sha256 failed");
  }
  return d;
}

std::string hex(std::string_view bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    // The high four bits come first, so 0x2F becomes "2f".
    out[2 * i] = DIGITS[b >> 4];
    out[2 * i + 1] = DIGITS[b & 15];
  }
  return out;
}

std::string hex(const Digest& d) { return hex(as_bytes(d)); }

namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool unhex(std::string_view text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  // Decoding goes into a local string, so out is unchanged on failure and text may even view out.
  std::string bytes(text.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int hi = nibble(text[2 * i]);
    int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<char>((hi << 4) | lo);
  }
  out = std::move(bytes);
  return true;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Returning early here reveals only that the lengths differ. CRYPTO_memcmp then reads all bytes
  // wherever the first difference lies.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vantrel::crypto
