/*
 * Checks how YAML text becomes JSON values: the type a scalar gets, how tags, keys, aliases and
 * merges are resolved, and the exact message and position of errors. load takes a single document,
 * load_all a stream of them, and load_json_or_yaml tries JSON before YAML. Many results are
 * compared as written-out JSON, which also fixes the order of the keys. Texts that must fail
 * mostly go through load_error, which turns the exception into a string that tables can hold.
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

// The message of the YamlError that loading `text` raises, or "" when it loads.
std::string load_error(std::string_view text) {
  // Uses load_all, not load, so that a text with several documents reaches the error under test
  // instead of the complaint about a second document.
  try {
    (void)load_all(text);
  } catch (const YamlError& e) {
    return e.what();
  }
  // An empty string fails the comparison with an expected message, so a text that loads by mistake
  // shows up as an ordinary test failure.
  return "";
}

// A YAML text and the value it must load as; nullptr stands for null.
struct Typed {
  std::string text;
  Value expected;
};

TEST(YamlLoad, PlainScalarsTakeTheirYaml11Types) {
  const double inf = std::numeric_limits<double>::infinity();
  // Keywords count in lower, capitalised or upper case, so "yEs" stays text. A leading 0 means
  // octal: 012 is 10, but 08 has no octal reading and stays text. Colons mean base 60: 1:30 is 60
  // + 30 = 90, and 1:60 stays text because its last part must be below 60. 9223372036854775808 is
  // one past INT64_MAX, so its digits are kept instead of being rounded to a double, while
  // 1.0e+400 overflows to infinity.
  const std::vector<Typed> cases = {
      {"~", nullptr},
      {"null", nullptr},
      {"Null", nullptr},
      {"NULL", nullptr},
      {"", nullptr},
      {"nULL", "nULL"},
      {"yes", true},
      {"Yes", true},
      {"YES", true},
      {"no", false},
      {"On", true},
      {"OFF", false},
      {"true", true},
      {"False", false},
      {"yEs", "yEs"},
      {"y", "y"},
      {"n", "n"},
      {"0", 0},
      {"-0", 0},
      {"+5", 5},
      {"1_000", 1000},
      {"0b1010", 10},
      {"-0b11", -3},
      {"012", 10},
      {"08", "08"},
      {"0x1F", 31},
      {"-0x_1f", -31},
      {"0x", "0x"},
      {"1:30", 90},
      {"-1:30:00", -5400},
      {"1:60", "1:60"},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", Value::integer("9223372036854775808")},
      {"99999999999999999999999", Value::integer("99999999999999999999999")},
      {"0x1ffffffffffffffffffff", Value::integer("2417851639229258349412351")},
      {"1.5", 1.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"+1.5", 1.5},
      {"-0.0", -0.0},
      {"1_0.5", 10.5},
      {"1.0e+3", 1000.0},
      {"1.5E-2", 0.015},
      {"1.0e+400", inf},
      {"1:30.5", 90.5},
      {".inf", inf},
      {"-.Inf", -inf},
      {"+.INF", inf},
      // Not numbers to a YAML 1.1 loader: no point, or an unsigned exponent.
      {"1e3", "1e3"},
      {"1.0e3", "1.0e3"},
      {"-.5", "-.5"},
      {"1.2.3", "1.2.3"},
      // Timestamps stay text.
      {"2024-01-01", "2024-01-01"},
      {"2001-12-14t21:59:43.10-05:00", "2001-12-14t21:59:43.10-05:00"},
      {"<<", "<<"},
      {"=", "="},
      {"'yes'", "yes"},
      {"\"012\"", "012"},
      {"'~'", "~"},
      {"''", ""},
  };
  for (const auto& c : cases) {
    Value got = load(c.text);
    EXPECT_EQ(got, c.expected) << c.text << " gave " << json::write_plain(got);
  }
  // Kept out of the table because NaN is not equal to itself, so EXPECT_EQ could not match it.
  for (const char* text : {".nan", ".NaN", ".NAN"}) {
    Value got = load(text);
    EXPECT_TRUE(got.is_double() && std::isnan(got.as_double())) << text;
  }
}

TEST(YamlLoad, StandardTagsForceTheirType) {
  // A tag overrides what the plain text would give: "!!str" with no content is an empty string,
  // not null, and a lone "!" makes 12 a string. JSON has no binary or date type, so those stay
  // text, with the base64 left undecoded. A set becomes a mapping to nulls, and an omap a list of
  // one-key mappings, which keeps its order.
  const std::vector<Typed> cases = {
      {"!!str 1", "1"},
      {"!!str", ""},
      {"!!int \"12\"", 12},
      {"!!int 0x10", 16},
      {"!!float 1", 1.0},
      {"!!float 1.5", 1.5},
      {"!!bool yes", true},
      {"!!null x", nullptr},
      {"!!timestamp 2024-01-01", "2024-01-01"},
      {"!!binary aGVsbG8=", "aGVsbG8="},
      {"!<tag:yaml.org,2002:int> 7", 7},
      {"! 12", "12"},
      {"!!map {a: 1}", json::parse(R"({"a": 1})")},
      {"!!seq [1]", json::parse("[1]")},
      {"!!set {a, b}", json::parse(R"({"a": null, "b": null})")},
      {"!!omap [b: 1, a: 2]", json::parse(R"([{"b": 1}, {"a": 2}])")},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.text), c.expected) << c.text;
}

TEST(YamlLoad, RefusesTagsOutsideTheStandardOnesByName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a: !foo bar", "yaml: line 1: tag '!foo' is not allowed; only the standard YAML tags are"},
      {"a: 1\nb: !!python/object:os.system [ls]",
       "yaml: line 2: tag '!!python/object:os.system' is not allowed; only the standard YAML "
       "tags are"},
      {"x: !<tag:example.com,2000:app> {}",
       "yaml: line 1: tag 'tag:example.com,2000:app' is not allowed; only the standard YAML "
       "tags are"},
      {"a: !!seq {b: 1}", "yaml: line 1: tag '!!seq' cannot be used on a mapping"},
      {"a: !!str [1]", "yaml: line 1: tag '!!str' cannot be used on a sequence"},
      {"a: !!map x", "yaml: line 1: tag '!!map' cannot be used on a scalar"},
      {"a: !!int abc", "yaml: line 1: cannot read 'abc' as !!int"},
      {"a: !!bool maybe", "yaml: line 1: cannot read 'maybe' as !!bool"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(load_error(text), message) << text;
}

TEST(YamlLoad, SyntaxErrorsCarryLibyamlsProblemLineAndColumn) {
  try {
    (void)load("a:\n  b: c\n  d: e: f\n");
    FAIL() << "loaded";
  } catch (const YamlError& e) {
    // Lines and columns count from 1: in "  d: e: f" the second colon is the seventh character.
    EXPECT_STREQ(e.what(),
                 "yaml: line 3, column 7: mapping values are not allowed in this context");
    EXPECT_EQ(e.line(), 3u);
  }
  // The list is still open when the text ends, so the position is the start of the line after the
  // last one.
  EXPECT_EQ(load_error("a: 1\nb: [1, 2\n"),
            "yaml: line 3, column 1: did not find expected ',' or ']'");
  // Reader errors carry an offset; the line and column are counted from it.
  EXPECT_EQ(load_error("a: 1\nb: \xff\n"), "yaml: line 2, column 4: invalid leading UTF-8 octet");
  EXPECT_EQ(load_error("a: \"\\ud800\"\n"),
            "yaml: line 1, column 7: found invalid Unicode character escape code");
}

TEST(YamlLoad, KeysThatAreNotStringsBecomeTheirText) {
  // A key takes the text of its resolved value, not its spelling: 0x10 becomes "16" and ~ becomes
  // "null".
  Value v = load("{1: a, true: b, ~: c, 1.5: d, 0x10: e}");
  EXPECT_EQ(json::write_plain(v), R"({"1":"a","true":"b","null":"c","1.5":"d","16":"e"})");
  EXPECT_EQ(load_error("? [1, 2]\n: x\n"),
            "yaml: line 1: a mapping key must be a scalar, not a sequence");
  // An alias used as a key is judged by the node it refers to, here a mapping.
  EXPECT_EQ(load_error("base: &b {x: 1}\n*b : y\n"),
            "yaml: line 2: a mapping key must be a scalar, not a mapping");
}

TEST(YamlLoad, RepeatedKeysAreRefusedAtTheSecondOne) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a: b\nc: d\na: e\n", "yaml: line 3, column 1: key 'a' is repeated"},
      // Keys that only read alike would collapse into one just the same.
      {"1: a\n\"1\": b\n", "yaml: line 2, column 1: key '1' is repeated"},
      {"{x: 1, on: 2, true: 3}", "yaml: line 1, column 15: key 'true' is repeated"},
      {"top:\n  - k: 1\n    k: 2\n", "yaml: line 3, column 5: key 'k' is repeated"},
      {"base: &b x\n*b : 1\nx: 2\n", "yaml: line 3, column 1: key 'x' is repeated"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(load_error(text), message) << text;
  try {
    (void)load_all("ok: 1\n---\nk: 1\nk: 2\n");
    FAIL() << "loaded";
  } catch (const RepeatedKey& e) {
    // The line counts from the start of the stream, not of the document: "k: 2" is the second line
    // of its document but the fourth of the text.
    EXPECT_EQ(e.key(), "k");
    EXPECT_EQ(e.line(), 4u);
    EXPECT_EQ(e.column(), 1u);
  }
  // Merged keys are overridden, not repeated; the same key in two mappings is no repeat.
  EXPECT_EQ(json::write_plain(load("m: &m {a: 1}\nn: {<<: *m, a: 2}\nk: {a: 3}\n")),
            R"({"m":{"a":1},"n":{"a":2},"k":{"a":3}})");
}

TEST(YamlLoad, AliasesCopyAndMergeKeysFillInWithExplicitKeysWinning) {
  // Merged keys come before the mapping's own, wherever << stands. For "list" the result is as if
  // *o were laid down first (y, z), then *b (y becomes 2, x is added), and then the explicit z: 5,
  // which gives the order y, z, x.
  Value v = load(
      "base: &b {x: 1, y: 2}\n"
      "other: &o {y: 3, z: 4}\n"
      "list:\n"
      "  <<: [*b, *o]\n"
      "  z: 5\n"
      "single:\n"
      "  w: 0\n"
      "  <<: *b\n"
      "  x: 9\n"
      "inline:\n"
      "  <<: {k: v}\n"
      "copy: *b\n"
      "scalar: &s hello\n"
      "again: *s\n"
      "quoted:\n"
      "  '<<': {k: v}\n");
  // In a list the first mapping wins over later ones; explicit keys win over all.
  EXPECT_EQ(json::write_plain(v["list"]), R"({"y":2,"z":5,"x":1})");
  // x keeps the place it got from the merge but takes the explicit 9, and w comes last although it
  // is written first.
  EXPECT_EQ(json::write_plain(v["single"]), R"({"x":9,"y":2,"w":0})");
  EXPECT_EQ(json::write_plain(v["inline"]), R"({"k":"v"})");
  EXPECT_EQ(json::write_plain(v["copy"]), R"({"x":1,"y":2})");
  EXPECT_EQ(v["again"], Value("hello"));
  // Quoting makes << an ordinary key, so nothing is merged.
  EXPECT_EQ(json::write_plain(v["quoted"]), R"({"<<":{"k":"v"}})");
}

TEST(YamlLoad, BadAliasesAndMergesAreErrors) {
  EXPECT_EQ(load_error("a: *nope\n"), "yaml: line 1: found undefined alias 'nope'");
  // The anchor is known while its own list is still open, so this gets a message of its own.
  // Expanding such an alias would have no end.
  EXPECT_EQ(load_error("a: &x [1, *x]\n"),
            "yaml: line 1: alias 'x' refers to a node that contains it");
  EXPECT_EQ(load_error("a:\n  <<: 1\n"),
            "yaml: line 2: a merge key (<<) takes a mapping or a list of mappings");
  EXPECT_EQ(load_error("a:\n  <<: [{x: 1}, 2]\n"),
            "yaml: line 2: a merge key (<<) takes a mapping or a list of mappings");
  // Anchors belong to their document.
  EXPECT_EQ(load_error("--- &a 1\n--- *a\n"), "yaml: line 2: found undefined alias 'a'");
}

TEST(YamlLoad, NestedAliasExpansionIsBounded) {
  // Nine levels of nine aliases each stand for 387 million strings.
  std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  std::string previous = "a";
  // Adds the lines b to j, with nine aliases to the line before on each, so the text stays small
  // while its expansion grows about ninefold per line.
  for (char level = 'b'; level <= 'j'; ++level) {
    std::string name(1, level);
    text += name + ": &" + name + " [";
    for (int i = 0; i < 9; ++i) text += (i ? ", *" : "*") + previous;
    text += "]\n";
    previous = name;
  }
  EXPECT_EQ(load_error(text), "yaml: line 7: aliases expand to more than 1000000 nodes");
  LoadLimits small;
  small.max_alias_nodes = 100;
  EXPECT_THROW((void)load(text, small), YamlError);
  // Within the limit, aliases expand fully.
  Value v = load("a: &a [1, 2]\nb: [*a, *a]\n", small);
  EXPECT_EQ(json::write_plain(v["b"]), "[[1,2],[1,2]]");
}

TEST(YamlLoad, NestingDepthIsBounded) {
  std::string deep(1001, '[');
  deep += std::string(1001, ']');
  EXPECT_EQ(load_error(deep), "yaml: line 1: nesting deeper than 1000 levels");
  // The limit itself is allowed: 1000 open brackets load, and one more fails.
  std::string fits(1000, '[');
  fits += std::string(1000, ']');
  EXPECT_NO_THROW((void)load(fits));
}

TEST(YamlLoad, StreamsHoldDocumentsInOrder) {
  // The second marker is followed directly by the third, and that empty document counts as a null,
  // which makes four documents in all.
  std::vector<Value> docs = load_all("--- 1\n---\n---\na: 2\n...\n--- [x]\n");
  ASSERT_EQ(docs.size(), 4u);
  EXPECT_EQ(docs[0], Value(1));
  EXPECT_EQ(docs[1], Value());
  EXPECT_EQ(json::write_plain(docs[2]), R"({"a":2})");
  EXPECT_EQ(json::write_plain(docs[3]), R"(["x"])");
  EXPECT_TRUE(load_all("").empty());
  EXPECT_TRUE(load_all("# only a comment\n").empty());
  // load has to return one value, so an empty text gives null where load_all gives an empty list.
  EXPECT_EQ(load(""), Value());
  try {
    (void)load("a: 1\n---\nb: 2\n");
    FAIL() << "loaded";
  } catch (const YamlError& e) {
    EXPECT_STREQ(e.what(),
                 "yaml: line 2: expected a single document in the stream, but found another "
                 "document");
  }
}

TEST(YamlLoad, BlockScalarsKeepTheirChomping) {
  // The endings differ in the line breaks they keep: | leaves one, |- none and |+ all of them.
  // Folding turns a single break into a space and a blank line into a break. The 2 in |2 sets the
  // indentation, so the three spaces before "lead" leave one in the value; without it the first
  // line would set the indentation to three.
  Value v = load(
      "clip: |\n  one\n  two\n"
      "strip: |-\n  one\n\n"
      "keep: |+\n  one\n\n"
      "folded: >\n  one\n  two\n\n  three\n"
      "indented: |2\n   lead\n  next\n");
  EXPECT_EQ(v["clip"], Value("one\ntwo\n"));
  EXPECT_EQ(v["strip"], Value("one"));
  EXPECT_EQ(v["keep"], Value("one\n\n"));
  EXPECT_EQ(v["folded"], Value("one two\nthree\n"));
  EXPECT_EQ(v["indented"], Value(" lead\nnext\n"));
}

TEST(YamlLoadJsonOrYaml, ReadsJsonFirstThenYaml) {
  // As JSON, 1e3 is a number and a repeated key keeps its last value; as YAML 1e3 is text.
  Value json_text = load_json_or_yaml(R"({"b": 1e3, "a": [NaN], "b": 2})");
  EXPECT_EQ(json_text["b"], Value(2));
  // A bare NaN is a double just to the JSON reader; YAML needs the leading point and would give
  // text here. The repeated "b" would also have been refused as YAML.
  EXPECT_TRUE(json_text["a"].at(0).is_double());
  EXPECT_EQ(load_json_or_yaml("x: 1e3\n")["x"], Value("1e3"));
  Value yaml_text = load_json_or_yaml("current: local\nenvironments:\n  local: {url: x}\n");
  EXPECT_EQ(json::write_plain(yaml_text),
            R"({"current":"local","environments":{"local":{"url":"x"}}})");
  // Text that is neither valid JSON nor valid YAML fails with the YAML error, as YAML is tried
  // last.
  EXPECT_THROW((void)load_json_or_yaml("{\"a\": [1,\n"), YamlError);
  EXPECT_THROW((void)load_json_or_yaml("a: 1\n---\nb: 2\n"), YamlError);
}

}  // namespace
}  // namespace vantrel::yaml
