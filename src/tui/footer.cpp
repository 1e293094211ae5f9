/*
 * Turns the app's active bindings into one row of key hints, each a shortened key name from
 * key_hint() followed by its label.
 */
#include "tui/footer.h"

#include "tui/app.h"

namespace vantrel::tui {

Footer::Footer(std::string type) : Widget(std::move(type)) {}

std::string key_hint(std::string_view name) {
  std::string out;
  if (name.starts_with("ctrl+")) {
    out = "^";
    name.remove_prefix(5);
    // The whole rest of the name is capitalized, not just single letters: "ctrl+n" gives "^N" and
    // "ctrl+up" gives "^UP".
    for (char c : name) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return out;
  }
  if (name == "escape" || name == "esc") return "Esc";
  // The digit test keeps the plain letter "f" out of the function-key form, so it is returned
  // unchanged.
  if (name.size() >= 2 && name[0] == 'f' && name[1] >= '0' && name[1] <= '9') {
    out = "F";
    out += name.substr(1);
    return out;
  }
  if (name == "enter") return "Enter";
  if (name == "tab") return "Tab";
  return std::string(name);
}

int Footer::content_height(int) { return 1; }

void Footer::paint_content(Canvas& canvas) {
  App* a = app();
  if (!a) return;
  Rect r = content_region();
  Style ks = look("key").text;
  Style ls = look("label").text;
  ks.bg = Color{};
  ls.bg = Color{};
  Style base = look().text;
  base.bg = Color{};
  int x = r.x + 1;
  for (const Binding* b : a->active_bindings()) {
    if (b->shown != Shown::yes || b->label.empty()) continue;
    x = canvas.text(x, r.y, key_hint(b->key_name), ks.over(base));
    x = canvas.text(x + 1, r.y, b->label, ls.over(base));
    x += 2;
  }
}

}  // namespace vantrel::tui
