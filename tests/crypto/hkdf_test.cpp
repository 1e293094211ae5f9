#include "vantrel/crypto/hkdf.h"

#include <gtest/gtest.h>

namespace vantrel::crypto {
namespace {

std::string bytes(const char* hex_text) {
  std::string out;
  EXPECT_TRUE(unhex(hex_text, out));
  return out;
}

// RFC 5869 test cases 1 and 3 (the first 32 bytes of their output).
TEST(Hkdf, MatchesRfc5869) {
  std::string ikm(22, '\x0b');
  EXPECT_EQ(
      hex(hkdf_sha256(ikm, bytes("000102030405060708090a0b0c"), bytes("f0f1f2f3f4f5f6f7f8f9"))),
      "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
  EXPECT_EQ(hex(hkdf_sha256(ikm, "", "")),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(Hkdf, AcceptsAnEmptyKeyLikeHmacDoes) {
  // HKDF-Extract with an empty key and salt is HMAC over nothing under 32 zero bytes.
  Digest prk = hmac_sha256(std::string(32, '\0'), "");
  Digest expected = hmac_sha256(as_bytes(prk), std::string("info") + '\x01');
  EXPECT_EQ(hkdf_sha256("", "", "info"), expected);
}

}  // namespace
}  // namespace vantrel::crypto
