/*
 * Lays out the head, the stream and the tail as one sequence of rows. The setters drop only the
 * derived lines that their change makes stale, and wrap_to() builds those again. line_count() and
 * line() read what wrap_to() leaves, so measuring and painting call it first.
 */
#include "tui/stream_text.h"

#include <algorithm>
#include <utility>

namespace vantrel::tui {

StreamText::StreamText(std::string type) : Widget(std::move(type)) {}

void StreamText::set_head(StyledText head) {
  if (head == head_) return;
  head_ = std::move(head);
  head_natural_ = head_.width();
  head_width_ = -1;
  content_changed();
}

void StreamText::set_tail(StyledText tail) {
  if (tail == tail_) return;
  tail_ = std::move(tail);
  rest_.reset();
  content_changed();
}

void StreamText::append(std::string_view text, Style style) {
  if (text.empty()) return;
  stream_.add(text, style);
  // The wrapper gets the same piece as stream_, so the two agree without reading the earlier text
  // again.
  if (wrapper_) wrapper_->add(text, style);
  rest_.reset();
  content_changed();
}

void StreamText::clear_stream() {
  if (stream_.empty()) return;
  stream_ = {};
  if (wrapper_) wrapper_.emplace(wrapper_->width());
  rest_.reset();
  content_changed();
}

void StreamText::wrap_to(int width) {
  width = std::max(1, width);
  if (head_width_ != width) {
    head_lines_ = head_.empty() ? std::vector<StyledText>{} : wrap(head_, width);
    head_width_ = width;
  }
  if (!wrapper_ || wrapper_->width() != width) {
    wrapper_.emplace(width);
    wrapper_->add(stream_);
    rest_.reset();
  }
  // This comes after the wrapper is settled, because rest_ is computed from its unfinished line.
  if (!rest_) {
    rest_.emplace();
    // With both empty, rest() is not called: it gives at least one line, which would be an empty
    // row under the head.
    if (!stream_.empty() || !tail_.empty()) rest_ = wrapper_->rest(tail_);
  }
}

size_t StreamText::line_count() const {
  return head_lines_.size() + wrapper_->done().size() + rest_->lines.size();
}

// With 2 head lines and 3 finished ones, index 4 is done[2] and index 5 is the first line of
// rest_.
const StyledText& StreamText::line(size_t index) const {
  if (index < head_lines_.size()) return head_lines_[index];
  index -= head_lines_.size();
  const std::vector<StyledText>& done = wrapper_->done();
  if (index < done.size()) return done[index];
  return rest_->lines[index - done.size()];
}

int StreamText::content_height(int width) {
  wrap_to(width);
  return std::max<int>(1, static_cast<int>(line_count()));
}

int StreamText::content_width() {
  // The natural width does not depend on the wrapping one: any width measures it.
  wrap_to(wrapper_ ? wrapper_->width() : 1 << 16);
  return std::max(head_natural_, rest_->widest);
}

void StreamText::paint_content(Canvas& canvas) {
  const Rect r = content_region();
  wrap_to(r.w);
  Style base = look().text;
  base.bg = Color{};
  const Rect clip = canvas.clip();
  const int count = std::min(r.h, static_cast<int>(line_count()));
  for (int i = std::max(0, clip.y - r.y); i < count && r.y + i < clip.bottom(); ++i)
    canvas.text(r.x, r.y + i, line(static_cast<size_t>(i)), base);
}

}  // namespace vantrel::tui
