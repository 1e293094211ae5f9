/*
 * Checks the bech32 text form of age keys in both directions: valid strings decode, encoded bytes
 * come back unchanged, and each kind of damage gives its own exact AgeError message.
 */
#include "vantrel/agecrypt/bech32.h"

#include <gtest/gtest.h>

#include "vantrel/agecrypt/age_error.h"

namespace vantrel::agecrypt {
namespace {

std::string error_of(std::string_view text) {
  try {
    (void)bech32_decode(text);
  } catch (const AgeError& e) {
    return e.what();
  }
  return "";
}

TEST(Bech32, DecodesBip173ValidStrings) {
  // One character of prefix, the separator, 82 of data and 6 of checksum: 90 in all, the longest
  // string BIP 173 allows.
  const std::string long_data = "11" + std::string(82, 'q') + "c8247j";
  for (const std::string& text :
       {std::string("A12UEL5L"), std::string("a12uel5l"),
        std::string(
            "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharacter"
            "sbio1tt5tgs"),
        std::string("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw"), long_data}) {
    EXPECT_EQ(error_of(text), "") << text;
  }
  Bech32 d = bech32_decode("A12UEL5L");
  // The prefix comes back in lower case even from upper-case text.
  EXPECT_EQ(d.hrp, "a");
  EXPECT_EQ(d.data, "");
}

TEST(Bech32, RoundTripsThirtyTwoBytes) {
  std::string data;
  for (int i = 0; i < 32; ++i) data += static_cast<char>(i * 7 + 3);
  std::string text = bech32_encode("age", data);
  EXPECT_EQ(text.substr(0, 4), "age1");
  // 32 bytes are 256 bits, which need 52 groups of five with four bits of padding; the checksum
  // adds six.
  EXPECT_EQ(text.size(), 4 + 52 + 6u);
  Bech32 d = bech32_decode(text);
  EXPECT_EQ(d.hrp, "age");
  EXPECT_EQ(d.data, data);

  std::string changed = text;
  // Both letters are in the bech32 alphabet, so only the checksum can object.
  changed.back() = changed.back() == 'q' ? 'p' : 'q';
  EXPECT_EQ(error_of(changed), "bad bech32 checksum");
}

TEST(Bech32, ReportsEachMalformation) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The "not bech32" cases have no separator, an empty prefix, and five characters where the
  // checksum alone needs six.
  for (const Case& c : {
           Case{"A12uEL5L", "mixed-case bech32"},
           Case{"pzry9x0s0muk", "not bech32"},
           Case{"1qzzfhee", "not bech32"},
           Case{"a1qqqqq", "not bech32"},
           Case{"x1b4n0q5v", "invalid bech32 character"},
           Case{"a1\xc3\xa9qqqqqq", "invalid bech32 character"},
           Case{"A12UEL5M", "bad bech32 checksum"},
           // one 5-bit group: five leftover bits
           Case{"age1psm9pam", "invalid bech32 padding"},
           // 52 groups whose four leftover bits are not zero
           Case{"age1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqpfwgqrs",
                "invalid bech32 padding"},
       }) {
    EXPECT_EQ(error_of(c.text), c.message) << c.text;
  }
}

TEST(Bech32, UsesTheLastSeparator) {
  // The text starts "a1b1". The data alphabet has no '1', so the last one must be the separator,
  // and splitting at the first would give the prefix "a".
  Bech32 d = bech32_decode(bech32_encode("a1b", "xyz"));
  EXPECT_EQ(d.hrp, "a1b");
  EXPECT_EQ(d.data, "xyz");
}

}  // namespace
}  // namespace vantrel::agecrypt
