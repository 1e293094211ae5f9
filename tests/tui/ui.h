// A test fixture: an app on an in-memory terminal with a fake clock.
#pragma once

#include <string>
#include <string_view>

#include "tui/tui.h"

namespace vantrel::tui::testing {

struct Ui {
  explicit Ui(TermSize size = {40, 10}) : term(size), app(term, &clock) {}
  MemoryTerminal term;
  FakeClock clock;
  App app;

  // Sends bytes as the terminal would and runs one loop iteration.
  void send(std::string_view bytes) {
    term.feed(bytes);
    app.step();
  }
  void step() { app.step(); }
  void advance(Duration d) {
    clock.advance(d);
    app.step();
  }
  std::string row(int y) const { return app.frame().row_text(y); }
  // The row without its trailing blanks.
  std::string line(int y) const {
    std::string r = row(y);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  }
  const Cell& at(int x, int y) const { return app.frame().at(x, y); }
  Screen& root() { return app.base_screen(); }
};

}  // namespace vantrel::tui::testing
