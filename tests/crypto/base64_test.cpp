/*
 * Checks the Base64 encoder, the strict decoder and the prefix decoder with RFC vectors, malformed
 * text, and sweeps over byte values and lengths. Without further arguments, encoding and decoding
 * use padding and the standard alphabet. The strict decoder takes a text whole or refuses it,
 * while the prefix decoder takes the leading groups it can and says how many characters it used.
 */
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
  // The 24 bits split into 62, 63, 63, 62, the two values on which the alphabets differ.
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
  // Without padding an = is refused outright, and a single character left over, as in Zm9vY,
  // carries 6 bits, too few for a byte.
  for (const char* text : {"Zg==", "Zg=", "Z", "Zm9vY", "Zm 9"}) {
    EXPECT_FALSE(base64_decode(text, out, Base64Padding::unpadded)) << text;
  }
}

TEST(Base64, DoesNotCheckTheUnusedLowBits) {
  std::string out;
  // Z and h give 011001 100001; the first eight bits are 0x66, the letter f, and the last four are
  // dropped. Zg yields the same byte.
  ASSERT_TRUE(base64_decode("Zh", out, Base64Padding::unpadded));
  EXPECT_EQ(out, "f");
}

// Decoding works a group of four at a time with one table per place: every byte at every place
// must be judged as the alphabet says, and every length must come back whole.
TEST(Base64, JudgesEveryByteAtEveryPlaceAndRoundTripsEveryLength) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (int c = 0; c < 256; ++c) {
    // find does not match the terminating null of the string, so byte 0 counts as invalid.
    const bool valid = alphabet.find(static_cast<char>(c)) != std::string::npos;
    for (std::size_t place = 0; place < 8; ++place) {
      std::string text = "QUJDREVG";
      text[place] = static_cast<char>(c);
      // The text is two full groups, so a lone = fits in the last place alone; at place 6 a letter
      // would follow it.
      const bool padding = c == '=' && place == 7;
      EXPECT_EQ(base64_decode(text, out), valid || padding) << c << " at " << place;
    }
  }
  std::string bytes;
  for (std::size_t n = 0; n < 100; ++n) {
    // One byte more each round gives lengths 1 to 100 and so each remainder modulo 3.
    bytes += static_cast<char>(n * 37 + 11);
    ASSERT_TRUE(base64_decode(base64_encode(bytes), out));
    EXPECT_EQ(out, bytes);
    ASSERT_TRUE(
        base64_decode(base64_encode(bytes, Base64Padding::unpadded), out, Base64Padding::unpadded));
    EXPECT_EQ(out, bytes);
  }
}

TEST(Base64, DecodesTheLeadingWholeGroupsOfAStream) {
  struct Case {
    const char* text;
    std::size_t used;
    const char* bytes;
  };
  // A group counts when all four characters are data: Zm9vYg== stops at 4 because its second group
  // holds padding, and a quote in the first group gives 0.
  for (const Case& c :
       {Case{"Zm9vYmFy", 8, "foobar"}, Case{"Zm9vYmE", 4, "foo"}, Case{"Zm9vYg==", 4, "foo"},
        Case{"Zm9v\\nYmFy", 4, "foo"}, Case{"Zm\"9vYmFy", 0, ""}, Case{"", 0, ""}}) {
    // The x shows that this decoder appends, whereas base64_decode replaces what out held.
    std::string out = "x";
    EXPECT_EQ(base64_decode_prefix(c.text, out), c.used) << c.text;
    EXPECT_EQ(out, std::string("x") + c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace vantrel::crypto
