/*
 * Turns Markdown source into styled, wrapped lines and draws them in a widget. md4c parses the
 * source and calls back for each block, span and piece of text as it meets them; Builder gathers
 * inline text into one pending paragraph and writes it out when a block ends or another begins.
 * Stacks for styles, line prefixes and lists follow the nesting, so each enter must be matched by
 * its leave. The widget keeps the finished lines for one width and one stylesheet generation, and
 * both its height and its painting come from them.
 */
#include "tui/markdown.h"

#include <md4c.h>

#include <algorithm>

#include "tui/app.h"
#include "tui/text.h"

namespace vantrel::tui {
namespace {

// Builds styled lines from md4c's callbacks. Inline text gathers in `para` until its block ends,
// then is wrapped under the current prefix (quote bars, list indentation).
class Builder {
 public:
  // Widths under 4 are raised to 4. look is kept by reference, so the caller's function must
  // outlive the builder.
  Builder(int width, const std::function<Style(std::string_view)>& look)
      : width_(std::max(4, width)), look_(look) {}

  std::vector<StyledText> lines;

  void enter_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_DOC:
        break;
      case MD_BLOCK_QUOTE:
        // The gap comes before the bar is pushed: text still pending and the blank line belong to
        // the surroundings, not to the quote.
        gap();
        prefix_.push_back({"▌ ", look_("quote")});
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL: {
        // Only an outermost list gets a blank line before it; a nested one follows its parent
        // item's text directly.
        if (lists_.empty()) gap();
        List l;
        l.ordered = type == MD_BLOCK_OL;
        if (l.ordered) l.next = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
        lists_.push_back(l);
        break;
      }
      case MD_BLOCK_LI: {
        // md4c sends the text of a tight list item without a paragraph block, so a parent item's
        // text may still be pending when its nested list opens. It must go out before bullet_ is
        // overwritten, or it would get the child's mark.
        flush();
        List& l = lists_.back();
        std::string mark = l.ordered ? std::to_string(l.next++) + ". " : "• ";
        bullet_ = mark;
        // The item's prefix is blank and as wide as its mark, so wrapped lines align under the
        // text: "9. " indents by 3, "10. " by 4. The mark itself waits in bullet_ until
        // emit_line() puts it in place of these blanks on the item's first line.
        prefix_.push_back({std::string(static_cast<size_t>(display_width(mark)), ' '), {}});
        break;
      }
      case MD_BLOCK_HR:
        gap();
        emit_line(StyledText(repeat("─", avail()), look_("table-border")));
        break;
      case MD_BLOCK_H:
        gap();
        heading_ = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
        // Levels 4 to 6 share the look of "h3". Bold lies underneath, as the default for a heading
        // look.
        push_style(look_(heading_ == 1   ? "h1"
                         : heading_ == 2 ? "h2"
                                         : "h3")
                       .over(Style{{}, {}, BOLD}));
        break;
      case MD_BLOCK_CODE:
        // gap() must run before code_block_ is set, since flush() does nothing inside a code block
        // and the text before it would run into the code.
        gap();
        code_block_ = true;
        break;
      case MD_BLOCK_P:
      case MD_BLOCK_HTML:
        // A paragraph gets a blank line before it unless a mark is still waiting, in which case it
        // starts on the mark's line.
        if (lists_.empty() || !bullet_.empty()) {
          if (bullet_.empty()) gap();
        } else {
          gap();
        }
        break;
      case MD_BLOCK_TABLE:
        gap();
        table_.clear();
        break;
      case MD_BLOCK_THEAD:
        in_head_ = true;
        break;
      case MD_BLOCK_TBODY:
        in_head_ = false;
        break;
      case MD_BLOCK_TR:
        table_.push_back({in_head_, {}});
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        // Cells gather in para_ like paragraphs but are never flushed; leaving the cell moves them
        // into the current row, and nothing is drawn until the table ends and the column widths
        // are known.
        para_ = StyledText{};
        if (in_head_) push_style(Style{{}, {}, BOLD});
        break;
    }
  }

  void leave_block(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_QUOTE:
        // Flushed while the bar is still in prefix_, so the last lines of the quote carry it. List
        // items rely on the same order.
        flush();
        prefix_.pop_back();
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        flush();
        lists_.pop_back();
        break;
      case MD_BLOCK_LI:
        flush();
        if (!bullet_.empty()) {  // an empty item still shows its mark
          emit_wrapped(StyledText{});
        }
        prefix_.pop_back();
        break;
      case MD_BLOCK_H:
        flush();
        pop_style();
        heading_ = 0;
        break;
      case MD_BLOCK_CODE: {
        code_block_ = false;
        std::string text = para_.plain();
        para_ = StyledText{};
        // The code's final line end would otherwise give an extra empty row: "a\nb\n" becomes
        // "a\nb" and two lines.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        Style cs = look_("code-block");
        size_t start = 0;
        while (true) {
          size_t nl = text.find('\n', start);
          std::string_view line = std::string_view(text).substr(
              start, nl == std::string::npos ? std::string::npos : nl - start);
          // Code is cut at the edge rather than wrapped, which keeps one row per source line; the
          // 2 columns taken off are the indentation.
          emit_line(StyledText("  " + truncate(line, avail() - 2), cs));
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
        break;
      }
      case MD_BLOCK_P:
      case MD_BLOCK_HTML:
        flush();
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (in_head_) pop_style();
        if (!table_.empty()) table_.back().cells.push_back(std::move(para_));
        para_ = StyledText{};
        break;
      case MD_BLOCK_TABLE:
        render_table();
        break;
      default:
        break;
    }
  }

  void enter_span(MD_SPANTYPE type) {
    switch (type) {
      case MD_SPAN_EM:
        push_style(Style{{}, {}, ITALIC});
        break;
      case MD_SPAN_STRONG:
        push_style(Style{{}, {}, BOLD});
        break;
      case MD_SPAN_CODE:
        push_style(look_("code"));
        break;
      case MD_SPAN_A:
        push_style(look_("link"));
        break;
      case MD_SPAN_DEL:
        push_style(Style{{}, {}, STRIKE});
        break;
      case MD_SPAN_U:
        push_style(Style{{}, {}, UNDERLINE});
        break;
      default:
        // Unhandled spans push an empty style because leave_span() pops for every span; without it
        // the pop would remove an outer style.
        push_style(Style{});
        break;
    }
  }
  void leave_span() { pop_style(); }

  void text(MD_TEXTTYPE type, std::string_view t) {
    switch (type) {
      case MD_TEXT_BR:
        para_.add("\n", style());
        break;
      case MD_TEXT_SOFTBR:
        // A line end within a paragraph is just a space, so the text is wrapped afresh to the
        // width; only a hard break keeps its line end.
        para_.add(" ", style());
        break;
      case MD_TEXT_NULLCHAR:
        para_.add("\xef\xbf\xbd", style());
        break;
      case MD_TEXT_ENTITY:
        para_.add(entity(t), style());
        break;
      default:
        para_.add(t, style());
        break;
    }
  }

  void finish() { flush(); }

 private:
  struct Prefix {
    std::string text;
    Style style;
  };
  struct List {
    bool ordered = false;
    unsigned next = 1;
  };
  struct Row {
    bool head;
    std::vector<StyledText> cells;
  };

  static std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }

  // Decodes a few named entities and the numeric forms: "&#65;" and "&#x41;" both give "A".
  // Anything else, such as "&copy;", is returned as written.
  static std::string entity(std::string_view e) {
    if (e == "&amp;") return "&";
    if (e == "&lt;") return "<";
    if (e == "&gt;") return ">";
    if (e == "&quot;") return "\"";
    if (e == "&apos;") return "'";
    if (e == "&nbsp;") return " ";
    if (e.size() > 3 && e[1] == '#') {
      unsigned long v = 0;
      bool hex = e[2] == 'x' || e[2] == 'X';
      for (size_t i = hex ? 3 : 2; i + 1 < e.size(); ++i) {
        char c = e[i];
        int d = c >= '0' && c <= '9'          ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        // The range is tested before each multiplication, so v stays far below overflow however
        // many digits follow.
        if (d < 0 || v > 0x10ffff) return std::string(e);
        v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d);
      }
      // Zero, surrogates, values past the last code point and control codes below 0x20 stay as
      // their source text.
      if (v == 0 || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff) || v < 0x20) return std::string(e);
      std::string out;
      append_utf8(out, static_cast<char32_t>(v));
      return out;
    }
    return std::string(e);
  }

  Style style() const { return styles_.empty() ? Style{} : styles_.back(); }
  // Each entry is already merged with those beneath it, so the top of the stack is the complete
  // current style and a pop restores the outer one.
  void push_style(Style s) { styles_.push_back(s.over(style())); }
  void pop_style() {
    if (!styles_.empty()) styles_.pop_back();
  }

  int prefix_width() const {
    int w = 0;
    for (const auto& p : prefix_) w += display_width(p.text);
    return w;
  }
  int avail() const { return std::max(1, width_ - prefix_width()); }

  // A blank line before a block, unless at the top or after a blank line.
  void gap() {
    // Flushing first makes the test below see the pending text's last line, and lets that text use
    // up a waiting mark.
    flush();
    if (!lines.empty() && !lines.back().empty() && !tight_item()) {
      StyledText t;
      // Quote bars continue through the blank line, so a quote of several paragraphs has an
      // unbroken edge; the blanks of list items are left out.
      for (const auto& p : prefix_) {
        if (p.text == "▌ ") t.add("▌", p.style);
      }
      lines.push_back(std::move(t));
    }
  }
  bool tight_item() const { return !lists_.empty() && !bullet_.empty(); }

  // Puts the prefixes before one finished line. A waiting mark replaces the innermost prefix if
  // that is blank, once: an item in a quote starts "▌ • text" and continues "▌   text".
  void emit_line(StyledText body) {
    StyledText t;
    for (size_t i = 0; i < prefix_.size(); ++i) {
      const Prefix& p = prefix_[i];
      if (i + 1 == prefix_.size() && !bullet_.empty() &&
          p.text.find_first_not_of(' ') == std::string::npos) {
        t.add(bullet_, look_("bullet"));
        bullet_.clear();
      } else {
        t.add(p.text, p.style);
      }
    }
    t.add(body);
    lines.push_back(std::move(t));
  }

  void emit_wrapped(const StyledText& text) {
    for (auto& l : wrap(text, avail())) emit_line(std::move(l));
  }

  void flush() {
    // Code keeps its text in para_ until the block is left, where it is split by lines instead of
    // wrapped.
    if (para_.empty() || code_block_) return;
    StyledText p = std::move(para_);
    para_ = StyledText{};
    emit_wrapped(p);
  }

  void render_table() {
    size_t cols = 0;
    for (const auto& r : table_) cols = std::max(cols, r.cells.size());
    if (cols == 0) return;
    std::vector<int> w(cols, 0);
    for (const auto& r : table_)
      for (size_t c = 0; c < r.cells.size(); ++c) w[c] = std::max(w[c], r.cells[c].width());
    // One column goes to the leading space and three to each " │ ": with 40 available and 3
    // columns, 40 - 1 - 6 leaves 33 for the cells.
    int room = avail() - 1 - static_cast<int>(cols - 1) * 3;
    while (room > 0) {
      int total = 0;
      for (int x : w) total += x;
      if (total <= room) break;
      // Taking one column at a time from the widest spares the narrow ones: 20, 10, 5 in a room of
      // 33 becomes 18, 10, 5.
      auto widest = std::max_element(w.begin(), w.end());
      if (*widest <= 1) break;
      --*widest;
    }
    Style border = look_("table-border");
    for (const auto& r : table_) {
      StyledText line(" ");
      for (size_t c = 0; c < cols; ++c) {
        if (c) line.add(" │ ", border);
        StyledText cell = c < r.cells.size() ? r.cells[c] : StyledText{};
        // A cell that must be cut is rebuilt from its plain text and loses its inline styles; one
        // that fits keeps them.
        StyledText cut = cell.width() > w[c] ? StyledText(truncate(cell.plain(), w[c])) : cell;
        line.add(cut);
        if (c + 1 < cols)
          line.add(std::string(static_cast<size_t>(std::max(0, w[c] - cut.width())), ' '));
      }
      emit_line(std::move(line));
      if (r.head) {
        // The first dash stands under the leading space and "─┼─" under " │ ", so the crossings
        // meet the column bars.
        std::string sep = "─";
        for (size_t c = 0; c < cols; ++c) {
          if (c) sep += "─┼─";
          sep += repeat("─", w[c]);
        }
        emit_line(StyledText(sep, border));
      }
    }
    table_.clear();
  }

  int width_;
  const std::function<Style(std::string_view)>& look_;
  std::vector<Style> styles_;
  std::vector<Prefix> prefix_;
  std::vector<List> lists_;
  std::string bullet_;
  StyledText para_;
  bool code_block_ = false, in_head_ = false;
  int heading_ = 0;
  std::vector<Row> table_;
};

}  // namespace

// The callbacks capture nothing, so they convert to the plain function pointers md4c takes; the
// builder reaches them as the user data. Each returns 0, as any other value would stop the parse.
std::vector<StyledText> render_markdown(std::string_view source, int width,
                                        const std::function<Style(std::string_view)>& look) {
  Builder b(width, look);
  MD_PARSER parser{};
  parser.abi_version = 0;
  // With raw HTML turned off, tags come through as ordinary text.
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;
  parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) {
    static_cast<Builder*>(u)->enter_block(t, d);
    return 0;
  };
  parser.leave_block = [](MD_BLOCKTYPE t, void*, void* u) {
    static_cast<Builder*>(u)->leave_block(t);
    return 0;
  };
  parser.enter_span = [](MD_SPANTYPE t, void*, void* u) {
    static_cast<Builder*>(u)->enter_span(t);
    return 0;
  };
  parser.leave_span = [](MD_SPANTYPE, void*, void* u) {
    static_cast<Builder*>(u)->leave_span();
    return 0;
  };
  parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
    static_cast<Builder*>(u)->text(t, std::string_view(s, n));
    return 0;
  };
  md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &b);
  b.finish();
  // Empty source still gives one empty line, so the result always has a first line.
  if (b.lines.empty()) b.lines.emplace_back();
  // lines is a member, not a local, so it would be copied without the move.
  return std::move(b.lines);
}

Markdown::Markdown(std::string source, std::string type)
    : Widget(std::move(type)), source_(std::move(source)) {}

void Markdown::update(std::string source) {
  if (source == source_) return;
  source_ = std::move(source);
  // No width asked for should equal -1, so the next lines() call renders again.
  lines_width_ = -1;
  content_changed();
}

// Renders only when the width or the stylesheet generation differs from the last call. The
// reference is to the cache, whose contents the next such rendering replaces.
const std::vector<StyledText>& Markdown::lines(int width) {
  uint64_t gen = app() ? app()->stylesheet().generation() : 0;
  if (lines_width_ != width || lines_generation_ != gen) {
    std::function<Style(std::string_view)> look_of = [this](std::string_view part) {
      Style s = look(part).text;
      // A part colour equal to the widget's own is left unset, so it is not fixed in the cached
      // lines and can come from the base style given when painting.
      if (s.fg == look().text.fg) s.fg = Color{};
      return s;
    };
    lines_ = render_markdown(source_, width, look_of);
    lines_width_ = width;
    lines_generation_ = gen;
  }
  return lines_;
}

int Markdown::content_height(int width) { return static_cast<int>(lines(width).size()); }

void Markdown::paint_content(Canvas& canvas) {
  Rect r = content_region();
  Style base = look().text;
  base.bg = Color{};
  const auto& ls = lines(r.w);
  // Only the rows in the clip: a long text is mostly scrolled away.
  const int count = std::min(r.h, static_cast<int>(ls.size()));
  // With the region at y = -100, 500 lines high, and a clip of rows 0 to 23, i runs from 100 to
  // 123.
  for (int i = std::max(0, canvas.clip().y - r.y); i < count && r.y + i < canvas.clip().bottom();
       ++i)
    canvas.text(r.x, r.y + i, ls[static_cast<size_t>(i)], base);
}

}  // namespace vantrel::tui
