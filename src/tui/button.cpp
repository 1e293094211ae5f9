/*
 * Turns Enter, an unmodified space, a left click or a direct press() call into one on_press
 * callback, and paints the label centred on a single row. Keys and clicks both go through press(),
 * so its disabled check covers them all. The variant acts only through the class added at
 * construction.
 */
#include "tui/button.h"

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
    // The standard variant has no class, and the constructor then adds none.
    default:
      return nullptr;
  }
}

}  // namespace

Button::Button(StyledText label, Variant variant, std::any data, std::string type)
    : Widget(std::move(type)), label_(std::move(label)), variant_(variant) {
  this->data = std::move(data);
  set_focusable(true);
  box.padding = {0, 1, 0, 1};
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
int Button::content_width() { return label_.width(); }

void Button::paint_content(Canvas& canvas) {
  Rect r = content_region();
  Style base = look().text;
  if (has_focus()) {
    Resolved f = look("focus");
    if (!f.text.bg.is_none()) canvas.fill(region(), Style{f.text.fg, f.text.bg, 0});
    base = Style{f.text.fg.is_none() ? base.fg : f.text.fg, Color{},
                 static_cast<uint16_t>(base.attrs | f.text.attrs)};
  }
  // With no background of its own, the text keeps whatever is already in the cells, including the
  // focus fill above.
  base.bg = Color{};
  // Width 10 and label 4 leave 6 spare, so the label starts 3 columns in; a label that is too wide
  // starts at the left edge.
  int spare = r.w - label_.width();
  canvas.text(r.x + (spare > 0 ? spare / 2 : 0), r.y, label_, base);
}

bool Button::on_key(const KeyEvent& key) {
  if (key.mods) return false;
  if (key.key == Key::enter || (key.key == Key::character && key.ch == U' ')) {
    press();
    return true;
  }
  return false;
}

bool Button::on_mouse(const MouseEvent& m) {
  if (m.button != MouseButton::left || m.action != MouseAction::press) return false;
  // A disabled button still consumes the click, but takes no focus.
  if (disabled()) return true;
  focus();
  press();
  return true;
}

}  // namespace vantrel::tui
