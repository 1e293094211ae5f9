/*
 * Measures and paints text that is replaced only as a whole. The height and the painting share the
 * lines that lines_for() keeps for one width, and update() marks them stale before it calls
 * content_changed(). Label keeps the stored text but replaces the height and the painting, so its
 * line is cut rather than wrapped.
 */
#include "tui/static.h"

#include <algorithm>

namespace vantrel::tui {

Static::Static(StyledText text, std::string type)
    : Widget(std::move(type)), text_(std::move(text)) {}

void Static::update(StyledText text) {
  if (text == text_) return;
  text_ = std::move(text);
  lines_width_ = -1;
  content_changed();
}

// The reference returned holds until a call with another width; -1 in lines_width_ marks the lines
// as stale.
const std::vector<StyledText>& Static::lines_for(int width) {
  if (lines_width_ != width) {
    lines_ = wrap == Wrap::word ? tui::wrap(text_, std::max(1, width)) : text_.lines();
    lines_width_ = width;
  }
  return lines_;
}

int Static::content_height(int width) {
  if (text_.empty()) return 1;
  return static_cast<int>(lines_for(width).size());
}

int Static::content_width() { return text_.width(); }

void Static::paint_content(Canvas& canvas) {
  Rect r = content_region();
  Style base = look().text;
  base.bg = Color{};
  const auto& ls = lines_for(r.w);
  // Only the rows in the clip: a long text is mostly scrolled away.
  const int count = std::min(r.h, static_cast<int>(ls.size()));
  for (int i = std::max(0, canvas.clip().y - r.y); i < count && r.y + i < canvas.clip().bottom();
       ++i)
    canvas.text(r.x, r.y + i, ls[static_cast<size_t>(i)], base);
}

Label::Label(StyledText text, std::string type) : Static(std::move(text), std::move(type)) {
  wrap = Wrap::none;
}

int Label::content_height(int) { return 1; }

void Label::paint_content(Canvas& canvas) {
  Rect r = content_region();
  Style base = look().text;
  base.bg = Color{};
  StyledText line = text().lines().empty() ? StyledText{} : text().lines().front();
  if (line.width() <= r.w) {
    canvas.text(r.x, r.y, line, base);
    return;
  }
  // Cut span by span, leaving room for the ellipsis.
  int room = r.w - 1, x = r.x;
  for (const Span& s : line.spans()) {
    int w = display_width(s.text);
    if (w <= room) {
      x = canvas.text(x, r.y, s.text, s.style.over(base));
      room -= w;
      continue;
    }
    // In 8 columns, "hello " and "world" have room for 7: the first span takes 6, the second is
    // cut to "w", and "…" fills the last column.
    std::string cut = truncate(s.text, room, "");
    x = canvas.text(x, r.y, cut, s.style.over(base));
    canvas.text(x, r.y, "…", s.style.over(base));
    return;
  }
}

}  // namespace vantrel::tui
