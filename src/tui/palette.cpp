/*
 * Ranks commands against a typed query and shows them in a modal panel of an input above a list.
 * Each change of the input goes through set_query(), which asks the provider for hits and has
 * update() rebuild the list with the matched letters marked. The list's options and hits_ stay in
 * the same order, so the highlighted index picks the command to run. The input keeps the focus,
 * and the movement keys are passed on to the list.
 */
#include "tui/palette.h"

#include <utf8proc.h>

#include <algorithm>

#include "tui/app.h"
#include "tui/containers.h"
#include "tui/option_list.h"
#include "tui/text_input.h"

namespace vantrel::tui {
namespace {

// The rows above the panel.
constexpr int PANEL_TOP = 2;

// One code point ready for matching: folded to lower case, with its byte offset in the original
// string.
struct Cp {
  char32_t lower;
  size_t offset;
  bool word_start;
};

// prev starts as a space so that the first code point begins a word; a capital after a small
// letter does too, as the F in "newFile".
std::vector<Cp> code_points(std::string_view s) {
  std::vector<Cp> out;
  size_t i = 0;
  char32_t prev = U' ';
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // An invalid byte counts as one replacement character and is stepped over alone, so the loop
    // always advances.
    if (n <= 0) {
      cp = 0xfffd;
      n = 1;
    }
    auto c = static_cast<char32_t>(cp);
    bool start = prev == U' ' || prev == U'-' || prev == U'_' || prev == U'/' || prev == U'.' ||
                 prev == U'@' || prev == U'(' ||
                 (prev >= 'a' && prev <= 'z' && c >= 'A' && c <= 'Z');
    out.push_back({static_cast<char32_t>(utf8proc_tolower(cp)), i, start});
    prev = c;
    i += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace

// Scores the best way to find the query's letters in order in the candidate, ignoring case and the
// query's spaces; 0 means no match. A letter earns 1, plus 2 at a word start, 1 at the very
// beginning and 2 right after the previous match. "nf" in "new file" gets 4 + 3 = 7, divided by
// 1.12 for 6 unmatched code points: 6.25. positions receives byte offsets, and is left empty when
// nothing matches.
double fuzzy_score(std::string_view query, std::string_view candidate,
                   std::vector<size_t>* positions) {
  if (positions) positions->clear();
  std::vector<Cp> q;
  for (const Cp& c : code_points(query))
    if (c.lower != U' ') q.push_back(c);
  std::vector<Cp> c = code_points(candidate);
  const size_t m = q.size(), n = c.size();
  if (m == 0 || m > n) return 0;
  // best[i][j]: the best score of matching q[0..i] with q[i] at c[j]; from[i][j] the c index of
  // q[i-1] in that alignment.
  constexpr double NONE = -1;
  std::vector<double> best(m * n, NONE);
  std::vector<int> from(m * n, -1);
  auto bonus = [&](size_t j) { return 1.0 + (c[j].word_start ? 2.0 : 0.0) + (j == 0 ? 1.0 : 0.0); };
  for (size_t j = 0; j < n; ++j)
    if (c[j].lower == q[0].lower) best[j] = bonus(j);
  for (size_t i = 1; i < m; ++i) {
    double run_max = NONE;
    int run_at = -1;
    // q[i] cannot match before column i, which also keeps j - 1 in range. The running maximum is
    // updated before the letter test, so columns that do not match still pass on earlier scores.
    for (size_t j = i; j < n; ++j) {
      // The best earlier match of q[i-1] at j-2 or before, kept as a running maximum.
      if (j >= 2 && best[(i - 1) * n + j - 2] > run_max) {
        run_max = best[(i - 1) * n + j - 2];
        run_at = static_cast<int>(j - 2);
      }
      if (c[j].lower != q[i].lower) continue;
      double adjacent = best[(i - 1) * n + j - 1];
      double via_adjacent = adjacent == NONE ? NONE : adjacent + 2.0;
      double pick = run_max;
      int at = run_at;
      // On a tie the adjacent match wins, which keeps the marked letters together.
      if (via_adjacent != NONE && via_adjacent >= pick) {
        pick = via_adjacent;
        at = static_cast<int>(j - 1);
      }
      if (pick == NONE) continue;
      best[i * n + j] = pick + bonus(j);
      from[i * n + j] = at;
    }
  }
  double top = NONE;
  int end = -1;
  for (size_t j = 0; j < n; ++j) {
    if (best[(m - 1) * n + j] > top) {
      top = best[(m - 1) * n + j];
      end = static_cast<int>(j);
    }
  }
  if (end < 0) return 0;
  if (positions) {
    std::vector<size_t> rev;
    int j = end;
    // Walks back from the best final column through from, then reverses, so the offsets come out
    // ascending as update() needs them.
    for (size_t i = m; i-- > 0 && j >= 0;) {
      rev.push_back(c[static_cast<size_t>(j)].offset);
      j = from[i * n + static_cast<size_t>(j)];
    }
    positions->assign(rev.rbegin(), rev.rend());
  }
  return top / (1.0 + 0.02 * static_cast<double>(n - m));
}

std::vector<Hit> Provider::discover(size_t limit) {
  std::vector<Hit> all = commands();
  if (all.size() > limit) all.resize(limit);
  return all;
}

std::vector<Hit> Provider::search(std::string_view query) {
  std::vector<Hit> out;
  for (Hit& h : commands()) {
    h.score = fuzzy_score(query, h.name, &h.matched);
    if (h.score > 0) out.push_back(std::move(h));
  }
  // Stable, so hits of equal score keep the order commands() gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const Hit& a, const Hit& b) { return a.score > b.score; });
  return out;
}

CommandPalette::CommandPalette(std::shared_ptr<Provider> provider, PaletteOptions options)
    : ModalScreen("CommandPalette"), provider_(std::move(provider)), options_(std::move(options)) {
  box.align_y = Align::start;
  auto& panel = add<Vertical>("PalettePanel");
  panel.box.width = Size::percent(static_cast<float>(options_.width_percent)).at_least(30);
  panel.box.margin = {PANEL_TOP, 0, 0, 0};
  panel.box.border = Border::all(BorderKind::rounded);
  panel.box.padding = {0, 1, 0, 1};
  input_ = &panel.add<Input>(options_.placeholder);
  list_ = &panel.add<OptionList>();
  list_->max_lines = options_.max_rows > 0 ? options_.max_rows : 1;
  // The list never takes the focus from the input, hence the key bindings below that hand movement
  // keys to it.
  list_->set_focusable(false);
  input_->on_change = [this](Input& in) { set_query(in.value()); };
  auto choose = [this] {
    int i = list_->highlighted();
    if (i < 0 || static_cast<size_t>(i) >= hits_.size()) return;
    // The action is copied out of hits_ before dismissal, so it does not depend on the palette's
    // own list of hits.
    std::function<void()> run = hits_[static_cast<size_t>(i)].run;
    dismiss(std::move(run));
  };
  input_->on_submit = [choose](Input&) { choose(); };
  list_->on_selected = [choose](OptionList&, const Option&, int) { choose(); };
  for (const char* k : {"up", "down", "pageup", "pagedown"}) {
    bind(k, [this, k] { list_->on_key(KeyEvent{parse_key(k).key, 0, 0, {}, false}); });
  }
  input_->focus();
}

void CommandPalette::layout_children(Rect content) {
  // The list takes the screen's height but for the panel's margin, border and input, and as
  // much again below it.
  int lines = content.h - 2 * PANEL_TOP - 2 - 1;
  // The cap counts lines, not hits, and a hit with help text takes two. A content height of 24
  // gives 24 - 4 - 2 - 1 = 17 lines before the cap; a tiny screen still gets 1.
  if (options_.max_rows > 0) lines = std::min(lines, options_.max_rows);
  lines = std::max(1, lines);
  // Set before the base class lays out the children, and a new layout is asked for only on a
  // change, so a settled size does not request another each time.
  if (list_->max_lines != lines) {
    list_->max_lines = lines;
    list_->relayout();
  }
  ModalScreen::layout_children(content);
}

void CommandPalette::set_query(std::string query) {
  std::string q = query;
  while (!q.empty() && q.back() == ' ') q.pop_back();
  while (!q.empty() && q.front() == ' ') q.erase(0, 1);
  // A query of nothing but spaces counts as empty and shows the provider's first commands instead
  // of a search.
  hits_ = q.empty() ? provider_->discover(options_.discover_limit) : provider_->search(q);
  update();
}

void CommandPalette::on_show() {
  // Fills the list when first shown, but leaves existing hits or typed text alone.
  if (hits_.empty() && input_->value().empty()) set_query("");
}

void CommandPalette::update() {
  Style match = list_->look("match").text;
  // The built-in look applies only when the stylesheet gives the part neither a colour nor
  // attributes.
  if (match.fg.is_none() && match.attrs == 0) match = Style{{}, {}, BOLD | UNDERLINE};
  Style help = list_->look("help").text;
  if (help.fg.is_none() && help.attrs == 0) help = Style{{}, {}, DIM};
  list_->clear_options();
  for (const Hit& h : hits_) {
    StyledText prompt;
    size_t at = 0;
    for (size_t pos : h.matched) {
      // Offsets must ascend and lie within the name; others are skipped, since substr() would be
      // given a bad range.
      if (pos < at || pos >= h.name.size()) continue;
      prompt.add(std::string_view(h.name).substr(at, pos - at));
      size_t len = 1;
      auto b = static_cast<unsigned char>(h.name[pos]);
      // The lead byte tells the length of the UTF-8 sequence, so a whole character is marked: 0xc3
      // starts two bytes, 0xe2 three.
      if (b >= 0xf0)
        len = 4;
      else if (b >= 0xe0)
        len = 3;
      else if (b >= 0xc0)
        len = 2;
      prompt.add(std::string_view(h.name).substr(pos, len), match);
      at = pos + len;
    }
    // A sequence cut short at the end of the name can push at past its size, where substr() would
    // throw; hence the min.
    prompt.add(std::string_view(h.name).substr(std::min(at, h.name.size())));
    if (!h.help.empty()) {
      prompt.add("\n");
      prompt.add(h.help, help);
    }
    list_->add_option(Option{std::move(prompt), {}, false});
  }
  list_->set_highlighted(0);
}

}  // namespace vantrel::tui
