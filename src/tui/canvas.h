// The cell buffer a frame is painted into: colours, styles, cells, a clip rectangle.
//
// A Canvas is a grid of cells, each one grapheme cluster with its display width and style. A wide
// cluster occupies two cells: the first holds it, the second is a continuation (ch == 0). Widgets
// paint in screen coordinates; everything outside the current clip rectangle is left alone.
// Not thread-safe: a canvas belongs to the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tui {

// A colour: none (the terminal's default, or "keep what is under" for a background), one of the
// 256 indexed colours, or 24-bit RGB.
class Color {
 public:
  constexpr Color() = default;
  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Color(RGB_TAG | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b);
  }
  // 0xRRGGBB.
  static constexpr Color hex(uint32_t rrggbb) { return Color(RGB_TAG | (rrggbb & 0xffffff)); }
  static constexpr Color indexed(uint8_t n) { return Color(INDEX_TAG | n); }
  // "#rrggbb" or "#rgb"; none when the text is not one.
  static Color parse(std::string_view text);

  constexpr bool is_none() const { return v_ == 0; }
  constexpr bool is_rgb() const { return (v_ & TAG_MASK) == RGB_TAG; }
  constexpr bool is_indexed() const { return (v_ & TAG_MASK) == INDEX_TAG; }
  constexpr uint8_t r() const { return (v_ >> 16) & 0xff; }
  constexpr uint8_t g() const { return (v_ >> 8) & 0xff; }
  constexpr uint8_t b() const { return v_ & 0xff; }
  constexpr uint8_t index() const { return v_ & 0xff; }
  constexpr uint32_t bits() const { return v_; }
  constexpr bool operator==(const Color&) const = default;

 private:
  static constexpr uint32_t TAG_MASK = 0xff000000, RGB_TAG = 0x01000000, INDEX_TAG = 0x02000000;
  constexpr explicit Color(uint32_t v) : v_(v) {}
  uint32_t v_ = 0;
};

// Text attributes, combined with |.
inline constexpr uint16_t BOLD = 1, DIM = 2, ITALIC = 4, UNDERLINE = 8, REVERSE = 16, STRIKE = 32;

// How a cell looks. A none foreground is the terminal's default; painting with a none background
// keeps the background already in the cell.
struct Style {
  Color fg;
  Color bg;
  uint16_t attrs = 0;
  constexpr bool operator==(const Style&) const = default;
  // This style laid over base: colours that are none here come from base, attributes add up.
  constexpr Style over(const Style& base) const {
    return Style{fg.is_none() ? base.fg : fg, bg.is_none() ? base.bg : bg,
                 static_cast<uint16_t>(attrs | base.attrs)};
  }
};

struct Point {
  int x = 0, y = 0;
  constexpr bool operator==(const Point&) const = default;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  constexpr bool operator==(const Rect&) const = default;
  constexpr bool empty() const { return w <= 0 || h <= 0; }
  constexpr int right() const { return x + w; }
  constexpr int bottom() const { return y + h; }
  constexpr bool contains(Point p) const {
    return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h;
  }
  // The overlap of the two (empty when none).
  Rect intersect(const Rect& o) const;
};

// One cell. ch is the cluster's code point when it is one code point; for a longer cluster
// `cluster` is its index + 1 in the canvas's cluster pool and ch its first code point.
struct Cell {
  char32_t ch = U' ';  // 0: the second column of a wide cluster
  uint32_t cluster = 0;
  Style style;
  uint8_t width = 1;
};

class StyledText;

class Canvas {
 public:
  Canvas() = default;
  Canvas(int width, int height);

  int width() const { return w_; }
  int height() const { return h_; }
  // Resizes and blanks every cell; the clip becomes the whole canvas.
  void reset(int width, int height, Style blank = {});
  // Starts a frame that will be painted over whole (the screen fills every cell first): the
  // clip becomes the whole canvas, the cells are left as they are (but name no cluster until
  // painted). Resets on a new size.
  void begin_overwrite(int width, int height);

  // REQUIRES: 0 <= x < width(), 0 <= y < height().
  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y) * w_ + x]; }
  // The cell's text as UTF-8 (empty for a continuation cell).
  std::string grapheme(int x, int y) const;
  // Whether cell (x, y) here and in other look the same (text and style).
  bool same(const Canvas& other, int x, int y) const {
    const Cell& a = at(x, y);
    const Cell& b = other.at(x, y);
    if (a.ch != b.ch || a.width != b.width || !(a.style == b.style)) return false;
    return (a.cluster | b.cluster) == 0 || same_cluster(other, a, b);
  }

  // Copies rows [top, bottom) of other (of the same size) into this canvas.
  void copy_rows(const Canvas& other, int top, int bottom);
  size_t cluster_count() const { return clusters_.size(); }

  // The clip rectangle: painting outside it changes nothing. push_clip intersects with the current.
  void push_clip(Rect r);
  void pop_clip();
  Rect clip() const { return clip_; }

  // Blanks the cells of r (inside the clip) with style; a none background keeps the cell's.
  void fill(Rect r, Style style);
  // Sets the style of the cells of r without changing their text.
  void restyle(Rect r, Style style);
  // One cell; ch must be a single-width code point.
  void put(int x, int y, char32_t ch, Style style);
  // Paints utf8 on row y from column x, one cluster per cell run, clipped. Line ends and other
  // control characters are not drawn (a tab is a blank). A wide cluster cut by the clip edge
  // leaves a blank. Returns the column after the text (as if unclipped).
  int text(int x, int y, std::string_view utf8, Style style);
  int text(int x, int y, const char* utf8, Style style) {
    return text(x, y, std::string_view(utf8), style);
  }
  int text(int x, int y, const std::string& utf8, Style style) {
    return text(x, y, std::string_view(utf8), style);
  }
  // The same for styled text, each span's style laid over base.
  int text(int x, int y, const StyledText& text, Style base);

  // The text of row y (continuation cells skipped), trailing blanks kept.
  std::string row_text(int y) const;
  // Every row, each followed by '\n', trailing blanks of each row removed.
  std::string text() const;

 private:
  void put_cluster(int x, int y, std::string_view cluster, char32_t first, int width, Style style);
  bool same_cluster(const Canvas& other, const Cell& a, const Cell& b) const;
  Cell& cell(int x, int y) { return cells_[static_cast<size_t>(y) * w_ + x]; }

  int w_ = 0, h_ = 0;
  std::vector<Cell> cells_;
  std::vector<std::string> clusters_;
  Rect clip_;
  std::vector<Rect> clips_;
};

}  // namespace vantrel::tui
