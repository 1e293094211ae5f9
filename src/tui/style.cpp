/*
 * Parses style texts and selectors into rules and computes a widget's look from them. add() keeps
 * rules_ in ascending specificity, and resolve() depends on that order: it walks the rules once
 * and lets each match overwrite what earlier ones set. Whatever can change a look also raises
 * generation_, which tells widgets that their cached looks are stale.
 */
#include "tui/style.h"

#include <algorithm>
#include <stdexcept>

#include "tui/screen.h"
#include "tui/widget.h"

namespace vantrel::tui {
namespace {

// The views point into s, so they are valid only as long as its text is.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Returns 0 for a word that is no attribute, which the callers use as the test.
uint16_t attr_of(std::string_view w) {
  if (w == "bold") return BOLD;
  if (w == "dim") return DIM;
  if (w == "italic") return ITALIC;
  if (w == "underline") return UNDERLINE;
  if (w == "reverse") return REVERSE;
  if (w == "strike") return STRIKE;
  return 0;
}

Color color_of(std::string_view w) {
  Color c = Color::parse(w);
  // Color::parse gives none for a word it can't read, so none is accepted only when the word asks
  // for it with "default".
  if (c.is_none() && w != "default") throw std::invalid_argument("not a colour: " + std::string(w));
  return c;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

StyleProps parse_style(std::string_view text) {
  StyleProps p;
  auto ws = words(text);
  for (size_t i = 0; i < ws.size(); ++i) {
    std::string_view w = ws[i];
    // A trailing "on" or "border" has no colour after it and falls through to be tried as a colour
    // itself.
    if ((w == "on" || w == "border") && i + 1 < ws.size()) {
      Color c = color_of(ws[++i]);
      (w == "on" ? p.bg : p.border) = c;
    } else if (uint16_t a = attr_of(w)) {
      p.attrs_on |= a;
    } else if (w.starts_with("not-") && attr_of(w.substr(4))) {
      p.attrs_off |= attr_of(w.substr(4));
    } else {
      p.fg = color_of(w);
    }
  }
  return p;
}

// The whole selector is parsed before rules_ is touched, so a throw leaves the stylesheet
// unchanged.
void Stylesheet::add(std::string_view selector, StyleProps dark, std::optional<StyleProps> light) {
  Rule r;
  r.dark = dark;
  r.light = light ? *light : dark;
  r.order = rules_.size();
  uint32_t ids = 0, classes = 0, types = 0;
  auto parts = words(selector);
  if (parts.empty()) throw std::invalid_argument("empty selector");
  for (size_t n = 0; n < parts.size(); ++n) {
    std::string_view s = parts[n];
    Compound c;
    size_t i = 0;
    // Reads a name at i and moves i past it; an empty name, as in "Button#", throws.
    auto name = [&] {
      size_t j = i;
      while (j < s.size() && is_name_char(s[j])) ++j;
      std::string out(s.substr(i, j - i));
      if (out.empty()) throw std::invalid_argument("bad selector: " + std::string(selector));
      i = j;
      return out;
    };
    if (i < s.size() && s[i] == '*') {
      // "*" adds nothing to the specificity.
      ++i;
    } else if (i < s.size() && is_name_char(s[i])) {
      c.type = name();
      ++types;
    }
    while (i < s.size()) {
      if (s[i] == '#') {
        ++i;
        c.id = name();
        ++ids;
      } else if (s[i] == '.') {
        ++i;
        c.classes.push_back(name());
        ++classes;
      } else if (s.substr(i, 2) == "::" && n + 1 == parts.size()) {
        // This branch must come before the single ':' one. In an earlier compound "::" reaches
        // that branch instead, where the second colon makes an empty name and throws.
        i += 2;
        r.part = name();
        ++classes;
      } else if (s[i] == ':') {
        ++i;
        c.states.push_back(name());
        ++classes;
      } else {
        throw std::invalid_argument("bad selector: " + std::string(selector));
      }
    }
    r.chain.push_back(std::move(c));
  }
  // One byte per group, ids highest: "Input#q:focus" gives 0x010101. The caps stop a large count
  // from spilling into the group above.
  r.specificity =
      (std::min(ids, 255u) << 16) | (std::min(classes, 255u) << 8) | std::min(types, 255u);
  // upper_bound inserts after rules of equal specificity, so the later rule is applied later and
  // wins.
  auto pos = std::upper_bound(rules_.begin(), rules_.end(), r, [](const Rule& a, const Rule& b) {
    return a.specificity < b.specificity;
  });
  rules_.insert(pos, std::move(r));
  ++generation_;
}

void Stylesheet::add(std::string_view selector, std::string_view dark, std::string_view light) {
  StyleProps d = parse_style(dark);
  add(selector, d, light.empty() ? d : parse_style(light));
}

void Stylesheet::set_theme(Theme theme) {
  // Setting the current theme again leaves generation_ alone, so cached looks stay valid.
  if (theme == theme_) return;
  theme_ = theme;
  ++generation_;
}

bool Stylesheet::matches(const Compound& c, const Widget& w) {
  // An empty type or id in the compound places no condition on the widget.
  if (!c.type.empty() && c.type != w.type()) return false;
  if (!c.id.empty() && c.id != w.id()) return false;
  for (const auto& k : c.classes)
    if (!w.has_class(k)) return false;
  for (const auto& st : c.states) {
    if (st == "focus" && !w.has_focus()) return false;
    if (st == "focus-within" && !w.focus_within()) return false;
    if (st == "disabled" && !w.disabled()) return false;
  }
  return true;
}

// Matches from the right: the last compound must fit the widget itself, then each earlier one
// takes the nearest fitting ancestor above the previous match. Taking the nearest needs no
// backtracking, as it leaves the most ancestors for the rest. Running out of parents fails the
// rule.
bool Stylesheet::matches(const Rule& r, const Widget& w) const {
  if (!matches(r.chain.back(), w)) return false;
  const Widget* at = w.parent();
  for (size_t i = r.chain.size() - 1; i-- > 0;) {
    while (at && !matches(r.chain[i], *at)) at = at->parent();
    if (!at) return false;
    at = at->parent();
  }
  return true;
}

Resolved Stylesheet::resolve(const Widget& widget, std::string_view part, Color parent_fg) const {
  Resolved out;
  out.text.fg = parent_fg;
  bool fg_set = false;
  for (const Rule& r : rules_) {
    // Parts must be equal, so a rule for a part doesn't affect the widget's own look, nor the
    // reverse.
    if (r.part != part || !matches(r, widget)) continue;
    const StyleProps& p = theme_ == Theme::dark ? r.dark : r.light;
    if (p.fg) {
      out.text.fg = *p.fg;
      fg_set = true;
    }
    if (p.bg) out.text.bg = *p.bg;
    if (p.border) out.border = *p.border;
    // Attributes accumulate across rules, unlike colours, which are replaced. Within one rule,
    // switching off wins over switching on.
    out.text.attrs = static_cast<uint16_t>((out.text.attrs | p.attrs_on) & ~p.attrs_off);
  }
  (void)fg_set;
  return out;
}

}  // namespace vantrel::tui
