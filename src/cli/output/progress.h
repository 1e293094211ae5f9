// One progress line on stderr for long work (rows checked, bytes received, documents done),
// redrawn in place at most ten times a second and cleared when the work ends.
//
// Shown only to a person: stderr is a terminal, the output format is not json or yaml, and
// the run is not in CI (CI set and non-empty) or on a dumb terminal. Otherwise every call is
// a no-op, so callers need no test of their own. Used by one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "cli/base/console.h"

namespace vantrel::cli {

class Progress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A progress line for a run printing `fmt`; `clock` is the steady clock unless a test
  // gives its own.
  Progress(Console& con, std::string_view fmt, Clock clock = {});
  // Clears the line if one is drawn.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool enabled() const { return enabled_; }
  // Redraws the line with `text`, unless the last redraw was under 100 ms ago (the first
  // update always draws). `text` is orva's own words, never server text.
  void update(const std::string& text);
  // Removes the line (before the command prints its result); a later update draws again.
  void clear();

 private:
  Console& con_;
  Clock clock_;
  bool enabled_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// Whether progress lines are shown for a run printing `fmt` on `con`.
bool progress_wanted(const Console& con, std::string_view fmt);

// "12.5 MB", "980 kB", "312 B": a byte count for a progress line, in decimal units.
std::string byte_size(double bytes);

}  // namespace vantrel::cli
