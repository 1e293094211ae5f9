// Styled text as the app's plain-data logic builds it: runs of text, each with a tone that the
// screen turns into colours of the current theme.
#pragma once

#include <string>
#include <vector>

namespace vantrel::cli::app {

enum class Tone {
  Plain,
  Bold,
  Dim,
  Signal,      // the accent colour
  SignalBold,  // the accent colour, bold
  Grey,
  Green,
  Yellow,
  Red,
  RedBold,
};

struct Span {
  std::string text;
  Tone tone = Tone::Plain;
  bool operator==(const Span&) const = default;
};
using Spans = std::vector<Span>;

// The text of the spans joined, without their tones.
std::string plain_text(const Spans& spans);

}  // namespace vantrel::cli::app
