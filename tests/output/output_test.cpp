#include <gtest/gtest.h>

#include <sstream>

#include "cli/output.h"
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
      {"csi\xc2\x9b" "2J", cli::Lines::Keep, "csi\\x9b2J"},
      {"stray\x9b", cli::Lines::Keep, "stray\\x9b"},
      {"r\xc3\xa9union \xe2\x9c\x93 \xf0\x9f\x98\x80\xc2\xa0", cli::Lines::Keep,
       "r\xc3\xa9union \xe2\x9c\x93 \xf0\x9f\x98\x80\xc2\xa0"},
      {"cut\xe2\x9c", cli::Lines::Keep, "cut\\xe2\\x9c"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::visible(c.in, c.lines), c.out) << c.in;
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
