#include "vantrel/crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace vantrel::crypto {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  if (public_key.size() != ED25519_PUBLIC_KEY_BYTES ||
      signature.size() != ED25519_SIGNATURE_BYTES) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_key), public_key.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // An empty message still needs a valid pointer.
  static const unsigned char EMPTY = 0;
  const unsigned char* msg = message.empty() ? &EMPTY : bytes(message);
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), msg, message.size()) == 1;
}

}  // namespace vantrel::crypto
