/*
 * Turns a canvas into escape sequences by simulating the terminal: pen is the style it currently
 * has and (cx, cy) its cursor. Each cell to be written first brings the cursor to its place, then
 * sgr() emits the style difference, then the text follows. Both simulations must match the bytes
 * already sent, or later cells land in the wrong place or style.
 */
#include "tui/render.h"

#include <charconv>

namespace vantrel::tui {
namespace {

constexpr int CUBE[6] = {0, 95, 135, 175, 215, 255};

// The strict comparison gives ties to the lower level: 115 is 20 away from both 95 and 135 and
// yields 95.
int nearest_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(CUBE[i] - v) < std::abs(CUBE[best] - v)) best = i;
  return best;
}

int dist2(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

void num(std::string& out, int n) {
  char buf[12];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

// Writes only the SGR parameters; sgr() adds the introducer and the final 'm'. Indexed colours
// ignore mode, so bright index 9 as a foreground is 90 + 9 - 8 = 91 either way.
void color(std::string& out, Color c, bool fg, ColorMode mode) {
  if (c.is_none()) {
    out += fg ? "39" : "49";
  } else if (c.is_indexed()) {
    if (c.index() < 8) {
      num(out, (fg ? 30 : 40) + c.index());
    } else if (c.index() < 16) {
      num(out, (fg ? 90 : 100) + c.index() - 8);
    } else {
      out += fg ? "38;5;" : "48;5;";
      num(out, c.index());
    }
  } else if (mode == ColorMode::truecolor) {
    out += fg ? "38;2;" : "48;2;";
    num(out, c.r());
    out += ';';
    num(out, c.g());
    out += ';';
    num(out, c.b());
  } else {
    out += fg ? "38;5;" : "48;5;";
    num(out, nearest_256(c.r(), c.g(), c.b()));
  }
}

// Writes the SGR that turns pen into want.
void sgr(std::string& out, Style& pen, const Style& want, ColorMode mode) {
  if (pen == want) return;
  out += "\x1b[";
  size_t start = out.size();
  auto sep = [&] {
    if (out.size() > start) out += ';';
  };
  // Dropping an attribute is done by a full reset, which also loses the colours. Clearing pen
  // makes the tests below emit again whatever is still wanted: from bold with colour 1 to plain
  // with colour 1 gives "0;31".
  if (pen.attrs & ~want.attrs) {
    out += '0';
    pen = Style{};
  }
  static constexpr struct {
    uint16_t bit;
    char code;
  } ATTRS[] = {{BOLD, '1'},      {DIM, '2'},     {ITALIC, '3'},
               {UNDERLINE, '4'}, {REVERSE, '7'}, {STRIKE, '9'}};
  for (auto a : ATTRS) {
    if ((want.attrs & a.bit) && !(pen.attrs & a.bit)) {
      sep();
      out += a.code;
    }
  }
  if (!(pen.fg == want.fg)) {
    sep();
    color(out, want.fg, true, mode);
  }
  if (!(pen.bg == want.bg)) {
    sep();
    color(out, want.bg, false, mode);
  }
  out += 'm';
  pen = want;
}

// Canvas coordinates start at 0 and the terminal's at 1, row first: x 4, y 2 becomes ESC [ 3 ; 5
// H.
void move_to(std::string& out, int x, int y) {
  out += "\x1b[";
  num(out, y + 1);
  out += ';';
  num(out, x + 1);
  out += 'H';
}

}  // namespace

ColorMode color_mode_from(std::string_view colorterm) {
  return colorterm == "truecolor" || colorterm == "24bit" ? ColorMode::truecolor
                                                          : ColorMode::palette256;
}

// Compares the best cube colour with the best grey. For 128,128,128 the cube offers 135 per
// channel (index 102, squared distance 147) and the ramp offers 128 exactly, so the result is 232
// + 12 = 244.
uint8_t nearest_256(uint8_t r, uint8_t g, uint8_t b) {
  int ri = nearest_level(r), gi = nearest_level(g), bi = nearest_level(b);
  int cube = 16 + 36 * ri + 6 * gi + bi;
  int cube_d = dist2(r, g, b, CUBE[ri], CUBE[gi], CUBE[bi]);
  int avg = (r + g + b) / 3;
  int gi2 = avg < 8 ? 0 : (avg - 8) / 10;
  if (gi2 > 23) gi2 = 23;
  int best_grey = gi2;
  // The division rounds down, so the neighbours are tried too: an average of 17 gives step 0
  // (value 8), but step 1 (value 18) is nearer.
  for (int k = std::max(0, gi2 - 1); k <= std::min(23, gi2 + 1); ++k) {
    int v = 8 + 10 * k, bv = 8 + 10 * best_grey;
    if (dist2(r, g, b, v, v, v) < dist2(r, g, b, bv, bv, bv)) best_grey = k;
  }
  int gv = 8 + 10 * best_grey;
  if (dist2(r, g, b, gv, gv, gv) < cube_d) return static_cast<uint8_t>(232 + best_grey);
  return static_cast<uint8_t>(cube);
}

void render(const Canvas* prev, const Canvas& next, ColorMode mode, std::string& out) {
  render(prev, next, mode, out, 0, next.height());
}

void render(const Canvas* prev, const Canvas& next, ColorMode mode, std::string& out, int top,
            int bottom) {
  const bool full =
      prev == nullptr || prev->width() != next.width() || prev->height() != next.height();
  const size_t start = out.size();
  // The reset makes the terminal agree with the default pen below.
  out += "\x1b[?2026h\x1b[0m";
  Style pen;
  if (full) out += "\x1b[H\x1b[2J";
  bool wrote = full;
  int cx = -1, cy = -1;  // where the cursor is, -1 when unknown
  const int w = next.width(), h = next.height();
  // Clearing the screen wipes every row, so the caller's row range no longer applies.
  if (full) {
    top = 0;
    bottom = h;
  }
  for (int y = std::max(0, top); y < std::min(h, bottom); ++y) {
    int x = 0;
    while (x < w) {
      const Cell& c = next.at(x, y);
      // Cells with ch 0 write nothing, even in a full redraw. Testing full first keeps a null prev
      // from being dereferenced.
      if (c.ch == 0 || (!full && next.same(*prev, x, y))) {
        ++x;
        continue;
      }
      if (cy != y || cx != x) {
        // A short gap of plain cells in the pen's style is cheaper rewritten than skipped.
        bool rewrite = cy == y && cx >= 0 && x > cx && x - cx <= 4;
        // After a write at column 3 and a change at column 6, the two cells between cost two
        // bytes, against four for ESC [ 2 C. Only single-width ASCII in the pen's style qualifies,
        // since it goes out without a style change.
        for (int k = cx; rewrite && k < x; ++k) {
          const Cell& g = next.at(k, y);
          rewrite = g.width == 1 && g.cluster == 0 && g.ch < 0x80 && g.style == pen;
        }
        if (rewrite) {
          for (int k = cx; k < x; ++k) out += static_cast<char>(next.at(k, y).ch);
        } else if (cy == y && cx >= 0 && x > cx) {
          out += "\x1b[";
          num(out, x - cx);
          out += 'C';
        } else {
          move_to(out, x, y);
        }
      }
      sgr(out, pen, c.style, mode);
      if (c.cluster == 0 && c.ch < 0x80) {
        out += static_cast<char>(c.ch);
      } else {
        out += next.grapheme(x, y);
      }
      wrote = true;
      // A width of 0 still advances by one, so the loop ends.
      x += c.width == 0 ? 1 : c.width;
      cx = x;
      cy = y;
    }
  }
  // Nothing differed, so the opening marks are taken back and out is as it came.
  if (!wrote) {
    out.resize(start);
    return;
  }
  if (!(pen == Style{})) out += "\x1b[0m";
  out += "\x1b[?2026l";
}

}  // namespace vantrel::tui
