// Text for the terminal: UTF-8 grapheme clusters and their display widths (from libutf8proc),
// styled text, word wrapping, and the colour codes of terminal text turned into styles.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A grapheme cluster read one code point at a time, so that reading can stop where a text ends
// and go on with more of it (GraphemeReader and Wrapper read with it).
struct ClusterState {
  char32_t first = 0, last = 0;
  int32_t breaks = 0;  // the break state of libutf8proc
  bool vs16 = false;   // an emoji presentation selector was seen
  bool lone = false;   // an invalid byte, which is a cluster of its own

  // A cluster that begins with cp; `invalid`: cp is U+FFFD for a byte that is not UTF-8.
  static ClusterState at(char32_t cp, bool invalid);
  // Whether cp continues the cluster (which then holds it too).
  bool takes(char32_t cp, bool invalid);
  // The display width of the cluster, `bytes` long.
  int width(size_t bytes) const;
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
// Appends the UTF-8 bytes of `cp` (which must be a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);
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

// Word-wraps text that grows at its end, giving the lines wrap() gives for all of it, at a cost
// that follows what is added rather than what is there: the lines that nothing added later can
// change are kept (done()), and only the line being filled is held, with its last cluster, which
// more text may still extend. Text added in the style of the text before it goes on with that
// text, as StyledText::add joins the two (a cluster may run across them); text in another style
// begins a span of its own.
class Wrapper {
 public:
  // A width below 1 is taken as 1.
  explicit Wrapper(int width);

  int width() const { return width_; }
  void add(std::string_view text, Style style = {});
  void add(const StyledText& text);
  // The lines that are finished: of every line end added, and those that the line being
  // filled has broken off.
  const std::vector<StyledText>& done() const { return done_; }
  struct Rest {
    std::vector<StyledText> lines;  // at least one
    int widest = 0;                 // the widest line end to line end, as StyledText::width()
  };
  // The lines that wrap() gives after done() for all that was added followed by `more`, and
  // the width of the widest line of that text. Costs what the held line and `more` are.
  Rest rest(const StyledText& more = {}) const;
  // Every line, done() and rest() together.
  std::vector<StyledText> finish() &&;

 private:
  struct Piece {
    size_t at, size;  // of the cluster's bytes in line_bytes_
    Style style;
    int width;
    bool blank;
  };
  void read(std::string_view text, bool complete);
  void settle();
  void place(std::string_view cluster, int width);
  void end_line();
  void emit(size_t count);
  void keep_from(size_t index);
  void clear_line();

  int width_;
  std::vector<StyledText> done_;
  // The line being filled.
  std::string line_bytes_;
  std::vector<Piece> line_;
  int used_ = 0;
  bool continuation_ = false;  // it goes on from a line broken off above it
  // Display widths end to end: of the line so far, and of the widest finished one.
  int natural_ = 0, widest_ = 0;
  // The text last added: its style, its last cluster (open_) and the start of a code point
  // that it cut short.
  Style style_;
  bool open_ = false;
  ClusterState cluster_;
  std::string cluster_bytes_;
  std::string partial_;
};

// The bytes of text that wrap() and Wrapper have read on this thread so far: lets a test bound
// the work a frame does without timing it.
size_t wrapped_bytes();

}  // namespace vantrel::tui
