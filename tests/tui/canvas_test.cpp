#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/canvas.h"
#include "tui/render.h"
#include "tui/text.h"

namespace vantrel::tui {
namespace {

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

TEST(Text, TruncateCountsTheEllipsisAndNeverSplitsAWideCharacter) {
  EXPECT_EQ(truncate("hello", 5), "hello");
  EXPECT_EQ(truncate("hello world", 6), "hello…");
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
  EXPECT_EQ(c.at(2, 0).ch, 0u);
  // Overwriting half of the wide character blanks its other half.
  c.text(2, 0, "x", Style{});
  EXPECT_EQ(c.row_text(0), "a xb  ");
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
  c.text(0, 0, "ab", Style{Color::hex(0xffffff), {}, BOLD});
  EXPECT_EQ(c.at(0, 0).style, (Style{Color::hex(0xffffff), Color::hex(0x112233), BOLD}));
  EXPECT_EQ(c.at(2, 0).style.bg, Color::hex(0x112233));
}

// Applies what render() wrote to a grid of text and styles, as a terminal would (cursor moves,
// SGR, text), to check that a diff brings the old frame to the new one.
struct Replay {
  int w, h;
  std::vector<std::string> text;
  std::vector<Style> style;
  Replay(int width, int height)
      : w(width), h(height), text(width * height, " "), style(width * height) {}
  void apply(std::string_view s) {
    int x = 0, y = 0;
    Style pen;
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
        size_t k = i + 2;
        while (k < s.size() && !(s[k] >= 0x40 && s[k] <= 0x7e)) ++k;
        std::string params(s.substr(i + 2, k - i - 2));
        char f = s[k];
        std::vector<int> p;
        int v = 0;
        bool any = false;
        for (char c : params) {
          if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            any = true;
          } else if (c == ';') {
            p.push_back(v);
            v = 0;
          }
        }
        if (any || !p.empty()) p.push_back(v);
        if (f == 'H') {
          y = p.size() > 0 ? p[0] - 1 : 0;
          x = p.size() > 1 ? p[1] - 1 : 0;
        } else if (f == 'C') {
          x += p.empty() ? 1 : p[0];
        } else if (f == 'J') {
          std::fill(text.begin(), text.end(), " ");
          std::fill(style.begin(), style.end(), Style{});
        } else if (f == 'm') {
          if (p.empty()) p.push_back(0);
          for (size_t j = 0; j < p.size(); ++j) {
            int n = p[j];
            if (n == 0)
              pen = Style{};
            else if (n == 1)
              pen.attrs |= BOLD;
            else if (n == 2)
              pen.attrs |= DIM;
            else if (n == 3)
              pen.attrs |= ITALIC;
            else if (n == 4)
              pen.attrs |= UNDERLINE;
            else if (n == 7)
              pen.attrs |= REVERSE;
            else if (n == 9)
              pen.attrs |= STRIKE;
            else if (n >= 30 && n <= 37)
              pen.fg = Color::indexed(n - 30);
            else if (n >= 40 && n <= 47)
              pen.bg = Color::indexed(n - 40);
            else if (n >= 90 && n <= 97)
              pen.fg = Color::indexed(n - 90 + 8);
            else if (n == 39)
              pen.fg = Color{};
            else if (n == 49)
              pen.bg = Color{};
            else if ((n == 38 || n == 48) && j + 1 < p.size() && p[j + 1] == 2) {
              (n == 38 ? pen.fg : pen.bg) = Color::rgb(p[j + 2], p[j + 3], p[j + 4]);
              j += 4;
            } else if ((n == 38 || n == 48) && j + 1 < p.size() && p[j + 1] == 5) {
              (n == 38 ? pen.fg : pen.bg) = Color::indexed(p[j + 2]);
              j += 2;
            }
          }
        }
        i = k + 1;
        continue;
      }
      GraphemeReader r(s.substr(i));
      Grapheme g;
      r.next(g);
      if (y < h && x < w) {
        text[y * w + x] = std::string(g.bytes);
        style[y * w + x] = pen;
        if (g.width == 2 && x + 1 < w) text[y * w + x + 1] = "";
      }
      x += g.width;
      i += g.bytes.size();
    }
  }
  void expect_shows(const Canvas& c) {
    for (int yy = 0; yy < h; ++yy) {
      for (int xx = 0; xx < w; ++xx) {
        if (c.at(xx, yy).ch == 0) continue;
        EXPECT_EQ(text[yy * w + xx], c.grapheme(xx, yy)) << xx << "," << yy;
        EXPECT_EQ(style[yy * w + xx], c.at(xx, yy).style) << xx << "," << yy;
      }
    }
  }
};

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
  render(&b, b, ColorMode::truecolor, none);
  EXPECT_EQ(none, "");
}

TEST(Render, OneChangedCellIsOneMoveOneStyleAndOneCharacter) {
  Canvas a(10, 2), b(10, 2);
  b.text(3, 1, "x", Style{Color::hex(0x00ff00), {}, 0});
  std::string out;
  render(&a, b, ColorMode::truecolor, out);
  EXPECT_EQ(out, "\x1b[?2026h\x1b[0m\x1b[2;4H\x1b[38;2;0;255;0mx\x1b[0m\x1b[?2026l");
  // A short gap in the same style is rewritten rather than skipped.
  Canvas c(10, 1), d(10, 1);
  d.text(0, 0, "a", Style{});
  d.text(3, 0, "b", Style{});
  out.clear();
  render(&c, d, ColorMode::truecolor, out);
  EXPECT_EQ(out, "\x1b[?2026h\x1b[0m\x1b[1;1Ha  b\x1b[?2026l");
}

TEST(Render, Without24BitColourTheNearestOfThe256IsUsed) {
  EXPECT_EQ(nearest_256(0xff, 0x5b, 0x1f), 202);
  EXPECT_EQ(nearest_256(0, 0, 0), 16);
  EXPECT_EQ(nearest_256(255, 255, 255), 231);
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
