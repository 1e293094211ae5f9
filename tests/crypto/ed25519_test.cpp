/*
 * Checks Ed25519 signing and verification, with keys built from a given seed or freshly generated.
 * A fixed seed must reproduce the published key and signature, and generated keys are checked by
 * verifying what they sign.
 */
#include "vantrel/crypto/ed25519.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vantrel/crypto/digest.h"

namespace vantrel::crypto {
namespace {

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns a string.
std::string bytes_of(const char* hex_text) {
  std::string out;
  EXPECT_TRUE(unhex(hex_text, out));
  return out;
}

// RFC 8032 section 7.1, test 1 (the empty message).
TEST(Ed25519Signer, SignsTheRfcVector) {
  const Ed25519Signer key(
      bytes_of("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  EXPECT_EQ(hex(key.public_key()),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(hex(key.sign("")),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
            "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // The fingerprint hashes the raw key bytes, not their hex text.
  EXPECT_EQ(key.fingerprint(), hex(sha256(key.public_key())));
}

TEST(Ed25519Signer, GeneratedKeysDifferAndVerify) {
  const Ed25519Signer a = Ed25519Signer::generate();
  const Ed25519Signer b = Ed25519Signer::generate();
  EXPECT_NE(a.public_key(), b.public_key());
  const std::string sig = a.sign("manifest");
  EXPECT_TRUE(ed25519_verify(a.public_key(), "manifest", sig));
  // The key and then the message are changed one at a time, so each refusal has a single cause.
  EXPECT_FALSE(ed25519_verify(b.public_key(), "manifest", sig));
  EXPECT_FALSE(ed25519_verify(a.public_key(), "manifesT", sig));
}

TEST(Ed25519Signer, RefusesASeedOfTheWrongLength) {
  // One byte short of the 32 a seed needs.
  EXPECT_THROW(Ed25519Signer(std::string(31, 'x')), std::invalid_argument);
}

}  // namespace
}  // namespace vantrel::crypto
