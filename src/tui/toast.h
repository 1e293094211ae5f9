// Notifications: transient boxes stacked in the bottom-right corner, newest at the bottom, each
// with a title, a message and a severity (the classes "-information", "-warning", "-error").
// Parts of a Toast: "title".
#pragma once

#include <string>

#include "tui/static.h"

namespace vantrel::tui {

enum class Severity : uint8_t { information, warning, error };

class Toast : public Widget {
 public:
  Toast(std::string title, std::string message, Severity severity);
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  Severity severity() const { return severity_; }

  int content_height(int width) override;
  void paint_content(Canvas& canvas) override;
  bool on_mouse(const MouseEvent& mouse) override;  // a click closes it

 private:
  std::string title_, message_;
  Severity severity_;
};

}  // namespace vantrel::tui
