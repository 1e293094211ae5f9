/*
 * Decodes UTF-8 into grapheme clusters, measures them in terminal columns, and builds styled text
 * that can be split into lines, wrapped, or read from text with SGR codes. Truncating, measuring
 * and wrapping step through GraphemeReader, so they cut between the clusters it finds. Escape
 * sequences go through one scanner that passes plain runs and SGR parameters to callbacks;
 * from_ansi() and strip_ansi() differ only in what those do. Clusters and scanned runs are views
 * into the source text, which must outlive them; StyledText holds its own copies.
 */
#include "tui/text.h"

#include <utf8proc.h>

namespace vantrel::tui {
namespace {

// Decodes one code point at s[i]; an invalid or truncated sequence is U+FFFD of one byte.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  // The lead byte gives the length; 0 marks a continuation byte (0x80 to 0xbf) that stands where a
  // sequence should start.
  size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
  if (len == 0 || b > 0xf4 || i + len > s.size()) {
    // Every failure consumes one byte, so the caller moves on and tries again at the next byte. A
    // U+FFFD really present in the text takes three bytes, so the returned length tells the two
    // apart.
    cp = 0xfffd;
    return 1;
  }
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask 0x0f, so
  // v goes 0x2, 0x82, 0x20ac.
  char32_t v = b & (0x7f >> len);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) {
      cp = 0xfffd;
      return 1;
    }
    v = (v << 6) | (c & 0x3f);
  }
  // The smallest value each length may encode, indexed by len. It rejects overlong forms: C0 80
  // decodes to 0, below 0x80. The test after it also rejects surrogates and values past U+10FFFF.
  static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < MIN[len] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) {
    cp = 0xfffd;
    return 1;
  }
  cp = v;
  return len;
}

bool is_blank(std::string_view g) { return g == " " || g == "\t"; }

}  // namespace

int codepoint_width(char32_t cp) {
  // C0 and C1 controls and DEL take no column. Printable ASCII is answered next without a library
  // lookup, and the library's result is clamped to 0..2.
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
  if (cp < 0x7f) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

bool GraphemeReader::next(Grapheme& out) {
  if (pos_ >= s_.size()) return false;
  size_t start = pos_;
  auto c = static_cast<unsigned char>(s_[pos_]);
  // ASCII followed by ASCII (or the end) is a cluster on its own, except CR LF.
  if (c < 0x80 && c != '\r' &&
      (pos_ + 1 >= s_.size() || static_cast<unsigned char>(s_[pos_ + 1]) < 0x80)) {
    // Controls take this path too, with width 0. A non-ASCII byte after c rules it out, because
    // that may start a combining mark belonging to this cluster.
    ++pos_;
    out = {s_.substr(start, 1), c, (c >= 0x20 && c < 0x7f) ? 1 : 0};
    return true;
  }
  char32_t first = 0;
  size_t len = decode_utf8(s_, pos_, first);
  // An invalid byte stays a cluster by itself: nothing is joined to it here, and the loop below
  // stops in front of one.
  bool invalid = first == 0xfffd && len == 1 && c >= 0x80;
  pos_ += len;
  bool vs16 = false;
  if (!invalid) {
    // The break state must live across the whole cluster, since some rules, such as the pairing of
    // regional indicators, depend on more than the two neighbouring code points.
    utf8proc_int32_t state = 0;
    char32_t prev = first;
    while (pos_ < s_.size()) {
      char32_t cp = 0;
      size_t l = decode_utf8(s_, pos_, cp);
      if (cp == 0xfffd && l == 1 && static_cast<unsigned char>(s_[pos_]) >= 0x80) break;
      if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                           static_cast<utf8proc_int32_t>(cp), &state))
        break;
      if (cp == 0xfe0f) vs16 = true;
      pos_ += l;
      prev = cp;
    }
  }
  int w = codepoint_width(first);
  // The first code point sets the width, with corrections for printable ones only; controls, CR LF
  // included, keep 0. One regional indicator is four bytes, so more than four means something was
  // joined to it.
  if (first >= 0x20 && !(first >= 0x7f && first < 0xa0)) {
    if (w == 0) w = 1;          // a lone combining mark still takes its cell
    if (vs16 && w == 1) w = 2;  // emoji presentation
    // A pair of regional indicators is a flag, drawn two columns wide.
    if (first >= 0x1f1e6 && first <= 0x1f1ff && pos_ - start > 4) w = 2;
  }
  out = {s_.substr(start, pos_ - start), first, w};
  return true;
}

// A tab counts as one column here, although its cluster has width 0.
int display_width(std::string_view utf8) {
  int w = 0;
  GraphemeReader r(utf8);
  Grapheme g;
  while (r.next(g)) w += g.bytes == "\t" ? 1 : g.width;
  return w;
}

std::string truncate(std::string_view text, int width, std::string_view ellipsis) {
  if (display_width(text) <= width) return std::string(text);
  int ew = display_width(ellipsis);
  bool with_ellipsis = ew <= width;
  // The ellipsis is paid for out of width: with width 5 and a one-column ellipsis, 4 columns are
  // left for text. An ellipsis wider than width is left out and the text gets all of it.
  int room = with_ellipsis ? width - ew : width;
  std::string out;
  int w = 0;
  GraphemeReader r(text);
  Grapheme g;
  while (r.next(g)) {
    // A two-column cluster with only one column left is dropped whole, so the result can be
    // narrower than width.
    if (w + g.width > room) break;
    out.append(g.bytes);
    w += g.width;
  }
  if (with_ellipsis) out.append(ellipsis);
  return out;
}

// Keeps two invariants: no span is empty, and neighbouring spans differ in style. So empty() means
// there is no text, and operator== does not depend on how the text was pieced together.
StyledText& StyledText::add(std::string_view text, Style style) {
  if (text.empty()) return *this;
  if (!spans_.empty() && spans_.back().style == style) {
    spans_.back().text.append(text);
  } else {
    spans_.push_back({std::string(text), style});
  }
  return *this;
}

StyledText& StyledText::add(const StyledText& more) {
  for (const auto& s : more.spans_) add(s.text, s.style);
  return *this;
}

std::string StyledText::plain() const {
  std::string out;
  for (const auto& s : spans_) out += s.text;
  return out;
}

// Gives one line more than there are '\n': "a\n" becomes "a" and an empty line, and empty text
// becomes one empty line. A span crossing a line end keeps its style on both sides.
std::vector<StyledText> StyledText::lines() const {
  std::vector<StyledText> out(1);
  for (const auto& s : spans_) {
    std::string_view t = s.text;
    size_t nl;
    while ((nl = t.find('\n')) != std::string_view::npos) {
      out.back().add(t.substr(0, nl), s.style);
      out.emplace_back();
      t.remove_prefix(nl + 1);
    }
    out.back().add(t, s.style);
  }
  return out;
}

int StyledText::width() const {
  // w carries over from span to span, because a line may be made of several; only '\n' resets it.
  // The last line has no '\n' and is compared at the return.
  int best = 0, w = 0;
  for (const auto& s : spans_) {
    std::string_view t = s.text;
    size_t nl;
    while ((nl = t.find('\n')) != std::string_view::npos) {
      w += display_width(t.substr(0, nl));
      best = std::max(best, w);
      w = 0;
      t.remove_prefix(nl + 1);
    }
    w += display_width(t);
  }
  return std::max(best, w);
}

namespace {

// Applies one SGR parameter list to style.
void apply_sgr(std::string_view params, Style& st) {
  std::vector<int> p;
  // -1 means no digit seen yet. An empty parameter counts as 0, so ESC [ m resets the style just
  // as ESC [ 0 m does.
  int v = -1;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v) * 10 + (c - '0');
      // The cap keeps the next multiplication by ten within int, however many digits arrive.
      if (v > 100000) v = 100000;
    } else if (c == ';' || c == ':') {
      p.push_back(v < 0 ? 0 : v);
      v = -1;
    }
  }
  p.push_back(v < 0 ? 0 : v);
  for (size_t i = 0; i < p.size(); ++i) {
    int n = p[i];
    // Reads 5;n or 2;r;g;b after a 38 or 48 and moves i past what it used, so those numbers are
    // not taken for codes. For 38;5;196 it sets colour 196 and leaves i at 2. An incomplete list
    // leaves the colour unchanged.
    auto extended = [&](Color& target) {
      if (i + 1 < p.size() && p[i + 1] == 5 && i + 2 < p.size()) {
        target = Color::indexed(static_cast<uint8_t>(p[i + 2] & 0xff));
        i += 2;
      } else if (i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
        target =
            Color::rgb(static_cast<uint8_t>(p[i + 2] & 0xff), static_cast<uint8_t>(p[i + 3] & 0xff),
                       static_cast<uint8_t>(p[i + 4] & 0xff));
        i += 4;
      }
    };
    if (n == 0) {
      st = Style{};
    } else if (n == 1) {
      st.attrs |= BOLD;
    } else if (n == 2) {
      st.attrs |= DIM;
    } else if (n == 3) {
      st.attrs |= ITALIC;
    } else if (n == 4) {
      st.attrs |= UNDERLINE;
    } else if (n == 7) {
      st.attrs |= REVERSE;
    } else if (n == 9) {
      st.attrs |= STRIKE;
    } else if (n == 22) {
      // Code 22 ends both bold and dim; there is no separate code for either.
      st.attrs &= ~(BOLD | DIM);
    } else if (n == 23) {
      st.attrs &= ~ITALIC;
    } else if (n == 24) {
      st.attrs &= ~UNDERLINE;
    } else if (n == 27) {
      st.attrs &= ~REVERSE;
    } else if (n == 29) {
      st.attrs &= ~STRIKE;
    } else if (n >= 30 && n <= 37) {
      st.fg = Color::indexed(static_cast<uint8_t>(n - 30));
    } else if (n == 38) {
      extended(st.fg);
    } else if (n == 39) {
      st.fg = Color{};
    } else if (n >= 40 && n <= 47) {
      st.bg = Color::indexed(static_cast<uint8_t>(n - 40));
    } else if (n == 48) {
      extended(st.bg);
    } else if (n == 49) {
      st.bg = Color{};
    } else if (n >= 90 && n <= 97) {
      // The bright colours follow the eight basic ones in the palette: 91 becomes index 9.
      st.fg = Color::indexed(static_cast<uint8_t>(n - 90 + 8));
    } else if (n >= 100 && n <= 107) {
      st.bg = Color::indexed(static_cast<uint8_t>(n - 100 + 8));
    }
  }
}

// Calls text(bytes) for plain runs and sgr(params) for each SGR sequence; drops other escapes and
// control characters other than '\n' and '\t'.
template <class Text, class Sgr>
void scan_ansi(std::string_view s, Text text, Sgr sgr) {
  // run is the start of plain text not yet passed on. Each dropped piece is preceded by a flush
  // and followed by setting run behind it, so callbacks come in text order.
  size_t i = 0, run = 0;
  auto flush = [&](size_t end) {
    if (end > run) text(s.substr(run, end - run));
  };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      flush(i);
      size_t j = i + 1;
      if (j < s.size() && s[j] == '[') {
        size_t k = j + 1;
        while (k < s.size() && static_cast<unsigned char>(s[k]) >= 0x20 &&
               static_cast<unsigned char>(s[k]) <= 0x3f)
          ++k;
        while (k < s.size() && static_cast<unsigned char>(s[k]) >= 0x20 &&
               static_cast<unsigned char>(s[k]) <= 0x2f)
          ++k;
        // Only the final byte m is reported, with the bytes between '[' and it. For ESC [ 1 m that
        // is "1". A sequence cut off by the end of the text is dropped.
        if (k < s.size() && s[k] == 'm') sgr(s.substr(j + 1, k - j - 1));
        i = k < s.size() ? k + 1 : k;
      } else if (j < s.size() && (s[j] == ']' || s[j] == 'P' || s[j] == '_' || s[j] == '^')) {
        size_t k = j + 1;
        while (k < s.size() && s[k] != '\a' &&
               !(s[k] == 0x1b && k + 1 < s.size() && s[k + 1] == '\\'))
          ++k;
        i = k >= s.size() ? k : (s[k] == '\a' ? k + 1 : k + 2);
      } else {
        i = j < s.size() ? j + 1 : j;
      }
      run = i;
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      flush(i);
      run = ++i;
    } else {
      ++i;
    }
  }
  flush(i);
}

}  // namespace

// Both callbacks share st: an SGR sequence changes it, and the runs after it are added with that
// style, across line ends too, until the next change.
StyledText StyledText::from_ansi(std::string_view text) {
  StyledText out;
  Style st;
  scan_ansi(
      text, [&](std::string_view t) { out.add(t, st); },
      [&](std::string_view p) { apply_sgr(p, st); });
  return out;
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  scan_ansi(
      text, [&](std::string_view t) { out.append(t); }, [](std::string_view) {});
  return out;
}

std::vector<StyledText> wrap(const StyledText& text, int width) {
  if (width < 1) width = 1;
  struct Piece {
    // Points into the lines being walked; emit() copies the bytes out, and line is cleared before
    // each source line.
    std::string_view bytes;
    Style style;
    int w;
    bool blank;
  };
  std::vector<StyledText> out;
  std::vector<Piece> line;
  auto emit = [&](size_t count) {
    while (count > 0 && line[count - 1].blank) --count;
    StyledText t;
    for (size_t i = 0; i < count; ++i) t.add(line[i].bytes, line[i].style);
    out.push_back(std::move(t));
  };
  for (const StyledText& src : text.lines()) {
    line.clear();
    int used = 0;
    bool continuation = false;
    for (const Span& span : src.spans()) {
      GraphemeReader r(span.text);
      Grapheme g;
      while (r.next(g)) {
        bool blank = is_blank(g.bytes);
        int w = blank ? 1 : g.width;
        if (w == 0) continue;
        // Blanks that would start a wrapped line are dropped, while the indent of the source line
        // itself is kept.
        if (continuation && line.empty() && blank) continue;
        if (used + w <= width) {
          line.push_back({g.bytes, span.style, w, blank});
          used += w;
          continue;
        }
        // A blank that does not fit ends the line and vanishes: "hello big world" at width 9 gives
        // "hello big" and "world".
        if (blank) {
          emit(line.size());
          line.clear();
          used = 0;
          continuation = true;
          continue;
        }
        // Break after the last blank of the line, or cut the word.
        size_t brk = line.size();
        while (brk > 0 && !line[brk - 1].blank) --brk;
        // The unfinished word moves to the next line. For "one three" at width 6 the r does not
        // fit: "one" is emitted, "th" is carried over with used 2, and r joins it.
        std::vector<Piece> tail;
        if (brk > 0) {
          tail.assign(line.begin() + static_cast<long>(brk), line.end());
          emit(brk);
        } else {
          emit(line.size());
        }
        line = std::move(tail);
        used = 0;
        for (const auto& p : line) used += p.w;
        continuation = true;
        // Happens with a wide cluster: at width 4, a blank, "abc" and a two-column cluster leave a
        // tail of 3 columns, and 3 + 2 does not fit.
        if (used + w > width) {  // the tail itself is too long: cut it
          emit(line.size());
          line.clear();
          used = 0;
        }
        line.push_back({g.bytes, span.style, w, false});
        used += w;
      }
    }
    // Runs for an empty source line too, so blank lines survive wrapping.
    emit(line.size());
  }
  if (out.empty()) out.emplace_back();
  return out;
}

}  // namespace vantrel::tui
