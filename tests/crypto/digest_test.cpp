/*
 * Checks SHA-256, HMAC-SHA-256, the hex conversions and the constant-time comparison against
 * published vectors and small edge cases.
 */
#include "vantrel/crypto/digest.h"

#include <gtest/gtest.h>

namespace vantrel::crypto {
namespace {

TEST(Digest, Sha256MatchesKnownVectors) {
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  // Splitting "abc" over two updates must give the same digest as hashing it at once.
  h.update("a");
  h.update("bc");
  EXPECT_EQ(hex(h.finish()), hex(sha256("abc")));
  // The hasher resets after finish.
  EXPECT_EQ(hex(h.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digest, HmacMatchesRfc4231AndAcceptsEmptyKey) {
  EXPECT_EQ(hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex(hmac_sha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Digest, HexRoundTripAndConstantTimeEqual) {
  std::string bytes;
  // Upper-case and mixed digits are accepted, while hex writes lower case.
  ASSERT_TRUE(unhex("00FFa0", bytes));
  EXPECT_EQ(hex(bytes), "00ffa0");
  // Refused for its odd number of digits; the next one has the right length but no hex digits.
  EXPECT_FALSE(unhex("abc", bytes));
  EXPECT_FALSE(unhex("zz", bytes));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // Inputs of different lengths compare as unequal, even when one is a prefix of the other.
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

}  // namespace
}  // namespace vantrel::crypto
