#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "vantrel/json/json.h"

namespace vantrel::json {
namespace {

TEST(WriteCanonical, MatchesTheReferenceExamples) {
  Object o;
  o.set("b", 1);
  o.set("a", Array{true, nullptr, "\xC3\xA9", 1.0, 1e16});
  EXPECT_EQ(write_canonical(o), R"({"a":[true,null,"\u00e9",1.0,1e+16],"b":1})");

  Object row;
  row.set("id", 1);
  row.set("ts", "2024-01-01T00:00:00Z");
  row.set("action", "agent.run");
  row.set("actor", "ops");
  Object detail;
  detail.set("n", 2);
  row.set("detail", detail);
  row.set("prev_hash", std::string(64, 'f'));
  EXPECT_EQ(write_canonical(row),
            R"({"action":"agent.run","actor":"ops","detail":{"n":2},"id":1,"prev_hash":")"
            "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
            R"(","ts":"2024-01-01T00:00:00Z"})");
}

TEST(WriteCanonical, SortsKeysByCodePoint) {
  Object o;
  for (const char* key : {"\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xC3\xA9", "\x7F", "a", "B"}) {
    o.set(key, 0);
  }
  EXPECT_EQ(write_canonical(o),
            R"({"B":0,"a":0,"\u007f":0,"\u00e9":0,"\uffff":0,"\ud83d\ude00":0})");
  // Pretty and compact sort the same way but keep U+007F raw.
  EXPECT_EQ(write_compact(o),
            "{\"B\": 0, \"a\": 0, \"\x7F\": 0, \"\\u00e9\": 0, \"\\uffff\": 0, "
            "\"\\ud83d\\ude00\": 0}");
}

TEST(WriteCanonical, SortsKeysSharingLongPrefixes) {
  Object o;
  for (const char* key : {"abcdefghij\xC3\xA9", "abcdefghijz", "abcdefghi", "abcdefgh",
                          "abcdefghij", "abcdefghiz", "abcdefgh\x7F"}) {
    o.set(key, 0);
  }
  EXPECT_EQ(write_canonical(o),
            R"({"abcdefgh":0,"abcdefghi":0,"abcdefghij":0,"abcdefghijz":0,"abcdefghij\u00e9":0,)"
            R"("abcdefghiz":0,"abcdefgh\u007f":0})");
}

TEST(WriteCanonical, AppendsWithoutDisturbingTheBuffer) {
  std::string out = "prefix:";
  append_canonical(out, parse(R"({"z":[1,2.5],"y":"\u0001"})"));
  EXPECT_EQ(out, R"(prefix:{"y":"\u0001","z":[1,2.5]})");
}

TEST(WriteCanonical, SortsLargeObjects) {
  Object o;
  for (int i = 99; i >= 0; --i) o.set("k" + std::to_string(1000 + i), i);
  o.set(std::string(600, 'z'), std::string(2000, 'y'));
  const std::string text = write_canonical(o);
  EXPECT_EQ(text.size(), 2 + 100 * 9 + 190 + 602 + 1 + 2002);  // braces, 100 members, the long one
  EXPECT_EQ(text.substr(1, 18), R"("k1000":0,"k1001":)");
  EXPECT_EQ(text.substr(text.size() - 10), R"(yyyyyyyy"})");
}

struct DoubleCase {
  double value;
  const char* text;
};

TEST(FormatDouble, WritesShortestDigitsInTheTwoLayouts) {
  const DoubleCase cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {120.0, "120.0"},
      {-2.5, "-2.5"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {1.5e300, "1.5e+300"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse(c.text).as_double(), c.value) << c.text;
    }
  }
}

struct LayoutCase {
  const char* input;
  const char* pretty;
  const char* compact;
};

TEST(WritePrettyAndCompact, LayOutValuesLikeThePythonDefaults) {
  const LayoutCase cases[] = {
      {"null", "null", "null"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "{}"},
      {"1180591620717411303424", "1180591620717411303424", "1180591620717411303424"},
      {"[1,2.0,\"x\"]", "[\n  1,\n  2.0,\n  \"x\"\n]", "[1, 2.0, \"x\"]"},
      {R"({"b":{"d":[],"c":{}},"a":[{"e":null}]})",
       "{\n  \"a\": [\n    {\n      \"e\": null\n    }\n  ],\n  \"b\": {\n    \"c\": {},\n"
       "    \"d\": []\n  }\n}",
       R"({"a": [{"e": null}], "b": {"c": {}, "d": []}})"},
      {"{\"name\":\"Ren\xC3\xA9\",\"emoji\":\"\xF0\x9F\x98\x80\"}",
       "{\n  \"emoji\": \"\\ud83d\\ude00\",\n  \"name\": \"Ren\\u00e9\"\n}",
       R"({"emoji": "\ud83d\ude00", "name": "Ren\u00e9"})"},
      {R"(["a\u0000\u001f\u007f\b\f\n\r\t\"\\/"])",
       "[\n  \"a\\u0000\\u001f\x7F\\b\\f\\n\\r\\t\\\"\\\\/\"\n]",
       "[\"a\\u0000\\u001f\x7F\\b\\f\\n\\r\\t\\\"\\\\/\"]"},
      {"[true,false,-0.0,NaN,-Infinity,1e+16]",
       "[\n  true,\n  false,\n  -0.0,\n  null,\n  null,\n  1e+16\n]",
       "[true, false, -0.0, NaN, -Infinity, 1e+16]"},
  };
  for (const auto& c : cases) {
    const Value v = parse(c.input);
    EXPECT_EQ(write_pretty(v), c.pretty) << c.input;
    EXPECT_EQ(write_compact(v), c.compact) << c.input;
  }
}

TEST(WritePretty, WritesTheSameBytesToAStream) {
  // Long strings, indentation deeper than the writer's buffer, and numbers of every kind.
  Value deep = "leaf";
  for (int i = 0; i < 400; ++i) deep = Array{std::move(deep)};
  Object o;
  o.set("long", std::string(5000, 'x') + "\xC3\xA9\n");
  o.set("deep", std::move(deep));
  o.set("big", Value::integer("123456789012345678901234567890"));
  o.set("numbers", Array{0.1, 1e16, -7, std::numeric_limits<double>::infinity()});
  const Value v(std::move(o));
  std::ostringstream out;
  write_pretty(out, v);
  EXPECT_EQ(out.str(), write_pretty(v));
}

TEST(PrettyListWriter, WritesTheBytesOfThePrettyObjectOfTheList) {
  const Value item = parse(R"({"b": [1, {"c": "\u00e9"}], "a": {}, "d": []})");
  for (std::size_t n : {0u, 1u, 3u}) {
    for (const std::string key : {"agents", "\xC3\xA9\"q"}) {
      std::ostringstream out;
      PrettyListWriter writer(out, key);
      Object whole;
      Array list;
      for (std::size_t i = 0; i < n; ++i) {
        writer.add(item);
        list.push_back(item);
      }
      writer.finish();
      whole.set(key, std::move(list));
      EXPECT_EQ(out.str(), write_pretty(Value(std::move(whole)))) << n << " " << key;
    }
  }
}

// A value appended at a depth is laid out as it is inside the pretty form of what holds it.
TEST(AppendPretty, LaysOutAValueAsItStandsThatDeep) {
  const Value item = parse(R"({"b": [1, {"c": "\u00e9\n"}], "a": {}, "d": [], "e": 0.1})");
  std::string holder = write_pretty(Value(Array{Value(Array{item})}));
  std::string out = "[\n  [\n    ";
  append_pretty(out, item, 2);
  out += "\n  ]\n]";
  EXPECT_EQ(out, holder);
  out = "x";
  append_pretty(out, Value(7), 3);
  EXPECT_EQ(out, "x7");
}

TEST(WritePlain, KeepsInsertionOrderAndRawUtf8) {
  const Value v = parse("{\"z\":\"\xC3\xA9\x7F\",\"a\":[\"\\ud800\",\"\\n\"]}");
  EXPECT_EQ(write_plain(v), "{\"z\":\"\xC3\xA9\x7F\",\"a\":[\"\\ud800\",\"\\n\"]}");
}

TEST(Writers, EscapeEachSpecialCharacterAtEveryOffset) {
  // Strings are scanned sixteen and eight bytes at a time.
  const struct {
    std::string text;
    const char* canonical;
    const char* compact;
    const char* plain;
  } specials[] = {
      {"\n", "\\n", "\\n", "\\n"},
      {"\"", "\\\"", "\\\"", "\\\""},
      {"\\", "\\\\", "\\\\", "\\\\"},
      {std::string(1, '\0'), "\\u0000", "\\u0000", "\\u0000"},
      {"\xC3\xA9", "\\u00e9", "\\u00e9", "\xC3\xA9"},
      {"\x7F", "\\u007f", "\x7F", "\x7F"},
      {"\xED\xA0\x80", "\\ud800", "\\ud800", "\\ud800"},
  };
  for (const auto& special : specials) {
    for (std::size_t before = 0; before < 40; ++before) {
      const std::string prefix(before, 'x');
      const Value v(prefix + special.text + "v");
      EXPECT_EQ(write_canonical(v), "\"" + prefix + special.canonical + "v\"") << before;
      EXPECT_EQ(write_compact(v), "\"" + prefix + special.compact + "v\"") << before;
      EXPECT_EQ(write_plain(v), "\"" + prefix + special.plain + "v\"") << before;
    }
  }
}

TEST(Writers, WriteAWholeNumberBeyondInt64Exactly) {
  const Value v = parse("[1180591620717411303424]");
  EXPECT_EQ(write_canonical(v), "[1180591620717411303424]");
  EXPECT_EQ(write_plain(v), "[1180591620717411303424]");
  EXPECT_EQ(write_compact(v), "[1180591620717411303424]");
  EXPECT_EQ(write_pretty(v), "[\n  1180591620717411303424\n]");
}

TEST(Writers, WriteANumberBeyondTheDoubleRangeAsItsTextExceptInTheCanonicalForm) {
  const Value v = parse("[1.0e400,-2E+999,1e-400]");
  EXPECT_TRUE(v.at(0).is_double());
  EXPECT_EQ(v.at(0).as_double(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v.at(2).as_double(), 0.0);
  EXPECT_EQ(write_pretty(v), "[\n  1.0e400,\n  -2E+999,\n  1e-400\n]");
  EXPECT_EQ(write_compact(v), "[1.0e400, -2E+999, 1e-400]");
  EXPECT_EQ(write_plain(v), "[1.0e400,-2E+999,1e-400]");
  // The form audit hashes are computed over stays what it was.
  EXPECT_EQ(write_canonical(v), "[Infinity,-Infinity,0.0]");
  EXPECT_EQ(parse(write_pretty(v)), v);
}

TEST(WritePretty, WritesNanAndTheInfinitiesAsNullSoTheTextIsValidJson) {
  const Value v = parse("{\"a\":NaN,\"b\":Infinity,\"c\":-Infinity}");
  EXPECT_EQ(write_pretty(v), "{\n  \"a\": null,\n  \"b\": null,\n  \"c\": null\n}");
  EXPECT_EQ(write_canonical(v), "{\"a\":NaN,\"b\":Infinity,\"c\":-Infinity}");
}

TEST(Writers, ReplaceBytesThatAreNotUtf8) {
  const Value v(
      std::string("a\xFF"
                  "b\xE2\x82"));
  EXPECT_EQ(write_canonical(v), R"("a\ufffdb\ufffd")");
  EXPECT_EQ(write_plain(v),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vantrel::json
