// A one-line text input: value, cursor, placeholder, disabled state, change and submit events,
// UTF-8 editing by grapheme cluster (wide characters take two columns).
//
// Keys: printable text inserts; Backspace and Delete remove a cluster; Left/Right/Home/End and
// Ctrl+A/Ctrl+E move; Ctrl+U clears to the start, Ctrl+K to the end, Ctrl+W removes the word before
// the cursor; Enter submits. Paste inserts (line ends become blanks).
// Parts: "placeholder", "cursor".
#pragma once

#include <functional>
#include <string>

#include "tui/widget.h"

namespace vantrel::tui {

class Input : public Widget {
 public:
  explicit Input(std::string placeholder = {}, std::string value = {}, std::string type = "Input");

  const std::string& value() const { return value_; }
  // Sets the value (no change event) and puts the cursor at its end.
  void set_value(std::string value);
  // The cursor as a byte offset into value(), always on a cluster boundary.
  size_t cursor() const { return cursor_; }
  // Moves the cursor to a byte offset (rounded down to a cluster boundary).
  void set_cursor(size_t offset);
  void cursor_to_end() { set_cursor(value_.size()); }
  const std::string& placeholder() const { return placeholder_; }
  void set_placeholder(std::string text);

  // Called after each edit that changes the value, and when Enter is pressed.
  std::function<void(Input&)> on_change;
  std::function<void(Input&)> on_submit;

  int content_height(int width) override;
  void paint_content(Canvas& canvas) override;
  bool on_key(const KeyEvent& key) override;
  bool on_paste(std::string_view text) override;
  bool on_mouse(const MouseEvent& mouse) override;

 private:
  void insert(std::string_view text);
  void changed();
  std::string value_, placeholder_;
  size_t cursor_ = 0;
  int view_x_ = 0;  // the first column shown, when the value is wider than the input
};

}  // namespace vantrel::tui
