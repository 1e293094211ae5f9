/*
 * Keeps one highlighted position in a scrolling column of children and reports moves and choices
 * through callbacks. Keys and clicks end in set_index, which settles on an enabled child, moves
 * the "-highlight" class and asks for a new layout. The layout pass then checks the index against
 * the children as they now are, and scrolls until the highlighted one is in view.
 */
#include "tui/list_view.h"

namespace vantrel::tui {

ListItem::ListItem(StyledText text, std::string type) : Widget(std::move(type)) {
  add<Static>(std::move(text));
}

// A null content is accepted and gives an item without children.
ListItem::ListItem(std::unique_ptr<Widget> content, std::string type) : Widget(std::move(type)) {
  if (content) mount(std::move(content));
}

ListView::ListView(std::string type) : VerticalScroll(std::move(type)) { set_focusable(true); }

// Null both for an index past the end and for a child that is not a ListItem.
ListItem* ListView::item(size_t index) const {
  if (index >= children().size()) return nullptr;
  return dynamic_cast<ListItem*>(children()[index].get());
}

void ListView::set_index(int index) {
  const int n = static_cast<int>(size());
  int found = -1;
  // std::clamp needs its low bound not above its high one, so an empty list skips the search and
  // ends with -1. With five children of which 3 and 4 are disabled, asking for 3 finds nothing
  // forward and settles on 2.
  if (n > 0) {
    index = std::clamp(index, 0, n - 1);
    for (int i = index; i < n && found < 0; ++i)
      if (!children()[static_cast<size_t>(i)]->disabled()) found = i;
    for (int i = index - 1; i >= 0 && found < 0; --i)
      if (!children()[static_cast<size_t>(i)]->disabled()) found = i;
  }
  // Landing on the same index stops here, so on_highlight does not fire again.
  if (found == index_) return;
  if (ListItem* old = index_ >= 0 ? item(static_cast<size_t>(index_)) : nullptr)
    old->remove_class("-highlight");
  index_ = found;
  if (ListItem* now = index_ >= 0 ? item(static_cast<size_t>(index_)) : nullptr)
    now->add_class("-highlight");
  relayout();  // the highlight is kept in view by the next layout
  if (index_ >= 0 && on_highlight) on_highlight(*this, *item(static_cast<size_t>(index_)));
}

bool ListView::move(int step) {
  const int n = static_cast<int>(size());
  // With no highlight (-1), a step down starts at child 0.
  for (int i = index_ + step; i >= 0 && i < n; i += step) {
    if (!children()[static_cast<size_t>(i)]->disabled()) {
      set_index(i);
      return true;
    }
  }
  return true;  // at an end: the key is still the list's
}

bool ListView::on_key(const KeyEvent& key) {
  if (key.mods) return false;
  switch (key.key) {
    case Key::up:
      return move(-1);
    case Key::down:
      return move(1);
    case Key::home:
      set_index(0);
      return true;
    case Key::end:
      set_index(static_cast<int>(size()) - 1);
      return true;
    case Key::page_up:
    case Key::page_down: {
      // A page is one row less than the view, and items count by their height from the last
      // layout, at least 1 each. With 10 rows and items 2 high, the sum passes 9 at the fifth
      // item, which becomes the target; set_index then deals with a disabled one.
      int rows = std::max(1, content_region().h - 1);
      int target = index_;
      int step = key.key == Key::page_up ? -1 : 1;
      int moved = 0;
      for (int i = index_ + step; i >= 0 && i < static_cast<int>(size()) && moved < rows;
           i += step) {
        moved += std::max(1, children()[static_cast<size_t>(i)]->region().h);
        target = i;
      }
      set_index(target);
      return true;
    }
    case Key::enter:
      if (index_ >= 0 && on_select) on_select(*this, *item(static_cast<size_t>(index_)));
      return true;
    default:
      return false;
  }
}

bool ListView::on_mouse(const MouseEvent& m) {
  if (m.button == MouseButton::wheel_up || m.button == MouseButton::wheel_down) {
    scroll_by(m.button == MouseButton::wheel_up ? -3 : 3);
    return true;
  }
  if (m.action != MouseAction::press || m.button != MouseButton::left) return false;
  focus();
  for (size_t i = 0; i < size(); ++i) {
    Widget& c = *children()[i];
    if (c.displayed() && c.region().contains({m.x, m.y})) {
      // A click on a disabled item is used up without moving the highlight or selecting.
      if (c.disabled()) return true;
      set_index(static_cast<int>(i));
      // Runs on each click on an enabled item, even if it was highlighted already.
      if (on_select) on_select(*this, *item(i));
      return true;
    }
  }
  return true;
}

void ListView::layout_children(Rect content) {
  // Items came or went: the highlight stays at its position, on an enabled item.
  {
    int want = index_ < 0 ? 0 : index_;
    int n = static_cast<int>(size());
    int found = -1;
    // With no children, n - 1 is -1 and both loops are skipped. If the index is past the end, the
    // search starts at the last child. This path sets index_ directly and does not call
    // on_highlight.
    for (int i = std::min(want, n - 1); i < n && i >= 0 && found < 0; ++i)
      if (!children()[static_cast<size_t>(i)]->disabled()) found = i;
    for (int i = std::min(want, n) - 1; i >= 0 && found < 0; --i)
      if (!children()[static_cast<size_t>(i)]->disabled()) found = i;
    index_ = found;
    ListItem* now = found >= 0 ? item(static_cast<size_t>(found)) : nullptr;
    if (now && !now->has_class("-highlight")) {
      for (size_t i = 0; i < size(); ++i)
        if (ListItem* it = item(i); it && it != now && it->has_class("-highlight"))
          it->remove_class("-highlight");
      now->add_class("-highlight");
    }
  }
  // Keep the highlighted item in view before placing the children.
  if (index_ >= 0) {
    // Adds up the heights and margins of the displayed children before the highlighted one, so top
    // is the content row where that item starts and h is its height.
    int top = 0, h = 0;
    for (int i = 0; i <= index_; ++i) {
      Widget& c = *children()[static_cast<size_t>(i)];
      if (!c.displayed()) continue;
      h = c.outer_height(content.w - c.box.margin.width());
      if (i < index_)
        top += h + c.box.margin.height();
      else
        top += c.box.margin.top;
    }
    VerticalScroll::layout_children(content);
    int before = scroll_y();
    if (top < scroll_y()) {
      scroll_to(top);
    } else if (top + h > scroll_y() + content.h) {
      // Scrolls just far enough to show the bottom edge: with 10 rows in view, an item at row 12
      // of height 2 gives offset 4.
      scroll_to(top + h - content.h);
    }
    // The children were placed with the old offset, so a changed one needs a second pass.
    if (scroll_y() != before) VerticalScroll::layout_children(content);
    return;
  }
  VerticalScroll::layout_children(content);
}

}  // namespace vantrel::tui
