/*
 * Stacks children in a virtual column and shows the window of it that starts at scroll_y_.
 * layout_children() refreshes view_height_ and virtual_height_, from which max_scroll() derives
 * the limit for every scroll. Scrolling calls therefore work with the sizes of the last layout and
 * ask for a new one when the position changes.
 */
#include "tui/containers.h"

#include <algorithm>

namespace vantrel::tui {

VerticalScroll::VerticalScroll(std::string type) : Widget(std::move(type)) {
  box.height = Size::fr(1);
}

int VerticalScroll::max_scroll() const { return std::max(0, virtual_height_ - view_height_); }

void VerticalScroll::scroll_to(int y) {
  // An explicit scroll releases the hold on the end, even when the position stays the same.
  stick_end_ = false;
  int clamped = std::clamp(y, 0, max_scroll());
  if (clamped != scroll_y_) {
    scroll_y_ = clamped;
    relayout();
  }
}

bool VerticalScroll::scroll_by(int lines) {
  int before = scroll_y_;
  scroll_to(scroll_y_ + lines);
  return scroll_y_ != before;
}

void VerticalScroll::scroll_end() {
  scroll_y_ = max_scroll();
  stick_end_ = true;
  relayout();
}

void VerticalScroll::show_rows(int top, int bottom) {
  // A range that starts above the view, or is taller than it, is aligned at its top. Otherwise the
  // view moves just far enough: at scroll 10 with 5 rows in view, rows [16, 18) give 18 - 5 = 13.
  if (top < scroll_y_ || bottom - top > view_height_) {
    scroll_to(top);
  } else if (bottom > scroll_y_ + view_height_) {
    scroll_to(bottom - view_height_);
  }
}

void VerticalScroll::layout_children(Rect content) {
  view_height_ = content.h;
  int total = 0;
  std::vector<std::pair<Widget*, int>> kids;
  kids.reserve(children().size());
  for (const auto& c : children()) {
    if (!c->displayed()) continue;
    int cw = c->box.width.unit == Size::Unit::cells
                 ? std::min(content.w, c->box.width.clamp(static_cast<int>(c->box.width.value)))
                 : content.w - c->box.margin.width();
    kids.emplace_back(c.get(), cw);
    total += c->outer_height(cw) + c->box.margin.height();
  }
  virtual_height_ = total;
  if (stick_end_) scroll_y_ = max_scroll();
  // This needs the finished total, hence the separate measuring pass; the children may have shrunk
  // since the last scroll.
  scroll_y_ = std::clamp(scroll_y_, 0, max_scroll());
  int y = content.y - scroll_y_;
  for (auto [c, cw] : kids) {
    const Edges& m = c->box.margin;
    int h = c->outer_height(cw);
    y += m.top;
    Rect r{content.x + m.left, y, cw, h};
    if (y + h <= content.y || y >= content.bottom()) {
      // Out of view: placed, not laid out inside (it is again when scrolled into view).
      c->place(Rect{r.x, r.y, r.w, 0});
    } else {
      c->layout(r);
    }
    y += h + m.bottom;
  }
}

bool VerticalScroll::on_key(const KeyEvent& key) {
  if (key.mods) return false;
  switch (key.key) {
    case Key::up:
      return scroll_by(-1);
    case Key::down:
      return scroll_by(1);
    case Key::page_up:
      // A page keeps one row of overlap, and still moves one row when the view is that small.
      return scroll_by(-std::max(1, view_height_ - 1));
    case Key::page_down:
      return scroll_by(std::max(1, view_height_ - 1));
    case Key::home:
      scroll_home();
      return true;
    case Key::end:
      scroll_end();
      return true;
    default:
      return false;
  }
}

}  // namespace vantrel::tui
