/*
 * Keeps a tree of owned widgets, measures and places them, and paints them into a canvas. A change
 * marks the widget and its ancestors and reports damaged regions to the app, which is found by
 * walking parent links up to the root. Layout runs top down: a parent measures its children,
 * shares out its space and calls layout() on each, which stores the regions that paint() and hit()
 * later read. So layout has to come before painting and hit testing. Before a tree has an app,
 * changes are only recorded in the widgets.
 */
#include "tui/widget.h"

#include <algorithm>

#include "tui/app.h"
#include "tui/containers.h"
#include "tui/screen.h"

namespace vantrel::tui {
namespace {

// The cross-axis size of a child in space cells.
int cross(const Size& s, int space) {
  // Cells and percent are taken as asked, and other units fill the space before clamping. The
  // outer min() comes last, so a minimum size cannot push a child past its parent: 30 percent of
  // 80 is 24, and a minimum of 100 would still give 80.
  switch (s.unit) {
    case Size::Unit::cells:
      return std::min(space, s.clamp(static_cast<int>(s.value)));
    case Size::Unit::percent:
      return std::min(space, s.clamp(static_cast<int>(space * s.value / 100.0f)));
    default:
      return std::min(space, s.clamp(space));
  }
}

// Offset of a child within the spare cells: 5 spare gives 2 for center and 5 for end. Children
// that overflow stay at the start, so their beginning remains visible.
int aligned(Align a, int spare) {
  if (spare <= 0) return 0;
  return a == Align::center ? spare / 2 : a == Align::end ? spare : 0;
}

// Edges larger than the rectangle give an empty size rather than a negative one, though the origin
// still moves.
Rect inset(Rect r, Edges e) {
  Rect out{r.x + e.left, r.y + e.top, r.w - e.width(), r.h - e.height()};
  if (out.w < 0) out.w = 0;
  if (out.h < 0) out.h = 0;
  return out;
}

struct BorderGlyphs {
  const char *h, *v, *tl, *tr, *bl, *br;
};

BorderGlyphs glyphs(BorderKind k) {
  switch (k) {
    case BorderKind::rounded:
      return {"─", "│", "╭", "╮", "╰", "╯"};
    case BorderKind::heavy:
      return {"━", "┃", "┏", "┓", "┗", "┛"};
    case BorderKind::dashed:
      return {"╌", "╎", "┌", "┐", "└", "┘"};
    default:
      return {"─", "│", "┌", "┐", "└", "┘"};
  }
}

}  // namespace

Widget::Widget(std::string type) : type_(std::move(type)) {}

Widget::~Widget() = default;

Widget& Widget::set_id(std::string id) {
  id_ = std::move(id);
  style_changed();
  return *this;
}

bool Widget::has_class(std::string_view name) const {
  return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

Widget& Widget::add_class(std::string_view name) {
  if (!has_class(name)) {
    classes_.emplace_back(name);
    style_changed();
  }
  return *this;
}

Widget& Widget::remove_class(std::string_view name) {
  auto it = std::find(classes_.begin(), classes_.end(), name);
  if (it != classes_.end()) {
    classes_.erase(it);
    style_changed();
  }
  return *this;
}

Widget& Widget::set_class(std::string_view name, bool on) {
  return on ? add_class(name) : remove_class(name);
}

// Without an app there is nothing to invalidate, since look() caches only what it resolved through
// one.
void Widget::style_changed() {
  if (App* a = app()) a->styles_changed(region_);
}

// An index at or past the end appends, which is how the SIZE_MAX default of mount() works. The
// reference is taken before ownership moves into the vector, and it stays valid when the vector
// grows because only the pointers move.
Widget& Widget::mount_widget(std::unique_ptr<Widget> child, size_t index) {
  child->parent_ = this;
  Widget& ref = *child;
  if (index >= children_.size()) {
    children_.push_back(std::move(child));
  } else {
    children_.insert(children_.begin() + static_cast<long>(index), std::move(child));
  }
  content_changed();
  style_changed();
  return ref;
}

// The index counts positions after the child has been taken out: moving A to 1 in A, B, C gives B,
// A, C. Values past the end are clamped to the end.
void Widget::move_child(Widget& child, size_t index) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& p) { return p.get() == &child; });
  if (it == children_.end()) return;
  std::unique_ptr<Widget> owned = std::move(*it);
  children_.erase(it);
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<long>(index), std::move(owned));
  content_changed();
}

// The app and screen are looked up first, because both are reached through parent_, which is
// cleared below. Focus is given up while the widget is still in the tree, so the screen is not
// left pointing into a detached subtree.
void Widget::remove() {
  Widget* p = parent_;
  if (!p) return;
  App* a = app();
  if (Screen* s = screen()) {
    // Walks up from the focused widget, so focus held by a descendant is released too.
    for (Widget* f = s->focused_; f; f = f->parent_) {
      if (f == this) {
        if (a) {
          a->focus_lost(*s);
        } else {
          s->focused_ = nullptr;
        }
        break;
      }
    }
  }
  auto it = std::find_if(p->children_.begin(), p->children_.end(),
                         [&](const auto& c) { return c.get() == this; });
  if (it == p->children_.end()) return;
  // Ownership is held here so that erasing the slot does not destroy the widget while its own
  // method is running. With no app it dies on return, so a caller must not touch it afterwards.
  std::unique_ptr<Widget> owned = std::move(*it);
  p->children_.erase(it);
  if (a) a->add_damage(region_);
  parent_ = nullptr;
  p->content_changed();
  if (a) {
    a->defer_destroy(std::move(owned));
  }
  // Without an app nothing can be running a handler of this widget: it goes now.
}

// Each remove() erases from children_, so the loop rereads the last child instead of iterating.
// The children therefore go in reverse order.
void Widget::clear() {
  while (!children_.empty()) children_.back()->remove();
}

// Depth first, parents before children; with duplicate ids the first in that order wins.
Widget* Widget::find(std::string_view id) {
  if (!id.empty() && id[0] == '#') id.remove_prefix(1);
  if (id_ == id) return this;
  for (auto& c : children_)
    if (Widget* w = c->find(id)) return w;
  return nullptr;
}

// Only the root's app_ counts, so a subtree not yet mounted under a screen that has an app gives
// null.
App* Widget::app() const {
  const Widget* w = this;
  while (w->parent_) w = w->parent_;
  return w->app_;
}

Screen* Widget::screen() {
  Widget* w = this;
  while (w->parent_) w = w->parent_;
  return dynamic_cast<Screen*>(w);
}

void Widget::set_display(bool on) {
  if (displayed_ == on) return;
  displayed_ = on;
  if (App* a = app()) a->add_damage(region_);
  // displayed_ is already false here, so focusable() refuses this widget while the app handles the
  // lost focus.
  if (!on) {
    if (Screen* s = screen()) {
      for (Widget* f = s->focused_; f; f = f->parent_) {
        if (f == this) {
          if (App* a = app()) {
            a->focus_lost(*s);
          } else {
            s->focused_ = nullptr;
          }
          break;
        }
      }
    }
  }
  content_changed();
}

void Widget::set_disabled(bool on) {
  if (disabled_ == on) return;
  disabled_ = on;
  style_changed();
  refresh();
}

// Repeats the walk to the root because screen() is not const.
bool Widget::has_focus() const {
  const Widget* root = this;
  while (root->parent_) root = root->parent_;
  auto* s = dynamic_cast<const Screen*>(root);
  return s && s->focused_ == this;
}

bool Widget::focus_within() const {
  const Widget* root = this;
  while (root->parent_) root = root->parent_;
  auto* s = dynamic_cast<const Screen*>(root);
  if (!s) return false;
  for (const Widget* f = s->focused_; f; f = f->parent_)
    if (f == this) return true;
  return false;
}

// Only the app's current screen goes through set_focus(). On another screen, or before mounting,
// the choice is just recorded in focused_.
void Widget::focus() {
  if (App* a = app()) {
    if (Screen* s = screen(); s && s == &a->screen()) {
      a->set_focus(this);
      return;
    }
  }
  if (Screen* s = screen()) s->focused_ = this;
}

Binding& Widget::bind(std::string_view keys, std::function<void()> action, std::string label,
                      Shown shown, Priority priority) {
  Binding b;
  size_t i = 0;
  // Splits at commas, trims spaces and skips empty names: "ctrl+q, q" gives two keys, with
  // "ctrl+q" as key_name. The last piece sets i past the size, which ends the loop.
  while (i <= keys.size()) {
    size_t j = keys.find(',', i);
    if (j == std::string_view::npos) j = keys.size();
    std::string_view k = keys.substr(i, j - i);
    while (!k.empty() && k.front() == ' ') k.remove_prefix(1);
    while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
    if (!k.empty()) {
      if (b.key_name.empty()) b.key_name = std::string(k);
      b.keys.push_back(parse_key(k));
    }
    i = j + 1;
  }
  if (App* a = app()) a->refresh();  // the footer shows bindings
  b.action = std::move(action);
  b.label = std::move(label);
  b.shown = shown;
  b.priority = priority;
  // A binding is replaced only if its whole key list matches in order; binding "a" leaves an
  // existing "a,b" in place.
  for (auto& old : bindings_) {
    if (old.keys == b.keys) {
      old = std::move(b);
      return old;
    }
  }
  bindings_.push_back(std::move(b));
  return bindings_.back();
}

void Widget::refresh() {
  paint_dirty_ = true;
  if (App* a = app()) a->add_damage(region_);
}

void Widget::relayout() { content_changed(); }

// An ancestor's size may depend on this one, so cached measurements are dropped up to the root.
// The layout marks are needed as well, since layout() returns early for an unmarked widget whose
// place is unchanged.
void Widget::content_changed() {
  for (Widget* w = this; w; w = w->parent_) {
    w->cached_width_ = -1;
    w->layout_dirty_ = true;
  }
  refresh();
}

void Widget::clear_dirty() {
  layout_dirty_ = false;
  paint_dirty_ = false;
}

void Widget::set_app(App* app) { app_ = app; }

void Widget::place(Rect outer) {
  if (outer == region_) return;
  if (App* a = app()) a->add_damage(region_);
  region_ = outer;
  content_ = inset(inset(outer, box.border.edges()), box.padding);
}

Resolved Widget::look(std::string_view part) const {
  App* a = app();
  if (!a) return {};
  if (part.empty()) {
    uint64_t gen = a->style_epoch();
    // The widget's own style is resolved once per style epoch; parts are resolved on each call.
    // Asking the parent for the inherited text color refreshes its cache first if that is stale.
    if (look_generation_ != gen) {
      Color inherited = parent_ ? parent_->look().text.fg : Color{};
      look_ = a->stylesheet().resolve(*this, {}, inherited);
      look_generation_ = gen;
    }
    return look_;
  }
  return a->stylesheet().resolve(*this, part, look().text.fg);
}

int Widget::content_height(int width) {
  int total = 0;
  if (box.direction == Direction::vertical) {
    for (auto& c : children_) {
      if (!c->displayed_) continue;
      int cw = cross(c->box.width, width - c->box.margin.width());
      total += c->outer_height(cw) + c->box.margin.height();
    }
    return total;
  }
  // In a row the widths must be settled first, because wrapped content gets its height from its
  // width. The tallest child with its margin then decides. Natural widths are measured only for
  // automatic children, the others passing 0.
  std::vector<Request> reqs;
  std::vector<Widget*> kids;
  for (auto& c : children_) {
    if (!c->displayed_) continue;
    reqs.push_back({c->box.width, c->box.width.unit == Size::Unit::automatic ? c->outer_width() : 0,
                    c->box.margin.width()});
    kids.push_back(c.get());
  }
  std::vector<int> ws = share(reqs, width);
  for (size_t i = 0; i < kids.size(); ++i)
    total = std::max(total, kids[i]->outer_height(ws[i]) + kids[i]->box.margin.height());
  return total;
}

int Widget::content_width() {
  int total = 0;
  for (auto& c : children_) {
    if (!c->displayed_) continue;
    int w = c->outer_width() + c->box.margin.width();
    total = box.direction == Direction::horizontal ? total + w : std::max(total, w);
  }
  return total;
}

// A size in cells already includes border and padding. Otherwise the content is measured, and the
// cache holds just the last inner width: an outer width of 40 with 2 cells of padding and 1 of
// border is cached under 37.
int Widget::outer_height(int width) {
  if (box.height.unit == Size::Unit::cells)
    return box.height.clamp(static_cast<int>(box.height.value));
  Edges e = box.border.edges();
  int inner = std::max(0, width - box.padding.width() - e.width());
  if (cached_width_ != inner) {
    cached_height_ = content_height(inner);
    cached_width_ = inner;
  }
  return box.height.clamp(cached_height_ + box.padding.height() + e.height());
}

int Widget::outer_width() {
  if (box.width.unit == Size::Unit::cells)
    return box.width.clamp(static_cast<int>(box.width.value));
  Edges e = box.border.edges();
  return box.width.clamp(content_width() + box.padding.width() + e.width());
}

void Widget::layout(Rect outer) {
  // Nothing inside changed size and the place is the same: the last layout stands.
  if (!layout_dirty_ && outer == region_) return;
  // Both places are damaged, so that the cells left behind are repainted as well as the new ones.
  if (!(outer == region_)) {
    if (App* a = app()) {
      a->add_damage(region_);
      a->add_damage(outer);
    }
  }
  region_ = outer;
  content_ = inset(inset(outer, box.border.edges()), box.padding);
  layout_children(content_);
  layout_dirty_ = false;
}

void Widget::layout_children(Rect content) {
  std::vector<Widget*> kids;
  kids.reserve(children_.size());
  for (auto& c : children_)
    if (c->displayed_) kids.push_back(c.get());
  if (kids.empty()) return;
  Point off = child_offset();
  const bool vertical = box.direction == Direction::vertical;
  std::vector<Request> reqs;
  std::vector<int> cross_sizes;
  reqs.reserve(kids.size());
  cross_sizes.reserve(kids.size());
  for (Widget* c : kids) {
    if (vertical) {
      // The width comes before the natural height, which depends on it.
      int cw = cross(c->box.width, content.w - c->box.margin.width());
      cross_sizes.push_back(cw);
      int natural = c->box.height.unit == Size::Unit::automatic ? c->outer_height(cw) : 0;
      reqs.push_back({c->box.height, natural, c->box.margin.height()});
    } else {
      int natural = c->box.width.unit == Size::Unit::automatic ? c->outer_width() : 0;
      reqs.push_back({c->box.width, natural, c->box.margin.width()});
    }
  }
  std::vector<int> main = share(reqs, vertical ? content.h : content.w);
  int used = 0;
  for (size_t i = 0; i < kids.size(); ++i) used += main[i] + reqs[i].margin;
  // Space left over on the main axis shifts the children as a group: 12 rows used of 20, centered,
  // start at row 4.
  int pos =
      aligned(vertical ? box.align_y : box.align_x, (vertical ? content.h : content.w) - used);
  for (size_t i = 0; i < kids.size(); ++i) {
    Widget* c = kids[i];
    const Edges& m = c->box.margin;
    Rect r;
    if (vertical) {
      int cw = cross_sizes[i];
      int spare = content.w - m.width() - cw;
      r = {content.x + m.left + aligned(box.align_x, spare) + off.x,
           content.y + pos + m.top + off.y, cw, main[i]};
      pos += main[i] + m.height();
    } else {
      int ch = cross(c->box.height, content.h - m.height());
      // An automatic height fills the row unless the row aligns its children, when it shrinks to
      // its natural height to leave room to move. In a row of 10, a centered child of natural
      // height 4 gets an offset of 3.
      if (c->box.height.unit == Size::Unit::automatic && box.align_y != Align::start)
        ch = std::min(ch, c->outer_height(main[i]));
      int spare = content.h - m.height() - ch;
      r = {content.x + pos + m.left + off.x,
           content.y + m.top + aligned(box.align_y, spare) + off.y, main[i], ch};
      pos += main[i] + m.width();
    }
    c->layout(r);
  }
}

void Widget::paint(Canvas& canvas) {
  if (!displayed_ || region_.empty()) return;
  if (region_.intersect(canvas.clip()).empty()) return;
  Resolved l = look();
  // A screen paints every cell under it (a none background is the terminal's default), so that
  // nothing of the last frame survives; a modal screen shows what is beneath.
  const auto* as_screen = parent_ ? nullptr : dynamic_cast<const Screen*>(this);
  if (!l.text.bg.is_none() || (as_screen && !as_screen->modal()))
    canvas.fill(region_, Style{l.text.fg, l.text.bg, 0});
  if (box.border.any()) {
    BorderGlyphs g = glyphs(box.border.kind);
    // The border takes the text color when the style names none for it.
    Style bs{l.border.is_none() ? l.text.fg : l.border, Color{}, 0};
    const Border& b = box.border;
    Rect r = region_;
    if (b.top)
      for (int x = r.x; x < r.right(); ++x) canvas.text(x, r.y, g.h, bs);
    if (b.bottom)
      for (int x = r.x; x < r.right(); ++x) canvas.text(x, r.bottom() - 1, g.h, bs);
    if (b.left)
      for (int y = r.y; y < r.bottom(); ++y) canvas.text(r.x, y, g.v, bs);
    if (b.right)
      for (int y = r.y; y < r.bottom(); ++y) canvas.text(r.right() - 1, y, g.v, bs);
    // Corners are drawn after the sides to overwrite their ends, and only where two drawn sides
    // meet.
    if (b.top && b.left) canvas.text(r.x, r.y, g.tl, bs);
    if (b.top && b.right) canvas.text(r.right() - 1, r.y, g.tr, bs);
    if (b.bottom && b.left) canvas.text(r.x, r.bottom() - 1, g.bl, bs);
    if (b.bottom && b.right) canvas.text(r.right() - 1, r.bottom() - 1, g.br, bs);
  }
  // Keeps content and children off the border and padding, and cuts off children scrolled partly
  // out. The pop below must run even when the clip is empty.
  canvas.push_clip(content_);
  if (!canvas.clip().empty()) {
    paint_content(canvas);
    for (auto& c : children_) c->paint(canvas);
  }
  canvas.pop_clip();
  paint_dirty_ = false;
}

void Widget::paint_content(Canvas&) {}

bool Widget::on_key(const KeyEvent&) { return false; }
bool Widget::on_paste(std::string_view) { return false; }
bool Widget::on_mouse(const MouseEvent&) { return false; }
void Widget::on_focus_change(bool) {}
bool Widget::scroll_by(int) { return false; }

void Widget::scroll_visible() {
  Widget* child = this;
  for (Widget* p = parent_; p; child = p, p = p->parent_) {
    if (auto* s = dynamic_cast<VerticalScroll*>(p)) {
      // Turns a screen row into a row of the scrolled content: region row 12, content starting at
      // 5 and scrolled by 20 give 27. The search stops at the nearest VerticalScroll.
      int top = region_.y - s->content_region().y + s->scroll_y();
      s->show_rows(top, top + region_.h);
      return;
    }
  }
  (void)child;
}

Widget* Widget::hit(Point p) {
  if (!displayed_ || !region_.contains(p)) return nullptr;
  if (content_.contains(p)) {
    // Reverse of the paint order, so where children overlap the one painted on top is hit. Points
    // on the border or padding belong to this widget.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
      if (Widget* w = (*it)->hit(p)) return w;
  }
  return this;
}

}  // namespace vantrel::tui
