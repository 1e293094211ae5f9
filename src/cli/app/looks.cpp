/*
 * Colours the app in two ways: stylesheet rules, picked by selector with one look for each theme,
 * and tones, which styled() turns into a fixed style for each span of text. Switching the theme
 * therefore changes what the rules colour, but not the tones.
 */
#include "cli/app/looks.h"

namespace vantrel::cli::app {

using tui::Color;

// In each rule the first look is the dark theme's and the second the light one's. Selectors have
// to match the ids and classes that widgets set, such as "composer" and "agent" in the Composer; a
// renamed id loses its rule without an error.
void add_app_styles(tui::Stylesheet& ss) {
  ss.add("Screen", "#f1f1ec on #0e0e0d", "#111111 on #f6f6f2");
  ss.add("#bar", "#8d8d84 on #0a0a09", "#555555 on #ebebe6");
  ss.add("#side", "on #121211 border #262624", "on #efefea border #d6d6cf");
  ss.add("#sessions::highlight", "on #1f1f1c", "on #e3e3dc");
  ss.add("#sessions::highlight-focus", "on #1f1f1c", "on #e3e3dc");
  ss.add("#composer", "border #262624", "border #d6d6cf");
  ss.add("#agent", "bold #ff5b1f", "bold #ff5b1f");
  ss.add("#status", "#8d8d84", "#555555");
  ss.add(".you", "on #1c1c1a", "on #e9e9e3");
  ss.add(".note", "#8d8d84", "#8d8d84");
  ss.add(".line", "#8d8d84", "#8d8d84");
  ss.add(".step-body", "#8d8d84", "#8d8d84");
  ss.add(".meta", "#8d8d84", "#8d8d84");
  ss.add(".approved", "#4cc38a", "#4cc38a");
  ss.add(".rejected", "#e5534b", "#e5534b");
  ss.add(".working", "#ff5b1f", "#ff5b1f");
  ss.add("#card", "on #17140b border #b8862b", "on #fff7e6 border #d9a441");
  ss.add(".fb Button", "#8d8d84", "#555555");
  ss.add(".dialog", "on #161614 border #ff5b1f", "on #ffffff border #ff5b1f");
  ss.add(".inbox-block", "border #5a4410", "border #5a4410");
}

// A tone sets only what it changes and leaves the rest of the style at its default. There is no
// default case, so compilers can warn when a new Tone is not handled here.
tui::Style tone_style(Tone tone) {
  tui::Style st;
  switch (tone) {
    case Tone::Plain:
      break;
    case Tone::Bold:
      st.attrs = tui::BOLD;
      break;
    case Tone::Dim:
      st.attrs = tui::DIM;
      break;
    case Tone::Signal:
      st.fg = Color::hex(SIGNAL);
      break;
    case Tone::SignalBold:
      st.fg = Color::hex(SIGNAL);
      st.attrs = tui::BOLD;
      break;
    case Tone::Grey:
      // Grey, green and red repeat the colours of the .note, .approved and .rejected rules, so a
      // change has to be made in both places to keep them alike.
      st.fg = Color::hex(0x8d8d84);
      break;
    case Tone::Green:
      st.fg = Color::hex(0x4cc38a);
      break;
    case Tone::Yellow:
      st.fg = Color::hex(0xd9a441);
      break;
    case Tone::Red:
      st.fg = Color::hex(0xe5534b);
      break;
    case Tone::RedBold:
      st.fg = Color::hex(0xe5534b);
      st.attrs = tui::BOLD;
      break;
  }
  return st;
}

tui::StyledText styled(const Spans& spans) {
  tui::StyledText t;
  for (const Span& s : spans) t.add(s.text, tone_style(s.tone));
  return t;
}

}  // namespace vantrel::cli::app
