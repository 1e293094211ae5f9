/*
 * Pins the exact text, hashes and signatures that audit rows are reduced to. `canonical` gives a
 * value one fixed spelling, and the row hash and signatures are computed from such text, so a
 * change in spelling would invalidate chains already written. Other tests cover how ids and
 * details are read before hashing, and how a tombstone is built, signed and checked. Several
 * expected digests are written out as constants, so the code is not merely compared with itself.
 */
#include "vantrel/auditchain/row.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/auditchain/constants.h"
#include "vantrel/crypto/digest.h"
#include "vantrel/json/json.h"

namespace ac = vantrel::auditchain;
namespace json = vantrel::json;

namespace {

json::Value j(const char* text) { return json::parse(text); }

TEST(Canonical, SortsKeysByCodePointAndEscapesEverythingOutsideAscii) {
  // Keys: B, a, é, U+007F, U+FFFF, U+1F600 (above U+FFFF sorts after U+FFFF).
  json::Value v = j(R"({"\ud83d\ude00":6,"\uffff":5,"\u00e9":3,"\u007f":4,"a":2,"B":1})");
  // Sorting by UTF-16 units would put U+1F600 before U+FFFF, since its first unit is 0xD83D.
  // U+007F is escaped too, although it lies within ASCII.
  EXPECT_EQ(ac::canonical(v), R"({"B":1,"a":2,"\u007f":4,"\u00e9":3,"\uffff":5,"\ud83d\ude00":6})");
  EXPECT_EQ(ac::canonical(j(R"({"b":1,"a":[true,null,"\u00e9",1.0,1e16]})")),
            R"({"a":[true,null,"\u00e9",1.0,1e+16],"b":1})");
}

TEST(RowHash, IsTheSha256OfTheCanonicalHashedFieldsWithPrevHash) {
  // The previous hash is passed as an argument, not read from the row. The stored `row_hash` and
  // unknown members stay out of the digest, so neither can change it.
  json::Value row = j(R"({"id":1,"ts":"2024-01-01T00:00:00Z","action":"agent.run","actor":"ops",
            "detail":{"n":2},"row_hash":"ignored","extra":"ignored"})");
  EXPECT_EQ(ac::row_hash(row, json::Value(std::string(64, 'f'))),
            "1ccc683afbab4f0af6320e98bee205d7bd0842fe3c2385ee18235486a20f1850");
}

TEST(RowHash, HashesLoneSurrogatesBigIntegersAndFloatFormsExactly) {
  // Read from JSON text as a bundle line would be.
  json::Value row =
      j(R"({"id":7,"action":"a","actor":null,"ts":null,"detail":{"s":"\ud800x",)"
        R"("big":123456789012345678901234567890,"f":[1.5e300,0.0001,0.00001,100.0,-0.0]}})");
  // A lone surrogate has no valid UTF-8 form, the integer exceeds 64 bits, and the floats include
  // a negative zero. Rounding or replacing one of them would change the digest.
  EXPECT_EQ(ac::row_hash(row, json::Value("p")),
            "8827f77ef7ee3fa8644807cd0a152368533ea16311969d570fd2b04b2289d067");
}

TEST(RowHash, TreatsEquivalentFormsAlikeAndDistinctFormsApart) {
  const json::Value prev("p");
  json::Value base = j(R"({"id":12,"ts":"t","action":"x","actor":"a","detail":null})");
  // An absent detail hashes like a null one.
  EXPECT_EQ(ac::row_hash(j(R"({"id":12,"ts":"t","action":"x","actor":"a"})"), prev),
            ac::row_hash(base, prev));
  // The id is normalised before hashing, so the text " 12 " and the number 12 give the same
  // digest.
  EXPECT_EQ(ac::row_hash(j(R"({"id":" 12 ","ts":"t","action":"x","actor":"a"})"), prev),
            ac::row_hash(base, prev));
  // A detail stored as JSON text hashes like the decoded detail.
  EXPECT_EQ(ac::row_hash(j(R"({"id":1,"detail":"{\"n\":2}"})"), prev),
            ac::row_hash(j(R"({"id":1,"detail":{"n":2}})"), prev));
  // `row_hash` has to decode text exactly as `decode_detail` does, including text that does not
  // parse, so both sides must agree for every entry.
  for (const char* text : {"not json", " 42 ", "[1, {\"b\":1,\"a\":2}]", "", "{\"a\":", "1e400"}) {
    json::Value row = j(R"({"id":1})");
    row.member("detail") = text;
    json::Value decoded = row;
    decoded.member("detail") = ac::decode_detail(json::Value(text));
    EXPECT_EQ(ac::row_hash(row, prev), ac::row_hash(decoded, prev)) << text;
  }
  // 100 and 100.0 are equal as numbers, but the canonical text keeps the ".0", so their hashes
  // differ.
  EXPECT_NE(ac::row_hash(j(R"({"id":1,"detail":{"n":100}})"), prev),
            ac::row_hash(j(R"({"id":1,"detail":{"n":100.0}})"), prev));
  EXPECT_THROW((void)ac::row_hash(j(R"({"id":"twelve"})"), prev), ac::UnreadableId);
}

// Members missing from the row are written as null, the unknown `other` is dropped, and the text
// "12" becomes the number 12.
TEST(ChainRow, KeepsTheSevenChainFieldsWithTheIdAsAnInteger) {
  json::Value row = j(R"({"id":"12","ts":"t","action":"x","other":1,"row_hash":"h"})");
  EXPECT_EQ(
      ac::canonical(ac::chain_row(row)),
      R"({"action":"x","actor":null,"detail":null,"id":12,"prev_hash":null,"row_hash":"h","ts":"t"})");
}

// The expected value is decimal text, so a case can go beyond the 64-bit range.
struct WholeCase {
  const char* json_text;
  const char* expected;  // nullptr: no reading
};

TEST(WholeNumber, ReadsIdsTheWayTheChainDoes) {
  // Booleans read as 1 and 0, and fractions are cut toward zero, so -3.9 gives -3. Text may have
  // outer spaces, a sign and leading zeros, but otherwise only digits: the number 1e20 is accepted
  // while the text "1e3" is not.
  const WholeCase cases[] = {
      {"12", "12"},
      {"true", "1"},
      {"false", "0"},
      {"3.9", "3"},
      {"-3.9", "-3"},
      {"\" +12 \"", "12"},
      {"\"-007\"", "-7"},
      {"\"-0\"", "0"},
      {"\"99999999999999999999999\"", "99999999999999999999999"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1e20", "100000000000000000000"},
      {"\"1e3\"", nullptr},
      {"\"12a\"", nullptr},
      {"\"\"", nullptr},
      {"null", nullptr},
      {"[1]", nullptr},
      {"{}", nullptr},
      {"NaN", nullptr},
      {"Infinity", nullptr},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.json_text);
    auto got = ac::whole_number(json::parse(c.json_text));
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      // Ends the test here if there is no reading, because the next line dereferences the
      // optional.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->integer_text(), c.expected);
    }
  }
}

TEST(WholeNumber, ComparesNumbersOfAnySize) {
  // Dereferences without a check, so it may only be given text that has a reading.
  auto w = [](const char* t) { return *ac::whole_number(json::Value(t)); };
  // Among negatives, the one with more digits is the smaller.
  EXPECT_LT(ac::compare_whole(w("-99999999999999999999"), w("-5")), 0);
  EXPECT_GT(ac::compare_whole(w("99999999999999999999"), w("9223372036854775807")), 0);
  // These two differ only in the last of 20 digits and would round to the same double, so the
  // comparison must be exact.
  EXPECT_LT(ac::compare_whole(w("99999999999999999998"), w("99999999999999999999")), 0);
  EXPECT_EQ(ac::compare_whole(w("12"), w("012")), 0);
}

TEST(DecodeDetail, ParsesJsonTextAndLeavesOtherValues) {
  EXPECT_EQ(ac::decode_detail(json::Value(R"({"a":1})")), j(R"({"a":1})"));
  // Text that is not JSON is kept as a string and raises no error.
  EXPECT_EQ(ac::decode_detail(json::Value("not json")), json::Value("not json"));
  EXPECT_EQ(ac::decode_detail(json::Value(" 42 ")), json::Value(42));
  EXPECT_EQ(ac::decode_detail(j("[1,2]")), j("[1,2]"));
  // Invalid UTF-8 becomes U+FFFD before parsing.
  EXPECT_EQ(ac::decode_detail_bytes("\"\xff\""), json::Value("\xef\xbf\xbd"));
}

TEST(Signatures, KeyIdAndHmacMatchAnIndependentComputation) {
  EXPECT_EQ(ac::key_id("test-evidence-key"), "8d0d14e16ba99d03");
  // The expected text is the HMAC-SHA256 of the canonical body in hex, 64 characters long.
  EXPECT_EQ(ac::sign("k", j(R"({"a":1})")),
            "c3a92ff9e274cdcce27a58c15a78ec6dcbbdbd0038a87e7a11baef2028fd8bff");
}

TEST(Signatures, SignatureOkAcceptsOnlyTheEqualText) {
  const json::Value body = j(R"({"a":1})");
  const std::string good = ac::sign("k", body);
  EXPECT_TRUE(ac::signature_ok("k", body, json::Value(good)));
  // Covers a null, a number, a signature one character short, one too long, one ending in a
  // non-ASCII character, and one made with another key. All must give false without throwing.
  const json::Value bad[] = {json::Value(),
                             json::Value(12),
                             json::Value(good.substr(1)),
                             json::Value(good + "0"),
                             json::Value(good.substr(0, 63) + "\u00e9"),
                             json::Value(ac::sign("other", body))};
  for (const json::Value& sig : bad) EXPECT_FALSE(ac::signature_ok("k", body, sig));
}

TEST(Tombstone, BodyDropsTheRedactedMemberAndTheSignatureVerifies) {
  json::Value row = j(R"({"id":"5","ts":"t","action":"x","actor":"[erased]",
      "detail":{"_redacted":{"row_hash":"h","original":"o","at":"w","job":"j"}},
      "prev_hash":"p","row_hash":"h"})");
  // The body joins the tombstone's members to the row's and removes `_redacted` from the detail,
  // which is why the detail comes out empty.
  json::Value body = ac::tombstone_body(row, *ac::redaction_of(row));
  EXPECT_EQ(ac::canonical(body),
            R"({"action":"x","actor":"[erased]","at":"w","detail":{},"id":5,"job":"j",)"
            R"("original":"o","prev_hash":"p","row_hash":"h","ts":"t"})");

  json::Value fresh = j(R"({"id":6,"actor":"a","detail":{"secret":1},"row_hash":"rh"})");
  // Taken while the detail still holds the secret, since the next step discards that content.
  const std::string original = ac::original_digest(fresh, "key");
  fresh.member("detail") = json::Value::object();
  json::Value tomb = ac::tombstone(fresh, original, "key", json::Value("at"), json::Value("job"));
  EXPECT_EQ(ac::canonical(ac::unsigned_record(tomb)), R"({"at":"at","job":"job","key_id":")" +
                                                          ac::key_id("key") + R"(","original":")" +
                                                          original + R"(","row_hash":"rh"})");
  // The tombstone is stored inside the detail it was signed over. The signature still holds
  // because the body leaves `_redacted` out, so it is the same before and after this step.
  fresh.member("detail").member("_redacted") = tomb;
  EXPECT_TRUE(ac::signature_ok("key", ac::tombstone_body(fresh, tomb), tomb["sig"]));
}

TEST(Tombstone, RedactionOfNeedsObjects) {
  EXPECT_EQ(ac::redaction_of(j(R"({"detail":{"_redacted":"x"}})")), nullptr);
  // A detail held as JSON text is not decoded here, so a redaction inside it is not seen, although
  // `row_hash` does decode such text.
  EXPECT_EQ(ac::redaction_of(j(R"({"detail":"{\"_redacted\":{}}"})")), nullptr);
  EXPECT_NE(ac::redaction_of(j(R"({"detail":{"_redacted":{}}})")), nullptr);
}

}  // namespace
