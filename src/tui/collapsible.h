// A section with a title line ("▶ title" collapsed, "▼ title" expanded) and a body of children
// shown only when expanded. Enter, space or a click on the title toggles it.
// Parts: "title", "title-focus".
#pragma once

#include <functional>

#include "tui/text.h"
#include "tui/widget.h"

namespace vantrel::tui {

class Collapsible : public Widget {
 public:
  explicit Collapsible(StyledText title = {}, bool collapsed = true,
                       std::string type = "Collapsible");

  // The body: mount its content here.
  Widget& body() { return *body_; }
  bool collapsed() const { return collapsed_; }
  void set_collapsed(bool collapsed);
  const StyledText& title() const { return title_; }
  void set_title(StyledText title);
  std::function<void(Collapsible&)> on_toggle;

  int content_height(int width) override;
  void layout_children(Rect content) override;
  void paint_content(Canvas& canvas) override;
  bool on_key(const KeyEvent& key) override;
  bool on_mouse(const MouseEvent& mouse) override;

 private:
  StyledText title_;
  bool collapsed_;
  Widget* body_;
};

}  // namespace vantrel::tui
