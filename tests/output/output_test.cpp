#include <gtest/gtest.h>

#include <sstream>

#include "cli/base/command.h"
#include "cli/output/output.h"
#include "vantrel/json/json.h"

namespace vantrel::testing {
namespace {

using cli::Row;
using json::Value;

struct Con {
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con;
  explicit Con(std::map<std::string, std::string> env = {}, bool tty = false)
      : con(in, out, err, std::move(env)) {
    con.stdout_is_tty = tty;
  }
};

TEST(Colour, NoColorBeatsForceColorBeatsTheTerminal) {
  struct Case {
    std::map<std::string, std::string> env;
    bool tty;
    bool colour;
  };
  const std::vector<Case> cases = {
      {{}, false, false},
      {{}, true, true},
      {{{"NO_COLOR", ""}}, true, false},
      {{{"NO_COLOR", "0"}}, true, false},
      {{{"ORVA_FORCE_COLOR", "1"}}, false, true},
      {{{"ORVA_FORCE_COLOR", ""}}, false, false},
      {{{"NO_COLOR", ""}, {"ORVA_FORCE_COLOR", "1"}}, true, false},
  };
  for (const auto& c : cases) {
    Con k(c.env, c.tty);
    EXPECT_EQ(cli::color_enabled(k.con), c.colour);
  }
  Con k({}, true);
  k.con.stderr_is_tty = false;
  EXPECT_FALSE(cli::color_enabled(k.con, cli::Stream::Err));
}

TEST(Colour, PaintAndStateWords) {
  Con on({{"ORVA_FORCE_COLOR", "1"}}, false);
  EXPECT_EQ(cli::paint(on.con, "hi", "green"), "\x1b[32mhi\x1b[0m");
  EXPECT_EQ(cli::paint(on.con, "hi", "bold"), "\x1b[1mhi\x1b[0m");
  EXPECT_EQ(cli::paint(on.con, "hi", "purple"), "hi");
  EXPECT_EQ(cli::state(on.con, "Healthy"), "\x1b[32mHealthy\x1b[0m");
  EXPECT_EQ(cli::state(on.con, "open"), "\x1b[31mopen\x1b[0m");
  EXPECT_EQ(cli::state(on.con, "half_open"), "\x1b[33mhalf_open\x1b[0m");
  EXPECT_EQ(cli::state(on.con, "open-half"), "\x1b[33mopen-half\x1b[0m");
  EXPECT_EQ(cli::state(on.con, "whatever"), "whatever");
  Con off;
  EXPECT_EQ(cli::paint(off.con, "hi", "green"), "hi");
  EXPECT_EQ(cli::state(off.con, "ok"), "ok");
}

TEST(Cells, Rules) {
  Value obj = Value::object();
  obj.member("b") = 1;
  obj.member("a") = "\u00e9";
  Value mixed = Value::array();
  mixed.push_back("word");
  mixed.push_back(nullptr);
  mixed.push_back(true);
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "-"},
      {Value(""), "-"},
      {Value(true), "yes"},
      {Value(false), "no"},
      {Value::array(), "-"},
      {mixed, "word,-,yes"},
      {obj, "{\"a\": \"\\u00e9\", \"b\": 1}"},
      {Value(42), "42"},
      {Value(0.1), "0.1"},
      {Value(120.0), "120.0"},
      {Value::integer("123456789012345678901234567890"), "123456789012345678901234567890"},
      {Value("two\nlines"), "two lines"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(cli::cell(v), text);
}

TEST(Cells, VisibleLengthCountsCodePointsNotEscapes) {
  EXPECT_EQ(cli::visible_len("abc"), 3u);
  EXPECT_EQ(cli::visible_len("\u00e9t\u00e9"), 3u);
  EXPECT_EQ(cli::visible_len("\x1b[1;32mok\x1b[0m"), 2u);
  EXPECT_EQ(cli::visible_len("\u2026"), 1u);
}

TEST(Table, CutsCellsWiderThanTheLimit) {
  Con k;
  std::string sixty(60, 'x');
  std::string sixty_one(61, 'y');
  std::string out = cli::render_table(k.con, {"a"}, {Row{sixty}, Row{sixty_one}});
  EXPECT_EQ(out, "A\n" + sixty + "\n" + std::string(59, 'y') + "\u2026");

  // Cutting counts characters, not bytes.
  std::string wide;
  for (int i = 0; i < 12; ++i) wide += "\u00e9";
  EXPECT_EQ(cli::render_table(k.con, {"a"}, {Row{wide}}, 10),
            "A\n\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026");
  // The wider limit of emit_table.
  std::string ninety(90, 'z');
  EXPECT_EQ(cli::emit_table(k.con, {"a"}, {Row{ninety}}), "A\n" + ninety);
}

TEST(Table, AlignsPaintedCellsAndDropsTrailingBlanks) {
  Con k({{"ORVA_FORCE_COLOR", "1"}}, false);
  std::string ok = cli::state(k.con, "ok");
  std::string out =
      cli::render_table(k.con, {"name", "state"}, {Row{"alpha", ok}, Row{"b", "failed"}});
  EXPECT_EQ(out,
            "\x1b[1mNAME\x1b[0m   \x1b[1mSTATE\x1b[0m\n"
            "alpha  " +
                ok +
                "\n"
                "b      failed");
}

TEST(Table, EmptyValuesAndNoRows) {
  Con k;
  EXPECT_EQ(
      cli::render_table(k.con, {"id", "name"}, {Row{nullptr, ""}, Row{Value::array(), nullptr}}),
      "ID  NAME\n-   -\n-   -");
  EXPECT_EQ(cli::render_table(k.con, {"id", "name"}, {}), "(nothing to show)");
  // Cells beyond the header are not shown.
  EXPECT_EQ(cli::render_table(k.con, {"id"}, {Row{"1", "extra"}}), "ID\n1");
}

TEST(Emit, TableFromThePayloadsShape) {
  Con k;
  Value obj = Value::object();
  obj.member("name") = "copilot";
  cli::emit(k.con, "table", obj);
  EXPECT_EQ(k.out.str(), "FIELD  VALUE\nname   copilot\n");

  Con list;
  Value items = Value::array();
  items.push_back("a");
  items.push_back(Value::array());
  cli::emit(list.con, "anything", items);
  EXPECT_EQ(list.out.str(), "a\n-\n");

  Con empty;
  cli::emit(empty.con, "table", Value::array());
  EXPECT_EQ(empty.out.str(), "(nothing to show)\n");

  Con scalar;
  cli::emit(scalar.con, "table", Value(true));
  EXPECT_EQ(scalar.out.str(), "yes\n");

  Con given;
  cli::emit(given.con, "table", obj, std::vector<std::string>{"n"}, {Row{"x"}});
  EXPECT_EQ(given.out.str(), "N\nx\n");
}

TEST(Emit, JsonSortedAndEscaped) {
  Con k;
  Value obj = Value::object();
  obj.member("b") = "caf\u00e9";
  obj.member("a") = Value::array();
  obj.member("c") = Value::object();
  cli::emit(k.con, "json", obj, std::vector<std::string>{"ignored"}, {Row{"x"}});
  EXPECT_EQ(k.out.str(), "{\n  \"a\": [],\n  \"b\": \"caf\\u00e9\",\n  \"c\": {}\n}\n");
}

TEST(Emit, YamlKeepsOrderAndWritesLiteralBlocks) {
  Con k;
  Value obj = Value::object();
  obj.member("b") = "two\nlines";
  obj.member("a") = "caf\u00e9";
  cli::emit(k.con, "yaml", obj);
  EXPECT_EQ(k.out.str(), "b: |-\n  two\n  lines\na: caf\u00e9\n");
  EXPECT_EQ(cli::to_yaml(Value::array()), "[]");
}

// Holds what is written until flushed, then appends it to a shared terminal.
class HeldUntilFlush : public std::stringbuf {
 public:
  explicit HeldUntilFlush(std::string& terminal) : terminal_(&terminal) {}
  int sync() override {
    *terminal_ += str();
    str("");
    return 0;
  }

 private:
  std::string* terminal_;
};

TEST(Note, FlushesThePayloadFirst) {
  std::string terminal;
  HeldUntilFlush out_buf(terminal), err_buf(terminal);
  std::ostream out(&out_buf), err(&err_buf);
  std::istringstream in;
  cli::Console con(in, out, err, {});
  con.out() << "payload line\n";
  cli::note(con, "a note");
  EXPECT_EQ(terminal, "payload line\na note\n");
}

TEST(Visible, ServerTextCannotDriveTheTerminal) {
  struct Case {
    std::string in;
    cli::Lines lines;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"\x1b]0;pwned\x07\x1b[2J", cli::Lines::Keep, "^[]0;pwned^G^[[2J"},
      {"a\tb\nc\rd", cli::Lines::Keep, "a\tb\nc^Md"},
      {"a\tb\nc", cli::Lines::Replace, "a^Ib^Jc"},
      {"del\x7f", cli::Lines::Keep, "del^?"},
      {"csi\xc2\x9b"
       "2J",
       cli::Lines::Keep, "csi\\x9b2J"},
      {"stray\x9b", cli::Lines::Keep, "stray\\x9b"},
      {"r\xc3\xa9union \xe2\x9c\x93 \xf0\x9f\x98\x80\xc2\xa0", cli::Lines::Keep,
       "r\xc3\xa9union \xe2\x9c\x93 \xf0\x9f\x98\x80\xc2\xa0"},
      {"cut\xe2\x9c", cli::Lines::Keep, "cut\\xe2\\x9c"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::visible(c.in, c.lines), c.out) << c.in;
}

// A right-to-left override makes "pay \u202Etxt.exe" read as "pay exe.txt": each mark that
// reorders or hides text is named, the joiners that emoji and scripts need are not.
TEST(Visible, NamesEveryMarkThatReordersOrHidesText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u061C", "<U+061C>"},
      {"\u200B", "<U+200B>"},
      {"\u200E\u200F", "<U+200E><U+200F>"},
      {"\u202A\u202B\u202C\u202D\u202E", "<U+202A><U+202B><U+202C><U+202D><U+202E>"},
      {"\u2060", "<U+2060>"},
      {"\u2066\u2067\u2068\u2069", "<U+2066><U+2067><U+2068><U+2069>"},
      {"\uFEFFstart", "<U+FEFF>start"},
      {"pay \u202Etxt.exe", "pay <U+202E>txt.exe"},
      {"\u200C\u200D \U0001F469\u200D\U0001F4BB", "\u200C\u200D \U0001F469\u200D\U0001F4BB"},
      {"\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(cli::visible(in, cli::Lines::Keep), out) << in;
    EXPECT_EQ(cli::cell(Value(in)), out) << in;
  }
  // JSON output keeps the text as it is (escaped, as every non-ASCII character).
  Con k;
  cli::emit(k.con, "json", Value("\u202E"));
  EXPECT_EQ(k.out.str(), "\"\\u202e\"\n");
}

constexpr const char* HOSTILE = "\x1b]0;pwned\x07\x1b[2J";
constexpr const char* HOSTILE_SHOWN = "^[]0;pwned^G^[[2J";

TEST(Injection, ACellOfServerTextIsShownAndOrvasPaintStays) {
  Con k({{"ORVA_FORCE_COLOR", "1"}}, false);
  const std::string ok = cli::state(k.con, "ok");
  const std::string table =
      cli::render_table(k.con, {"name", "state"}, {Row{Value(HOSTILE), Value(ok)}}, 60);
  EXPECT_EQ(table, "\x1b[1mNAME\x1b[0m               \x1b[1mSTATE\x1b[0m\n" +
                       std::string(HOSTILE_SHOWN) + "  \x1b[32mok\x1b[0m");
  // The same bytes from the instance are not orva's: only what this console painted passes.
  Con other({{"ORVA_FORCE_COLOR", "1"}}, false);
  EXPECT_EQ(cli::render_table(other.con, {"s"}, {Row{Value("\x1b[32mok\x1b[0m")}}, 60),
            "\x1b[1mS\x1b[0m\n^[[32mok^[[0m");
  // A word that is not a state word, and text handed to paint, are shown too.
  EXPECT_EQ(cli::state(k.con, HOSTILE), HOSTILE_SHOWN);
  EXPECT_EQ(cli::paint(k.con, "a\x9b", "bold"), "\x1b[1ma\\x9b\x1b[0m");
  EXPECT_EQ(cli::cell(Value(std::vector<Value>{Value(HOSTILE), Value("\tb")})),
            std::string(HOSTILE_SHOWN) + ",^Ib");
}

TEST(Injection, EveryHumanFormatShowsControlCharactersAndJsonYamlEscapeThem) {
  Value payload = Value::object();
  payload.set("label", HOSTILE);
  payload.set("c1", "x\xc2\x9by");
  payload.set("lines", "one\n\x1b[2Jtwo\n");
  payload.set("key\x1b[2J", "\x7f");
  for (const std::string fmt : {"table", "json", "yaml"}) {
    Con k;
    cli::emit(k.con, fmt, payload);
    for (char ch : k.out.str()) {
      auto b = static_cast<unsigned char>(ch);
      EXPECT_FALSE(b == 0x1b || b == 0x07 || (b == 0x7f && fmt != "json"))
          << fmt << ": " << k.out.str();
    }
    EXPECT_EQ(k.out.str().find("\xc2\x9b"), std::string::npos) << fmt;
  }
  Con list;
  cli::emit(list.con, "table", Value(std::vector<Value>{Value(HOSTILE)}));
  EXPECT_EQ(list.out.str(), std::string(HOSTILE_SHOWN) + "\n");
}

TEST(Injection, ANoteShowsControlCharactersButKeepsItsOwnPaint) {
  Con k({{"ORVA_FORCE_COLOR", "1"}}, false);
  k.con.stderr_is_tty = true;
  cli::note(k.con, "code " + cli::paint(k.con, "AB-12", "bold", cli::Stream::Err) + " from " +
                       HOSTILE + "\nline two");
  EXPECT_EQ(k.err.str(),
            "code \x1b[1mAB-12\x1b[0m from " + std::string(HOSTILE_SHOWN) + "\nline two\n");
}

TEST(Redact, TheRunsSecretsAndUrlPasswordsNeverShow) {
  Con k;
  k.con.add_secret("tok-s3cret");
  k.con.add_secret("pa\"ss");
  EXPECT_EQ(cli::redact(k.con, "bad token tok-s3cret (tok-s3cret) and {\"p\": \"pa\\\"ss\"}"),
            "bad token *** (***) and {\"p\": \"***\"}");
  const std::vector<std::pair<std::string, std::string>> urls = {
      {"cannot reach https://ann:hunter2@x.example:8443/api: refused",
       "cannot reach https://ann:***@x.example:8443/api: refused"},
      {"at 'http://u:p@h' and http://v:q@i/x", "at 'http://u:***@h' and http://v:***@i/x"},
      {"https://only-user@h/x", "https://only-user@h/x"},
      {"https://h/x?next=a@b", "https://h/x?next=a@b"},
      {"no url here: a:b@c", "no url here: a:b@c"},
  };
  for (const auto& [in, want] : urls) EXPECT_EQ(cli::redact(k.con, in), want) << in;
  cli::note(k.con, "echo tok-s3cret");
  EXPECT_EQ(k.err.str(), "echo ***\n");
}

// "wrong" could be one of orva's words; "tok-s3cret-long" could not.
TEST(Redact, ATableMasksTheServersCellsBeforeCuttingThemAndShowsOrvasOwnAsTheyStand) {
  Con k;
  k.con.add_secret("wrong");
  k.con.add_secret("tok-s3cret-long");
  // A server's value equal to orva's own word is still the server's; a secret past the cut
  // would leave a part of it to see if it were cut first.
  EXPECT_EQ(cli::render_table(k.con, {"a", "b"},
                              {Row{Value("wrong"), cli::own_cell(k.con, "wrong")},
                               Row{Value("abcdefgh tok-s3cret-long"), Value(true)}},
                              12),
            "A             B\n"
            "***           wrong\n"
            "abcdefgh ***  yes");
  cli::emit(k.con, "table", Value(std::vector<Value>{Value("a wrong turn")}));
  EXPECT_EQ(k.out.str(), "a *** turn\n");
}

// An answer streamed in pieces: wherever the pieces break, a secret split between them is
// masked, and so is a URL's password, and what comes out is what redact() makes of the whole.
TEST(Redact, AStreamMasksASecretSplitBetweenPieces) {
  Con k;
  k.con.add_secret("tok-s3cret-long");
  k.con.add_secret("pa\"ss");
  k.con.add_secret("wrong");
  const std::string text =
      "the key tok-s3cret-long, é then {\"p\": \"pa\\\"ss\"} a wrong turn tok-s3cret-long at "
      "https://ann:hunter2@x.example/a";
  const std::string want = cli::redact(k.con, text);
  ASSERT_EQ(want,
            "the key ***, é then {\"p\": \"***\"} a *** turn *** at https://ann:***@x.example/a");
  for (std::size_t a = 0; a <= text.size(); ++a) {
    for (std::size_t b = a; b <= text.size(); b += 7) {
      auto boundary = [&](std::size_t i) {
        return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
      };
      if (!boundary(a) || !boundary(b)) continue;
      cli::StreamRedactor r(k.con);
      std::string got = r.feed(text.substr(0, a));
      got += r.feed(text.substr(a, b - a));
      got += r.feed(text.substr(b));
      got += r.finish();
      ASSERT_EQ(got, want) << "pieces break at " << a << " and " << b;
    }
  }
  // Byte by byte (between code points), nothing of a secret is ever let out early.
  cli::StreamRedactor r(k.con);
  std::string got;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = (static_cast<unsigned char>(text[i]) >= 0xC0) ? 2 : 1;
    const std::string out = r.feed(text.substr(i, n));
    EXPECT_EQ(out.find("tok-"), std::string::npos) << out;
    EXPECT_EQ(out.find("hun"), std::string::npos) << out;
    got += out;
    i += n;
  }
  EXPECT_EQ(got + r.finish(), want);

  // A secret that overlaps itself, over and over: still masked as a whole text is, and let out
  // as it comes, not held back to the end.
  Con p;
  p.con.add_secret("ab-ab-ab");
  std::string run;
  for (int i = 0; i < 2000; ++i) run += "ab-";
  cli::StreamRedactor pr(p.con);
  std::string let_out;
  for (std::size_t i = 0; i < run.size(); i += 30) let_out += pr.feed(run.substr(i, 30));
  const std::string whole = cli::redact(p.con, run);
  EXPECT_GE(let_out.size() + 16, whole.size());
  EXPECT_EQ(let_out + pr.finish(), whole);
}

// Random texts over the characters that matter (the secrets', a URL's, letters beside a short
// secret), broken at random: the stream always makes what redact() makes of the whole.
TEST(Redact, AStreamAgreesWithTheWholeTextWhereverItBreaks) {
  Con k;
  for (const char* secret : {"ab-ab-ab", "a\"b", "ab1", "x:y@"}) k.con.add_secret(secret);
  const std::vector<std::string> bits = {"a", "b", "-", "1", "\"", "\\",  ":",        "/",
                                         "@", " ", "x", "y", "é",  "://", "ab-ab-ab", "http"};
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::uint32_t i = 0, n = 1 + next(40); i < n; ++i) text += bits[next(bits.size())];
    cli::StreamRedactor r(k.con);
    std::string got;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = std::min(text.size(), at + 1 + next(6));
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      got += r.feed(text.substr(at, end - at));
      at = end;
    }
    ASSERT_EQ(got + r.finish(), cli::redact(k.con, text)) << text;
  }
}

TEST(Redact, ANoteMasksTheServersPiecesAndInsideOrvasPaintNotItsWords) {
  Con k({{"ORVA_FORCE_COLOR", "1"}}, false);
  k.con.add_secret("wrong");
  k.con.add_secret("tok-s3cret");
  cli::note(k.con, "a wrong or expired secret: " + cli::from_outside(k.con, "wrong"));
  cli::note(k.con, "a wrong turn: the wrong one", {"the wrong one"});
  // Masked inside orva's painting, which stays painting.
  cli::note(k.con, cli::paint(k.con, "token tok-s3cret", "yellow", cli::Stream::Err));
  EXPECT_EQ(k.err.str(),
            "a wrong or expired secret: ***\n"
            "a wrong turn: the *** one\n"
            "\x1b[33mtoken ***\x1b[0m\n");
  EXPECT_EQ(
      json::write_plain(cli::redact_value(k.con, json::parse(R"({"wrong": ["a wrong b", 5]})"))),
      R"({"***":["a *** b",5]})");
}

TEST(StateWord, MapsHealth) {
  EXPECT_EQ(cli::state_word("ok"), "ok");
  EXPECT_EQ(cli::state_word("degraded"), "warn");
  EXPECT_EQ(cli::state_word("down"), "fail");
  EXPECT_EQ(cli::state_word(Value()), "fail");
  EXPECT_EQ(cli::FORMATS, (std::vector<std::string>{"table", "json", "yaml"}));
}

}  // namespace
}  // namespace vantrel::testing
