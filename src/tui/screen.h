// Screens: the root of a widget tree filling the terminal, kept by the app in a stack. A modal
// screen is drawn over the screens below it (which stay visible), takes every key and click, and
// closes with dismiss(result), which hands the result to the callback given to push_screen.
// Each screen remembers its own focus.
#pragma once

#include <any>
#include <functional>
#include <string>

#include "tui/widget.h"

namespace vantrel::tui {

class Screen : public Widget {
 public:
  explicit Screen(std::string type = "Screen");
  ~Screen() override;

  bool modal() const { return modal_; }
  // Closes this screen (which must be the top one) and hands result to its callback after the
  // current event.
  void dismiss(std::any result = {});
  // The focused widget of this screen, or null.
  Widget* focused() const { return focused_; }
  // Called when the screen becomes the top one, and when it stops being it.
  virtual void on_show() {}
  virtual void on_hide() {}

 protected:
  bool modal_ = false;

 private:
  friend class App;
  friend class Widget;
  Widget* focused_ = nullptr;
  std::function<void(std::any)> on_result_;
};

// A modal screen whose children are centred (box.align_x, align_y); Escape dismisses it with an
// empty result ("Close"). Give the child a width, a height and a border to make it a dialog box.
class ModalScreen : public Screen {
 public:
  explicit ModalScreen(std::string type = "ModalScreen");
};

}  // namespace vantrel::tui
