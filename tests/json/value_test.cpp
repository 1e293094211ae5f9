/*
 * Covers the value type without much parsing: exact integers, equality, typed access and its
 * errors, the shortcuts for missing members, and objects that keep insertion order. The object
 * tests mix `set`, `find`, `erase`, copies and moves, since lookup and order must stay in step
 * through all of them. The last test pins how invalid UTF-8 is replaced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vantrel/json/json.h"

namespace vantrel::json {
namespace {

TEST(ValueInteger, ReadsDecimalTextExactly) {
  // Leading zeros and the sign of zero are dropped. `fits` changes just past the signed 64-bit
  // limits, where the digits are still kept exactly.
  const struct {
    const char* digits;
    bool fits;
    const char* text;
  } cases[] = {
      {"0", true, "0"},
      {"-0", true, "0"},
      {"007", true, "7"},
      {"-000123", true, "-123"},
      {"9223372036854775807", true, "9223372036854775807"},
      {"-9223372036854775808", true, "-9223372036854775808"},
      {"9223372036854775808", false, "9223372036854775808"},
      {"-9223372036854775809", false, "-9223372036854775809"},
      {"0001180591620717411303424", false, "1180591620717411303424"},
  };
  for (const auto& c : cases) {
    const Value v = Value::integer(c.digits);
    EXPECT_TRUE(v.is_integer()) << c.digits;
    EXPECT_EQ(v.fits_int64(), c.fits) << c.digits;
    EXPECT_EQ(v.integer_text(), c.text) << c.digits;
    // Parses the normalised text, not `digits`, because JSON refuses leading zeros such as `007`.
    EXPECT_EQ(v, parse(c.text)) << c.digits;
  }
  for (const char* bad : {"", "-", "+1", "1.0", "1a", " 1"}) {
    EXPECT_THROW(Value::integer(bad), TypeError) << bad;
  }
  // The largest unsigned 64-bit number lies above the signed range and must not turn negative.
  EXPECT_EQ(Value(std::uint64_t{18446744073709551615u}).integer_text(), "18446744073709551615");
}

TEST(ValueEquality, ComparesTypesExactlyAndObjectsRegardlessOfOrder) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(true), Value(1));
  EXPECT_EQ(parse(R"({"a":1,"b":[null]})"), parse(R"({"b":[null],"a":1})"));
  EXPECT_NE(parse(R"({"a":1})"), parse(R"({"a":1,"b":2})"));
  const Value nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_NE(nan, nan);
}

TEST(ValueAccess, ThrowsTypeErrorNamingBothTypes) {
  try {
    (void)Value(1.5).as_string();
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "expected string, found number");
  }
  // An integer that is too large raises TypeError and is not cut down. Indexing a non-list is a
  // TypeError too, whereas an index past the end of a real list is `out_of_range`.
  EXPECT_THROW((void)parse("1180591620717411303424").as_int(), TypeError);
  EXPECT_THROW((void)Value("x").at(0), TypeError);
  EXPECT_THROW((void)parse("[1]").at(1), std::out_of_range);
}

TEST(ValueAccess, ConveniencesOnMissingMembersAndNullValues) {
  Value v;
  // `member` turns a null value into an object and adds the missing key; `push_back` below makes a
  // list of a null in the same way.
  v.member("b") = 1;
  v.member("a").member("x") = "y";
  EXPECT_EQ(write_plain(v), R"({"b":1,"a":{"x":"y"}})");
  const Value& cv = v;
  EXPECT_TRUE(cv["missing"].is_null());
  // Indexing the string "y" by key gives null instead of throwing, so a chain of lookups needs no
  // checks between steps.
  EXPECT_TRUE(cv["a"]["x"]["deeper"].is_null());
  // "b" exists but holds a number, and the fallback covers that as well as a missing member.
  EXPECT_EQ(cv.get_string("b", "fallback"), "fallback");
  EXPECT_EQ(cv["a"].get_string("x"), "y");
  Value list;
  list.push_back(1);
  list.push_back("two");
  EXPECT_EQ(write_plain(list), R"([1,"two"])");
  EXPECT_EQ(Value(3).size(), 0u);
}

TEST(ObjectMembers, SetKeepsPositionAndEraseKeepsOrder) {
  Object o;
  o.set("c", 1);
  o.set("a", 2);
  o.set("b", 3);
  o.set("c", 4);
  EXPECT_EQ(write_plain(o), R"({"c":4,"a":2,"b":3})");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(write_plain(o), R"({"c":4,"b":3})");
}

TEST(ObjectMembers, LookupStaysCorrectAcrossGrowthEraseAndCopy) {
  Object o;
  for (int i = 0; i < 2000; ++i) {
    o.set("key" + std::to_string(i), i);
    // Looks up the oldest key after each insertion, so a lookup that breaks at one particular size
    // is caught at that size.
    ASSERT_NE(o.find("key0"), nullptr);
  }
  for (int i = 0; i < 2000; i += 7) ASSERT_EQ(o.find("key" + std::to_string(i))->as_int(), i);
  EXPECT_EQ(o.find("key2000"), nullptr);
  // The erase moves later members forward by one, so `key11` must now be found at index 10.
  EXPECT_TRUE(o.erase("key10"));
  EXPECT_EQ(o.find("key10"), nullptr);
  EXPECT_EQ(o.find("key11")->as_int(), 11);
  const Object copy = o;
  o.set("key11", -1);
  EXPECT_EQ(copy.find("key11")->as_int(), 11);
  EXPECT_EQ(o.find("key11")->as_int(), -1);
  EXPECT_EQ(o.size(), 1999u);
  Object moved = std::move(o);
  EXPECT_EQ(moved.find("key1999")->as_int(), 1999);
  Object assigned;
  assigned = moved;
  EXPECT_EQ(assigned.find("key1500")->as_int(), 1500);
  // `key10` is already gone, so 1989 of these 1990 calls remove something, and 1999 - 1989 leaves
  // 10.
  for (int i = 0; i < 1990; ++i) assigned.erase("key" + std::to_string(i));
  EXPECT_EQ(assigned.size(), 10u);
  EXPECT_EQ(assigned.find("key1995")->as_int(), 1995);
  EXPECT_EQ(assigned.find("key5"), nullptr);
}

struct LossyCase {
  const char* input;
  const char* output;
};

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  // A cut-off but so far valid start such as E2 82 gets one mark. After F4, 90 is not allowed, so
  // no byte there belongs to a valid start and each of the four gets its own.
  const LossyCase cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // one truncated sequence
      {"\xE2\x82\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC"},      // truncated, then the euro
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two bytes, two marks
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three marks
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.output) << c.input;
    // Decoding changes a text exactly when it is invalid, so the expected output also tells what
    // `valid_utf8` should answer.
    EXPECT_EQ(valid_utf8(c.input), std::string(c.input) == c.output) << c.input;
  }
  // The length is given because the zero byte would otherwise end the literal after "a".
  EXPECT_EQ(decode_utf8_lossy(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace vantrel::json
