#include "vantrel/crypto/base64.h"

#include <gtest/gtest.h>

namespace vantrel::crypto {
namespace {

TEST(Base64, EncodesRfc4648VectorsPaddedAndUnpadded) {
  struct Case {
    const char* bytes;
    const char* padded;
    const char* unpadded;
  };
  for (const Case& c :
       {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
        Case{"foo", "Zm9v", "Zm9v"}, Case{"foob", "Zm9vYg==", "Zm9vYg"},
        Case{"fooba", "Zm9vYmE=", "Zm9vYmE"}, Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64_encode(c.bytes), c.padded);
    EXPECT_EQ(base64_encode(c.bytes, Base64Padding::unpadded), c.unpadded);
    std::string out;
    ASSERT_TRUE(base64_decode(c.padded, out)) << c.padded;
    EXPECT_EQ(out, c.bytes);
    ASSERT_TRUE(base64_decode(c.unpadded, out, Base64Padding::unpadded)) << c.unpadded;
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(Base64, UrlAlphabetUsesDashAndUnderscore) {
  std::string bytes = "\xfb\xff\xfe";
  EXPECT_EQ(base64_encode(bytes), "+//+");
  EXPECT_EQ(base64_encode(bytes, Base64Padding::unpadded, Base64Alphabet::url), "-__-");
  std::string out;
  ASSERT_TRUE(base64_decode("-__-", out, Base64Padding::padded, Base64Alphabet::url));
  EXPECT_EQ(out, bytes);
  EXPECT_FALSE(base64_decode("-__-", out));
  EXPECT_FALSE(base64_decode("+//+", out, Base64Padding::padded, Base64Alphabet::url));
}

TEST(Base64, RejectsWrongPaddingLengthAndCharacters) {
  std::string out;
  for (const char* text :
       {"Zg", "Zg=", "Zg===", "Z===", "====", "Zm9v\n", " Zm9v", "Zm9v!A==", "Z"}) {
    EXPECT_FALSE(base64_decode(text, out)) << text;
  }
  for (const char* text : {"Zg==", "Zg=", "Z", "Zm9vY", "Zm 9"}) {
    EXPECT_FALSE(base64_decode(text, out, Base64Padding::unpadded)) << text;
  }
}

TEST(Base64, DoesNotCheckTheUnusedLowBits) {
  std::string out;
  ASSERT_TRUE(base64_decode("Zh", out, Base64Padding::unpadded));
  EXPECT_EQ(out, "f");
}

}  // namespace
}  // namespace vantrel::crypto
