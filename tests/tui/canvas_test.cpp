/*
 * Checks the path from bytes to terminal output: text is measured in clusters, wrapped into styled
 * lines, painted into Canvas cells and turned into escape sequences by render(). Those sequences
 * go to a Replay terminal where the resulting screen is what matters, and are compared as exact
 * strings where their length is the point. The Wrapper test takes wrap() over the whole text as
 * its reference, so a change to wrap() moves its expectations too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tui/canvas.h"
#include "tui/render.h"
#include "tui/text.h"
#include "ui.h"

namespace vantrel::tui {
namespace {

using testing::Replay;

TEST(Text, WidthsAndClustersFollowUnicode) {
  struct Case {
    std::string text;
    int width;
    size_t clusters;
  };
  const std::vector<Case> cases = {
      {"abc", 3, 3},
      {"中文", 4, 2},
      {"e\xcc\x81", 1, 1},  // e + combining acute
      {"👍", 2, 1},
      {"👨\u200d👩\u200d👧", 2, 1},  // a ZWJ family
      {"\u2714\ufe0f", 2, 1},     // text symbol with emoji presentation
      {"🇫🇷", 2, 1},               // a flag: two regional indicators
      {"a\tb", 3, 3},
      {"\xff", 1, 1},  // an invalid byte shows as U+FFFD
  };
  // Width and cluster count are checked apart since neither gives the other: "中文" is 4 cells in 2
  // clusters, while the family is five code points in 1 cluster of 2 cells.
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.text), c.width) << c.text;
    GraphemeReader r(c.text);
    Grapheme g;
    size_t n = 0;
    while (r.next(g)) ++n;
    EXPECT_EQ(n, c.clusters) << c.text;
  }
}

TEST(Text, TruncateCountsTheEllipsisAndNeverSplitsAWideCharacter) {
  EXPECT_EQ(truncate("hello", 5), "hello");
  EXPECT_EQ(truncate("hello world", 6), "hello…");
  // With one cell for the ellipsis 3 remain; a second wide character would need 4, so the result
  // is only 3 cells wide.
  EXPECT_EQ(truncate("中文字", 4), "中…");
  EXPECT_EQ(truncate("abc", 0), "");
}

TEST(Text, WrapBreaksAtBlanksAndCutsLongWords) {
  auto plain = [](const std::vector<StyledText>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.plain());
    return out;
  };
  using V = std::vector<std::string>;
  // "the quick" is 9 cells and "brown" no longer fits; the blank at the break belongs to neither
  // line.
  EXPECT_EQ(plain(wrap(StyledText("the quick brown fox"), 10)), (V{"the quick", "brown fox"}));
  EXPECT_EQ(plain(wrap(StyledText("abcdefghij12"), 5)), (V{"abcde", "fghij", "12"}));
  EXPECT_EQ(plain(wrap(StyledText("one\n\ntwo"), 10)), (V{"one", "", "two"}));
  // Blanks at the start of the text are kept as an indent, unlike the blank at a break.
  EXPECT_EQ(plain(wrap(StyledText("  indented line here"), 12)), (V{"  indented", "line here"}));
  EXPECT_EQ(plain(wrap(StyledText("中文中文中文"), 5)), (V{"中文", "中文", "中文"}));
  // Styles survive the wrap.
  StyledText t;
  t.add("plain ").add("bold", Style{{}, {}, BOLD});
  auto lines = wrap(t, 6);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].spans().at(0).style.attrs, BOLD);
}

// Fed piece by piece, cut anywhere (inside a code point, a cluster or a word), a Wrapper gives
// the lines wrap() gives for the whole, and the lines it calls done never change afterwards.
TEST(Text, AWrapperFedPieceByPieceWrapsAsTheWholeIsWrapped) {
  const Style bold{{}, {}, BOLD};
  struct Piece {
    std::string text;
    Style style;
  };
  const std::vector<std::vector<Piece>> cases = {
      {{"the quick br", {}}, {"own fox jumps over", {}}, {" the lazy dog", {}}},
      {{"cafe", {}}, {"\xcc\x81 au lait, ", {}}, {"na\xc3\xafve", {}}},  // é across pieces
      {{"e", {}}, {"\xcc\x81", bold}},  // another style: the mark is a cluster of its own
      {{"\xf0\x9f\x91\xa8\xe2\x80\x8d", {}},
       {"\xf0\x9f\x91\xa9 \xf0\x9f\x87", {}},
       {"\xab\xf0\x9f\x87\xb7", {}}},
      {{"\xe4\xb8\xad\xe6\x96\x87\xe4\xb8", {}}, {"\xad\xe6\x96\x87 wide", {}}},
      {{"bad \xff and cut \xe2\x82", {}}, {"A \xe2\x82", {}}, {"\xac euro", bold}},
      {{"tabs\t and  ", {}}, {"  blanks   ", bold}, {" at the ends   ", {}}},
      {{"one\n", {}}, {"\ntwo\n\n", {}}, {"three\r", {}}, {"\nfour", bold}},
      {{"abcdefghijklm", {}}, {"nopqrstuvwxyz", {}}, {"0123456789", bold}},
      {{"\xe2\x9c\x94", {}}, {"\xef\xb8\x8f ok", {}}},  // emoji presentation added later
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    StyledText whole;
    for (const Piece& p : cases[c]) whole.add(p.text, p.style);
    // Width 1 is narrower than a wide character. Below, a cut of 1 feeds single bytes and a cut of
    // 1000 passes the pieces whole.
    for (int width : {1, 2, 3, 5, 8, 13}) {
      const std::vector<StyledText> expected = wrap(whole, width);
      for (size_t cut : {1, 2, 3, 7, 1000}) {
        Wrapper w(width);
        for (const Piece& p : cases[c])
          for (size_t at = 0; at < p.text.size(); at += cut) {
            w.add(std::string_view(p.text).substr(at, cut), p.style);
            const auto& done = w.done();
            // This has to be an ASSERT: std::equal below reads done.size() lines of expected, so a
            // longer done would run past its end.
            ASSERT_LE(done.size(), expected.size());
            EXPECT_TRUE(std::equal(done.begin(), done.end(), expected.begin()))
                << "case " << c << " width " << width << " cut " << cut;
          }
        // rest() gives the lines that aren't done yet; put after done() they make up the whole.
        // Its widest is compared with the unwrapped text, whatever the wrap width.
        Wrapper::Rest rest = w.rest();
        std::vector<StyledText> lines = w.done();
        lines.insert(lines.end(), rest.lines.begin(), rest.lines.end());
        EXPECT_EQ(lines, expected) << "case " << c << " width " << width << " cut " << cut;
        EXPECT_EQ(rest.widest, whole.width()) << "case " << c;
        // What rest() adds after the text is wrapped as if it had been added.
        StyledText more("\xe2\x96\x8d", Style{Color::hex(0xff5b1f), {}, 0});
        StyledText with = whole;
        with.add(more);
        std::vector<StyledText> lines_more = w.done();
        Wrapper::Rest r2 = w.rest(more);
        lines_more.insert(lines_more.end(), r2.lines.begin(), r2.lines.end());
        EXPECT_EQ(lines_more, wrap(with, width)) << "case " << c << " width " << width;
      }
    }
  }
}

TEST(Text, AnsiColourCodesBecomeStylesAndOtherEscapesGo) {
  StyledText t =
      StyledText::from_ansi("\x1b[1;31mred\x1b[0m plain \x1b[38;2;1;2;3mrgb\x1b]0;title\a\x1b[2Kx");
  // The title sequence and the erase code leave nothing behind and don't split a span, so "rgb"
  // and "x" make one: three spans in all.
  ASSERT_EQ(t.spans().size(), 3u);
  EXPECT_EQ(t.spans()[0].text, "red");
  EXPECT_EQ(t.spans()[0].style, (Style{Color::indexed(1), {}, BOLD}));
  EXPECT_EQ(t.spans()[1].text, " plain ");
  EXPECT_EQ(t.spans()[2].style.fg, Color::rgb(1, 2, 3));
  EXPECT_EQ(t.spans()[2].text, "rgbx");
  // The literal is split because "\x07B" would be read as one longer hex escape. The bell goes,
  // the line end stays.
  EXPECT_EQ(strip_ansi("\x1b[1mA\x1b[0m\x07"
                       "B\nC"),
            "AB\nC");
}

TEST(Canvas, WideClustersTakeTwoCellsAndAClipEdgeLeavesABlank) {
  Canvas c(6, 1);
  c.text(0, 0, "a中b", Style{});
  EXPECT_EQ(c.row_text(0), "a中b  ");
  EXPECT_EQ(c.at(1, 0).width, 2);
  // A zero ch marks the second cell of a wide character; the first one carries its width.
  EXPECT_EQ(c.at(2, 0).ch, 0u);
  // Overwriting half of the wide character blanks its other half.
  c.text(2, 0, "x", Style{});
  EXPECT_EQ(c.row_text(0), "a xb  ");
  // The clip ends before column 4, so a wide character at 3 has only half its room. It isn't
  // drawn, but cell 3 is blanked and the "b" there goes.
  c.push_clip({0, 0, 4, 1});
  c.text(3, 0, "中", Style{});
  c.pop_clip();
  EXPECT_EQ(c.row_text(0), "a x   ");
  c.text(4, 0, "e\xcc\x81", Style{});
  EXPECT_EQ(c.grapheme(4, 0), "e\xcc\x81");
}

TEST(Canvas, PaintingWithoutABackgroundKeepsTheCellsBackground) {
  Canvas c(3, 1);
  c.fill({0, 0, 3, 1}, Style{{}, Color::hex(0x112233), 0});
  // A colour left empty in a Style keeps what is there, so the text takes the fill's background.
  c.text(0, 0, "ab", Style{Color::hex(0xffffff), {}, BOLD});
  EXPECT_EQ(c.at(0, 0).style, (Style{Color::hex(0xffffff), Color::hex(0x112233), BOLD}));
  EXPECT_EQ(c.at(2, 0).style.bg, Color::hex(0x112233));
}

TEST(Render, TheDiffBringsTheTerminalToTheNewFrameWritingOnlyWhatChanged) {
  Canvas a(20, 3), b(20, 3);
  for (Canvas* c : {&a, &b}) {
    c->fill({0, 0, 20, 3}, Style{{}, Color::hex(0x101010), 0});
    c->text(0, 0, "header 中文", Style{Color::hex(0xff5b1f), {}, BOLD});
    c->text(0, 1, "row one", Style{});
    c->text(0, 2, "row two", Style{Color::indexed(3), {}, 0});
  }
  b.text(4, 1, "ONE", Style{{}, {}, UNDERLINE});
  b.text(15, 2, "👍", Style{});

  std::string full, diff;
  // With no previous frame the whole canvas is written. The terminal has to show a before the diff
  // is applied, since the diff only holds the steps from a to b.
  render(nullptr, a, ColorMode::truecolor, full);
  Replay term(20, 3);
  term.apply(full);
  term.expect_shows(a);

  render(&a, b, ColorMode::truecolor, diff);
  EXPECT_TRUE(diff.starts_with("\x1b[?2026h")) << diff;
  EXPECT_TRUE(diff.ends_with("\x1b[?2026l")) << diff;
  EXPECT_EQ(diff.find("header"), std::string::npos) << "unchanged cells are not written again";
  EXPECT_EQ(diff.find("row"), std::string::npos);
  term.apply(diff);
  term.expect_shows(b);

  std::string none;
  render(&b, b, ColorMode::truecolor, none);
  EXPECT_EQ(none, "");
}

TEST(Render, OneChangedCellIsOneMoveOneStyleAndOneCharacter) {
  Canvas a(10, 2), b(10, 2);
  b.text(3, 1, "x", Style{Color::hex(0x00ff00), {}, 0});
  std::string out;
  render(&a, b, ColorMode::truecolor, out);
  // Canvas positions count from 0 with x first, the cursor move from 1 with the row first: (3, 1)
  // becomes 2;4. The reset near the end is there because a style is still on.
  EXPECT_EQ(out, "\x1b[?2026h\x1b[0m\x1b[2;4H\x1b[38;2;0;255;0mx\x1b[0m\x1b[?2026l");
  // A short gap in the same style is rewritten rather than skipped.
  Canvas c(10, 1), d(10, 1);
  d.text(0, 0, "a", Style{});
  d.text(3, 0, "b", Style{});
  out.clear();
  render(&c, d, ColorMode::truecolor, out);
  // Two blanks are shorter than a second cursor move of 6 bytes. The default style is in force
  // throughout, so no reset comes before the end.
  EXPECT_EQ(out, "\x1b[?2026h\x1b[0m\x1b[1;1Ha  b\x1b[?2026l");
}

TEST(Render, Without24BitColourTheNearestOfThe256IsUsed) {
  EXPECT_EQ(nearest_256(0xff, 0x5b, 0x1f), 202);
  EXPECT_EQ(nearest_256(0, 0, 0), 16);
  EXPECT_EQ(nearest_256(255, 255, 255), 231);
  // Greys come from the ramp, where entry 232 + n has the level 8 + 10n: 244 is exactly 128, and
  // 233 is 18, nearer to 14 than the 8 of 232.
  EXPECT_EQ(nearest_256(128, 128, 128), 244);
  EXPECT_EQ(nearest_256(0x0e, 0x0e, 0x0d), 233);
  EXPECT_EQ(color_mode_from("truecolor"), ColorMode::truecolor);
  EXPECT_EQ(color_mode_from("24bit"), ColorMode::truecolor);
  EXPECT_EQ(color_mode_from(""), ColorMode::palette256);
  Canvas a(1, 1), b(1, 1);
  b.text(0, 0, "x", Style{Color::hex(0xff5b1f), {}, 0});
  std::string out;
  render(&a, b, ColorMode::palette256, out);
  EXPECT_NE(out.find("\x1b[38;5;202mx"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantrel::tui
