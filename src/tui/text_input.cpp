/*
 * Edits a single line of UTF-8 text and paints it with a cursor, scrolling sideways when the value
 * is wider than the widget. The cursor is a byte offset, and moves and deletions take their
 * targets from the cluster boundaries of the value. Typed and pasted text both go through
 * insert(), and edits by the user end in changed(), which repaints and then notifies. The scroll
 * offset is settled only while painting, and mouse clicks use the one left by the last paint.
 */
#include "tui/text_input.h"

#include "tui/text.h"

namespace vantrel::tui {
namespace {

// Byte offsets of the cluster boundaries of s (0 and s.size() included).
std::vector<size_t> boundaries(std::string_view s) {
  // Offsets ascend, which the searches below rely on. "aé" with a two-byte é gives 0, 1, 3; an
  // empty value gives just 0.
  std::vector<size_t> out{0};
  GraphemeReader r(s);
  Grapheme g;
  while (r.next(g)) out.push_back(r.offset());
  return out;
}

bool is_word_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Input::Input(std::string placeholder, std::string value, std::string type)
    : Widget(std::move(type)), value_(std::move(value)), placeholder_(std::move(placeholder)) {
  // Reads the member, since the parameter has already been moved from.
  cursor_ = value_.size();
  set_focusable(true);
}

void Input::set_value(std::string value) {
  value_ = std::move(value);
  cursor_ = value_.size();
  // The old scroll offset belongs to the old value; the next paint scrolls again as far as the
  // cursor needs.
  view_x_ = 0;
  refresh();
}

void Input::set_cursor(size_t offset) {
  auto b = boundaries(value_);
  // Takes the last boundary not past offset, so an offset beyond the end lands on the end of the
  // value.
  size_t best = 0;
  for (size_t x : b)
    if (x <= offset) best = x;
  cursor_ = best;
  refresh();
}

void Input::set_placeholder(std::string text) {
  placeholder_ = std::move(text);
  refresh();
}

int Input::content_height(int) { return 1; }

// Call this last in an edit: the callback receives the widget and must find value and cursor
// already in agreement.
void Input::changed() {
  refresh();
  if (on_change) on_change(*this);
}

void Input::insert(std::string_view text) {
  // Filtering keeps the value on one line and free of control characters. Bytes from 0x80 up pass
  // unchanged, so multi-byte characters stay whole. If nothing is left, there is no change event.
  std::string clean;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r' || c == '\t') {
      clean += ' ';
    } else if (u >= 0x20 && u != 0x7f) {
      clean += c;
    }
  }
  if (clean.empty()) return;
  // Typing "e" in front of a lone combining accent makes one three-byte cluster; the cursor, moved
  // to 1, is then rounded down to 0.
  value_.insert(cursor_, clean);
  cursor_ += clean.size();
  // The insert may have joined a cluster across the cursor: keep it on a boundary.
  set_cursor(cursor_);
  changed();
}

bool Input::on_paste(std::string_view text) {
  if (disabled()) return false;
  insert(text);
  return true;
}

bool Input::on_key(const KeyEvent& k) {
  if (disabled()) return false;
  // Boundaries of the value as it is before the key acts, so prev() and next() must be called
  // before value_ is modified.
  auto b = boundaries(value_);
  auto prev = [&] {
    size_t p = 0;
    for (size_t x : b)
      if (x < cursor_) p = x;
    return p;
  };
  auto next = [&] {
    for (size_t x : b)
      if (x > cursor_) return x;
    return value_.size();
  };
  const bool ctrl = k.mods & CTRL;
  // With Ctrl or Alt held a character is a command and not text; other modifiers, such as Shift,
  // still insert.
  if (k.key == Key::character && !k.text.empty() && !(k.mods & (CTRL | ALT))) {
    insert(k.text);
    return true;
  }
  switch (k.key) {
    case Key::enter:
      if (k.mods) return false;
      if (on_submit) on_submit(*this);
      return true;
    case Key::backspace:
      // At the start there is nothing to delete, but the key still counts as handled and no change
      // event is sent. Delete at the end does the same.
      if (cursor_ == 0) return true;
      {
        size_t p = prev();
        value_.erase(p, cursor_ - p);
        cursor_ = p;
      }
      changed();
      return true;
    case Key::delete_:
      if (cursor_ >= value_.size()) return true;
      value_.erase(cursor_, next() - cursor_);
      changed();
      return true;
    case Key::left:
      cursor_ = prev();
      refresh();
      return true;
    case Key::right:
      cursor_ = next();
      refresh();
      return true;
    case Key::home:
      cursor_ = 0;
      refresh();
      return true;
    case Key::end:
      cursor_ = value_.size();
      refresh();
      return true;
    default:
      break;
  }
  if (k.key == Key::character && ctrl && !(k.mods & ALT)) {
    switch (k.ch) {
      case U'a':
        cursor_ = 0;
        refresh();
        return true;
      case U'e':
        cursor_ = value_.size();
        refresh();
        return true;
      case U'u':
        value_.erase(0, cursor_);
        cursor_ = 0;
        changed();
        return true;
      case U'k':
        if (cursor_ == value_.size()) return false;  // nothing to cut: let a binding have it
        value_.erase(cursor_);
        changed();
        return true;
      case U'w': {
        // Skips blanks, then the word before them: in "foo bar  " with the cursor at 9, p goes to
        // 7, then 4, leaving "foo ". Stepping by bytes works because no byte of a multi-byte
        // character equals a space or tab.
        size_t p = cursor_;
        while (p > 0 && is_word_blank(value_[p - 1])) --p;
        while (p > 0 && !is_word_blank(value_[p - 1])) --p;
        value_.erase(p, cursor_ - p);
        cursor_ = p;
        changed();
        return true;
      }
      default:
        return false;
    }
  }
  return false;
}

bool Input::on_mouse(const MouseEvent& m) {
  if (m.action != MouseAction::press || m.button != MouseButton::left) return false;
  focus();
  // Put the cursor at the clicked column.
  int col = m.x - content_region().x + view_x_;
  // Finds the cluster covering col and puts the cursor before it, so a click on either half of a
  // wide character gives the same place. A click past the text leaves at on the end.
  int w = 0;
  GraphemeReader r(value_);
  Grapheme g;
  size_t at = value_.size();
  size_t start = 0;
  while (r.next(g)) {
    if (w + g.width > col) {
      at = start;
      break;
    }
    w += g.width;
    start = r.offset();
  }
  cursor_ = at;
  refresh();
  return true;
}

void Input::paint_content(Canvas& canvas) {
  Rect r = content_region();
  if (r.empty()) return;
  Style base = look().text;
  // Drops the look's own background from the text style; the placeholder is treated the same way.
  base.bg = Color{};
  const bool show_cursor = has_focus() && !disabled();
  if (value_.empty()) {
    Style ps = look("placeholder").text;
    ps.bg = Color{};
    if (!placeholder_.empty()) canvas.text(r.x, r.y, truncate(placeholder_, r.w), ps);
    if (show_cursor) {
      Style cs = look("cursor").text;
      // The cursor style takes colours it lacks from the cell beneath, so the text has to be
      // painted first.
      const Cell& c = canvas.at(r.x, r.y);
      Style s = cs;
      if (s.bg.is_none()) s.bg = c.style.bg;
      if (s.fg.is_none()) s.fg = c.style.fg;
      canvas.restyle({r.x, r.y, 1, 1}, s);
    }
    return;
  }
  // Keep the cursor in view.
  int cursor_col = display_width(std::string_view(value_).substr(0, cursor_));
  // These steps keep the cursor visible. With 10 columns, a value of 20 and the cursor at its end,
  // view_x_ becomes 11 and the cursor sits in the last column. If the value shrinks to 12, the
  // last step pulls view_x_ back to 3, so no more than the cursor's column is left empty after the
  // text.
  int total = display_width(value_);
  if (cursor_col < view_x_) view_x_ = cursor_col;
  if (cursor_col >= view_x_ + r.w) view_x_ = cursor_col - r.w + 1;
  if (total - view_x_ < r.w - 1) view_x_ = std::max(0, total - r.w + 1);
  // Starting view_x_ columns further left puts column view_x_ of the value on the first column of
  // the region.
  canvas.text(r.x - view_x_, r.y, value_, base);
  if (show_cursor) {
    int cx = r.x + cursor_col - view_x_;
    Style cs = look("cursor").text;
    if (cx >= r.x && cx < r.right()) {
      const Cell& c = canvas.at(cx, r.y);
      Style s = cs;
      if (s.bg.is_none()) s.bg = c.style.bg;
      if (s.fg.is_none()) s.fg = c.style.fg;
      // On a wide character the cursor covers both of its columns.
      canvas.restyle({cx, r.y, c.width == 2 ? 2 : 1, 1}, s);
    }
  }
}

}  // namespace vantrel::tui
