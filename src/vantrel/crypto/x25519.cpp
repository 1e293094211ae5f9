/*
 * Turns raw 32-byte keys into EVP_PKEY objects that live for one call, so callers hold plain
 * arrays and the unique_ptr aliases free the OpenSSL objects on each return or throw. Deriving a
 * public key and deriving a shared secret both begin with the same private-key loader, which
 * throws on failure. A peer key that yields no usable secret is reported by returning false
 * instead.
 */
#include "vantrel/crypto/x25519.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "vantrel/crypto/random.h"

namespace vantrel::crypto {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

Pkey private_pkey(const X25519Key& key) {
  Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
  if (!k) throw std::runtime_error("x25519: cannot load a private key");
  return k;
}

// Folds all bytes together with no early exit, so the time taken does not depend on where a
// nonzero byte sits.
bool all_zero(const X25519Key& k) {
  unsigned char acc = 0;
  for (auto b : k) acc |= b;
  return acc == 0;
}

}  // namespace

X25519Key x25519_generate_private() {
  X25519Key k{};
  random_bytes(k.data(), k.size());
  return k;
}

X25519Key x25519_public_of(const X25519Key& private_key) {
  Pkey k = private_pkey(private_key);
  X25519Key pub{};
  std::size_t n = pub.size();
  if (EVP_PKEY_get_raw_public_key(k.get(), pub.data(), &n) != 1 || n != pub.size()) {
    throw std::runtime_error("x25519: cannot compute a public key");
  }
  return pub;
}

bool x25519_shared_secret(const X25519Key& private_key, const X25519Key& peer_public,
                          X25519Key& out) {
  Pkey mine = private_pkey(private_key);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(),
                                        peer_public.size()));
  if (!peer) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) {
    throw std::runtime_error("x25519: cannot start a derivation");
  }
  // Goes in as the room in `out` and comes back as the length written, hence the comparison below.
  std::size_t n = out.size();
  // OpenSSL itself fails the derivation on an all-zero result; the explicit check keeps that
  // guarantee independent of the library version.
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1 || n != out.size() || all_zero(out)) {
    // The derivation may have written to `out` before the refusal, so it is wiped; the earlier
    // return for an unloadable peer leaves it untouched.
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace vantrel::crypto
