/*
 * Holds two routes to canonical JSON against each other: `append_canonical_text`, which works from
 * the text, and `parse` followed by `append_canonical`, which goes through a tree. `outcome` runs
 * a route and records its text or its ParseError, and `expect_same` compares the records, doing
 * the same for `validate` against `parse`. The tests feed it fixed tables, strings and keys of
 * many lengths, deep and long texts, malformed texts and random ones. Since agreement alone could
 * hide a mistake common to both routes, the first table also spells out the expected text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "vantrel/json/json.h"

namespace vantrel::json {
namespace {

// What a way of writing a text's canonical form produced: the text, or the error it threw.
struct Outcome {
  std::string text;
  std::string error;  // "" when none
  std::size_t line = 0;
  std::size_t column = 0;

  // Compares the position as well as the message, so the same error reported at another column
  // counts as a difference.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print both sides of a
// failed comparison.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (o.error.empty()) return os << "text " << o.text;
  return os << "error " << o.error << " (" << o.line << ":" << o.column << ")";
}

template <class Fn>
Outcome outcome(Fn&& fn) {
  Outcome o;
  // Starting with some content shows whether a route appends or overwrites. Only ParseError is
  // caught below; another exception leaves the helper and fails the test.
  o.text = "before|";
  try {
    fn(o.text);
  } catch (const ParseError& e) {
    o.error = e.what();
    o.line = e.line();
    o.column = e.column();
  }
  return o;
}

// `parse` finishes before `append_canonical` is entered, so a refused text leaves `out` as it was.
// That sets the standard `by_text` is measured by.
Outcome by_tree(std::string_view text) {
  return outcome([&](std::string& out) { append_canonical(out, parse(text)); });
}
Outcome by_text(std::string_view text) {
  return outcome([&](std::string& out) { append_canonical_text(out, text); });
}
// Ignores the output string, as `by_parse` does, so both keep the initial text and the comparison
// rests on the error and its position.
Outcome by_validate(std::string_view text) {
  return outcome([&](std::string&) { validate(text); });
}
Outcome by_parse(std::string_view text) {
  return outcome([&](std::string&) { (void)parse(text); });
}

// Both ways agree on `text`: the same bytes after what `out` held, or the same error with `out`
// untouched; and validate() accepts and refuses as parse() does.
void expect_same(std::string_view text) {
  EXPECT_EQ(by_text(text), by_tree(text)) << "text: " << text;
  EXPECT_EQ(by_validate(text), by_parse(text)) << "text: " << text;
}

TEST(CanonicalText, WritesWhatTheTreeWouldWrite) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  const Case cases[] = {
      {R"({"seq":0,"ts":"2025-06-01T10:00:00.000Z","kind":"transcript","speaker":"spk_0",)"
       R"("text":"agent vendor ticket","confidence":0.8269,"id":"f28c105d1fb17c23"})",
       R"({"confidence":0.8269,"id":"f28c105d1fb17c23","kind":"transcript","seq":0,)"
       R"("speaker":"spk_0","text":"agent vendor ticket","ts":"2025-06-01T10:00:00.000Z"})"},
      {" {\"b\" : [ {\"z\":1, \"y\":{\"q\":2,\"p\":[]}} , {} ] ,\n\t\"a\":null } ",
       R"({"a":null,"b":[{"y":{"p":[],"q":2},"z":1},{}]})"},
      {R"({"a":1,"ab":2,"b":3,"B":4,"":5,"~":6})", R"({"":5,"B":4,"a":1,"ab":2,"b":3,"~":6})"},
      {R"(["\"\\\/\b\f\n\r\t","\u0041\u00E9\u20AC\u007f\u0001\u0022\u005C\u002f"])",
       R"(["\"\\/\b\f\n\r\t","A\u00e9\u20ac\u007f\u0001\"\\/"])"},
      {R"(["\uD83D\uDE00","\ud800","\udc00x","\ud800\u0041","\ud800\ud83d\ude00"])",
       R"(["\ud83d\ude00","\ud800","\udc00x","\ud800A","\ud800\ud83d\ude00"])"},
      {"[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"]", R"(["\u00e9\u20ac\ud83d\ude00\u007f"])"},
      {"[0,-0,12,-12,123456789012345678901234567890,-9223372036854775809]",
       "[0,0,12,-12,123456789012345678901234567890,-9223372036854775809]"},
      {"[0.8269,1E2,1e-5,120.50,0.00012,1e15,1e16,-2.5e-300,1.5e300,0.0,-0.0,0e5]",
       "[0.8269,100.0,1e-05,120.5,0.00012,1000000000000000.0,1e+16,-2.5e-300,1.5e+300,0.0,-0.0,"
       "0.0]"},
      {"[0.1000000000000000055511151231257827,3.141592653589793238,1e400,-1e400,1e-400,5e-324]",
       "[0.1,3.141592653589793,Infinity,-Infinity,0.0,5e-324]"},
      {"[true,false,null,NaN,Infinity,-Infinity]", "[true,false,null,NaN,Infinity,-Infinity]"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"k\u0065y":1,"key":2,"\u00e9":3,"z":4})", R"({"key":2,"z":4,"\u00e9":3})"},
      {"{\"\x7F\":1,\"\xC3\xA9\":2,\"~\":3}", R"({"~":3,"\u007f":1,"\u00e9":2})"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_canonical_text(out, c.text);
    EXPECT_EQ(out, std::string("x") + c.canonical) << c.text;
    expect_same(c.text);
  }
}

TEST(CanonicalText, FindsEscapesAndSortsKeysAtEveryLengthAndOffset) {
  // Strings are scanned sixteen and eight bytes at a time and keys compared by their first
  // eight bytes: each special byte is tried at each offset, and keys around those lengths.
  const char* specials[] = {"",     "\\n",  "\\\"", "\xC3\xA9", "\\u0000",
                            "\x7F", "\x01", "\\",   "\xF0\x9F"};
  // Some pieces make the text invalid: a raw 0x01, a cut-off UTF-8 sequence, or the lone
  // backslash, which joins the following `v` into an unknown escape. There the routes have to
  // agree on the error and its position.
  for (const char* special : specials) {
    for (std::size_t before = 0; before < 40; ++before) {
      const std::string prefix(before, 'x');
      // The second key is the first without its last letter, so it has to move in front although
      // it comes later, whatever the length.
      expect_same("{\"" + prefix + "k\":\"" + prefix + special + "v\",\"" + prefix + "\":0}");
      // The text stops right after the special piece, with no closing quote, so the scan meets the
      // end of the input at each offset too.
      expect_same("[\"" + prefix + special);
    }
  }
  std::string keys = "{";
  for (const char* key : {"abcdefgh", "abcdefghi", "abcdefgh~", "abcdefghij", "abcdefgha", "",
                          "abcdefg", "abcdefgi", "abcdefghijklmnopqrstuvwxyz0",
                          "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz1", "b"}) {
    // The value is the length of the text so far, which differs for each key: "abcdefgh" gets 1
    // and the next key 13. A value that ended up with the wrong key would therefore show.
    keys +=
        std::string(keys.size() > 1 ? "," : "") + "\"" + key + "\":" + std::to_string(keys.size());
  }
  keys += "}";
  expect_same(keys);
  // Both texts have keys with equal first eight bytes, so the rest must decide: first a duplicate
  // with another key in between, then two keys that differ only in the tenth byte.
  expect_same(R"({"abcdefghij":1,"b":2,"abcdefghij":3})");
  expect_same(R"({"abcdefghij":1,"abcdefghik":2})");
}

TEST(CanonicalText, HandsDeepNestingAndLongTextsOnAsTheTreeDoes) {
  // The depths lie on both sides of 64 and of 1000. The test does not say which are accepted, only
  // that both routes give the same answer.
  for (int depth : {63, 64, 65, 200, 999, 1000, 1001}) {
    expect_same(std::string(depth, '[') + std::string(depth, ']'));
    std::string nested;
    // "b" stands before "a" at each level, so every object has to be reordered, and the part to be
    // moved contains all deeper levels.
    for (int i = 0; i < depth; ++i) nested += R"({"b":1,"a":)";
    nested += "0" + std::string(depth, '}');
    expect_same(nested);
  }
  // Larger than the first buffer and than what the thread keeps, then small again.
  std::string big = "[";
  // The members are in reverse order, and `1e15` grows from 4 characters to the 18 of
  // `1000000000000000.0`, so output size cannot be taken from input size.
  for (int i = 0; i < 30000; ++i) {
    big += R"({"z":"\u00e9\u00e9\u00e9\u00e9","y":1e15,"x":[)" + std::to_string(i) + "]},";
  }
  // Each element above ends with a comma, so a last element is needed before the bracket.
  big += "{}]";
  expect_same(big);
  expect_same(R"({"b":[1],"a":{}})");
}

TEST(CanonicalText, RefusesWhatParseRefusesWithItsMessage) {
  const char* cases[] = {
      "",
      " ",
      "{",
      "[1, 2",
      "[1,]",
      "{\"a\" 1}",
      "{1:2}",
      "01",
      "-",
      "1.",
      "1e+",
      "+1",
      "tru",
      "nan",
      "-Inf",
      "1 2",
      "{} x",
      "\"a\tb\"",
      R"("\x")",
      R"("\u12G4")",
      R"("\u12")",
      "\"\xFF\"",
      "\"\xED\xA0\x80\"",
      "\"abc",
      "\"abc\\",
      "[\"\\u\"]",
      "{\"a\":1,}",
      "{\"a\":}",
      "{\"a\":1 \"b\":2}",
      "[1 2]",
      "{\"\xC3\":1}",
      "{\"a\\",
      "\"\xE2\x82\"",
      "[1]]",
  };
  for (const char* text : cases) {
    // Needed because `expect_same` would also pass if both routes accepted the text.
    EXPECT_FALSE(by_tree(text).error.empty()) << text;
    expect_same(text);
  }
}

// Random JSON texts with every shape the two ways must agree on, and mutations of them, most
// of which are not JSON any more.
class TextMaker {
 public:
  explicit TextMaker(unsigned seed) : rng_(seed) {}

  std::string text() {
    std::string out;
    space(out);
    value(out, 0);
    space(out);
    return out;
  }

  // Works on its own copy and makes one to three edits: delete, insert, overwrite or cut off. An
  // edit can empty the text, which is why the later ones test for that.
  std::string mutate(std::string text) {
    static constexpr char BYTES[] = "\"\\{}[],: 0-.eE+u\x7F\x80\xC3\xED\xFF\n\x01";
    const int edits = 1 + pick(3);
    for (int i = 0; i < edits; ++i) {
      const std::size_t at = text.empty() ? 0 : pick(text.size());
      // The subtraction leaves out the terminating zero byte of the literal.
      const char b = BYTES[pick(sizeof BYTES - 1)];
      switch (pick(4)) {
        case 0:
          if (!text.empty()) text.erase(at, 1);
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), b);
          break;
        case 2:
          if (!text.empty()) text[at] = b;
          break;
        default:
          text.resize(at);
      }
    }
    return text;
  }

 private:
  // Gives 0 to `n - 1`. `n` must be at least 1, as 0 would wrap round to the largest value.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  void space(std::string& out) {
    static constexpr const char* SPACES[] = {"", "", "", " ", "\n", " \t\r\n "};
    out += SPACES[pick(6)];
  }

  void value(std::string& out, int depth) {
    // Below depth 6 the range is 3 to 7, which leaves out objects and arrays, so the recursion
    // between `value`, `object` and `array` ends.
    const std::size_t kind = depth > 6 ? 3 + pick(5) : pick(8);
    switch (kind) {
      case 0:
      case 1:
        return object(out, depth);
      case 2:
        return array(out, depth);
      case 3:
      case 4:
        return string(out);
      case 5:
      case 6:
        return number(out);
      default: {
        static constexpr const char* WORDS[] = {"true", "false",    "null",
                                                "NaN",  "Infinity", "-Infinity"};
        out += WORDS[pick(6)];
      }
    }
  }

  void object(std::string& out, int depth) {
    static constexpr const char* KEYS[] = {
        "\"a\"",        "\"b\"",    "\"ab\"",       "\"B\"",  "\"\"",
        "\"seq\"",      "\"text\"", "\"k\\u0065\"", "\"ke\"", "\"\\u00e9\"",
        "\"\xC3\xA9\"", "\"\x7F\"", "\"a\\n\"",     "\"~\"",  "\"abcdefghijk\""};
    out += '{';
    const std::size_t n = pick(6);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space(out);
      out += pick(3) == 0 ? KEYS[pick(std::size(KEYS))] : key();
      space(out);
      out += ':';
      space(out);
      value(out, depth + 1);
      space(out);
    }
    out += '}';
  }

  // Mostly distinct plain keys, so that objects are usually written by the fast path.
  std::string key() {
    std::string k = "\"";
    const std::size_t n = pick(10);
    for (std::size_t i = 0; i < n; ++i) k += static_cast<char>('a' + pick(26));
    return k + "\"";
  }

  void array(std::string& out, int depth) {
    out += '[';
    const std::size_t n = pick(5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      space(out);
      value(out, depth + 1);
      space(out);
    }
    out += ']';
  }

  void string(std::string& out) {
    static constexpr const char* PIECES[] = {"plain text",
                                             "x",
                                             "\\\"",
                                             "\\\\",
                                             "\\/",
                                             "\\b",
                                             "\\f",
                                             "\\n",
                                             "\\r",
                                             "\\t",
                                             "\\u0000",
                                             "\\u001F",
                                             "\\u0041",
                                             "\\u007f",
                                             "\\u00E9",
                                             "\\uFFFF",
                                             "\\uD83D",
                                             "\\uDE00",
                                             "\\ud83d\\ude00",
                                             "\xC3\xA9",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\x7F",
                                             "~",
                                             "0123456789abcdef"};
    out += '"';
    // Pieces are joined without separators, so a high surrogate followed by chance by a low one
    // forms a pair, while elsewhere each stands alone.
    const std::size_t n = pick(6);
    for (std::size_t i = 0; i < n; ++i) out += PIECES[pick(std::size(PIECES))];
    out += '"';
  }

  void digits(std::string& out, std::size_t n, bool leading_zero_ok) {
    for (std::size_t i = 0; i < n; ++i) {
      // Zeros often, as the edges of the number forms lie there.
      const char d = pick(3) == 0 ? '0' : static_cast<char>('0' + pick(10));
      // JSON allows no leading zero in the whole part, so a first 0 becomes 1 there; `number`
      // writes a plain 0 itself. Fraction digits may start with zeros.
      out += (i == 0 && !leading_zero_ok && d == '0') ? '1' : d;
    }
  }

  void number(std::string& out) {
    if (pick(2) == 0) out += '-';
    if (pick(4) == 0) {
      out += '0';
    } else {
      // Up to 25 digits, beyond the 19 of the largest 64-bit signed integer. The fraction below
      // reaches 22, more than a double can hold.
      digits(out, 1 + pick(pick(2) == 0 ? 3 : 25), false);
    }
    if (pick(2) == 0) {
      out += '.';
      digits(out, 1 + pick(pick(2) == 0 ? 4 : 22), true);
    }
    if (pick(3) == 0) {
      out += pick(2) == 0 ? 'e' : 'E';
      static constexpr const char* SIGNS[] = {"", "+", "-"};
      out += SIGNS[pick(3)];
      // Covers the switch to exponent form at 16, the ends of the double range near 308 and -324,
      // leading zeros, which an exponent may have, and a value too large for a 64-bit integer.
      static constexpr const char* EXPONENTS[] = {
          "0",   "5",   "15",  "16",  "299", "300",   "301",   "307",
          "308", "309", "320", "324", "400", "00012", "99999", "100000000000000000000"};
      out += pick(2) == 0 ? std::to_string(pick(30)) : EXPONENTS[pick(std::size(EXPONENTS))];
    }
  }

  std::mt19937 rng_;
};

TEST(CanonicalText, AgreesWithTheTreeOnRandomTextsAndTheirMutations) {
  TextMaker maker(20260601);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = maker.text();
    expect_same(text);
    // Each mutation starts again from the valid text, so edits do not pile up over the four
    // rounds.
    for (int m = 0; m < 4; ++m) expect_same(maker.mutate(text));
    if (HasFailure()) break;  // one text's report is enough to go on
  }
}

}  // namespace
}  // namespace vantrel::json
