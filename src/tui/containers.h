// Containers: vertical and horizontal stacks, and a vertical scroll area.
#pragma once

#include <string>

#include "tui/widget.h"

namespace vantrel::tui {

// Children one under the other (the base Widget's layout, under its own type name).
class Vertical : public Widget {
 public:
  explicit Vertical(std::string type = "Vertical") : Widget(std::move(type)) {}
};

// Children side by side.
class Horizontal : public Widget {
 public:
  explicit Horizontal(std::string type = "Horizontal") : Widget(std::move(type)) {
    box.direction = Direction::horizontal;
  }
};

// Children one under the other in a taller virtual area, of which the region shows a window.
// Its height defaults to a fraction (1fr) of its parent's space. The wheel, and Up/Down/PgUp/PgDn/
// Home/End while it has the focus, scroll it. Only the children in view are painted.
class VerticalScroll : public Widget {
 public:
  explicit VerticalScroll(std::string type = "VerticalScroll");

  int scroll_y() const { return scroll_y_; }
  // The height of all the children (the virtual area).
  int virtual_height() const { return virtual_height_; }
  int max_scroll() const;
  void scroll_to(int y);
  bool scroll_by(int lines) override;
  void scroll_home() { scroll_to(0); }
  // Scrolls to the end, now and after the next layout (so children mounted now are counted).
  void scroll_end();
  bool at_end() const { return scroll_y_ >= max_scroll(); }
  // Brings the rows [top, bottom) of the virtual area into view.
  void show_rows(int top, int bottom);

  void layout_children(Rect content) override;
  bool on_key(const KeyEvent& key) override;

 protected:
  Point child_offset() const override { return {0, -scroll_y_}; }

 private:
  int scroll_y_ = 0, virtual_height_ = 0, view_height_ = 0;
  bool stick_end_ = false;
};

}  // namespace vantrel::tui
