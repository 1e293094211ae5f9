#include "vantrel/crypto/aead.h"

#include <openssl/evp.h>

#include <climits>
#include <stdexcept>

namespace vantrel::crypto {

struct ChaCha20Poly1305::Ctx {
  EVP_CIPHER_CTX* cipher = nullptr;
  ~Ctx() { EVP_CIPHER_CTX_free(cipher); }
};

namespace {

constexpr int ENCRYPT = 1;
constexpr int DECRYPT = 0;

// EVP takes int lengths; messages here are far smaller, but a longer one is fed in steps.
constexpr std::size_t STEP = 1 << 30;

bool update(EVP_CIPHER_CTX* c, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  while (n > 0) {
    int step = static_cast<int>(n < STEP ? n : STEP);
    int written = 0;
    if (EVP_CipherUpdate(c, out, &written, in, step) != 1 || written != step) return false;
    in += step;
    out += step;
    n -= static_cast<std::size_t>(step);
  }
  return true;
}

}  // namespace

ChaCha20Poly1305::ChaCha20Poly1305(const Key& key) : ctx_(std::make_unique<Ctx>()) {
  ctx_->cipher = EVP_CIPHER_CTX_new();
  if (ctx_->cipher == nullptr || EVP_CipherInit_ex(ctx_->cipher, EVP_chacha20_poly1305(), nullptr,
                                                   key.data(), nullptr, ENCRYPT) != 1) {
    throw std::runtime_error("chacha20-poly1305: cannot initialise");
  }
}

ChaCha20Poly1305::~ChaCha20Poly1305() = default;

void ChaCha20Poly1305::seal(const Nonce& nonce, const std::uint8_t* in, std::size_t n,
                            std::uint8_t* out) {
  EVP_CIPHER_CTX* c = ctx_->cipher;
  int tail = 0;
  // A null cipher and key keep the loaded key; only the nonce and the direction change.
  if (EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, nonce.data(), ENCRYPT) != 1 ||
      !update(c, in, n, out) || EVP_CipherFinal_ex(c, out + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, TAG_SIZE, out + n) != 1) {
    throw std::runtime_error("chacha20-poly1305: encryption failed");
  }
}

bool ChaCha20Poly1305::open(const Nonce& nonce, const std::uint8_t* in, std::size_t n,
                            std::uint8_t* out) {
  if (n < TAG_SIZE) return false;
  EVP_CIPHER_CTX* c = ctx_->cipher;
  std::size_t body = n - TAG_SIZE;
  if (EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, nonce.data(), DECRYPT) != 1) {
    throw std::runtime_error("chacha20-poly1305: cannot set the nonce");
  }
  // The tag is set before the data so that the final step verifies it.
  if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, TAG_SIZE,
                          const_cast<std::uint8_t*>(in + body)) != 1) {
    throw std::runtime_error("chacha20-poly1305: cannot set the tag");
  }
  int tail = 0;
  return update(c, in, body, out) && EVP_CipherFinal_ex(c, out + body, &tail) == 1;
}

}  // namespace vantrel::crypto
