/*
 * Draws a one-row title above a body widget and hides or shows that body as the section toggles.
 * Keys, title clicks and direct calls all go through set_collapsed(), which keeps collapsed_ and
 * the body's display flag opposite. Measuring and layout both reserve the title's row before the
 * body, so they have to change together.
 */
#include "tui/collapsible.h"

namespace vantrel::tui {

Collapsible::Collapsible(StyledText title, bool collapsed, std::string type)
    : Widget(std::move(type)), title_(std::move(title)), collapsed_(collapsed) {
  set_focusable(true);
  body_ = &add<Widget>("CollapsibleBody");
  body_->set_display(!collapsed);
}

void Collapsible::set_collapsed(bool collapsed) {
  // Setting the current state again does nothing, so on_toggle runs once per real change, after
  // collapsed_ and the body agree.
  if (collapsed_ == collapsed) return;
  collapsed_ = collapsed;
  body_->set_display(!collapsed);
  if (on_toggle) on_toggle(*this);
}

void Collapsible::set_title(StyledText title) {
  title_ = std::move(title);
  refresh();
}

int Collapsible::content_height(int width) {
  int h = 1;
  if (!collapsed_) {
    // The body is measured at the width layout_children() will give it: 40 columns with side
    // margins of 1 leave 38.
    h += body_->outer_height(width - body_->box.margin.width()) + body_->box.margin.height();
  }
  return h;
}

void Collapsible::layout_children(Rect content) {
  if (collapsed_) return;
  const Edges& m = body_->box.margin;
  int w = content.w - m.width();
  body_->layout({content.x + m.left, content.y + 1 + m.top, w, body_->outer_height(w)});
}

void Collapsible::paint_content(Canvas& canvas) {
  Rect r = content_region();
  Resolved t = look(has_focus() ? "title-focus" : "title");
  if (has_focus() && !t.text.bg.is_none())
    canvas.fill({r.x, r.y, r.w, 1}, Style{Color{}, t.text.bg, 0});
  Style st = t.text;
  st.bg = Color{};
  int x = canvas.text(r.x, r.y, collapsed_ ? "▶ " : "▼ ", st);
  canvas.text(x, r.y, title_, st);
}

bool Collapsible::on_key(const KeyEvent& key) {
  if (key.mods) return false;
  if (key.key == Key::enter || (key.key == Key::character && key.ch == U' ')) {
    set_collapsed(!collapsed_);
    return true;
  }
  return false;
}

bool Collapsible::on_mouse(const MouseEvent& m) {
  if (m.button != MouseButton::left || m.action != MouseAction::press) return false;
  if (m.y != content_region().y) return false;
  focus();
  set_collapsed(!collapsed_);
  return true;
}

}  // namespace vantrel::tui
