// age v1 encryption to X25519 recipients and decryption with an X25519 identity.
//
// Files written here open with standard age tools and the reverse; the byte format is in
// format.h. encrypt() and decrypt() handle whole files in memory, the input in and the output
// out; Encryptor and Decryptor do the same a chunk at a time, in constant memory. The functions
// are pure and thread-safe; one Encryptor or Decryptor is used by one thread. Every failure is an
// AgeError with a fixed message (below and in keys.h, bech32.h, format.h); randomness failures
// throw std::runtime_error.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/agecrypt/age_error.h"
#include "vantrel/agecrypt/keys.h"

namespace vantrel::agecrypt {

// The age file of `plaintext` encrypted to every recipient text, one stanza each in the order
// given, under a fresh file key and nonce. Throws AgeError "at least one recipient is required",
// or a recipient's parse error (keys.h).
[[nodiscard]] std::string encrypt(std::string_view plaintext,
                                  const std::vector<std::string>& recipients);

// The plaintext of an age file, returned only once every chunk has authenticated. Throws
// AgeError with the identity's parse error (keys.h) or one of: "not an age file",
// "no header MAC", "no identity matched any of the file's recipients", "header MAC mismatch",
// "payload failed authentication", a header base64 error of a matching stanza's share
// (format.h), or "malformed age file" for any other malformation.
[[nodiscard]] std::string decrypt(std::string_view ciphertext, std::string_view identity);

// Bytes of header the Decryptor reads at most before its MAC line is complete (real headers
// are a few hundred bytes per recipient).
inline constexpr std::size_t MAX_HEADER = 1u << 20;

// Writes an age file as its plaintext arrives: the header at once, then each chunk once the
// next one has begun (the last chunk is flagged), the last at finish(). The file is the same
// as encrypt() of the whole plaintext would write, but for its random keys and nonce.
class Encryptor {
 public:
  using Sink = std::function<void(std::string_view bytes)>;
  // Writes the header to `sink`. Throws as encrypt() does for the recipients.
  Encryptor(const std::vector<std::string>& recipients, Sink sink);
  ~Encryptor();
  Encryptor(const Encryptor&) = delete;
  Encryptor& operator=(const Encryptor&) = delete;
  void write(std::string_view plaintext);
  // Seals the last chunk. REQUIRES: called once, after every write().
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads an age file from a source a chunk at a time. A chunk's plaintext is handed out only
// once that chunk has authenticated, but earlier chunks are handed out before later ones are
// read: a caller that must release nothing of a file that fails later reads it twice (once to
// authenticate, once to use) or holds what it got until next() has returned false.
class Decryptor {
 public:
  // Reads up to `n` bytes into `buf`; 0 at the end. May throw.
  using Source = std::function<std::size_t(char* buf, std::size_t n)>;
  // Reads the header and the payload nonce and opens the header with `identity`. Throws the
  // AgeErrors decrypt() does for them; "no header MAC" also when MAX_HEADER bytes pass without
  // one.
  Decryptor(Source source, std::string_view identity);
  ~Decryptor();
  Decryptor(const Decryptor&) = delete;
  Decryptor& operator=(const Decryptor&) = delete;
  // The plaintext of the next chunk (at most CHUNK bytes) in `plaintext`; false once the last
  // chunk has been handed out. Throws AgeError "payload failed authentication".
  [[nodiscard]] bool next(std::string& plaintext);

  // The file's bytes before its first chunk: the header and the payload nonce. With the same
  // identity, two files that open alike have the same payload key.
  [[nodiscard]] std::string_view opening() const;
  // The 16-byte authentication tag of the chunk next() handed out last. Under one payload key,
  // a chunk that authenticates with the same tag as another is that chunk, unless made by
  // someone who holds the file key.
  [[nodiscard]] std::string_view last_tag() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::agecrypt
