/*
 * Builds a notification box whose severity picks its style class, and measures and paints it as a
 * one-row title above the wrapped message. A left click removes it from its parent.
 */
#include "tui/toast.h"

#include "tui/text.h"

namespace vantrel::tui {
namespace {

const char* severity_class(Severity s) {
  switch (s) {
    case Severity::warning:
      return "-warning";
    case Severity::error:
      return "-error";
    default:
      return "-information";
  }
}

}  // namespace

Toast::Toast(std::string title, std::string message, Severity severity)
    : Widget("Toast"), title_(std::move(title)), message_(std::move(message)), severity_(severity) {
  add_class(severity_class(severity));
  box.padding = {0, 1, 0, 1};
  box.border = Border::only_left(BorderKind::heavy);
  box.margin = {1, 0, 0, 0};
}

// Must wrap exactly as paint_content() does, or rows would be cut off or left blank. A title is
// truncated to one row, so with a message wrapping to 2 rows the height is 3.
int Toast::content_height(int width) {
  int h = static_cast<int>(wrap(StyledText(message_), std::max(1, width)).size());
  return h + (title_.empty() ? 0 : 1);
}

void Toast::paint_content(Canvas& canvas) {
  Rect r = content_region();
  Style base = look().text;
  base.bg = Color{};
  int y = r.y;
  if (!title_.empty()) {
    Style ts = look("title").text;
    ts.bg = Color{};
    canvas.text(r.x, y++, truncate(title_, r.w), ts.over(base));
  }
  for (const auto& line : wrap(StyledText(message_), std::max(1, r.w)))
    canvas.text(r.x, y++, line, base);
}

bool Toast::on_mouse(const MouseEvent& m) {
  if (m.action == MouseAction::press && m.button == MouseButton::left) {
    remove();
    return true;
  }
  return false;
}

}  // namespace vantrel::tui
