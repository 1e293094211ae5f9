// The footer: one line of the key hints of the bindings marked shown that act now (the focus
// chain's, the screen's and the app's), "^N New  ^K Agent  F1 Help".
// Parts: "key", "label".
#pragma once

#include "tui/widget.h"

namespace vantrel::tui {

class Footer : public Widget {
 public:
  explicit Footer(std::string type = "Footer");
  int content_height(int width) override;
  void paint_content(Canvas& canvas) override;
};

// The short form of a key for a hint: "ctrl+n" -> "^N", "f1" -> "F1", "escape" -> "Esc".
std::string key_hint(std::string_view key_name);

}  // namespace vantrel::tui
