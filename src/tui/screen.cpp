/*
 * Lets a screen close itself through its app, and gives modal screens centring and an Escape key.
 */
#include "tui/screen.h"

#include "tui/app.h"

namespace vantrel::tui {

Screen::Screen(std::string type) : Widget(std::move(type)) {}
Screen::~Screen() = default;

// Ignored unless this screen is the app's current one.
void Screen::dismiss(std::any result) {
  if (App* a = app(); a && &a->screen() == this) a->pop_screen(std::move(result));
}

ModalScreen::ModalScreen(std::string type) : Screen(std::move(type)) {
  modal_ = true;
  box.align_x = Align::center;
  box.align_y = Align::center;
  bind(
      "escape", [this] { dismiss(); }, "Close", Shown::yes);
}

}  // namespace vantrel::tui
