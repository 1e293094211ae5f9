// StreamText: styled text whose end grows, as an answer does while it streams in.
//
// It holds a head, a stream and a tail, and draws what a Static draws for the head, a line end,
// the stream and the tail; an empty head takes no line, and with the stream and the tail empty
// the head is all. The stream is only added to (or emptied), and is wrapped as it grows (Wrapper):
// the lines it has finished are kept, so adding costs what is added, and measuring or painting
// costs what the head, the tail and the stream's unfinished line are, never the whole stream. Only
// a new width wraps the stream again. Only the rows inside the clip are painted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/text.h"
#include "tui/widget.h"

namespace vantrel::tui {

class StreamText : public Widget {
 public:
  explicit StreamText(std::string type = "StreamText");

  // Replaces the head, or the tail; the widget is measured again when it changed.
  void set_head(StyledText head);
  void set_tail(StyledText tail);
  // Adds text at the end of the stream.
  void append(std::string_view text, Style style = {});
  // Empties the stream.
  void clear_stream();
  bool stream_empty() const { return stream_.empty(); }

  int content_height(int width) override;
  int content_width() override;
  void paint_content(Canvas& canvas) override;

 private:
  void wrap_to(int width);
  size_t line_count() const;
  const StyledText& line(size_t index) const;

  StyledText head_, stream_, tail_;
  int head_natural_ = 0;  // head_.width()
  int head_width_ = -1;   // the width head_lines_ are for
  std::vector<StyledText> head_lines_;
  std::optional<Wrapper> wrapper_;     // the stream, at the width last measured
  std::optional<Wrapper::Rest> rest_;  // its unfinished line and the tail, while they stand
};

}  // namespace vantrel::tui
