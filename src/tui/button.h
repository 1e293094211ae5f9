// A one-line button: its label with a column on each side, in the look of its variant (the
// classes "-primary", "-success", "-warning", "-error"). Enter, space or a click presses it.
// Left and Right move the focus to the previous or next button of its row (its parent's
// children), on every terminal, whatever it sends for Tab. While it has the focus the two side
// columns show "[" and "]", so that the focus is plain without colour too.
// Parts: "focus" (laid over while it has the focus).
#pragma once

#include <any>
#include <functional>
#include <string>

#include "tui/text.h"
#include "tui/widget.h"

namespace vantrel::tui {

enum class Variant : uint8_t { standard, primary, success, warning, error };

class Button : public Widget {
 public:
  explicit Button(StyledText label = {}, Variant variant = Variant::standard, std::any data = {},
                  std::string type = "Button");

  const StyledText& label() const { return label_; }
  void set_label(StyledText label);
  Variant variant() const { return variant_; }
  // Presses it as a key or click would (nothing when disabled).
  void press();

  std::function<void(Button&)> on_press;

  int content_height(int width) override;
  int content_width() override;
  void paint_content(Canvas& canvas) override;
  bool on_key(const KeyEvent& key) override;
  bool on_mouse(const MouseEvent& mouse) override;

 private:
  // Focuses the nearest focusable button `step` places along its row (staying put at the row's
  // end); false when it has no row.
  bool move_in_row(int step);
  StyledText label_;
  Variant variant_;
};

}  // namespace vantrel::tui
