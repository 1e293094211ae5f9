/*
 * Produces age files, either in one call or as a stream through a sink. Both paths draw a random
 * file key, wrap it for each recipient in a MACed header, append a nonce and derive the payload
 * key, after which the file key is wiped. The plaintext is then sealed in numbered chunks, with
 * the last one flagged. When streaming, the constructor emits the header, write() holds back up to
 * one chunk, and finish() must be called to emit the last.
 */
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "vantrel/agecrypt/age.h"
#include "vantrel/agecrypt/format.h"
#include "vantrel/agecrypt/stream.h"
#include "vantrel/crypto/aead.h"
#include "vantrel/crypto/hkdf.h"
#include "vantrel/crypto/random.h"

namespace vantrel::agecrypt {

namespace {

// The view borrows the storage of b, so a view of a temporary must be used within the same
// expression.
template <typename Bytes>
std::string_view view(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Appends the X25519 stanza that wraps `file_key` for `recipient`.
void append_stanza(std::string& out, std::string_view file_key, const std::string& recipient) {
  crypto::X25519Key their_public = parse_recipient(recipient);
  // A new ephemeral key for each stanza gives each its own wrap key, which is what makes the fixed
  // zero nonce below acceptable.
  crypto::X25519Key ephemeral = crypto::x25519_generate_private();
  crypto::X25519Key share = crypto::x25519_public_of(ephemeral);
  crypto::X25519Key shared{};
  bool ok = crypto::x25519_shared_secret(ephemeral, their_public, shared);
  OPENSSL_cleanse(ephemeral.data(), ephemeral.size());
  // A low-order public key parses but can never be a real recipient.
  if (!ok) throw AgeError("not an age X25519 recipient (age1...)");

  // The ephemeral share comes first, then the recipient's key. unwrap() builds its salt in the
  // same order, and swapping them would give another wrap key.
  std::string salt = std::string(view(share)) + std::string(view(their_public));
  crypto::Digest wrap_key = crypto::hkdf_sha256(view(shared), salt, X25519_INFO);
  OPENSSL_cleanse(shared.data(), shared.size());
  std::string wrapped(file_key.size() + TAG_SIZE, '\0');
  crypto::ChaCha20Poly1305(wrap_key).seal(
      {}, reinterpret_cast<const std::uint8_t*>(file_key.data()), file_key.size(),
      reinterpret_cast<std::uint8_t*>(wrapped.data()));
  OPENSSL_cleanse(wrap_key.data(), wrap_key.size());

  out += STANZA_PREFIX;
  out += X25519_TYPE;
  out += ' ';
  out += header_base64(view(share));
  out += '\n';
  std::string body = header_base64(wrapped);
  // Lines of 64; a body always ends with a shorter line, empty if need be.
  for (std::size_t at = 0;; at += BODY_LINE) {
    // A 64-character body gives one full line, then an empty view at 64 and so a bare line feed. A
    // wrapped 16-byte file key is 32 bytes, or 43 characters, and fits on one short line.
    std::string_view line = std::string_view(body).substr(std::min(at, body.size()), BODY_LINE);
    out += line;
    out += '\n';
    if (line.size() < BODY_LINE) break;
  }
}

// The header of a new file to `recipients` under `file_key`, through the MAC line.
std::string write_header(std::string_view file_key, const std::vector<std::string>& recipients) {
  if (recipients.empty()) throw AgeError("at least one recipient is required");
  std::string out(INTRO);
  for (const std::string& r : recipients) append_stanza(out, file_key, r);
  out += MAC_PREFIX;
  crypto::Digest header_key = crypto::hkdf_sha256(file_key, {}, HEADER_INFO);
  // The MAC is taken while out ends exactly at "---", because the reader authenticates those same
  // bytes. Appending the space first would make the check fail.
  crypto::Digest mac = crypto::hmac_sha256(view(header_key), out);
  OPENSSL_cleanse(header_key.data(), header_key.size());
  out += ' ';
  out += header_base64(view(mac));
  out += '\n';
  return out;
}

std::string new_file_key() {
  std::string file_key(FILE_KEY_SIZE, '\0');
  crypto::random_bytes(file_key.data(), file_key.size());
  return file_key;
}

// Appends a fresh payload nonce to `out` and returns the payload key it gives.
crypto::Digest append_nonce(std::string& out, std::string_view file_key) {
  std::string nonce(PAYLOAD_NONCE_SIZE, '\0');
  crypto::random_bytes(nonce.data(), nonce.size());
  out += nonce;
  return crypto::hkdf_sha256(file_key, nonce, PAYLOAD_INFO);
}

}  // namespace

std::string encrypt(std::string_view plaintext, const std::vector<std::string>& recipients) {
  std::string file_key = new_file_key();
  std::string out;
  crypto::Digest payload_key{};
  // A bad recipient or an empty list throws from here, so the file key is wiped before the
  // exception goes on.
  try {
    out = write_header(file_key, recipients);
    payload_key = append_nonce(out, file_key);
  } catch (...) {
    OPENSSL_cleanse(file_key.data(), file_key.size());
    throw;
  }
  OPENSSL_cleanse(file_key.data(), file_key.size());

  std::size_t chunks = chunk_count(plaintext.size());
  std::size_t start = out.size();
  // Room for every tag is added up front: 65537 bytes make two chunks and grow out by 65537 + 32.
  // The output pointer is taken only afterwards, since resizing can move the buffer.
  out.resize(start + plaintext.size() + chunks * TAG_SIZE);
  PayloadCipher cipher(payload_key);
  OPENSSL_cleanse(payload_key.data(), payload_key.size());
  const auto* in = reinterpret_cast<const std::uint8_t*>(plaintext.data());
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + start);
  for (std::size_t i = 0; i < chunks; ++i) {
    std::size_t n = i + 1 < chunks ? CHUNK : plaintext.size() - i * CHUNK;
    cipher.seal(i, i + 1 < chunks ? ChunkPosition::middle : ChunkPosition::last, in + i * CHUNK, n,
                dst + i * SEALED_CHUNK);
  }
  return out;
}

struct Encryptor::Impl {
  Sink sink;
  std::optional<PayloadCipher> cipher;
  std::string pending;  // plaintext not yet sealed: at most one chunk
  std::string sealed;
  std::uint64_t index = 0;
  bool finished = false;

  // Seals all of pending as the next chunk. Advancing index gives each chunk its own nonce under
  // the one payload key. The wipe must come before clear(), which sets the size to zero, and
  // sealed is overwritten by the next chunk.
  void seal(ChunkPosition position) {
    sealed.resize(pending.size() + TAG_SIZE);
    cipher->seal(index++, position, reinterpret_cast<const std::uint8_t*>(pending.data()),
                 pending.size(), reinterpret_cast<std::uint8_t*>(sealed.data()));
    OPENSSL_cleanse(pending.data(), pending.size());
    pending.clear();
    sink(sealed);
  }
};

Encryptor::Encryptor(const std::vector<std::string>& recipients, Sink sink)
    : impl_(std::make_unique<Impl>()) {
  impl_->sink = std::move(sink);
  std::string file_key = new_file_key();
  std::string header;
  crypto::Digest payload_key{};
  try {
    header = write_header(file_key, recipients);
    payload_key = append_nonce(header, file_key);
  } catch (...) {
    OPENSSL_cleanse(file_key.data(), file_key.size());
    throw;
  }
  OPENSSL_cleanse(file_key.data(), file_key.size());
  impl_->cipher.emplace(payload_key);
  OPENSSL_cleanse(payload_key.data(), payload_key.size());
  // Since pending never exceeds CHUNK, this one reservation keeps appends from reallocating and
  // leaving plaintext in freed memory.
  impl_->pending.reserve(CHUNK);
  impl_->sealed.reserve(SEALED_CHUNK);
  impl_->sink(header);
}

// Wipes plaintext that was written but not sealed. It does not seal it, so a stream dropped
// without finish() has no last chunk.
Encryptor::~Encryptor() {
  if (impl_) OPENSSL_cleanse(impl_->pending.data(), impl_->pending.size());
}

void Encryptor::write(std::string_view plaintext) {
  Impl& m = *impl_;
  while (!plaintext.empty()) {
    // A full chunk is sealed only once more follows: the last chunk carries its own flag.
    if (m.pending.size() == CHUNK) m.seal(ChunkPosition::middle);
    // Never zero, because a full pending was emptied just above. Writing 65536 bytes only fills
    // pending; one more byte seals them as a middle chunk and then waits alone.
    std::size_t take = std::min(plaintext.size(), CHUNK - m.pending.size());
    m.pending.append(plaintext.substr(0, take));
    plaintext.remove_prefix(take);
  }
}

// Later calls do nothing. Pending is empty here only if nothing was written, and then the payload
// is one 16-byte chunk holding just a tag.
void Encryptor::finish() {
  if (impl_->finished) return;
  impl_->finished = true;
  impl_->seal(ChunkPosition::last);
}

}  // namespace vantrel::agecrypt
