/*
 * Checks age files written and read both whole in memory and as a stream. Files come from
 * encrypt() and Encryptor, with random keys, or from Forge, which lays out a header by hand around
 * a fixed file key and still gives it a valid MAC. Damaged files go through error_of, which runs
 * decrypt() and the streaming Decryptor on the same bytes and expects one message from both,
 * except where the Decryptor's header limit is tested. Messages are compared as exact text, so
 * rewording an AgeError breaks these tests.
 */
#include "vantrel/agecrypt/age.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "vantrel/agecrypt/bech32.h"
#include "vantrel/agecrypt/format.h"
#include "vantrel/agecrypt/stream.h"
#include "vantrel/crypto/aead.h"
#include "vantrel/crypto/hkdf.h"

namespace vantrel::agecrypt {
namespace {

// Looks at the bytes of a key or digest as text without copying them. The view is valid no longer
// than `b`, so a temporary may be passed only within the expression that uses the view, as
// Forge::file does with the HMAC.
template <typename Bytes>
std::string_view view(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The streaming Decryptor's error for a file, read in pieces of 1000 bytes.
std::string stream_error_of(std::string_view file, std::string_view identity) {
  try {
    // The constructor is inside the try too, so an AgeError is caught whether it comes from there
    // or from a later next().
    Decryptor d(
        [&file](char* buf, std::size_t n) {
          // `file` is this function's own view and shrinks with each read; once it is empty the
          // callback returns 0, the end of the input.
          std::size_t take = std::min({n, file.size(), std::size_t(1000)});
          std::memcpy(buf, file.data(), take);
          file.remove_prefix(take);
          return take;
        },
        identity);
    std::string chunk;
    // The chunks are read to the end and dropped, because damage in a later chunk shows only when
    // that chunk is reached.
    while (d.next(chunk)) {
    }
  } catch (const AgeError& e) {
    return e.what();
  }
  return "";
}

// decrypt()'s error for a file, which the streaming Decryptor must give too.
std::string error_of(std::string_view file, std::string_view identity) {
  std::string error;
  try {
    (void)decrypt(file, identity);
  } catch (const AgeError& e) {
    error = e.what();
  }
  // An error from one reader alone, or two different messages, fails the calling test here. When
  // the file decrypts, both sides are empty strings.
  EXPECT_EQ(stream_error_of(file, identity), error);
  return error;
}

// The i / 7 term keeps the bytes from repeating every 256: byte 256 is 36 where byte 0 is 0. The
// pattern repeats after 896 bytes, which does not divide age's 64 KiB chunk, so neighbouring
// chunks differ and a swapped or repeated one would show.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// Builds age files by hand from a known file key, so a test can lay out the header as it wants
// and still give it a valid MAC.
class Forge {
 public:
  // age's own file keys have 16 bytes; other lengths work here because HKDF takes key material of
  // any size.
  explicit Forge(std::string file_key = std::string(16, '\x42')) : file_key_(std::move(file_key)) {}

  // The share and wrapped-key texts of an X25519 stanza for `recipient`.
  struct Parts {
    std::string share;
    std::string body;
  };
  // Wraps the file key as a sender does: a fresh ephemeral key meets the recipient's public key,
  // and HKDF over the shared secret, salted with both public keys, gives the wrapping key. Share
  // and body belong together, since a body opens only with the share made in the same call.
  Parts x25519_parts(const std::string& recipient) const {
    crypto::X25519Key their = parse_recipient(recipient);
    crypto::X25519Key eph = crypto::x25519_generate_private();
    crypto::X25519Key share = crypto::x25519_public_of(eph);
    crypto::X25519Key shared{};
    EXPECT_TRUE(crypto::x25519_shared_secret(eph, their, shared));
    crypto::Digest wrap = crypto::hkdf_sha256(
        view(shared), std::string(view(share)) + std::string(view(their)), X25519_INFO);
    // A 16-byte file key and its 16-byte tag make 32 bytes, hence 43 characters of unpadded
    // base64.
    std::string wrapped(file_key_.size() + 16, '\0');
    // The nonce can be constant because the wrapping key is new on each call.
    crypto::ChaCha20Poly1305(wrap).seal({}, reinterpret_cast<const std::uint8_t*>(file_key_.data()),
                                        file_key_.size(),
                                        reinterpret_cast<std::uint8_t*>(wrapped.data()));
    return {header_base64(view(share)), header_base64(wrapped)};
  }
  std::string x25519_stanza(const std::string& recipient) const {
    Parts p = x25519_parts(recipient);
    return "-> X25519 " + p.share + "\n" + p.body + "\n";
  }

  // INTRO, the stanza text as given, a valid MAC, and the payload of `plaintext`.
  std::string file(const std::string& stanzas, std::string_view plaintext) const {
    // The MAC covers the text up to and including the three dashes but not the space after them,
    // so `out` stops here until the HMAC has been taken.
    std::string out = std::string(INTRO) + stanzas + "---";
    crypto::Digest header_key = crypto::hkdf_sha256(file_key_, "", "header");
    out += " " + header_base64(view(crypto::hmac_sha256(view(header_key), out))) + "\n";
    // This nonce salts the payload key, so a reader needs it before the first chunk.
    std::string nonce(16, '\x07');
    out += nonce;
    PayloadCipher cipher(crypto::hkdf_sha256(file_key_, nonce, "payload"));
    std::size_t chunks = chunk_count(plaintext.size());
    for (std::size_t i = 0; i < chunks; ++i) {
      std::string_view part = plaintext.substr(i * CHUNK, CHUNK);
      std::string sealed(part.size() + 16, '\0');
      // The position is part of the seal: a chunk sealed as middle does not open as last, so a
      // wrong flag on the final one would make the file look cut short.
      cipher.seal(i, i + 1 == chunks ? ChunkPosition::last : ChunkPosition::middle,
                  reinterpret_cast<const std::uint8_t*>(part.data()), part.size(),
                  reinterpret_cast<std::uint8_t*>(sealed.data()));
      out += sealed;
    }
    return out;
  }

 private:
  std::string file_key_;
};

// gtest builds a new fixture for each test, so the two identities are new each time while forge_
// keeps its fixed file key.
class Age : public ::testing::Test {
 protected:
  GeneratedIdentity me_ = generate_identity();
  GeneratedIdentity other_ = generate_identity();
  Forge forge_;
};

TEST_F(Age, RoundTripsToEveryRecipient) {
  // Three full chunks and one of 5 bytes.
  std::string plain = pattern(3 * CHUNK + 5);
  std::string file = encrypt(plain, {other_.recipient, me_.recipient});
  EXPECT_EQ(decrypt(file, me_.identity), plain);
  EXPECT_EQ(decrypt(file, other_.identity), plain);
  EXPECT_EQ(error_of(file, generate_identity().identity),
            "no identity matched any of the file's recipients");
}

TEST_F(Age, WritesTheHeaderLayout) {
  std::string file = encrypt("x", {me_.recipient, other_.recipient});
  std::string_view rest(file);
  ASSERT_EQ(rest.substr(0, INTRO.size()), INTRO);
  rest.remove_prefix(INTRO.size());
  for (int i = 0; i < 2; ++i) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    ASSERT_EQ(line.substr(0, 10), "-> X25519 ") << line;
    // The prefix takes 10 characters and the 32-byte share 43.
    EXPECT_EQ(line.size(), 10 + 43u);
    rest.remove_prefix(eol + 1);
    eol = rest.find('\n');
    EXPECT_EQ(eol, 43u) << "the wrapped key is one body line";
    rest.remove_prefix(eol + 1);
  }
  ASSERT_EQ(rest.substr(0, 4), "--- ");
  // Four characters of "--- " and 43 for the 32-byte HMAC put the line break at index 47; the
  // binary payload starts after it.
  EXPECT_EQ(rest.find('\n'), 4 + 43u);
}

TEST_F(Age, ChunksThePayloadAndFlagsTheLastChunk) {
  struct Case {
    std::size_t plain;
    std::size_t payload;  // after the 16-byte nonce
  };
  // Each chunk grows by a 16-byte tag, so CHUNK + 1 bytes give one full sealed chunk and 1 + 16 =
  // 17 bytes more. An exact multiple of CHUNK ends in a full chunk, with no empty one after it,
  // while an empty plaintext still gets one chunk that is just its tag.
  for (const Case& c : {Case{0, 16}, Case{1, 17}, Case{CHUNK, SEALED_CHUNK},
                        Case{CHUNK + 1, SEALED_CHUNK + 17}, Case{2 * CHUNK, 2 * SEALED_CHUNK}}) {
    std::string plain = pattern(c.plain);
    std::string file = encrypt(plain, {me_.recipient});
    // The first match is the MAC line, as base64 has no dashes and stanza lines begin with "-> ".
    // The second search starts one further on to step over the line break just found and reach the
    // one that ends the header.
    std::size_t header = file.find("\n---");
    header = file.find('\n', header + 1) + 1;
    EXPECT_EQ(file.size() - header - 16, c.payload) << c.plain;
    EXPECT_EQ(decrypt(file, me_.identity), plain) << c.plain;
  }
}

TEST_F(Age, RefusesAFileCutAtAChunkBoundary) {
  std::string file = encrypt(pattern(2 * CHUNK + 10), {me_.recipient});
  // Counted back from the end: two full chunks and a last one of 10 + 16 = 26 bytes. `chunks` is
  // thus the offset of the first sealed chunk, just after the nonce.
  std::size_t chunks = file.size() - (2 * SEALED_CHUNK + 26);
  // The chunk now at the end is intact but was sealed as a middle one, so it fails when read as
  // the last. Without that flag the cut would pass for a shorter file.
  EXPECT_EQ(error_of(file.substr(0, chunks + SEALED_CHUNK), me_.identity),
            "payload failed authentication");
  EXPECT_EQ(error_of(file.substr(0, chunks + 2 * SEALED_CHUNK), me_.identity),
            "payload failed authentication");
  EXPECT_EQ(error_of(file.substr(0, file.size() - 1), me_.identity),
            "payload failed authentication");
  EXPECT_EQ(error_of(file + "x", me_.identity), "payload failed authentication");
  // A whole nonce with no chunk behind it fails authentication; 8 of its 16 bytes make the file
  // malformed.
  EXPECT_EQ(error_of(file.substr(0, chunks), me_.identity), "payload failed authentication");
  EXPECT_EQ(error_of(file.substr(0, chunks - 8), me_.identity), "malformed age file");

  std::string flipped = file;
  flipped[chunks + SEALED_CHUNK + 100] ^= 0x20;
  EXPECT_EQ(error_of(flipped, me_.identity), "payload failed authentication");
}

TEST_F(Age, AcceptsAnIdentityInLowerCaseButNotMixedCase) {
  std::string file = encrypt("secret", {me_.recipient});
  std::string lower = me_.identity;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(decrypt(file, lower), "secret");
  EXPECT_EQ(decrypt(file, "\n  " + me_.identity + "  \n"), "secret");
  std::string mixed = me_.identity;
  // An identity also holds digits, which have no case, so a letter is looked for. Folding the case
  // would give back the valid key, so the case rule alone refuses this text.
  std::size_t letter = mixed.find_last_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  mixed[letter] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[letter])));
  EXPECT_EQ(error_of(file, mixed), "mixed-case bech32");
  EXPECT_EQ(error_of(file, me_.recipient), "not an age X25519 identity");
}

TEST_F(Age, DetectsAnyChangedHeaderByteOnceTheKeyUnwraps) {
  // me_ comes second, so damage to the first stanza leaves its file key within reach and the error
  // is about the MAC, not a missing match.
  std::string file = encrypt("secret", {other_.recipient, me_.recipient});
  // Flip bytes in the other recipient's stanza, and in the MAC text itself.
  std::size_t other_body = file.find('\n', INTRO.size()) + 1;
  std::string changed = file;
  // Choosing between 'A' and 'B' makes sure the character changes and stays in the base64
  // alphabet.
  changed[other_body + 5] = changed[other_body + 5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(error_of(changed, me_.identity), "header MAC mismatch");
  std::size_t mac = file.find("\n--- ") + 5;
  changed = file;
  changed[mac + 3] = changed[mac + 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(error_of(changed, me_.identity), "header MAC mismatch");
  // Text before the first stanza is not read as a stanza, but the MAC covers it.
  changed = file;
  // The first line becomes "x-> X25519 ...", which loses other_'s stanza, but me_'s still gives
  // the file key and the check gets as far as the MAC.
  changed.insert(INTRO.size(), "x");
  EXPECT_EQ(error_of(changed, me_.identity), "header MAC mismatch");
  // White space around the MAC text is allowed.
  changed = file;
  changed.insert(file.find('\n', mac), "  ");
  EXPECT_EQ(decrypt(changed, me_.identity), "secret");
}

TEST_F(Age, SkipsStanzasThatAreNotTwoArgumentX25519) {
  Forge::Parts p = forge_.x25519_parts(me_.recipient);
  // Share and body are good for me_ and the MAC is valid, so the extra argument alone prevents the
  // match. In the next case the double space does it, by adding an empty argument.
  EXPECT_EQ(error_of(forge_.file("-> X25519 " + p.share + " extra\n" + p.body + "\n", "hi"),
                     me_.identity),
            "no identity matched any of the file's recipients");
  EXPECT_EQ(
      error_of(forge_.file("-> X25519  " + p.share + "\n" + p.body + "\n", "hi"), me_.identity),
      "no identity matched any of the file's recipients");
  // Forge's MAC covers this stanza too, so a reader that left skipped stanzas out of the MAC would
  // fail here.
  std::string scrypt = "-> scrypt c2FsdA 18\nYm9keQ\n";
  EXPECT_EQ(decrypt(forge_.file(scrypt + forge_.x25519_stanza(me_.recipient), "hi"), me_.identity),
            "hi");
  // A stanza for someone else is tried and passed over.
  EXPECT_EQ(decrypt(forge_.file(forge_.x25519_stanza(other_.recipient) +
                                    forge_.x25519_stanza(me_.recipient),
                                "hi"),
                    me_.identity),
            "hi");
}

TEST_F(Age, ReadsBodyLinesOfAnyLength) {
  Forge::Parts p = forge_.x25519_parts(me_.recipient);
  // The 43 characters are cut into lines of 5, 30 and 8.
  std::string split = p.body.substr(0, 5) + "\n" + p.body.substr(5, 30) + "\n" + p.body.substr(35);
  EXPECT_EQ(decrypt(forge_.file("-> X25519 " + p.share + "\n" + split + "\n", "hi"), me_.identity),
            "hi");
  // A 32-byte file key wraps to 64 characters: a full line, then the empty one.
  Forge long_key(std::string(32, '\x11'));
  Forge::Parts q = long_key.x25519_parts(me_.recipient);
  // 32 + 16 = 48 bytes, which base64 turns into exactly 64 characters.
  ASSERT_EQ(q.body.size(), 64u);
  EXPECT_EQ(
      decrypt(long_key.file("-> X25519 " + q.share + "\n" + q.body + "\n\n", "hi"), me_.identity),
      "hi");
}

TEST_F(Age, RefusesNonCanonicalOrInvalidShares) {
  Forge::Parts p = forge_.x25519_parts(me_.recipient);
  auto with_share = [&](const std::string& share) {
    return error_of(forge_.file("-> X25519 " + share + "\n" + p.body + "\n", "hi"), me_.identity);
  };
  // A proper share has 43 characters. One "=" more is padding the header form does not use; 41
  // leave a single character over after groups of four, which encodes no byte; 40 decode, but to
  // 30 bytes instead of 32.
  EXPECT_EQ(with_share(p.share + "="), "non-canonical base64");
  EXPECT_EQ(with_share(p.share.substr(0, 42) + "!"), "invalid base64 in the header");
  EXPECT_EQ(with_share(p.share.substr(0, 41)), "invalid base64 in the header");
  EXPECT_EQ(with_share(p.share.substr(0, 40)), "malformed age file");
  // The all-zero point and another low-order point give an all-zero shared secret.
  EXPECT_EQ(with_share(header_base64(std::string(32, '\0'))), "malformed age file");
  EXPECT_EQ(with_share(header_base64(std::string(1, '\x01') + std::string(31, '\0'))),
            "malformed age file");
  // A body that does not decode only makes the stanza not match.
  EXPECT_EQ(
      error_of(forge_.file("-> X25519 " + p.share + "\n" + p.body + "=\n", "hi"), me_.identity),
      "no identity matched any of the file's recipients");
}

TEST_F(Age, ReportsFileLevelMalformations) {
  std::string file = encrypt("secret", {me_.recipient});
  std::size_t dashes = file.find("\n---");
  struct Case {
    std::string file;
    const char* message;
  };
  // The fourth file stops 15 characters into the MAC text, before its line break. In the last two,
  // 0xff, and 0xc3 with no continuation byte after it, make the header invalid UTF-8.
  for (const Case& c : {
           Case{"", "not an age file"},
           Case{"age-encryption.org/v2\n" + file.substr(INTRO.size()), "not an age file"},
           Case{std::string(INTRO) + "-> X25519 abc\n", "no header MAC"},
           Case{file.substr(0, dashes + 20), "malformed age file"},
           Case{file.substr(0, INTRO.size()) + "\xff" + file.substr(INTRO.size()),
                "malformed age file"},
           Case{file.substr(0, dashes + 5) + "\xc3" + file.substr(dashes + 5),
                "malformed age file"},
       }) {
    EXPECT_EQ(error_of(c.file, me_.identity), c.message) << c.file.substr(0, 40);
  }
}

TEST_F(Age, TheStreamingDecryptorFindsNoHeaderMacWithinItsLimit) {
  // Both texts run past MAX_HEADER without a complete MAC line: the first never starts one, the
  // second never ends it.
  std::string endless = std::string(INTRO) + "-> X25519 abc\n" + std::string(MAX_HEADER, 'A');
  EXPECT_EQ(stream_error_of(endless, me_.identity), "no header MAC");
  std::string unended = std::string(INTRO) + "\n--- " + std::string(MAX_HEADER, 'A');
  EXPECT_EQ(stream_error_of(unended, me_.identity), "malformed age file");
}

TEST_F(Age, TheStreamingEncryptorWritesWhatDecryptReads) {
  // With size 0 write() is not called at all, so finish() alone has to produce a readable file.
  for (std::size_t size : {std::size_t(0), CHUNK, 2 * CHUNK + 3}) {
    std::string plain = pattern(size);
    std::string file;
    Encryptor e({me_.recipient, other_.recipient},
                [&](std::string_view bytes) { file.append(bytes); });
    // 4093 does not divide a 64 KiB chunk: 16 writes reach 65488, and the next one crosses the
    // edge.
    for (std::size_t at = 0; at < size; at += 4093)
      e.write(std::string_view(plain).substr(at, 4093));
    e.finish();
    // Only the sizes can be compared, because fresh keys and nonces make the bytes of two
    // encryptions differ.
    EXPECT_EQ(file.size(), encrypt(plain, {me_.recipient, other_.recipient}).size()) << size;
    EXPECT_EQ(decrypt(file, other_.identity), plain) << size;
  }
  EXPECT_THROW(Encryptor({}, [](std::string_view) {}), AgeError);
}

TEST_F(Age, EncryptRequiresValidRecipients) {
  auto error = [](const std::vector<std::string>& recipients) {
    try {
      (void)encrypt("x", recipients);
    } catch (const AgeError& e) {
      // Converted here because both returns of the lambda must have the same type.
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(error({}), "at least one recipient is required");
  // A valid first recipient does not excuse a bad second one. "nope" is shorter than the
  // six-character checksum.
  EXPECT_EQ(error({me_.recipient, "age1nope"}), "not bech32");
  EXPECT_EQ(error({me_.identity}), "not an age X25519 recipient (age1...)");
  // Well-formed bech32 of the right length, so it is the all-zero point itself that is refused.
  std::string low_order = bech32_encode("age", std::string(32, '\0'));
  EXPECT_EQ(error({low_order}), "not an age X25519 recipient (age1...)");
}

}  // namespace
}  // namespace vantrel::agecrypt
