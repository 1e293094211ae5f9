/*
 * Checks X25519 key derivation and agreement, and the refusal of peer keys that would fix the
 * result. Keys are plain byte arrays, which two helpers convert from and to hex; a shared secret
 * comes back through an out parameter, with success as the return value.
 */
#include "vantrel/crypto/x25519.h"

#include <gtest/gtest.h>

#include "vantrel/crypto/digest.h"

namespace vantrel::crypto {
namespace {

// The text must hold exactly as many bytes as the key, 32 or 64 hex digits, because the copy fills
// k from it.
X25519Key key(const char* hex_text) {
  std::string bytes;
  EXPECT_TRUE(unhex(hex_text, bytes));
  X25519Key k{};
  EXPECT_EQ(bytes.size(), k.size());
  std::copy(bytes.begin(), bytes.end(), k.begin());
  return k;
}

std::string hex_of(const X25519Key& k) {
  return hex(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

// RFC 7748, section 6.1.
TEST(X25519, MatchesRfc7748KeyAgreement) {
  X25519Key alice = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  X25519Key bob = key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex_of(x25519_public_of(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_of(x25519_public_of(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  X25519Key ab{};
  X25519Key ba{};
  ASSERT_TRUE(x25519_shared_secret(alice, x25519_public_of(bob), ab));
  ASSERT_TRUE(x25519_shared_secret(bob, x25519_public_of(alice), ba));
  EXPECT_EQ(hex_of(ab), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Each side combined its own private key with the other's public one, and both must arrive at
  // the same secret.
  EXPECT_EQ(ab, ba);
}

TEST(X25519, RefusesLowOrderPeerKeys) {
  X25519Key mine = x25519_generate_private();
  X25519Key out{};
  X25519Key zero{};
  X25519Key one{};
  // Keys are little-endian, so this is the number 1. Like 0 it is a low-order point: the secret
  // would come out as zero whatever the private key, so the agreement must report failure.
  one[0] = 1;
  EXPECT_FALSE(x25519_shared_secret(mine, zero, out));
  EXPECT_FALSE(x25519_shared_secret(mine, one, out));
}

TEST(X25519, GeneratesDistinctKeys) {
  EXPECT_NE(x25519_generate_private(), x25519_generate_private());
}

}  // namespace
}  // namespace vantrel::crypto
