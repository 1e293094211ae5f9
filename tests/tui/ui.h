// A test fixture: an app on an in-memory terminal with a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tui/tui.h"

namespace vantrel::tui::testing {

struct Ui {
  explicit Ui(TermSize size = {40, 10}) : term(size), app(term, &clock) {}
  // Members are initialised in the order declared, so term and clock must stay above app, whose
  // constructor takes both.
  MemoryTerminal term;
  FakeClock clock;
  App app;

  // Sends bytes as the terminal would and runs one loop iteration.
  void send(std::string_view bytes) {
    term.feed(bytes);
    app.step();
  }
  void step() { app.step(); }
  void advance(Duration d) {
    // The clock moves before the step, so that whatever has come due is handled in that same
    // iteration.
    clock.advance(d);
    app.step();
  }
  std::string row(int y) const { return app.frame().row_text(y); }
  // The row without its trailing blanks.
  std::string line(int y) const {
    std::string r = row(y);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  }
  const Cell& at(int x, int y) const { return app.frame().at(x, y); }
  Screen& root() { return app.base_screen(); }
};

// Applies what render() wrote to a grid of text and styles, as a terminal would (cursor moves,
// SGR, text), to check that a diff brings the old frame to the new one.
struct Replay {
  int w, h;
  // One string per cell, row by row: column x of row y is at y * w + x. A string holds a whole
  // cluster, since one may take several bytes.
  std::vector<std::string> text;
  std::vector<Style> style;
  Replay(int width, int height)
      : w(width), h(height), text(width * height, " "), style(width * height) {}
  void apply(std::string_view s) {
    // Cursor and pen start afresh on each call while the grid is kept. Each piece of output must
    // therefore set its own position and style, but may rely on the text already shown.
    int x = 0, y = 0;
    Style pen;
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
        // Looks for the sequence's final byte, 0x40 to 0x7e; what lies between is the parameters.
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
        // The last number has no semicolon after it, so it is added here. "10;5" gives {10, 5}; an
        // empty parameter string leaves p empty, so that the commands below can use their
        // defaults.
        if (any || !p.empty()) p.push_back(v);
        if (f == 'H') {
          // The row comes first and both are one-based: "10;5H" sets y to 9 and x to 4.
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
              // Skips the mode and the three channels of 38;2;r;g;b; the loop's own increment then
              // steps past the last of them.
              j += 4;
            } else if ((n == 38 || n == 48) && j + 1 < p.size() && p[j + 1] == 5) {
              (n == 38 ? pen.fg : pen.bg) = Color::indexed(p[j + 2]);
              j += 2;
            }
          }
        }
        // Sequences with another final byte are passed over without effect.
        i = k + 1;
        continue;
      }
      GraphemeReader r(s.substr(i));
      Grapheme g;
      r.next(g);
      // Text beyond the grid is not stored, yet the cursor still moves on.
      if (y < h && x < w) {
        text[y * w + x] = std::string(g.bytes);
        style[y * w + x] = pen;
        if (g.width == 2 && x + 1 < w) text[y * w + x + 1] = "";
      }
      // Columns and bytes advance apart: 中 moves x by 2 and i by 3.
      x += g.width;
      i += g.bytes.size();
    }
  }
  void expect_shows(const Canvas& c) {
    for (int yy = 0; yy < h; ++yy) {
      for (int xx = 0; xx < w; ++xx) {
        // Such cells are compared neither for text nor for style; apply() leaves the style of a
        // wide character's second column untouched.
        if (c.at(xx, yy).ch == 0) continue;
        EXPECT_EQ(text[yy * w + xx], c.grapheme(xx, yy)) << xx << "," << yy;
        EXPECT_EQ(style[yy * w + xx], c.at(xx, yy).style) << xx << "," << yy;
      }
    }
  }
};

}  // namespace vantrel::tui::testing
