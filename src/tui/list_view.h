// A list of items with a highlight that the keys and the mouse move; Enter or a click selects.
// Items are widgets (ListItem, holding any content); a disabled item is skipped by the highlight
// and cannot be selected (group headers, say). The list scrolls to keep the highlight in view.
// The highlighted item carries the class "-highlight" (style it as "ListItem.-highlight", and
// "ListView:focus ListItem.-highlight" while the list has the focus).
#pragma once

#include <functional>
#include <memory>

#include "tui/containers.h"
#include "tui/static.h"

namespace vantrel::tui {

class ListItem : public Widget {
 public:
  // An item showing text (a Static child).
  explicit ListItem(StyledText text = {}, std::string type = "ListItem");
  // An item holding content of the caller's.
  explicit ListItem(std::unique_ptr<Widget> content, std::string type = "ListItem");
};

class ListView : public VerticalScroll {
 public:
  explicit ListView(std::string type = "ListView");

  ListItem& append(std::unique_ptr<ListItem> item) { return mount(std::move(item)); }
  ListItem& append(StyledText text) { return append(std::make_unique<ListItem>(std::move(text))); }
  size_t size() const { return children().size(); }
  ListItem* item(size_t index) const;

  // The highlighted index, or -1 when there is none (no enabled item).
  int index() const { return index_; }
  // Highlights index (clamped; moved to the next enabled item at or after it, else before it).
  void set_index(int index);

  // The highlight moved to an item / an item was chosen (Enter or a click).
  std::function<void(ListView&, ListItem&)> on_highlight;
  std::function<void(ListView&, ListItem&)> on_select;

  bool on_key(const KeyEvent& key) override;
  bool on_mouse(const MouseEvent& mouse) override;
  void layout_children(Rect content) override;

 private:
  friend class ListItem;
  bool move(int step);
  int index_ = -1;
};

}  // namespace vantrel::tui
