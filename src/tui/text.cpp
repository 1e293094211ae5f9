/*
 * Turns UTF-8 bytes into grapheme clusters with a column width, and styled text into lines that
 * fit a width. ClusterState decides where a cluster ends; GraphemeReader uses it over a whole
 * string, Wrapper over text that arrives in pieces. In Wrapper, add() passes text to read(), which
 * hands closed clusters to place(), and emit() stores finished lines. wrap() runs the same path in
 * one go, so it breaks lines by the same rules as streamed text. from_ansi() and strip_ansi()
 * share one escape scanner.
 */
#include "tui/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <utility>

namespace vantrel::tui {
namespace {

// Decodes one code point at s[i]; an invalid or truncated sequence is U+FFFD of one byte.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 0;
  // Failures consume one byte, so a caller always moves forward and tries again at the next byte.
  if (len == 0 || b > 0xf4 || i + len > s.size()) {
    cp = 0xfffd;
    return 1;
  }
  // The mask keeps the payload of the lead byte. For e2 82 ac, len is 3 and the mask 0x0f: v goes
  // 0x2, 0x82, 0x20ac.
  char32_t v = b & (0x7f >> len);
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) {
      cp = 0xfffd;
      return 1;
    }
    v = (v << 6) | (c & 0x3f);
  }
  // MIN holds the smallest value that needs each length, so an overlong form such as c0 80 is
  // refused, as are surrogates and values above 0x10ffff.
  static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < MIN[len] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) {
    cp = 0xfffd;
    return 1;
  }
  cp = v;
  return len;
}

bool is_blank(std::string_view g) { return g == " " || g == "\t"; }

// Whether s[i] begins a code point whose bytes run past the end of s, all there so far being
// continuation bytes: more text may complete it.
bool cut_short(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0xc0 || b > 0xf4) return false;
  size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
  if (i + len <= s.size()) return false;
  for (size_t k = i + 1; k < s.size(); ++k)
    if ((static_cast<unsigned char>(s[k]) & 0xc0) != 0x80) return false;
  // For example, e2 82 at the end of s may still become e2 82 ac.
  return true;
}

// Counts the bytes given to Wrapper::add() on this thread, including the tails that rest() wraps;
// it is not reset here.
thread_local size_t wrapped = 0;

}  // namespace

// The value is not checked: cp must be a valid code point and no surrogate.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Control characters take no column, and what utf8proc reports is held to 0..2.
int codepoint_width(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
  if (cp < 0x7f) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : (w > 2 ? 2 : w);
}

ClusterState ClusterState::at(char32_t cp, bool invalid) {
  ClusterState c;
  c.first = c.last = cp;
  c.lone = invalid;
  return c;
}

// On false the state still describes the old cluster, so the caller must start the next one with
// at(). Code points must come in text order, since breaks carries what utf8proc learned from the
// earlier ones.
bool ClusterState::takes(char32_t cp, bool invalid) {
  if (lone || invalid) return false;
  // Two ASCII characters always break, except CR LF: spares libutf8proc the common case.
  if (last < 0x80 && cp < 0x80 && !(last == '\r' && cp == '\n')) return false;
  if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(last),
                                       static_cast<utf8proc_int32_t>(cp), &breaks))
    return false;
  if (cp == 0xfe0f) vs16 = true;
  last = cp;
  return true;
}

// The first code point decides, so a mark joined to it adds nothing: "e" with U+0301 is one
// column. bytes is the length of the whole cluster; a regional indicator takes 4, so more than 4
// means that something has joined it.
int ClusterState::width(size_t bytes) const {
  int w = codepoint_width(first);
  if (first >= 0x20 && !(first >= 0x7f && first < 0xa0)) {
    if (w == 0) w = 1;          // a lone combining mark still takes its cell
    if (vs16 && w == 1) w = 2;  // emoji presentation
    // A pair of regional indicators is a flag, drawn two columns wide.
    if (first >= 0x1f1e6 && first <= 0x1f1ff && bytes > 4) w = 2;
  }
  return w;
}

bool GraphemeReader::next(Grapheme& out) {
  if (pos_ >= s_.size()) return false;
  size_t start = pos_;
  auto c = static_cast<unsigned char>(s_[pos_]);
  // ASCII followed by ASCII (or the end) is a cluster on its own, except CR LF.
  if (c < 0x80 && c != '\r' &&
      (pos_ + 1 >= s_.size() || static_cast<unsigned char>(s_[pos_ + 1]) < 0x80)) {
    ++pos_;
    out = {s_.substr(start, 1), c, (c >= 0x20 && c < 0x7f) ? 1 : 0};
    return true;
  }
  char32_t first = 0;
  size_t len = decode_utf8(s_, pos_, first);
  // A real U+FFFD in the text is three bytes long, so a length of 1 tells an invalid byte from it.
  ClusterState cluster = ClusterState::at(first, first == 0xfffd && len == 1 && c >= 0x80);
  pos_ += len;
  while (pos_ < s_.size()) {
    char32_t cp = 0;
    size_t l = decode_utf8(s_, pos_, cp);
    // A refused code point leaves pos_ on itself and begins the next cluster.
    if (!cluster.takes(cp, cp == 0xfffd && l == 1 && static_cast<unsigned char>(s_[pos_]) >= 0x80))
      break;
    pos_ += l;
  }
  out = {s_.substr(start, pos_ - start), first, cluster.width(pos_ - start)};
  return true;
}

// A tab counts as one column, as it does in Wrapper::place().
int display_width(std::string_view utf8) {
  int w = 0;
  GraphemeReader r(utf8);
  Grapheme g;
  while (r.next(g)) w += g.bytes == "\t" ? 1 : g.width;
  return w;
}

// Cutting never splits a cluster, so the result can be narrower than width: "日本語" in 4 columns has
// room for 3 beside "…" and becomes "日…", 3 columns. An ellipsis wider than width is left out.
std::string truncate(std::string_view text, int width, std::string_view ellipsis) {
  if (display_width(text) <= width) return std::string(text);
  int ew = display_width(ellipsis);
  bool with_ellipsis = ew <= width;
  int room = with_ellipsis ? width - ew : width;
  std::string out;
  int w = 0;
  GraphemeReader r(text);
  Grapheme g;
  while (r.next(g)) {
    if (w + g.width > room) break;
    out.append(g.bytes);
    w += g.width;
  }
  if (with_ellipsis) out.append(ellipsis);
  return out;
}

// Neighbouring pieces of one style become one span, and empty text adds none.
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

// There is one line more than there are line ends: "a\n" gives "a" and an empty line, and empty
// text gives one empty line.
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

// w runs on across spans, since a line may be made of several: "ab" followed by "cd\ne" in another
// style gives 4.
int StyledText::width() const {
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
  // -1 means no digit yet. An empty parameter is read as 0, so an empty list resets the style.
  int v = -1;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v) * 10 + (c - '0');
      // The cap keeps a long run of digits from overflowing int.
      if (v > 100000) v = 100000;
    } else if (c == ';' || c == ':') {
      p.push_back(v < 0 ? 0 : v);
      v = -1;
    }
  }
  p.push_back(v < 0 ? 0 : v);
  for (size_t i = 0; i < p.size(); ++i) {
    int n = p[i];
    // Moves i past the colour's own parameters, so they are not read as codes: in 38;5;196 the 196
    // becomes the index and i advances by 2.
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
      // One code ends both bold and dim.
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
      // The bright colours follow the first eight: 91 becomes index 9.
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
  // run is where the plain text not yet handed over begins. Each dropped sequence flushes the text
  // before it and then moves run past itself.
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
        // Only sequences ending in 'm' carry style. For ESC [ 1;31m the callback gets "1;31"; one
        // that the text cuts off is dropped up to the end.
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

StyledText StyledText::from_ansi(std::string_view text) {
  StyledText out;
  Style st;
  // st outlives the callbacks, so a style holds for all later text until another sequence changes
  // it.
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

size_t wrapped_bytes() { return wrapped; }

std::vector<StyledText> wrap(const StyledText& text, int width) {
  Wrapper w(width);
  w.add(text);
  return std::move(w).finish();
}

Wrapper::Wrapper(int width) : width_(std::max(1, width)) {}

void Wrapper::add(const StyledText& text) {
  for (const Span& s : text.spans()) add(s.text, s.style);
}

void Wrapper::add(std::string_view text, Style style) {
  if (text.empty()) return;  // as StyledText::add: no span, so no break in the one before
  wrapped += text.size();
  if (!(style == style_)) {
    // Must run before style_ changes, because place() stamps pieces with style_ and the held bytes
    // belong to the old one.
    settle();
    style_ = style;
  }
  // Declared out here because text may become a view of it and is read until the end of the
  // method.
  std::string joined;
  if (!partial_.empty()) {
    joined = std::exchange(partial_, {});
    joined.append(text);
    text = joined;
  }
  size_t nl;
  while ((nl = text.find('\n')) != std::string_view::npos) {
    // A line end completes whatever precedes it, so a sequence cut short here is read as invalid
    // instead of waiting.
    read(text.substr(0, nl), true);
    end_line();
    text.remove_prefix(nl + 1);
  }
  read(text, false);
}

// Reads the clusters of `text` (no line end in it) into the line. The last cluster stays open
// (its bytes kept in cluster_bytes_), and with `complete` false a code point cut short at the
// end waits for the next text.
void Wrapper::read(std::string_view text, bool complete) {
  size_t i = 0, start = 0;  // the open cluster goes on from cluster_bytes_ at text[start]
  auto close = [&](size_t end) {
    std::string_view bytes = text.substr(start, end - start);
    if (!cluster_bytes_.empty()) {
      cluster_bytes_.append(bytes);
      bytes = cluster_bytes_;
    }
    place(bytes, cluster_.width(bytes.size()));
    cluster_bytes_.clear();
  };
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (!complete && b >= 0xc0 && cut_short(text, i)) {
      // i stays at the cut sequence, so the last step of this method keeps only whole code points
      // in cluster_bytes_.
      partial_.assign(text.substr(i));
      break;
    }
    char32_t cp = b;
    size_t len = b < 0x80 ? 1 : decode_utf8(text, i, cp);
    const bool invalid = cp == 0xfffd && len == 1 && b >= 0x80;
    if (!open_ || !cluster_.takes(cp, invalid)) {
      // If the open cluster came from an earlier call and the first code point here does not join
      // it, i is 0 and the kept bytes are placed alone.
      if (open_) close(i);
      cluster_ = ClusterState::at(cp, invalid);
      open_ = true;
      start = i;
    }
    i += len;
  }
  // Left open because later text may extend it: "e" now and U+0301 in the next call make one
  // cluster of one column.
  if (open_) cluster_bytes_.append(text.substr(start, i - start));
}

// What was held for more text of the same style is read as it stands.
void Wrapper::settle() {
  // The partial bytes come after the open cluster, so they are read first: they may close it and
  // become the open one.
  if (!partial_.empty()) read(std::exchange(partial_, {}), true);
  if (open_) place(cluster_bytes_, cluster_.width(cluster_bytes_.size()));
  cluster_bytes_.clear();
  open_ = false;
}

void Wrapper::place(std::string_view cluster, int width) {
  const bool blank = is_blank(cluster);
  // Counted before anything is dropped or wrapped, so it measures the line as if it had no width
  // limit.
  natural_ += blank ? 1 : width;
  const int w = blank ? 1 : width;
  if (w == 0) return;
  // Blanks are skipped only at the start of a wrapped line; after a real line end they stay as
  // indentation.
  if (continuation_ && line_.empty() && blank) return;
  auto push = [&] {
    line_.push_back({line_bytes_.size(), cluster.size(), style_, w, blank});
    line_bytes_.append(cluster);
    used_ += w;
  };
  if (used_ + w <= width_) {
    push();
    return;
  }
  // A blank that does not fit is itself the break and is not drawn: at width 5, "hello world"
  // gives "hello" and "world".
  if (blank) {
    emit(line_.size());
    clear_line();
    continuation_ = true;
    return;
  }
  // Break after the last blank of the line, or cut the word.
  size_t brk = line_.size();
  while (brk > 0 && !line_[brk - 1].blank) --brk;
  // At width 8, "foo barbaz" overflows at the second "a": brk is 4, "foo" is emitted, "barb" is
  // kept and the "a" joins it.
  if (brk > 0) {
    emit(brk);
    keep_from(brk);
  } else {
    emit(line_.size());
    clear_line();
  }
  continuation_ = true;
  // At width 4, " abc" followed by a cluster two columns wide keeps "abc", and 3 + 2 still does
  // not fit.
  if (used_ + w > width_) {  // the tail itself is too long: cut it
    emit(line_.size());
    clear_line();
  }
  push();
}

void Wrapper::end_line() {
  // Settling comes first, since it can still place clusters, wrap the line and add to natural_.
  settle();
  emit(line_.size());
  clear_line();
  continuation_ = false;
  widest_ = std::max(widest_, natural_);
  natural_ = 0;
}

// Stores the first count pieces without their trailing blanks, even when none remain, so an empty
// line keeps its row. line_ is left as it is: the caller must clear it or call keep_from().
void Wrapper::emit(size_t count) {
  while (count > 0 && line_[count - 1].blank) --count;
  // The pieces' bytes lie end to end: each run of one style is added at once.
  StyledText t;
  const std::string_view bytes = line_bytes_;
  for (size_t i = 0, j; i < count; i = j) {
    for (j = i + 1; j < count && line_[j].style == line_[i].style;) ++j;
    const size_t end = line_[j - 1].at + line_[j - 1].size;
    t.add(bytes.substr(line_[i].at, end - line_[i].at), line_[i].style);
  }
  done_.push_back(std::move(t));
}

void Wrapper::keep_from(size_t index) {
  if (index == line_.size()) {
    clear_line();
    return;
  }
  // Offsets in the pieces count from the start of line_bytes_, so each shifts by the bytes
  // removed. With "foo barb" and index 4, the first kept piece moves from 4 to 0 and used_ becomes
  // 4.
  const size_t from = line_[index].at;
  line_.erase(line_.begin(), line_.begin() + static_cast<long>(index));
  line_bytes_.erase(0, from);
  used_ = 0;
  for (Piece& p : line_) {
    p.at -= from;
    used_ += p.width;
  }
}

void Wrapper::clear_line() {
  line_.clear();
  line_bytes_.clear();
  used_ = 0;
}

// Finishes a copy of the open line with more added, so this wrapper can go on taking text. All the
// state of that line has to be copied, and a new field for it belongs here too; done_ is left out,
// so the lines returned follow those in done().
Wrapper::Rest Wrapper::rest(const StyledText& more) const {
  Wrapper w(width_);
  w.line_bytes_ = line_bytes_;
  w.line_ = line_;
  w.used_ = used_;
  w.continuation_ = continuation_;
  w.natural_ = natural_;
  w.widest_ = widest_;
  w.style_ = style_;
  w.open_ = open_;
  w.cluster_ = cluster_;
  w.cluster_bytes_ = cluster_bytes_;
  w.partial_ = partial_;
  w.add(more);
  w.end_line();
  return {std::move(w.done_), w.widest_};
}

// Moves the lines out, so the wrapper is spent afterwards.
std::vector<StyledText> Wrapper::finish() && {
  end_line();
  return std::move(done_);
}

}  // namespace vantrel::tui
