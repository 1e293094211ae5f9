/*
 * Pins what `parse` accepts, keeps and refuses, and how `for_each_item` hands on list elements.
 * Accepted texts are mostly checked by writing the value back, canonically or plainly; refused
 * ones by the ParseError, including its message, line and column where these matter. Several tests
 * parse again after a failure, or repeat shapes, because memory kept from one parse for the next
 * must not affect the result. String scanning is tried at many offsets, as it reads blocks of
 * bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantrel/json/json.h"

namespace vantrel::json {
namespace {

struct RoundTrip {
  const char* input;
  const char* canonical;
};

TEST(Parse, ReadsValuesThatWriteBackCanonically) {
  // Whole numbers beyond 64 bits come back digit for digit, whereas a number with a fraction or
  // exponent becomes a double: 1e400 overflows to Infinity and 1e-400 falls to 0.0. The long
  // negative fraction is too small for a double as well, but its sign survives as -0.0. A lone
  // surrogate escape is accepted and written back as the same escape.
  const RoundTrip cases[] = {
      {" { \"b\" : 1 ,\n\t\"a\" : [ ] } ", R"({"a":[],"b":1})"},
      {"100", "100"},
      {"100.0", "100.0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"1E2", "100.0"},
      {"1e-5", "1e-05"},
      {"1180591620717411303424", "1180591620717411303424"},
      {"-1180591620717411303424", "-1180591620717411303424"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"},
      {"1e400", "Infinity"},
      {"-1e400", "-Infinity"},
      {"1e-400", "0.0"},
      {"-0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       "-0.0"},
      {"5e-324", "5e-324"},
      {"[NaN,Infinity,-Infinity]", "[NaN,Infinity,-Infinity]"},
      {R"(["\"\\\/\b\f\n\r\t"])", R"(["\"\\/\b\f\n\r\t"])"},
      {R"("\u00E9\u20ac")", R"("\u00e9\u20ac")"},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", R"("\u00e9\ud83d\ude00")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\ud800")", R"("\ud800")"},
      {R"("x\udc00y")", R"("x\udc00y")"},
      {R"("\ud800\u0041")", R"("\ud800A")"},
      {R"("\ud800\ud800")", R"("\ud800\ud800")"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_canonical(parse(c.input)), c.canonical) << c.input;
  }
}

TEST(Parse, FindsEscapesAndMultiByteCharactersAtEveryOffset) {
  // The string scanner reads sixteen and eight bytes at a time; each special byte is tried at
  // each offset.
  const struct {
    const char* json;
    std::string text;
  } specials[] = {{"", ""},
                  {"\\n", "\n"},
                  {"\\\"", "\""},
                  {"\xC3\xA9", "\xC3\xA9"},
                  {"\\u0000", std::string(1, '\0')},
                  {"~\x7F", "~\x7F"}};
  for (const auto& special : specials) {
    for (std::size_t before = 0; before < 40; ++before) {
      const std::string prefix(before, 'x');
      // The special piece stands in the key and in the value, each time with a letter after it, so
      // the scan also has to resume correctly behind it.
      const std::string json =
          "{\"" + prefix + special.json + "k\":\"" + prefix + special.json + "v\"}";
      const Value v = parse(json);
      ASSERT_EQ(v.size(), 1u) << json;
      EXPECT_EQ(v.as_object().begin()->first, prefix + special.text + "k") << json;
      EXPECT_EQ(v.as_object().begin()->second.as_string(), prefix + special.text + "v") << json;
    }
  }
  // The control byte follows exactly eight plain ones, so it is the first byte after a full
  // eight-byte block.
  EXPECT_THROW((void)parse("\"abcdefgh\x01ijk\""), ParseError);
}

TEST(Parse, KeepsWholeNumbersAndDoublesApart) {
  EXPECT_TRUE(parse("100").is_integer());
  EXPECT_EQ(parse("100").as_int(), 100);
  EXPECT_TRUE(parse("100.0").is_double());
  EXPECT_NE(parse("100"), parse("100.0"));
  // The number is 2 to the 70th: still an integer, though outside the signed 64-bit range, and
  // exactly representable as a double.
  const Value big = parse("1180591620717411303424");
  EXPECT_TRUE(big.is_integer());
  EXPECT_FALSE(big.fits_int64());
  EXPECT_EQ(big.integer_text(), "1180591620717411303424");
  EXPECT_DOUBLE_EQ(big.as_double(), std::ldexp(1.0, 70));
  // `==` treats -0.0 and 0.0 as equal and NaN as unequal to itself, so these two need the sign bit
  // and `isnan`.
  EXPECT_TRUE(std::signbit(parse("-0.0").as_double()));
  EXPECT_TRUE(std::isnan(parse("NaN").as_double()));
}

TEST(Parse, CombinesSurrogatePairsAndKeepsLoneSurrogatesAsWtf8) {
  EXPECT_EQ(parse(R"("\ud83d\ude00")").as_string(), "\xF0\x9F\x98\x80");
  // These bytes are U+D800 in three-byte form, which strict UTF-8 forbids; as raw input they are
  // refused, so only an escape leads here. The writer turns them back into the escape.
  EXPECT_EQ(parse(R"("\ud800")").as_string(), "\xED\xA0\x80");
  EXPECT_EQ(write_pretty(parse(R"(["\ud800"])")), "[\n  \"\\ud800\"\n]");
}

TEST(Parse, DuplicateKeyKeepsFirstPositionAndLastValue) {
  const Value v = parse(R"({"a":1,"b":2,"a":{"x":true}})");
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(write_plain(v), R"({"a":{"x":true},"b":2})");

  // The same rule with a hundred members: the repeated `k5` leaves the size at 100 and stays at
  // index 5 with the new value, and the member at the end is still found.
  std::string large = "{";
  for (int i = 0; i < 100; ++i)
    large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  large += "\"k5\":\"again\"}";
  const Value l = parse(large);
  EXPECT_EQ(l.size(), 100u);
  EXPECT_EQ(l["k5"].as_string(), "again");
  EXPECT_EQ(l.as_object().begin()[5].first, "k5");
  EXPECT_EQ(l["k99"].as_int(), 99);
}

struct Failure {
  const char* input;
  const char* message;
  std::size_t line;
  std::size_t column;
};

TEST(Parse, ReportsErrorsWithLineAndColumn) {
  const Failure cases[] = {
      {"{\n  \"a\": 1,\n  \"b\": 2 \"c\"\n}", "expected ',' or '}' at line 3, column 10", 3, 10},
      {"[1, 2", "expected ',' or ']' (end of input) at line 1, column 6", 1, 6},
      {"", "expected a value (end of input) at line 1, column 1", 1, 1},
      {"[1,]", "expected a value at line 1, column 4", 1, 4},
      {"{\"a\" 1}", "expected ':' at line 1, column 6", 1, 6},
      {"{1:2}", "expected a string as object key at line 1, column 2", 1, 2},
      {"01", "leading zero in number at line 1, column 2", 1, 2},
      {"-", "expected a digit (end of input) at line 1, column 2", 1, 2},
      {"1.", "expected a digit after '.' (end of input) at line 1, column 3", 1, 3},
      {"1e+", "expected a digit in the exponent (end of input) at line 1, column 4", 1, 4},
      {"+1", "expected a value at line 1, column 1", 1, 1},
      {"tru", "expected a value at line 1, column 1", 1, 1},
      {"nan", "expected a value at line 1, column 1", 1, 1},
      {"1 2", "unexpected text after the JSON value at line 1, column 3", 1, 3},
      {"[\"\xC3\xA9\", \"abc", "unterminated string at line 1, column 7", 1, 7},
      {"\"a\tb\"", "unescaped control character in string at line 1, column 3", 1, 3},
      {R"("\x")", "invalid escape in string at line 1, column 2", 1, 2},
      {R"("\u12G4")", "expected four hexadecimal digits after \\u at line 1, column 4", 1, 4},
      {"\"\xFF\"", "invalid UTF-8 in string at line 1, column 2", 1, 2},
  };
  for (const auto& c : cases) {
    try {
      (void)parse(c.input);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "parsed: " << c.input;
    } catch (const ParseError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.input;
      EXPECT_EQ(e.line(), c.line) << c.input;
      EXPECT_EQ(e.column(), c.column) << c.input;
    }
  }
}

TEST(Parse, RefusesInvalidUtf8InStrings) {
  const char* cases[] = {
      "\"\x80\"",              // lone continuation byte
      "\"\xC0\xAF\"",          // overlong '/'
      "\"\xE0\x80\xAF\"",      // overlong three-byte form
      "\"\xED\xA0\x80\"",      // surrogate encoded directly
      "\"\xE2\x82\"",          // truncated sequence
      "\"\xF4\x90\x80\x80\"",  // beyond U+10FFFF
      "\"\xF5\x80\x80\x80\"",  // invalid lead byte
  };
  for (const char* c : cases) {
    EXPECT_THROW((void)parse(c), ParseError) << c;
  }
  // U+10FFFF and U+FFFF, the highest characters of the four-byte and three-byte forms, must pass,
  // so the checks above may not be stricter than the standard.
  EXPECT_NO_THROW((void)parse("\"\xF4\x8F\xBF\xBF\xEF\xBF\xBF\""));
}

TEST(Parse, LeavesNothingBehindForTheNextParse) {
  // Partial containers of a failed parse must not leak into the next document.
  EXPECT_THROW((void)parse(R"({"a":[1,{"b":[2,3,{"c":)"), ParseError);
  // The text before broke off with five containers open, two of them lists that already had
  // elements.
  EXPECT_EQ(write_plain(parse(R"({"x":[{"y":[]},{"z":[4]}]})")), R"({"x":[{"y":[]},{"z":[4]}]})");
  const char* shapes[] = {R"({"a":1,"b":{"c":2}})", R"({"d":[{"e":1,"f":2,"g":3}]})",
                          R"([[],[[]],{}])", R"({"a":1,"b":{"c":2}})"};
  // The last shape repeats the first after different ones, so leftovers of any of them would show
  // in the output.
  for (const char* text : shapes) EXPECT_EQ(write_plain(parse(text)), text);
}

TEST(Parse, KeepsEveryMemberOfSiblingsOfMixedSizesAndOfLongLists) {
  // Containers of different sizes at one depth, lists longer than what is kept for reuse, and
  // the same shapes again on the next parse.
  std::string text = "[";
  // The sizes vary on purpose: "a" has four members and "b" one, and "d" is `[6]` for each seventh
  // element but `[[5],6]` for the others.
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) text += ",";
    text += R"({"a":{"x":1,"y":2,"z":3,"w":4},"b":{"x":)" + std::to_string(i) +
            R"(},"c":[1,2,3],"d":[)" + std::string(i % 7 == 0 ? "" : "[5],") + "6]}";
  }
  text += "]";
  for (int round = 0; round < 2; ++round) {
    const Value v = parse(text);
    ASSERT_EQ(v.size(), 3000u);
    EXPECT_EQ(write_plain(v), text);
    // The number in the last element is its index, so a member attached to the wrong sibling would
    // be noticed here.
    EXPECT_EQ(v.at(2999)["b"]["x"], Value(2999));
  }
}

// The elements for_each_item hands on, written plain and joined by blanks.
std::string items_text(std::string_view text, std::string_view key) {
  std::string out;
  for_each_item(text, key, [&](Value&& item) {
    // No value is written as empty text, so an empty `out` means that this is the first item, and
    // an empty result that the callback never ran.
    if (!out.empty()) out += ' ';
    out += write_plain(item);
  });
  return out;
}

TEST(ForEachItem, HandsOnTheListAsParseWouldKeepIt) {
  struct Case {
    const char* text;
    const char* items;
  };
  const Case cases[] = {
      {R"([1, {"a": [2]}, "x"])", R"(1 {"a":[2]} "x")"},
      {R"({"n": {"deep": [9]}, "agents": [{"k": 1}, []], "after": [3]})", R"({"k":1} [])"},
      {R"({"agents": []})", ""},
      {"[]", ""},
      {R"({"agents": {"k": 1}})", ""},
      {R"({"other": [1]})", ""},
      {R"("agents")", ""},
      {R"({})", ""},
      // Of a repeated key, the last value counts, list or not.
      {R"({"agents": [1], "agents": [2, 3]})", "2 3"},
      {R"({"agents": [1], "x": 0, "agents": null})", ""},
      {R"({"agents": 0, "agents": [4]})", "4"},
      {R"({"\u0061gents": [5]})", "5"},
  };
  for (const Case& c : cases) EXPECT_EQ(items_text(c.text, "agents"), c.items) << c.text;
}

TEST(ForEachItem, HandsOnNothingFromTextThatIsNotJson) {
  // Each text begins with well-formed elements and goes wrong later. Zero calls therefore show
  // that the whole text is checked before the first element is handed on, and callers need not
  // undo anything after a ParseError.
  for (const char* text : {R"([1, 2, 3)", R"({"agents": [1, 2]} x)",
                           R"({"agents": [1, 2]], "b": 1})", R"([1, {"a": 1} 2])"}) {
    int calls = 0;
    EXPECT_THROW(for_each_item(text, "agents", [&](Value&&) { ++calls; }), ParseError) << text;
    EXPECT_EQ(calls, 0) << text;
  }
  EXPECT_THROW(for_each_item(std::string(2000, '['), "agents", [](Value&&) {}), ParseError);
  // An exception from the callback passes on, and the next parse starts clean.
  EXPECT_THROW(for_each_item(R"([{"a": [1, {"b": 2}]}])", "",
                             [](Value&&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_EQ(write_plain(parse(R"({"z":[{"y":1}]})")), R"({"z":[{"y":1}]})");
}

TEST(Parse, RefusesNestingDeeperThanTheLimit) {
  // The limit leaves room for 500 levels. A run of 100000 has to end in the ordinary ParseError,
  // so callers need no separate handling for depth.
  EXPECT_NO_THROW((void)parse(std::string(500, '[') + std::string(500, ']')));
  EXPECT_THROW((void)parse(std::string(100000, '[')), ParseError);
}

}  // namespace
}  // namespace vantrel::json
