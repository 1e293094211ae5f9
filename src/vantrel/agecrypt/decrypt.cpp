#include <openssl/crypto.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "vantrel/agecrypt/age.h"
#include "vantrel/agecrypt/format.h"
#include "vantrel/agecrypt/stream.h"
#include "vantrel/crypto/aead.h"
#include "vantrel/crypto/hkdf.h"
#include "vantrel/json/json.h"

namespace vantrel::agecrypt {

namespace {

template <typename Bytes>
std::string_view view(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

[[noreturn]] void malformed() { throw AgeError("malformed age file"); }

// Sizes `out` to n bytes. A buffer this large would otherwise take one page fault per 4 KiB as
// it is first written, which costs more than decrypting it; huge pages cut that by 512.
void resize_large(std::string& out, std::size_t n) {
  constexpr std::size_t HUGE_PAGE = 2 << 20;
  out.reserve(n);
  if (n >= 4 * HUGE_PAGE) {
    auto start = reinterpret_cast<std::uintptr_t>(out.data());
    std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    std::uintptr_t last = (start + n) & ~(HUGE_PAGE - 1);
    // Only advice: without it the buffer is the same, just slower to fill.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  out.resize(n);
}

struct Sections {
  std::string_view header;    // INTRO through "---": what the MAC covers
  std::string_view stanzas;   // between INTRO and the final "---"
  std::string_view mac_text;  // after "---" up to the line feed
  std::string_view payload;   // nonce and chunks
};

Sections split_file(std::string_view file) {
  if (file.substr(0, INTRO.size()) != INTRO) throw AgeError("not an age file");
  // INTRO ends with the file's first line feed, so the search cannot stop inside it.
  std::size_t dashes = file.find("\n---");
  if (dashes == std::string_view::npos) throw AgeError("no header MAC");
  std::size_t header_end = dashes + 1 + MAC_PREFIX.size();
  std::size_t mac_end = file.find('\n', header_end);
  if (mac_end == std::string_view::npos) malformed();
  Sections s;
  s.header = file.substr(0, header_end);
  s.stanzas = file.substr(INTRO.size(), dashes + 1 - INTRO.size());
  s.mac_text = file.substr(header_end, mac_end - header_end);
  s.payload = file.substr(mac_end + 1);
  if (!json::valid_utf8(s.stanzas) || !json::valid_utf8(s.mac_text)) malformed();
  return s;
}

struct Identity {
  explicit Identity(std::string_view text) : secret(parse_identity(text)) {
    public_key = crypto::x25519_public_of(secret);
  }
  ~Identity() { OPENSSL_cleanse(secret.data(), secret.size()); }
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
  crypto::X25519Key secret{};
  crypto::X25519Key public_key{};
};

// The file key of one stanza (text after "-> "), or false when the stanza is not an X25519 one
// or does not unwrap with the identity. A bad share ends the decryption (throws).
bool unwrap(std::string_view stanza, const Identity& id, std::string& file_key) {
  std::size_t eol = stanza.find('\n');
  std::string_view first = stanza.substr(0, eol);
  std::string_view rest =
      eol == std::string_view::npos ? std::string_view() : stanza.substr(eol + 1);
  std::size_t space = first.find(' ');
  if (space == std::string_view::npos || first.substr(0, space) != X25519_TYPE) return false;
  std::string_view share_text = first.substr(space + 1);
  if (share_text.find(' ') != std::string_view::npos) return false;

  std::string share = read_header_base64(share_text);
  crypto::X25519Key peer{};
  if (share.size() != peer.size()) malformed();
  std::copy(share.begin(), share.end(), peer.begin());
  crypto::X25519Key shared{};
  if (!crypto::x25519_shared_secret(id.secret, peer, shared)) malformed();
  crypto::Digest wrap_key =
      crypto::hkdf_sha256(view(shared), share + std::string(view(id.public_key)), X25519_INFO);
  OPENSSL_cleanse(shared.data(), shared.size());

  std::string body_text;
  for (char c : rest) {
    if (c != '\n') body_text += c;
  }
  std::string body;
  try {
    body = read_header_base64(body_text);
  } catch (const AgeError&) {
    return false;
  }
  if (body.size() < TAG_SIZE) return false;
  std::string key(body.size() - TAG_SIZE, '\0');
  bool ok = crypto::ChaCha20Poly1305(wrap_key).open(
      {}, reinterpret_cast<const std::uint8_t*>(body.data()), body.size(),
      reinterpret_cast<std::uint8_t*>(key.data()));
  OPENSSL_cleanse(wrap_key.data(), wrap_key.size());
  if (!ok) return false;
  file_key = std::move(key);
  return true;
}

// The file key from the first stanza that unwraps; text before the first "-> " is ignored.
std::string find_file_key(std::string_view stanzas, const Identity& id) {
  std::size_t at = stanzas.find(STANZA_PREFIX);
  while (at != std::string_view::npos) {
    std::size_t start = at + STANZA_PREFIX.size();
    std::size_t next = stanzas.find(STANZA_PREFIX, start);
    std::string file_key;
    if (unwrap(stanzas.substr(start, next == std::string_view::npos ? next : next - start), id,
               file_key)) {
      return file_key;
    }
    at = next;
  }
  throw AgeError("no identity matched any of the file's recipients");
}

std::string open_payload(std::string_view section, std::string_view file_key) {
  if (section.size() < PAYLOAD_NONCE_SIZE) malformed();
  std::string_view nonce = section.substr(0, PAYLOAD_NONCE_SIZE);
  std::string_view sealed = section.substr(PAYLOAD_NONCE_SIZE);
  std::size_t pieces = sealed.empty() ? 1 : (sealed.size() + SEALED_CHUNK - 1) / SEALED_CHUNK;
  std::size_t last_size = sealed.size() - (pieces - 1) * SEALED_CHUNK;
  if (last_size < TAG_SIZE) throw AgeError("payload failed authentication");

  crypto::Digest payload_key = crypto::hkdf_sha256(file_key, nonce, PAYLOAD_INFO);
  PayloadCipher cipher(payload_key);
  OPENSSL_cleanse(payload_key.data(), payload_key.size());
  std::string out;
  resize_large(out, sealed.size() - pieces * TAG_SIZE);
  const auto* in = reinterpret_cast<const std::uint8_t*>(sealed.data());
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  for (std::size_t i = 0; i < pieces; ++i) {
    bool last = i + 1 == pieces;
    if (!cipher.open(i, last ? ChunkPosition::last : ChunkPosition::middle, in + i * SEALED_CHUNK,
                     last ? last_size : SEALED_CHUNK, dst + i * CHUNK)) {
      // Partly decrypted text never leaves; wipe it with the buffer.
      OPENSSL_cleanse(out.data(), out.size());
      throw AgeError("payload failed authentication");
    }
  }
  return out;
}

// The file key of a whole header (Sections of a file cut after its MAC line), checked against
// its MAC.
std::string open_header(const Sections& s, const Identity& id) {
  std::string file_key = find_file_key(s.stanzas, id);
  crypto::Digest header_key = crypto::hkdf_sha256(file_key, {}, HEADER_INFO);
  std::string mac = header_base64(view(crypto::hmac_sha256(view(header_key), s.header)));
  OPENSSL_cleanse(header_key.data(), header_key.size());
  if (!crypto::constant_time_equal(mac, trim(s.mac_text))) {
    OPENSSL_cleanse(file_key.data(), file_key.size());
    throw AgeError("header MAC mismatch");
  }
  return file_key;
}

std::string decrypt_file(std::string_view ciphertext, std::string_view identity) {
  Identity id(identity);
  Sections s = split_file(ciphertext);
  std::string file_key = open_header(s, id);
  std::string plaintext = open_payload(s.payload, file_key);
  OPENSSL_cleanse(file_key.data(), file_key.size());
  return plaintext;
}

// Runs `fn`, turning a failure of the crypto wrappers on input that passed the checks into the
// component's error.
template <class Fn>
auto as_age_error(Fn&& fn) {
  try {
    return fn();
  } catch (const AgeError&) {
    throw;
  } catch (const std::runtime_error&) {
    throw AgeError("malformed age file");
  }
}

}  // namespace

std::string decrypt(std::string_view ciphertext, std::string_view identity) {
  return as_age_error([&] { return decrypt_file(ciphertext, identity); });
}

struct Decryptor::Impl {
  Source source;
  std::optional<PayloadCipher> cipher;
  std::string pending;               // sealed bytes read ahead: at most one chunk and one byte
  std::string opening;               // the header and the payload nonce
  std::array<char, TAG_SIZE> tag{};  // of the chunk handed out last
  std::uint64_t index = 0;
  bool at_end = false;  // the source is exhausted
  bool done = false;    // the last chunk was returned

  // Reads until `pending` holds `want` bytes or the source ends.
  void fill(std::size_t want) {
    while (!at_end && pending.size() < want) {
      std::size_t used = pending.size();
      pending.resize(want);
      std::size_t n = source(pending.data() + used, want - used);
      pending.resize(used + n);
      if (n == 0) at_end = true;
    }
  }
};

Decryptor::Decryptor(Source source, std::string_view identity) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.source = std::move(source);
  as_age_error([&] {
    Identity id(identity);
    // The header, read in small steps until its MAC line is complete; what follows it is the
    // start of the payload section.
    std::string& buf = m.pending;
    std::size_t searched = 0;
    std::size_t dashes = std::string::npos;
    for (;;) {
      if (buf.size() >= INTRO.size() || m.at_end) {
        if (std::string_view(buf).substr(0, INTRO.size()) != INTRO) {
          throw AgeError("not an age file");
        }
      }
      if (dashes == std::string::npos) {
        std::size_t from = searched > 0 ? searched - 1 : 0;
        dashes = buf.find("\n---", from);
        if (dashes == std::string::npos) searched = buf.size() > 3 ? buf.size() - 3 : 0;
      }
      if (dashes != std::string::npos &&
          buf.find('\n', dashes + 1 + MAC_PREFIX.size()) != std::string::npos) {
        break;
      }
      if (m.at_end || buf.size() > MAX_HEADER) {
        if (dashes == std::string::npos) throw AgeError("no header MAC");
        malformed();
      }
      m.fill(buf.size() + 4096);
    }
    Sections s = split_file(buf);
    std::string file_key = open_header(s, id);
    m.opening.assign(buf, 0, buf.size() - s.payload.size());
    std::string rest(s.payload);
    m.pending = std::move(rest);
    m.fill(PAYLOAD_NONCE_SIZE);
    if (m.pending.size() < PAYLOAD_NONCE_SIZE) {
      OPENSSL_cleanse(file_key.data(), file_key.size());
      malformed();
    }
    m.opening.append(m.pending, 0, PAYLOAD_NONCE_SIZE);
    crypto::Digest payload_key = crypto::hkdf_sha256(
        file_key, std::string_view(m.pending).substr(0, PAYLOAD_NONCE_SIZE), PAYLOAD_INFO);
    OPENSSL_cleanse(file_key.data(), file_key.size());
    m.cipher.emplace(payload_key);
    OPENSSL_cleanse(payload_key.data(), payload_key.size());
    m.pending.erase(0, PAYLOAD_NONCE_SIZE);
    return 0;
  });
}

Decryptor::~Decryptor() = default;

std::string_view Decryptor::opening() const { return impl_->opening; }

std::string_view Decryptor::last_tag() const {
  return std::string_view(impl_->tag.data(), impl_->tag.size());
}

bool Decryptor::next(std::string& plaintext) {
  Impl& m = *impl_;
  if (m.done) return false;
  // One byte past a full chunk tells a middle chunk from a full last one.
  m.fill(SEALED_CHUNK + 1);
  const bool last = m.pending.size() <= SEALED_CHUNK;
  const std::size_t n = last ? m.pending.size() : SEALED_CHUNK;
  if (n < TAG_SIZE) throw AgeError("payload failed authentication");
  plaintext.resize(n - TAG_SIZE);
  if (!m.cipher->open(m.index++, last ? ChunkPosition::last : ChunkPosition::middle,
                      reinterpret_cast<const std::uint8_t*>(m.pending.data()), n,
                      reinterpret_cast<std::uint8_t*>(plaintext.data()))) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    plaintext.clear();
    throw AgeError("payload failed authentication");
  }
  std::memcpy(m.tag.data(), m.pending.data() + n - TAG_SIZE, TAG_SIZE);
  m.pending.erase(0, n);
  m.done = last;
  return true;
}

}  // namespace vantrel::agecrypt
