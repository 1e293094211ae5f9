#include "cli/output/progress.h"

#include <cstdio>
#include <ostream>

namespace vantrel::cli {

namespace {
constexpr auto REDRAW = std::chrono::milliseconds(100);
constexpr const char* ERASE_LINE = "\r\x1b[K";
}  // namespace

bool progress_wanted(const Console& con, std::string_view fmt) {
  if (!con.stderr_is_tty || fmt == "json" || fmt == "yaml") return false;
  if (con.is_set_nonempty("CI")) return false;
  return con.get_or_empty("TERM") != "dumb";
}

std::string byte_size(double bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 4) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

Progress::Progress(Console& con, std::string_view fmt, Clock clock)
    : con_(con), clock_(std::move(clock)), enabled_(progress_wanted(con, fmt)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (enabled_) con_.clear_status = [this] { clear(); };
}

Progress::~Progress() {
  if (enabled_) con_.clear_status = nullptr;
  try {
    clear();
  } catch (...) {
    // A failing stderr is reported by whoever writes to it next; a destructor must not throw.
  }
}

void Progress::update(const std::string& text) {
  if (!enabled_) return;
  const auto now = clock_();
  if (drawn_ && now - last_ < REDRAW) return;
  last_ = now;
  drawn_ = true;
  con_.err() << ERASE_LINE << text << std::flush;
}

void Progress::clear() {
  if (!drawn_) return;
  drawn_ = false;
  con_.err() << ERASE_LINE << std::flush;
}

}  // namespace vantrel::cli
