/*
 * Stores and paints a grid of styled cells, keeping wide clusters whole as they are overwritten.
 * Text is split into clusters by text(), which sends single cells to put() and longer or wide
 * clusters to put_cluster(). A cell holds one code point directly; a longer cluster lives in a
 * pool owned by this canvas, and the cell stores its index plus 1, with 0 meaning none. Painting
 * and copying append to that pool, and reset() and begin_overwrite() empty it. Whoever overwrites
 * one half of a wide cluster must blank the other half, or a stray lead or continuation cell would
 * remain.
 */
#include "tui/canvas.h"

#include <algorithm>

#include "tui/text.h"

namespace vantrel::tui {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

Color Color::parse(std::string_view t) {
  if (t.empty() || t[0] != '#') return {};
  t.remove_prefix(1);
  uint32_t v = 0;
  if (t.size() == 3) {
    for (char c : t) {
      int d = hex_digit(c);
      if (d < 0) return {};
      // Multiplying by 17 doubles the digit: a is 10, 10 * 17 = 170 = 0xaa, so "#1af" becomes
      // 0x11aaff.
      v = (v << 8) | static_cast<uint32_t>(d * 17);
    }
    return hex(v);
  }
  if (t.size() != 6) return {};
  for (char c : t) {
    int d = hex_digit(c);
    if (d < 0) return {};
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return hex(v);
}

Rect Rect::intersect(const Rect& o) const {
  int l = std::max(x, o.x), t = std::max(y, o.y);
  int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
  // Rectangles that only touch count as disjoint. Zero sizes, never negative ones, let the
  // painting loops simply not run.
  if (r <= l || b <= t) return {l, t, 0, 0};
  return {l, t, r - l, b - t};
}

Canvas::Canvas(int width, int height) { reset(width, height); }

void Canvas::reset(int width, int height, Style blank) {
  w_ = std::max(0, width);
  h_ = std::max(0, height);
  Cell c;
  c.style = blank;
  // The cast comes before the multiplication, so the cell count is computed in size_t and not in
  // int.
  cells_.assign(static_cast<size_t>(w_) * h_, c);
  clusters_.clear();
  clip_ = {0, 0, w_, h_};
  // Saved clips belong to the old size; a pop_clip() left over from before finds the stack empty
  // and does nothing.
  clips_.clear();
}

void Canvas::begin_overwrite(int width, int height) {
  if (width != w_ || height != h_) {
    reset(width, height);
    return;
  }
  // Every cell is painted over before it is read, so the cluster pool starts empty.
  clip_ = {0, 0, w_, h_};
  clips_.clear();
  clusters_.clear();
}

void Canvas::copy_rows(const Canvas& o, int top, int bottom) {
  // On a size mismatch the row range is ignored and the whole canvas is copied, clip state
  // included.
  if (o.w_ != w_ || o.h_ != h_) {
    *this = o;
    return;
  }
  top = std::max(0, top);
  bottom = std::min(h_, bottom);
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < w_; ++x) {
      Cell c = o.at(x, y);
      // A cluster index means something only in its own canvas's pool, so the text is appended
      // here and the copied cell is renumbered to match.
      if (c.cluster) {
        clusters_.push_back(o.clusters_[c.cluster - 1]);
        c.cluster = static_cast<uint32_t>(clusters_.size());
      }
      cell(x, y) = c;
    }
  }
}

std::string Canvas::grapheme(int x, int y) const {
  const Cell& c = at(x, y);
  if (c.ch == 0) return {};
  if (c.cluster) return clusters_[c.cluster - 1];
  std::string out;
  append_utf8(out, c.ch);
  return out;
}

// The caller, same(), has already ruled out both indexes being 0, so after the first test both are
// valid. Text is compared, not indexes, because the same cluster can sit at different places in
// the two pools.
bool Canvas::same_cluster(const Canvas& o, const Cell& a, const Cell& b) const {
  if ((a.cluster == 0) != (b.cluster == 0)) return false;
  return clusters_[a.cluster - 1] == o.clusters_[b.cluster - 1];
}

void Canvas::push_clip(Rect r) {
  // The outer clip is saved before narrowing, so a nested clip can shrink the area but never widen
  // it, and each pop_clip() restores the one before.
  clips_.push_back(clip_);
  clip_ = clip_.intersect(r);
}

void Canvas::pop_clip() {
  if (clips_.empty()) return;
  clip_ = clips_.back();
  clips_.pop_back();
}

void Canvas::fill(Rect r, Style style) {
  Rect a = r.intersect(clip_);
  const Cell blank{U' ', 0, style, 1};
  for (int y = a.y; y < a.bottom(); ++y) {
    // With a real background every cell of a row gets the same value, so the row is filled in one
    // go; otherwise each cell must keep its own background.
    if (!style.bg.is_none()) {
      std::fill_n(&cell(a.x, y), a.w, blank);
      continue;
    }
    for (int x = a.x; x < a.right(); ++x) {
      Cell& c = cell(x, y);
      Style s = style;
      s.bg = c.style.bg;
      c = Cell{U' ', 0, s, 1};
    }
  }
  // A wide cluster cut in half at the edges becomes blank on its remaining side.
  for (int y = a.y; y < a.bottom(); ++y) {
    if (a.x > 0 && a.x < w_ && cell(a.x - 1, y).width == 2)
      cell(a.x - 1, y) = {U' ', 0, cell(a.x - 1, y).style, 1};
    if (a.right() < w_ && cell(a.right(), y).ch == 0)
      cell(a.right(), y) = {U' ', 0, cell(a.right(), y).style, 1};
  }
}

void Canvas::restyle(Rect r, Style style) {
  Rect a = r.intersect(clip_);
  for (int y = a.y; y < a.bottom(); ++y) {
    for (int x = a.x; x < a.right(); ++x) {
      Cell& c = cell(x, y);
      // Only the background falls back to the cell's own. A none foreground resets to the
      // terminal's default, and the old attributes are dropped, not added to.
      c.style = style.over(Style{Color{}, c.style.bg, 0});
    }
  }
}

void Canvas::put(int x, int y, char32_t ch, Style style) {
  if (!clip_.contains({x, y})) return;
  Cell& c = cell(x, y);
  if (style.bg.is_none()) style.bg = c.style.bg;
  // Writing on a continuation cell orphans the lead to its left, and writing on a wide lead
  // orphans the continuation to its right; each orphan becomes a blank in its own style.
  if (c.ch == 0 && x > 0) cell(x - 1, y) = {U' ', 0, cell(x - 1, y).style, 1};
  if (c.width == 2 && x + 1 < w_) cell(x + 1, y) = {U' ', 0, cell(x + 1, y).style, 1};
  c = Cell{ch, 0, style, 1};
}

void Canvas::put_cluster(int x, int y, std::string_view bytes, char32_t first, int width,
                         Style style) {
  // The left and top edges are not checked here: text() calls this only with the first column
  // inside the clip.
  if (width == 2 && x + 1 >= clip_.right()) {  // no room for both columns
    put(x, y, U' ', style);
    return;
  }
  Cell& c = cell(x, y);
  if (style.bg.is_none()) style.bg = c.style.bg;
  if (c.ch == 0 && x > 0) cell(x - 1, y) = {U' ', 0, cell(x - 1, y).style, 1};
  if (c.width == 2 && width == 1 && x + 1 < w_) cell(x + 1, y) = {U' ', 0, cell(x + 1, y).style, 1};
  uint32_t cluster = 0;
  size_t cp_len = bytes.size();
  // A single code point needs no pool entry.
  auto lead = static_cast<unsigned char>(bytes[0]);
  // The lead byte gives the length of its code point. A precomposed é is 2 bytes with lead 0xc3,
  // so it fits in the cell; e plus a combining accent is 3 bytes with a 1-byte lead, so it goes to
  // the pool.
  size_t one = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (cp_len != one || first == 0xfffd) {
    if (first == 0xfffd && cp_len == 1) {
      // an invalid byte shows as U+FFFD
    } else {
      clusters_.emplace_back(bytes);
      cluster = static_cast<uint32_t>(clusters_.size());
    }
  }
  c = Cell{first, cluster, style, static_cast<uint8_t>(width)};
  if (width == 2) {
    Cell& n = cell(x + 1, y);
    // The second column may itself hold the lead of another wide cluster, whose continuation at x
    // + 2 would be left without it.
    if (n.width == 2 && x + 2 < w_) cell(x + 2, y) = {U' ', 0, cell(x + 2, y).style, 1};
    n = Cell{0, 0, style, 0};
  }
}

int Canvas::text(int x, int y, std::string_view utf8, Style style) {
  const bool row_in = y >= clip_.y && y < clip_.bottom();
  size_t i = 0;
  const size_t n = utf8.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(utf8[i]);
    // Printable ASCII not followed by a combining byte is one narrow cell.
    if (c >= 0x20 && c < 0x7f && (i + 1 >= n || static_cast<unsigned char>(utf8[i + 1]) < 0x80)) {
      if (row_in && x >= clip_.x && x < clip_.right()) {
        Cell& cl = cell(x, y);
        // Only cells that are part of a wide cluster need the repair done in put(); the rest are
        // written directly.
        if (cl.ch == 0 || cl.width == 2) {
          put(x, y, c, style);
        } else {
          Style s = style;
          if (s.bg.is_none()) s.bg = cl.style.bg;
          cl = Cell{c, 0, s, 1};
        }
      }
      ++x;
      ++i;
      continue;
    }
    GraphemeReader r(utf8.substr(i));
    Grapheme g;
    r.next(g);
    i += g.bytes.size();
    int w = g.width;
    char32_t ch = g.first;
    // Zero-width clusters are skipped without moving x, except a tab, which becomes one blank
    // column and does not advance to a tab stop.
    if (w == 0) {
      if (g.bytes != "\t") continue;
      w = 1;
      ch = U' ';
    }
    // With the clip starting at column 5, a wide cluster at 4 passes since 4 + 2 > 5, and its
    // visible half is blanked at column 5.
    if (row_in && x + w > clip_.x && x < clip_.right()) {
      if (x < clip_.x) {
        put(clip_.x, y, U' ', style);  // the right half of a cut wide cluster
      } else if (w == 1 && g.bytes.size() == 1) {
        put(x, y, ch, style);
      } else {
        put_cluster(x, y, g.bytes, ch, w, style);
      }
    }
    // x advances for clipped text and hidden rows too, so the returned column does not depend on
    // the clip.
    x += w;
  }
  return x;
}

int Canvas::text(int x, int y, const StyledText& t, Style base) {
  // Each span starts at the column where the previous one ended.
  for (const Span& s : t.spans()) x = text(x, y, s.text, s.style.over(base));
  return x;
}

std::string Canvas::row_text(int y) const {
  std::string out;
  for (int x = 0; x < w_; ++x) {
    const Cell& c = at(x, y);
    if (c.ch == 0) continue;
    if (c.cluster) {
      out += clusters_[c.cluster - 1];
    } else {
      append_utf8(out, c.ch);
    }
  }
  return out;
}

std::string Canvas::text() const {
  std::string out;
  for (int y = 0; y < h_; ++y) {
    std::string row = row_text(y);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out += row;
    out += '\n';
  }
  return out;
}

}  // namespace vantrel::tui
