// Pretty JSON coloured for a terminal: keys bold blue, strings green, numbers cyan, true, false
// and null yellow; punctuation and white space as they are.
//
// Colour follows color_enabled() for standard output, as all of orva's colour does (a terminal
// or ORVA_FORCE_COLOR, never with NO_COLOR or --no-color). Without colour the bytes are exactly
// the pretty writer's; with it, removing the escape sequences gives those bytes back. The text
// painted is the pretty writer's, which is ASCII with every control character escaped, so no
// text from the instance reaches the terminal raw.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/base/console.h"

namespace vantrel::cli {

// `text`, pretty JSON, with the colours added (whatever the terminal).
std::string paint_json(std::string_view text);

// Where a command writes its pretty JSON payload: standard output itself when colour is off,
// else a stream that colours what passes through on its way there. Write failures show on
// standard output's own state. Not thread-safe; one payload per JsonOut.
class JsonOut {
 public:
  explicit JsonOut(Console& con);
  ~JsonOut();  // closes a colour left open and hands everything on
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  std::ostream& stream();

 private:
  struct Painting;
  Console& con_;
  std::unique_ptr<Painting> painting_;  // null: colour is off
};

}  // namespace vantrel::cli
