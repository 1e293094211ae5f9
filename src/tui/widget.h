// The widget tree: identity for the stylesheet (type, id, classes), children (mount, move,
// remove), box sizes, focus, key bindings, dirty marks, and the layout and paint passes.
//
// Ownership: a widget owns its children. remove() detaches a widget at once and destroys it after
// the event being handled, so a button may remove its own row from its press handler. Threads:
// every widget belongs to the UI thread; workers reach it only through App::run_on_ui.
//
// The base Widget is a container that lays its children out along box.direction; the kinds in
// containers.h, static.h and the others derive from it.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/canvas.h"
#include "tui/input.h"
#include "tui/layout.h"
#include "tui/style.h"

namespace vantrel::tui {

class App;
class Screen;

enum class Shown : uint8_t { no, yes };     // a binding's hint is in the footer
enum class Priority : uint8_t { no, yes };  // a binding acts before the focused widget

struct Binding {
  std::vector<KeySpec> keys;
  std::string key_name;  // the first key as given to bind(), for the footer
  std::function<void()> action;
  std::string label;
  Shown shown = Shown::no;
  Priority priority = Priority::no;
  std::function<bool()> enabled;  // when set and false, the key goes on as if unbound
};

class Widget {
 public:
  explicit Widget(std::string type = "Widget");
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  // Identity.
  const std::string& type() const { return type_; }
  const std::string& id() const { return id_; }
  Widget& set_id(std::string id);
  bool has_class(std::string_view name) const;
  Widget& add_class(std::string_view name);
  Widget& remove_class(std::string_view name);
  Widget& set_class(std::string_view name, bool on);
  const std::vector<std::string>& classes() const { return classes_; }

  // Tree. mount() appends (or inserts before index) and returns the child.
  Widget* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Widget>>& children() const { return children_; }
  template <class W>
  W& mount(std::unique_ptr<W> child, size_t index = SIZE_MAX);
  template <class W, class... Args>
  W& add(Args&&... args) {
    return mount(std::make_unique<W>(std::forward<Args>(args)...));
  }
  // Moves child to position index among the children. REQUIRES: child is a child of this.
  void move_child(Widget& child, size_t index);
  // Detaches this widget from its parent; it is destroyed after the current event.
  void remove();
  // remove() for every child.
  void clear();
  // The descendant (or this) with the id ("#" optional); null when none.
  Widget* find(std::string_view id);
  template <class W>
  W* find_as(std::string_view id) {
    return dynamic_cast<W*>(find(id));
  }
  // The app this widget is mounted in (null before it is).
  App* app() const;
  Screen* screen();

  // Layout requests; change them, then call relayout().
  Box box;
  bool displayed() const { return displayed_; }
  // A widget not displayed takes no space and is not painted.
  void set_display(bool on);

  // Focus and state.
  bool focusable() const { return focusable_ && displayed_ && !disabled_; }
  void set_focusable(bool on) { focusable_ = on; }
  bool disabled() const { return disabled_; }
  void set_disabled(bool on);
  bool has_focus() const;
  bool focus_within() const;
  // Gives this widget the focus of its screen.
  void focus();

  // Key bindings of this widget, looked up while the focus is here or in a descendant (and, for a
  // screen, always). keys is one name or several joined by ",". Binding the same keys again
  // replaces the binding. The reference is valid until the next bind() on this widget.
  Binding& bind(std::string_view keys, std::function<void()> action, std::string label = {},
                Shown shown = Shown::no, Priority priority = Priority::no);
  const std::vector<Binding>& bindings() const { return bindings_; }

  // Dirty marks: refresh() repaints, relayout() also recomputes sizes. A frame paints again only
  // the rows of the widgets marked (and of those that moved), so a widget that paints state of
  // its own must call one of these when that state changes.
  void refresh();
  void relayout();

  // Geometry of the last layout, in screen cells: the outer region, and the content inside the
  // border and padding.
  Rect region() const { return region_; }
  Rect content_region() const { return content_; }

  // Look: the widget's resolved style, or that of one of its parts.
  Resolved look(std::string_view part = {}) const;

  // For the layout pass: the natural content size (without padding and border). The defaults
  // measure the children along box.direction.
  virtual int content_height(int width);
  virtual int content_width();
  // Sizes in cells including padding and border, for a given outer width.
  int outer_height(int width);
  int outer_width();

  // Places this widget in outer (its margin already removed) and lays out its children.
  void layout(Rect outer);
  // Places this widget without laying out its children (for one scrolled out of view).
  void place(Rect outer);
  // Lays out the children inside content; the default stacks them along box.direction.
  virtual void layout_children(Rect content);

  // Paints the background, border, content and children into canvas.
  void paint(Canvas& canvas);
  // Paints this widget's own content (not its children) inside content_region(); the default
  // paints nothing.
  virtual void paint_content(Canvas& canvas);

  // Input. Each returns true when the event was used (it goes no further).
  virtual bool on_key(const KeyEvent& key);
  virtual bool on_paste(std::string_view text);
  // A mouse event inside region(); the default does nothing.
  virtual bool on_mouse(const MouseEvent& mouse);
  virtual void on_focus_change(bool focused);
  // Scrolling: widgets that scroll (VerticalScroll) take the wheel.
  virtual bool scroll_by(int lines);
  // Scrolls the scrolling ancestors so that this widget is in view (after the next layout).
  void scroll_visible();

  // Data of the app's own, carried by any widget.
  std::any data;

  // Library use: the innermost displayed widget whose region contains p.
  Widget* hit(Point p);
  bool needs_layout() const { return layout_dirty_; }
  bool needs_paint() const { return paint_dirty_; }
  void clear_dirty();
  void set_app(App* app);  // for screens mounted in an app

 protected:
  // Cached-measure support for subclasses: invalidates the content measurements.
  void content_changed();
  // Scroll offset applied to this widget's children in layout (VerticalScroll).
  virtual Point child_offset() const { return {}; }
  Widget& mount_widget(std::unique_ptr<Widget> child, size_t index);

  int cached_width_ = -1, cached_height_ = 0;

 private:
  friend class App;
  void style_changed();

  std::string type_, id_;
  std::vector<std::string> classes_;
  Widget* parent_ = nullptr;
  App* app_ = nullptr;  // set on screens
  std::vector<std::unique_ptr<Widget>> children_;
  std::vector<Binding> bindings_;
  bool displayed_ = true, focusable_ = false, disabled_ = false;
  bool layout_dirty_ = true, paint_dirty_ = true;
  Rect region_, content_;
  mutable uint64_t look_generation_ = 0;
  mutable Resolved look_;
};

template <class W>
W& Widget::mount(std::unique_ptr<W> child, size_t index) {
  W& ref = *child;
  mount_widget(std::move(child), index);
  return ref;
}

}  // namespace vantrel::tui
