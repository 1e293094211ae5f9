/*
 * Shows options of one or more rows each and moves a highlight among the enabled ones. Options are
 * addressed by index but scrolling counts rows, so heights_ runs parallel to options_, total_rows_
 * is its sum, and row_of and option_at_row convert between the two. Keys and clicks change the
 * highlight through set_highlighted, which adjusts top_, the first row in view, before it reports
 * the move.
 */
#include "tui/option_list.h"

#include <algorithm>

namespace vantrel::tui {

OptionList::OptionList(std::string type) : Widget(std::move(type)) { set_focusable(true); }

void OptionList::add_option(Option option) {
  int h = static_cast<int>(option.prompt.lines().size());
  // An empty prompt still takes one row, so each option can be reached by a row number.
  heights_.push_back(std::max(1, h));
  total_rows_ += heights_.back();
  options_.push_back(std::move(option));
  // Comes after both vectors have grown, as set_highlighted reads them. The first enabled option
  // is thus highlighted on being added, and on_highlighted fires from here.
  if (highlighted_ < 0) set_highlighted(0);
  content_changed();
}

void OptionList::clear_options() {
  options_.clear();
  heights_.clear();
  total_rows_ = 0;
  // Reset directly, so clearing does not call on_highlighted.
  highlighted_ = -1;
  top_ = 0;
  content_changed();
}

void OptionList::set_highlighted(int index) {
  const int n = static_cast<int>(options_.size());
  int found = -1;
  if (n > 0) {
    index = std::clamp(index, 0, n - 1);
    // Looks forward first, then back: if the last option is disabled, asking for it gives the
    // nearest enabled one before it.
    for (int i = index; i < n && found < 0; ++i)
      if (!options_[static_cast<size_t>(i)].disabled) found = i;
    for (int i = index - 1; i >= 0 && found < 0; --i)
      if (!options_[static_cast<size_t>(i)].disabled) found = i;
  }
  if (found == highlighted_) return;
  highlighted_ = found;
  keep_visible();
  refresh();
  if (found >= 0 && on_highlighted)
    on_highlighted(*this, options_[static_cast<size_t>(found)], found);
}

int OptionList::row_of(int option) const {
  int r = 0;
  for (int i = 0; i < option; ++i) r += heights_[static_cast<size_t>(i)];
  return r;
}

// The reverse of row_of: with heights 1, 3, 1, rows 1 to 3 belong to option 1, and row 5 is past
// the end and gives -1.
int OptionList::option_at_row(int row) const {
  int r = 0;
  for (size_t i = 0; i < heights_.size(); ++i) {
    if (row < r + heights_[i]) return static_cast<int>(i);
    r += heights_[i];
  }
  return -1;
}

void OptionList::keep_visible() {
  if (highlighted_ < 0) return;
  // Before the first layout the region has no height, so max_lines, or else a single row, stands
  // in for the view.
  int view = content_region().h > 0 ? content_region().h : (max_lines > 0 ? max_lines : 1);
  int top = row_of(highlighted_), h = heights_[static_cast<size_t>(highlighted_)];
  if (top < top_) top_ = top;
  // With a view of 5 from row 0, an option at row 4 of height 2 ends at 6, so top_ becomes 1.
  if (top + h > top_ + view) top_ = top + h - view;
  top_ = std::clamp(top_, 0, std::max(0, total_rows_ - view));
}

int OptionList::content_height(int) {
  int rows = std::max(1, total_rows_);
  return max_lines > 0 ? std::min(rows, max_lines) : rows;
}

void OptionList::paint_content(Canvas& canvas) {
  Rect r = content_region();
  // The region's height can differ from what it was when the highlight last moved, so the offset
  // is worked out again.
  keep_visible();
  top_ = std::clamp(top_, 0, std::max(0, total_rows_ - r.h));
  Style base = look().text;
  base.bg = Color{};
  Resolved hl = look(has_focus() ? "highlight-focus" : "highlight");
  Style dis = look("disabled").text;
  dis.bg = Color{};
  int row = 0;
  for (size_t i = 0; i < options_.size(); ++i) {
    int h = heights_[i];
    if (row + h <= top_) {
      row += h;
      continue;
    }
    if (row - top_ >= r.h) break;
    // An option cut by the top edge starts above the region: row 2 with top_ at 3 gives r.y - 1.
    int y = r.y + row - top_;
    if (static_cast<int>(i) == highlighted_ && !hl.text.bg.is_none())
      canvas.fill({r.x, y, r.w, h}, Style{Color{}, hl.text.bg, 0});
    Style st = options_[i].disabled ? dis.over(base) : base;
    // The highlight's background was filled across the full width above, so the text brings just
    // its colour and attributes.
    if (static_cast<int>(i) == highlighted_)
      st = Style{hl.text.fg, Color{}, hl.text.attrs}.over(st);
    auto lines = options_[i].prompt.lines();
    for (size_t k = 0; k < lines.size(); ++k)
      canvas.text(r.x, y + static_cast<int>(k), lines[k], st);
    row += h;
  }
}

bool OptionList::on_key(const KeyEvent& key) {
  if (key.mods) return false;
  const int n = static_cast<int>(options_.size());
  // At either end nothing changes, but the key still counts as handled.
  auto step = [&](int dir) {
    for (int i = highlighted_ + dir; i >= 0 && i < n; i += dir) {
      if (!options_[static_cast<size_t>(i)].disabled) {
        set_highlighted(i);
        break;
      }
    }
    return true;
  };
  switch (key.key) {
    case Key::up:
      return step(-1);
    case Key::down:
      return step(1);
    case Key::home:
      set_highlighted(0);
      return true;
    case Key::end:
      set_highlighted(n - 1);
      return true;
    case Key::page_up:
    case Key::page_down: {
      int view = std::max(1, content_region().h);
      // Pages by rows, then converts back to an option: from row 3 with a view of 5 it takes the
      // one at row 8. An empty list gives -1, which set_highlighted accepts.
      int target = option_at_row(
          std::clamp(row_of(std::max(0, highlighted_)) + (key.key == Key::page_up ? -view : view),
                     0, std::max(0, total_rows_ - 1)));
      set_highlighted(target);
      return true;
    }
    case Key::enter:
      if (highlighted_ >= 0 && on_selected)
        on_selected(*this, options_[static_cast<size_t>(highlighted_)], highlighted_);
      return true;
    default:
      return false;
  }
}

bool OptionList::scroll_by(int lines) {
  int view = std::max(1, content_region().h);
  int before = top_;
  top_ = std::clamp(top_ + lines, 0, std::max(0, total_rows_ - view));
  if (top_ != before) refresh();
  // Tells the caller whether the view really moved, which it does not at either end.
  return top_ != before;
}

bool OptionList::on_mouse(const MouseEvent& m) {
  if (m.button == MouseButton::wheel_up || m.button == MouseButton::wheel_down) {
    scroll_by(m.button == MouseButton::wheel_up ? -3 : 3);
    return true;
  }
  if (m.action != MouseAction::press || m.button != MouseButton::left) return false;
  focus();
  // Turns the screen row into a content row by removing the region's origin and adding the
  // scrolled rows; a click below the last option just takes the focus.
  int i = option_at_row(m.y - content_region().y + top_);
  if (i < 0 || options_[static_cast<size_t>(i)].disabled) return true;
  set_highlighted(i);
  if (on_selected) on_selected(*this, options_[static_cast<size_t>(i)], i);
  return true;
}

}  // namespace vantrel::tui
