/*
 * Derives a 32-byte key from input key material with HKDF over SHA-256. The inputs are passed to
 * OpenSSL as a parameter list that points at the caller's bytes, and each call uses its own
 * context.
 */
#include "vantrel/crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace vantrel::crypto {

namespace {

struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// OSSL_PARAM wants non-const pointers even for inputs it only reads.
void* in(std::string_view s) { return const_cast<char*>(s.data()); }

}  // namespace

Digest hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info) {
  // Fetched once: the lookup is far costlier than the derivation.
  static const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  // The static keeps a failed fetch too, so if the first call finds no HKDF, every later one
  // throws as well.
  if (!kdf) throw std::runtime_error("hkdf: not available");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) throw std::runtime_error("hkdf: cannot allocate");

  static const char KEY_EMPTY = 0;
  // Room for digest, key, salt, info and the end marker; another parameter needs a larger array.
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] =
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, key.empty() ? const_cast<char*>(&KEY_EMPTY) : in(key), key.size());
  // An absent salt means the same as an empty one in HKDF, so leaving it out avoids passing a
  // possibly null pointer.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, in(salt), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, in(info), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();

  Digest out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    throw std::runtime_error("hkdf: derivation failed");
  }
  return out;
}

}  // namespace vantrel::crypto
