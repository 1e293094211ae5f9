// Static styled text (word-wrapped to its width) and Label (one line, cut with "…").
#pragma once

#include <string>
#include <vector>

#include "tui/text.h"
#include "tui/widget.h"

namespace vantrel::tui {

enum class Wrap : uint8_t { word, none };

class Static : public Widget {
 public:
  explicit Static(StyledText text = {}, std::string type = "Static");

  const StyledText& text() const { return text_; }
  // Replaces the text; the widget is measured again.
  void update(StyledText text);
  Wrap wrap = Wrap::word;

  int content_height(int width) override;
  int content_width() override;
  void paint_content(Canvas& canvas) override;

 private:
  const std::vector<StyledText>& lines_for(int width);
  StyledText text_;
  int lines_width_ = -1;
  std::vector<StyledText> lines_;
};

// One line of text, no wrapping: a longer line is cut to the width with "…".
class Label : public Static {
 public:
  explicit Label(StyledText text = {}, std::string type = "Label");
  int content_height(int width) override;
  void paint_content(Canvas& canvas) override;
};

}  // namespace vantrel::tui
