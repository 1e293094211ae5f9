/*
 * Draws a one-line button and turns keys and clicks into calls of its on_press callback. Enter,
 * space and a left click all end in press(), which does nothing while the button is disabled. Left
 * and Right go to move_in_row(), which walks the parent's children.
 */
#include "tui/button.h"

#include <algorithm>

namespace vantrel::tui {
namespace {

const char* variant_class(Variant v) {
  switch (v) {
    case Variant::primary:
      return "-primary";
    case Variant::success:
      return "-success";
    case Variant::warning:
      return "-warning";
    case Variant::error:
      return "-error";
    default:
      return nullptr;
  }
}

}  // namespace

Button::Button(StyledText label, Variant variant, std::any data, std::string type)
    : Widget(std::move(type)), label_(std::move(label)), variant_(variant) {
  // The parameter hides the member of the same name, hence this->.
  this->data = std::move(data);
  set_focusable(true);
  if (const char* c = variant_class(variant)) add_class(c);
}

void Button::set_label(StyledText label) {
  label_ = std::move(label);
  content_changed();
}

void Button::press() {
  if (disabled()) return;
  if (on_press) on_press(*this);
}

int Button::content_height(int) { return 1; }
// The label and a column on each side, where the focus marks go.
int Button::content_width() { return label_.width() + 2; }

void Button::paint_content(Canvas& canvas) {
  Rect r = content_region();
  Style base = look().text;
  if (has_focus()) {
    Resolved f = look("focus");
    if (!f.text.bg.is_none()) canvas.fill(region(), Style{f.text.fg, f.text.bg, 0});
    base = Style{f.text.fg.is_none() ? base.fg : f.text.fg, Color{},
                 static_cast<uint16_t>(base.attrs | f.text.attrs)};
  }
  // With no background, the text keeps what is already in the cells, including the focus fill
  // above.
  base.bg = Color{};
  // Two columns are kept for the focus marks. With r.w 12 and a label 5 wide, spare is 5 and the
  // label starts at r.x + 3; a label too wide starts at r.x + 1.
  int spare = r.w - 2 - label_.width();
  canvas.text(r.x + 1 + (spare > 0 ? spare / 2 : 0), r.y, label_, base);
  if (has_focus() && r.w >= 2) {
    canvas.text(r.x, r.y, "[", base);
    canvas.text(r.right() - 1, r.y, "]", base);
  }
}

bool Button::move_in_row(int step) {
  Widget* row = parent();
  if (!row) return false;
  const auto& kids = row->children();
  auto at = std::find_if(kids.begin(), kids.end(), [&](const auto& c) { return c.get() == this; });
  if (at == kids.end()) return false;
  // Children that are not buttons or cannot take focus are stepped over; the signed index lets a
  // step of -1 run below 0 and end the loop.
  for (auto i = at - kids.begin() + step; i >= 0 && i < static_cast<long>(kids.size()); i += step) {
    Widget* w = kids[static_cast<size_t>(i)].get();
    if (dynamic_cast<Button*>(w) && w->focusable()) {
      w->focus();
      break;
    }
  }
  return true;  // at the end of the row the key stays with it
}

bool Button::on_key(const KeyEvent& key) {
  if (key.mods) return false;
  if (key.key == Key::left) return move_in_row(-1);
  if (key.key == Key::right) return move_in_row(1);
  if (key.key == Key::enter || (key.key == Key::character && key.ch == U' ')) {
    press();
    return true;
  }
  return false;
}

bool Button::on_mouse(const MouseEvent& m) {
  if (m.button != MouseButton::left || m.action != MouseAction::press) return false;
  if (disabled()) return true;
  // Focus comes first, so a focus change made by on_press stands.
  focus();
  press();
  return true;
}

}  // namespace vantrel::tui
