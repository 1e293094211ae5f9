/*
 * Checks the text and drawing layers below the widgets, from cluster widths and wrapping through
 * canvas cells to the escape sequences sent out. Frames are compared in two ways: some outputs
 * must match byte for byte, while others are replayed on a small terminal model that must end up
 * showing the canvas.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/canvas.h"
#include "tui/render.h"
#include "tui/text.h"
#include "ui.h"

namespace vantrel::tui {
namespace {

using testing::Replay;

// Width and cluster count are separate: the family is three emoji of width 2, but one cluster of
// width 2 and not 6. A tab counts as one cell.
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
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.text), c.width) << c.text;
    GraphemeReader r(c.text);
    Grapheme g;
    size_t n = 0;
    while (r.next(g)) ++n;
    EXPECT_EQ(n, c.clusters) << c.text;
  }
}

// The ellipsis takes one cell of the limit. For width 4, the first character and the ellipsis make
// 3, and a second wide one would make 5, so the result stays a cell short.
TEST(Text, TruncateCountsTheEllipsisAndNeverSplitsAWideCharacter) {
  EXPECT_EQ(truncate("hello", 5), "hello");
  EXPECT_EQ(truncate("hello world", 6), "hello…");
  EXPECT_EQ(truncate("中文字", 4), "中…");
  EXPECT_EQ(truncate("abc", 0), "");
}

// The blank at a break is dropped, but a leading indent is kept. Width 5 holds two wide
// characters, as a third would need 6.
TEST(Text, WrapBreaksAtBlanksAndCutsLongWords) {
  auto plain = [](const std::vector<StyledText>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.plain());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(plain(wrap(StyledText("the quick brown fox"), 10)), (V{"the quick", "brown fox"}));
  EXPECT_EQ(plain(wrap(StyledText("abcdefghij12"), 5)), (V{"abcde", "fghij", "12"}));
  EXPECT_EQ(plain(wrap(StyledText("one\n\ntwo"), 10)), (V{"one", "", "two"}));
  EXPECT_EQ(plain(wrap(StyledText("  indented line here"), 12)), (V{"  indented", "line here"}));
  EXPECT_EQ(plain(wrap(StyledText("中文中文中文"), 5)), (V{"中文", "中文", "中文"}));
  // Styles survive the wrap.
  StyledText t;
  t.add("plain ").add("bold", Style{{}, {}, BOLD});
  auto lines = wrap(t, 6);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].spans().at(0).style.attrs, BOLD);
}

TEST(Text, AnsiColourCodesBecomeStylesAndOtherEscapesGo) {
  StyledText t =
      StyledText::from_ansi("\x1b[1;31mred\x1b[0m plain \x1b[38;2;1;2;3mrgb\x1b]0;title\a\x1b[2Kx");
  // The title and erase sequences vanish without splitting the run, so "rgb" and "x" end up in one
  // span.
  ASSERT_EQ(t.spans().size(), 3u);
  EXPECT_EQ(t.spans()[0].text, "red");
  EXPECT_EQ(t.spans()[0].style, (Style{Color::indexed(1), {}, BOLD}));
  EXPECT_EQ(t.spans()[1].text, " plain ");
  EXPECT_EQ(t.spans()[2].style.fg, Color::rgb(1, 2, 3));
  EXPECT_EQ(t.spans()[2].text, "rgbx");
  EXPECT_EQ(strip_ansi("\x1b[1mA\x1b[0m\x07"
                       "B\nC"),
            "AB\nC");
}

TEST(Canvas, WideClustersTakeTwoCellsAndAClipEdgeLeavesABlank) {
  Canvas c(6, 1);
  c.text(0, 0, "a中b", Style{});
  EXPECT_EQ(c.row_text(0), "a中b  ");
  EXPECT_EQ(c.at(1, 0).width, 2);
  // The second cell of a wide character holds no character of its own, only a zero.
  EXPECT_EQ(c.at(2, 0).ch, 0u);
  // Overwriting half of the wide character blanks its other half.
  c.text(2, 0, "x", Style{});
  EXPECT_EQ(c.row_text(0), "a xb  ");
  // The clip covers columns 0 to 3. A wide character at 3 would need column 4, so a blank is drawn
  // there, replacing the "b".
  c.push_clip({0, 0, 4, 1});
  c.text(3, 0, "中", Style{});
  c.pop_clip();
  EXPECT_EQ(c.row_text(0), "a x   ");
  c.text(4, 0, "e\xcc\x81", Style{});
  EXPECT_EQ(c.grapheme(4, 0), "e\xcc\x81");
}

// An unset colour in a style means "leave as it is", so text can be drawn over a filled area
// without knowing its background.
TEST(Canvas, PaintingWithoutABackgroundKeepsTheCellsBackground) {
  Canvas c(3, 1);
  c.fill({0, 0, 3, 1}, Style{{}, Color::hex(0x112233), 0});
  c.text(0, 0, "ab", Style{Color::hex(0xffffff), {}, BOLD});
  EXPECT_EQ(c.at(0, 0).style, (Style{Color::hex(0xffffff), Color::hex(0x112233), BOLD}));
  EXPECT_EQ(c.at(2, 0).style.bg, Color::hex(0x112233));
}

// The first frame has no predecessor and is written whole; the second must send only the
// differences. The replay then proves that the shorter output still leads to the same screen.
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
  // Equal frames give no bytes at all, not even the markers around an update.
  render(&b, b, ColorMode::truecolor, none);
  EXPECT_EQ(none, "");
}

TEST(Render, OneChangedCellIsOneMoveOneStyleAndOneCharacter) {
  Canvas a(10, 2), b(10, 2);
  b.text(3, 1, "x", Style{Color::hex(0x00ff00), {}, 0});
  std::string out;
  render(&a, b, ColorMode::truecolor, out);
  // Terminal positions start at 1 and name the row first, so column 3 of row 1 becomes 2;4.
  EXPECT_EQ(out, "\x1b[?2026h\x1b[0m\x1b[2;4H\x1b[38;2;0;255;0mx\x1b[0m\x1b[?2026l");
  // A short gap in the same style is rewritten rather than skipped.
  Canvas c(10, 1), d(10, 1);
  d.text(0, 0, "a", Style{});
  d.text(3, 0, "b", Style{});
  out.clear();
  render(&c, d, ColorMode::truecolor, out);
  // Two blanks cost 2 bytes, where a cursor move to column 4 would cost 6.
  EXPECT_EQ(out, "\x1b[?2026h\x1b[0m\x1b[1;1Ha  b\x1b[?2026l");
}

TEST(Render, Without24BitColourTheNearestOfThe256IsUsed) {
  // Colour cube entries are 16 + 36r + 6g + b with levels 0 to 5: here 16 + 180 + 6 + 0 = 202.
  EXPECT_EQ(nearest_256(0xff, 0x5b, 0x1f), 202);
  EXPECT_EQ(nearest_256(0, 0, 0), 16);
  EXPECT_EQ(nearest_256(255, 255, 255), 231);
  // The grey ramp starts at 232 with value 8 and rises by 10, so 128 is step 12, giving 244.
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
