// The app's looks: the stylesheet rules of its dark and light themes, and the styles of the
// tones its plain-data logic writes (spans.h), which are the same in both themes.
#pragma once

#include <cstdint>

#include "cli/app/spans.h"
#include "tui/style.h"
#include "tui/text.h"

namespace vantrel::cli::app {

// The accent colour.
constexpr std::uint32_t SIGNAL = 0xff5b1f;

// Adds the app's rules to `sheet`.
void add_app_styles(tui::Stylesheet& sheet);
// The style of one tone.
tui::Style tone_style(Tone tone);
// Spans as styled text.
tui::StyledText styled(const Spans& spans);

}  // namespace vantrel::cli::app
