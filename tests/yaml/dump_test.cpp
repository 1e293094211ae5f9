/*
 * Checks that values written as YAML come out in an exact, stable text and load back unchanged.
 * The first tests pair a value with the text dump must give, for quoting, literal blocks, nesting
 * and numbers, and one test has it refuse strings that are not UTF-8. The round trip then needs no
 * expected text: it passes dump's output to load and compares the result with the original, which
 * covers many more strings, also as keys and list items.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vantrel/json/json.h"
#include "vantrel/yaml/yaml.h"

namespace vantrel::yaml {
namespace {

using json::Value;

// A value and its whole dumped text, including the final line feed. Holding a Value lets one table
// mix doubles, integers, booleans and null.
struct Dumped {
  Value value;
  std::string text;
};

// The plainest form that works is chosen: bare, then single quotes, then double quotes when an
// escape is needed. An apostrophe alone needs no quoting, but inside single quotes it is doubled,
// so "it's: x" becomes 'it''s: x'. Strings such as "08" and "1e3" load as text here yet are still
// quoted for the sake of other readers. The string with a NUL is built with its length, since it
// would otherwise end at that byte.
TEST(YamlDump, StringsArePlainOnlyWhenTheyReadBackAsThemselves) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain words", "plain words\n"},
      {"it's", "it's\n"},
      {"C:\\Users", "C:\\Users\n"},
      {"é ü 😀", "é ü 😀\n"},
      {"2.5.0-beta", "2.5.0-beta\n"},
      // Would read as another type, here or in other YAML readers.
      {"yes", "'yes'\n"},
      {"Off", "'Off'\n"},
      {"y", "'y'\n"},
      {"012", "'012'\n"},
      {"08", "'08'\n"},
      {"1e3", "'1e3'\n"},
      {"-.5", "'-.5'\n"},
      {"0o17", "'0o17'\n"},
      {"1.2.3", "'1.2.3'\n"},
      {"1:30", "'1:30'\n"},
      {"2024-01-01", "'2024-01-01'\n"},
      {"~", "'~'\n"},
      {"null", "'null'\n"},
      {"", "''\n"},
      {"<<", "'<<'\n"},
      {"=", "'='\n"},
      // Would not read back at all, or not whole.
      {" lead", "' lead'\n"},
      {"trail ", "'trail '\n"},
      {"- x", "'- x'\n"},
      {"a: b", "'a: b'\n"},
      {"#x", "'#x'\n"},
      {"it's: x", "'it''s: x'\n"},
      {"tab\there", "\"tab\\there\"\n"},
      {std::string("nul\0x", 5), "\"nul\\0x\"\n"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(dump(Value(s)), text) << s;
}

// The header records how the text ends: "|-" for no final line feed, "|" for one and "|+" for
// more, where "..." closes the document after the kept blank line. For " a\nb" the header also
// states an indent of 2, because a reader guessing from the first line would count 3 and lose the
// leading space.
TEST(YamlDump, StringsWithLineFeedsAreLiteralBlocksWithTheirChomping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\nb", "|-\n  a\n  b\n"},
      {"a\n", "|\n  a\n"},
      {"a\n\n", "|+\n  a\n\n...\n"},
      {" a\nb", "|2-\n   a\n  b\n"},
      {"é\n😀", "|-\n  é\n  😀\n"},
      // Trailing blanks on a line cannot be a block: the quoted form instead.
      {"a \nb", "\"a \\nb\"\n"},
      {"a\r\nb", "\"a\\r\\nb\"\n"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(dump(Value(s)), text) << s;
  // Under a key the block is indented from the key, and the next member could follow directly.
  EXPECT_EQ(dump(json::parse(R"({"k": "one\ntwo\n"})")), "k: |\n  one\n  two\n");
}

// Members are not sorted: "b" stays before "a". List items sit at the same indent as their key, a
// nested collection starts on the dash's own line, and empty ones are written as [] and {} because
// block style has no form for them.
TEST(YamlDump, BlockStyleMembersInTheirOwnOrder) {
  Value v = json::parse(
      R"({"b": {"z": 1, "a": [1, 2.5, true, null, "x"]}, "a": [], "c": {}, "d": [[1], {"k": "v"}]})");
  EXPECT_EQ(dump(v),
            "b:\n"
            "  z: 1\n"
            "  a:\n"
            "  - 1\n"
            "  - 2.5\n"
            "  - true\n"
            "  - null\n"
            "  - x\n"
            "a: []\n"
            "c: {}\n"
            "d:\n"
            "- - 1\n"
            "- k: v\n");
}

TEST(YamlDump, NumbersAreWrittenSoTheyReadBackExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Dumped> cases = {
      {0.1, "0.1\n"},
      {100.0, "100.0\n"},
      {1e16, "1.0e+16\n"},
      {1e-05, "1.0e-05\n"},
      {1.5e300, "1.5e+300\n"},
      {-0.0, "-0.0\n"},
      {inf, ".inf\n"},
      {-inf, "-.inf\n"},
      {std::numeric_limits<double>::quiet_NaN(), ".nan\n"},
      {INT64_MIN, "-9223372036854775808\n"},
      {Value::integer("1180591620717411303424"), "1180591620717411303424\n"},
      {true, "true\n"},
      {nullptr, "null\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.text) << c.text;
}

TEST(YamlDump, RefusesStringsThatAreNotUtf8) {
  // A lone surrogate from a JSON escape has no YAML form.
  EXPECT_THROW((void)dump(json::parse(R"({"a": "\ud800"})")), YamlError);
  // Keys go through the same test as values.
  EXPECT_THROW((void)dump(json::parse(R"({"\udfff": 1})")), YamlError);
}

// load(dump(v)) == v, and members keep their order.
TEST(YamlRoundTrip, LoadOfDumpGivesBackTheValue) {
  using namespace std::literals;
  // Well over 200 characters with a double space after every seventh word. A writer that folded
  // long lines could lose one of those blanks.
  std::string long_words;
  for (int i = 0; i < 40; ++i) long_words += "word" + std::to_string(i) + (i % 7 ? " " : "  ");
  // clang-format off
  const std::vector<std::string_view> tricky = {
      "yes", "No", "ON", "y", "012", "0b1", "0x1F", "1_000", "1e3", "1.0e+3", "-.5", ".5", "1:30",
      "1:30.5", ".inf", ".NaN", "2024-01-01", "2001-12-14 21:59:43.10 -5", "~", "null", "", " ",
      " lead", "trail ", "- x", "-", "?", ":", "a: b", "a #b", "#x", "[x]", "{x}", "*x", "&x",
      "!x", "%x", "@x", "`x", "|", ">", "'", "\"", "\\", "<<", "=", "a\nb", "a\n", "a\n\n", "\n",
      "\n\n", "\na", " a\nb", "a \nb", "a\n ", "\ta\nb", "a\r\nb", "a\rb", "a\u2028b",
      "a\u2029b\nc", "a\u0085b", "\ufeffx", "a\0b"sv, "\x07", "\x7f", "é ü", "😀",
      "\ue000😀\U0010FFFD", "日本語\n😀 text\n", "x  y", "x\ty"};
  // clang-format on
  std::vector<Value> strings(tricky.begin(), tricky.end());
  for (const std::string& s : {long_words, long_words + "\n" + long_words, std::string(200, 'x')}) {
    strings.emplace_back(s);
  }
  // A copy, because the strings are used again below as keys and as one list.
  std::vector<Value> values = strings;
  for (const char* text : {
           R"({"b": 1, "a": [1, 2.5, -0.0, 1e16, 1e-05, 5e-324, 1.7976931348623157e308]})",
           R"({"big": 1180591620717411303424, "neg": -1180591620717411303424,
               "min": -9223372036854775808, "max": 9223372036854775807})",
           R"({"": "", "1": 1, "yes": true, "null": null, "a\nb": "c", " k": [], "~": {}})",
           R"([[[]], [{}], {"a": [{"b": [1, {"c": "d"}]}]}, Infinity, -Infinity])",
       }) {
    values.push_back(json::parse(text));
  }
  // As keys, strings like "null", "~" and "a\nb" must also be quoted to remain themselves.
  Value all_strings_as_keys = Value::object();
  for (const Value& s : strings) all_strings_as_keys.member(s.as_string()) = s;
  values.push_back(all_strings_as_keys);
  values.push_back(Value(json::Array(strings.begin(), strings.end())));

  for (const Value& v : values) {
    std::string text = dump(v);
    Value back = load(text);
    EXPECT_EQ(back, v) << text;
    // The written JSON is compared too, so that a change in member order shows up.
    EXPECT_EQ(json::write_plain(back), json::write_plain(v)) << text;
  }
  // NaN is not equal to itself, so it cannot go through the loop above.
  Value nan = load(dump(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(nan.is_double() && std::isnan(nan.as_double()));
}

}  // namespace
}  // namespace vantrel::yaml
