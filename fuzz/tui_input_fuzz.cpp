// libFuzzer target over the terminal input decoder: any bytes decode without a fault, the events
// do not depend on where the bytes were split between reads, and every ASCII key's name parses
// back to a binding that matches it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/input.h"

namespace tui = vantrel::tui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the split point; the rest is the input.
  size_t cut = data[0];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  cut = in.empty() ? 0 : cut % (in.size() + 1);

  std::vector<tui::Event> whole = tui::decode(in);

  tui::Decoder d;
  std::vector<tui::Event> split;
  d.feed(in.substr(0, cut), split);
  d.feed(in.substr(cut), split);
  d.flush(split);
  if (split != whole) __builtin_trap();
  if (d.pending()) __builtin_trap();

  for (const tui::Event& e : whole) {
    const auto* k = std::get_if<tui::KeyEvent>(&e);
    if (!k || k->key == tui::Key::none) continue;
    if (k->key == tui::Key::character && (k->ch >= 0x80 || k->ch < 0x20)) continue;
    if (!tui::parse_key(k->name()).matches(*k)) __builtin_trap();
  }
  return 0;
}
