/*
 * Signs and verifies Ed25519 messages through OpenSSL. Verification turns every failure into
 * false, while the signer throws, because its failures do not come from a peer's input. The signer
 * stores just the seed and builds an OpenSSL key from it for each operation, so its const methods
 * share no OpenSSL state and copying a signer copies only a string.
 */
#include "vantrel/crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "vantrel/crypto/digest.h"
#include "vantrel/crypto/random.h"

namespace vantrel::crypto {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Only changes the pointer type; the length must be passed on separately, as the bytes are not
// null-terminated.
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// An empty message still needs a valid pointer.
const unsigned char* message_bytes(std::string_view message) {
  static const unsigned char EMPTY = 0;
  return message.empty() ? &EMPTY : bytes(message);
}

// The raw private key of Ed25519 is the 32-byte seed itself; OpenSSL derives the public half while
// loading it.
Pkey private_key(const std::string& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
  if (!key) throw std::runtime_error("ed25519: cannot load the private key");
  return key;
}

}  // namespace

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  // Wrong lengths are answered before OpenSSL is called at all.
  if (public_key.size() != ED25519_PUBLIC_KEY_BYTES ||
      signature.size() != ED25519_SIGNATURE_BYTES) {
    return false;
  }
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_key), public_key.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing, and OpenSSL refuses a
  // separate one. For the same reason the message goes in whole, in one call, rather than through
  // updates.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), message_bytes(message),
                          message.size()) == 1;
}

Ed25519Signer::Ed25519Signer(std::string seed) : seed_(std::move(seed)) {
  // Checks the member, not the parameter, which has been moved from by now.
  if (seed_.size() != ED25519_SEED_BYTES)
    throw std::invalid_argument("ed25519: a seed is 32 bytes");
}

Ed25519Signer Ed25519Signer::generate() {
  std::string seed(ED25519_SEED_BYTES, '\0');
  random_bytes(seed.data(), seed.size());
  return Ed25519Signer(std::move(seed));
}

std::string Ed25519Signer::public_key() const {
  Pkey key = private_key(seed_);
  std::string out(ED25519_PUBLIC_KEY_BYTES, '\0');
  // Holds the room available on entry and the length written on return; the same goes for the
  // signature length in sign().
  std::size_t n = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &n) !=
      1) {
    throw std::runtime_error("ed25519: cannot derive the public key");
  }
  out.resize(n);
  return out;
}

// Hashes the 32 raw key bytes, not an encoded key, giving 64 hexadecimal characters.
std::string Ed25519Signer::fingerprint() const { return hex(sha256(public_key())); }

std::string Ed25519Signer::sign(std::string_view message) const {
  Pkey key = private_key(seed_);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // OpenSSL writes straight into this string, so it must have its full 64 bytes before the call.
  std::string sig(ED25519_SIGNATURE_BYTES, '\0');
  std::size_t n = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     message_bytes(message), message.size()) != 1) {
    throw std::runtime_error("ed25519: signing failed");
  }
  sig.resize(n);
  return sig;
}

}  // namespace vantrel::crypto
