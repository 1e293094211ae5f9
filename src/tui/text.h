// Text for the terminal: UTF-8 grapheme clusters and their display widths (from libutf8proc),
// styled text, word wrapping, and the colour codes of terminal text turned into styles.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/canvas.h"

namespace vantrel::tui {

// One grapheme cluster of a UTF-8 text: its bytes, first code point and display width (0 for
// control characters, 1, or 2 for wide and emoji clusters). Invalid bytes are each a cluster of
// U+FFFD, width 1.
struct Grapheme {
  std::string_view bytes;
  char32_t first = 0;
  int width = 0;
};

// Walks the clusters of a UTF-8 text. Usage: GraphemeReader r(s); Grapheme g; while (r.next(g)) {}
class GraphemeReader {
 public:
  explicit GraphemeReader(std::string_view text) : s_(text) {}
  bool next(Grapheme& out);
  size_t offset() const { return pos_; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// The display width of a text in columns (line ends count 0).
int display_width(std::string_view utf8);
// The width of one code point: 0, 1 or 2.
int codepoint_width(char32_t cp);
// The longest prefix of text at most width columns wide, followed by ellipsis when it was cut (the
// ellipsis counted in the width).
std::string truncate(std::string_view text, int width, std::string_view ellipsis = "…");

// A run of text in one style.
struct Span {
  std::string text;
  Style style;
  bool operator==(const Span&) const = default;
};

// Text made of spans. A span's none colours are filled from the widget painting it.
class StyledText {
 public:
  StyledText() = default;
  StyledText(std::string text, Style style = {}) { add(text, style); }  // NOLINT: implicit
  StyledText(const char* text) : StyledText(std::string(text)) {}       // NOLINT: implicit

  StyledText& add(std::string_view text, Style style = {});
  StyledText& add(const char* text, Style style = {}) { return add(std::string_view(text), style); }
  StyledText& add(const std::string& text, Style style = {}) {
    return add(std::string_view(text), style);
  }
  StyledText& add(const StyledText& more);
  const std::vector<Span>& spans() const { return spans_; }
  bool empty() const { return spans_.empty(); }
  // The text without styles.
  std::string plain() const;
  // Splits at '\n' into lines.
  std::vector<StyledText> lines() const;
  // The widest line's display width.
  int width() const;
  bool operator==(const StyledText&) const = default;

  // Terminal text with SGR colour codes (ESC [ ... m) turned into spans; every other escape
  // sequence and control character except '\n' is dropped.
  static StyledText from_ansi(std::string_view text);

 private:
  std::vector<Span> spans_;
};

// Text with every terminal escape sequence removed.
std::string strip_ansi(std::string_view text);

// Word-wraps text to width columns: lines break at '\n', then at blanks, and a word longer than
// the width is cut across lines. Trailing blanks of each wrapped line are dropped. Always returns
// at least one line. REQUIRES: width >= 1.
std::vector<StyledText> wrap(const StyledText& text, int width);

}  // namespace vantrel::tui
