/*
 * Checks the ChaCha20Poly1305 class against fixed vectors, with altered input and with one buffer
 * for both input and output. The fixture holds a cipher and a nonce made of counting bytes, and
 * its helpers size the buffers so that a 16-byte tag follows the ciphertext. Each test gets its
 * own fixture, so changing the nonce in one does not reach the others.
 */
#include "vantrel/crypto/aead.h"

#include <gtest/gtest.h>

#include "vantrel/crypto/digest.h"

namespace vantrel::crypto {
namespace {

class ChaCha20Poly1305Test : public ::testing::Test {
 protected:
  static ChaCha20Poly1305::Key counting_key() {
    ChaCha20Poly1305::Key k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
  }
  static ChaCha20Poly1305::Nonce counting_nonce() {
    ChaCha20Poly1305::Nonce n{};
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(i);
    return n;
  }
  std::string seal(const std::string& plain) {
    // Room for the text plus the tag: the 10 bytes of "orva chunk" become 26, or 52 hex digits.
    std::string out(plain.size() + ChaCha20Poly1305::TAG_SIZE, '\0');
    aead_.seal(nonce_, u8(plain), plain.size(), u8(out));
    return out;
  }
  bool open(const std::string& sealed, std::string& plain) {
    // For input shorter than the tag the unsigned subtraction would wrap round to a huge size, so
    // plain stays empty and aead_.open does the refusing.
    plain.assign(sealed.size() < 16 ? 0 : sealed.size() - 16, '\0');
    return aead_.open(nonce_, u8(sealed), sealed.size(), u8(plain));
  }
  static const std::uint8_t* u8(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
  }
  static std::uint8_t* u8(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

  ChaCha20Poly1305 aead_{counting_key()};
  ChaCha20Poly1305::Nonce nonce_ = counting_nonce();
};

// Expected values from an independent implementation of RFC 8439 without associated data.
TEST_F(ChaCha20Poly1305Test, SealsKnownVectors) {
  EXPECT_EQ(hex(seal("orva chunk")), "e6897e610974cd35d9e8f5d5e852c18042d86fd25dd19b0d7525");
  EXPECT_EQ(hex(seal("")), "295a498b8841a1c5f55d4d606f731159");
}

TEST_F(ChaCha20Poly1305Test, OpensWhatItSealsAndRefusesAnyChange) {
  std::string sealed = seal("orva chunk");
  std::string plain;
  ASSERT_TRUE(open(sealed, plain));
  EXPECT_EQ(plain, "orva chunk");
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::string bad = sealed;
    // One flipped bit per round covers the 10 ciphertext bytes as well as the 16 tag bytes.
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(open(bad, plain)) << "byte " << i;
  }
  EXPECT_FALSE(open(sealed.substr(0, 15), plain));
  // Done last because sealed no longer opens once the nonce differs.
  nonce_[11] ^= 1;
  EXPECT_FALSE(open(sealed, plain));
}

TEST_F(ChaCha20Poly1305Test, WorksInPlace) {
  std::string buf = "in place text";
  buf.resize(buf.size() + ChaCha20Poly1305::TAG_SIZE);
  // The buffer already includes the tag space, so the text length passed is 29 - 16 = 13.
  aead_.seal(nonce_, u8(buf), buf.size() - 16, u8(buf));
  EXPECT_EQ(buf, seal("in place text"));
  ASSERT_TRUE(aead_.open(nonce_, u8(buf), buf.size(), u8(buf)));
  EXPECT_EQ(buf.substr(0, buf.size() - 16), "in place text");
}

}  // namespace
}  // namespace vantrel::crypto
