// A Markdown view on md4c: headings, paragraphs, emphasis, code spans and blocks, lists, block
// quotes, tables and links (shown as their text), wrapped to the width.
// Parts: "h1", "h2", "h3", "code", "code-block", "quote", "link", "table-border", "bullet".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/text.h"
#include "tui/widget.h"

namespace vantrel::tui {

class Markdown : public Widget {
 public:
  explicit Markdown(std::string source = {}, std::string type = "Markdown");
  const std::string& source() const { return source_; }
  void update(std::string source);

  int content_height(int width) override;
  void paint_content(Canvas& canvas) override;

  // The lines the source renders to at width (also what paint draws).
  const std::vector<StyledText>& lines(int width);

 private:
  std::string source_;
  int lines_width_ = -1;
  uint64_t lines_generation_ = 0;
  std::vector<StyledText> lines_;
};

// Renders Markdown to styled lines at width, with the part looks given by look (part -> style).
std::vector<StyledText> render_markdown(std::string_view source, int width,
                                        const std::function<Style(std::string_view part)>& look);

}  // namespace vantrel::tui
