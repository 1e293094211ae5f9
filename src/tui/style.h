// The stylesheet: colours and text attributes by widget type, class and id, with a dark and a
// light value for each rule, switched at run time.
//
// A selector is compounds separated by blanks (a descendant chain), the last one matched against
// the widget and the earlier ones against its ancestors, in order:
//   compound := [Type | "*"] { "#" id | "." class | ":" state } [ "::" part ]
//   state    := "focus" | "focus-within" | "disabled"
// A part names a piece a widget paints itself ("ListView::highlight", "Input::placeholder",
// "Input::cursor", "Button::focus"...; each widget's header lists its parts). Rules apply in order
// of specificity (ids, then classes and states, then types), later rules winning ties. The
// foreground is inherited from the parent when no rule sets it; backgrounds are painted by the
// widget that has one, so a child without one shows its parent's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/canvas.h"

namespace vantrel::tui {

class Widget;

enum class Theme : uint8_t { dark, light };

// What a rule sets; unset members leave the cascade as it was.
struct StyleProps {
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::optional<Color> border;  // the colour of the widget's border
  uint16_t attrs_on = 0;        // BOLD | ...
  uint16_t attrs_off = 0;
};

// Parses "bold #ff5b1f on #0e0e0d border #262624": words are attributes (bold, dim, italic,
// underline, reverse, strike, and "not-bold" and the like to switch one off), a colour is the
// foreground, "on" a colour the background, "border" a colour the border's. Throws
// std::invalid_argument on a word it does not know.
StyleProps parse_style(std::string_view text);

// A widget's look after the cascade.
struct Resolved {
  Style text;  // fg (inherited when unset), bg (none when unset), attributes
  Color border;
};

class Stylesheet {
 public:
  // Adds a rule; light defaults to dark. Throws std::invalid_argument on a bad selector.
  void add(std::string_view selector, StyleProps dark, std::optional<StyleProps> light = {});
  // The same with parse_style() texts.
  void add(std::string_view selector, std::string_view dark, std::string_view light = {});

  Theme theme() const { return theme_; }
  // Switches the theme; every widget picks its new look at the next refresh.
  void set_theme(Theme theme);
  // Grows whenever a rule is added or the theme switches (widgets cache their look against it).
  uint64_t generation() const { return generation_; }

  // The look of widget (or of its part) for the current theme; parent_fg is the inherited
  // foreground.
  Resolved resolve(const Widget& widget, std::string_view part, Color parent_fg) const;

 private:
  struct Compound {
    std::string type, id;
    std::vector<std::string> classes, states;
  };
  struct Rule {
    std::vector<Compound> chain;
    std::string part;
    uint32_t specificity = 0;
    size_t order = 0;
    StyleProps dark, light;
  };
  static bool matches(const Compound& c, const Widget& w);
  bool matches(const Rule& r, const Widget& w) const;

  std::vector<Rule> rules_;  // kept sorted by (specificity, order)
  Theme theme_ = Theme::dark;
  uint64_t generation_ = 1;
};

}  // namespace vantrel::tui
