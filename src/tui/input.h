// Terminal input as events: the pure decoder from bytes to key, mouse and paste events.
//
// Grammar of what is understood (ESC = 0x1b, CSI = ESC [, SS3 = ESC O):
//   UTF-8 text           one key event per code point (text carries the bytes)
//   0x0d, 0x0a           enter           0x09 tab          0x7f backspace   0x08 ctrl+backspace
//   0x00                 ctrl+space      0x01..0x1a        ctrl+a..ctrl+z (except the above)
//   0x1c..0x1f           ctrl+\ ctrl+] ctrl+^ ctrl+_
//   ESC alone            escape, once no more bytes follow within the escape timeout (flush())
//   ESC x                alt+x for a key x that starts no sequence (ESC ESC: escape, then ESC)
//   CSI A/B/C/D/H/F      up down right left home end     CSI 1;m X  the same with modifiers m
//   SS3 A/B/C/D/H/F/P-S  the same keys; P..S are F1..F4
//   CSI n ~              1/7 home, 2 insert, 3 delete, 4/8 end, 5 page up, 6 page down,
//                        11..15 F1..F5, 17..21 F6..F10, 23 F11, 24 F12;  CSI n;m ~ with modifiers
//   CSI Z                shift+tab
//   CSI code[:alts];m[:event] u   the disambiguating keyboard protocol (code a Unicode code point
//                        or 9 tab, 13 enter, 27 escape, 127 backspace); release events dropped
//   CSI 27;m;code ~      the modifyOtherKeys form of the same
//   CSI < b;x;y M|m      SGR mouse: b = button (0 left, 1 middle, 2 right, 64/65 wheel up/down)
//                        + 4 shift + 8 alt + 16 ctrl + 32 motion; M press, m release; x, y from 1
//   CSI 200~ ... CSI 201~  bracketed paste (the text between, at most MAX_PASTE bytes kept)
//   CSI ? flags u        the terminal's answer to the keyboard-protocol query
//   CSI I, CSI O         focus in and out (dropped)
// Modifier parameters m are 1 + (1 shift, 2 alt, 4 ctrl, 8 super). Any other complete sequence is
// dropped whole; an incomplete one at the end of the bytes waits for more, up to MAX_SEQUENCE
// bytes, beyond which it is dropped up to its final byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::tui {

enum class Key : uint8_t {
  none,
  character,  // a printable code point (ch); with ctrl or alt a chord
  enter,
  escape,
  backspace,
  tab,
  up,
  down,
  left,
  right,
  home,
  end,
  page_up,
  page_down,
  insert,
  delete_,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
};

// Modifier bits.
inline constexpr uint8_t SHIFT = 1, ALT = 2, CTRL = 4, SUPER = 8;

struct KeyEvent {
  Key key = Key::none;
  char32_t ch = 0;   // for Key::character: the code point (a letter chord is lower case)
  uint8_t mods = 0;  // SHIFT | ALT | CTRL | SUPER
  std::string text;  // the text the key types (empty for chords and special keys)
  // Set when the key is the byte 0x09 of the legacy encoding, which Ctrl+I also sends.
  bool legacy_tab = false;
  bool operator==(const KeyEvent&) const = default;
  // A readable name: "a", "A", "ctrl+q", "shift+tab", "f1", "alt+enter", "space".
  std::string name() const;
};

enum class MouseButton : uint8_t { left, middle, right, none, wheel_up, wheel_down };
enum class MouseAction : uint8_t { press, release, motion };

struct MouseEvent {
  MouseButton button = MouseButton::left;
  MouseAction action = MouseAction::press;
  int x = 0, y = 0;  // from 0
  uint8_t mods = 0;
  bool operator==(const MouseEvent&) const = default;
};

struct PasteEvent {
  std::string text;
  bool operator==(const PasteEvent&) const = default;
};

struct ResizeEvent {
  int width = 0, height = 0;
  bool operator==(const ResizeEvent&) const = default;
};

// The terminal answered the keyboard-protocol query: Ctrl+I and Tab now arrive apart.
struct ProtocolEvent {
  uint32_t flags = 0;
  bool operator==(const ProtocolEvent&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, ResizeEvent, ProtocolEvent>;

inline constexpr size_t MAX_PASTE = 1 << 20;
inline constexpr size_t MAX_SEQUENCE = 64;

// The decoder keeps the bytes of an incomplete sequence between calls; everything else is a pure
// function of the bytes. It never fails: unknown sequences are dropped.
class Decoder {
 public:
  // Decodes bytes (appended to what was held), appending complete events to out.
  void feed(std::string_view bytes, std::vector<Event>& out);
  // Whether bytes are held waiting for the rest of a sequence (a lone ESC, say).
  bool pending() const { return !held_.empty(); }
  // The escape timeout passed: held bytes are read as keys (a lone ESC is Escape, ESC [ is
  // alt+[), an unfinished paste is delivered as it stands.
  void flush(std::vector<Event>& out);

 private:
  std::string held_;
  bool in_paste_ = false;
  bool junk_ = false;  // inside an overlong sequence, dropping it
  std::string paste_;
};

// feed() then flush(): every event in bytes, as if the timeout followed them.
std::vector<Event> decode(std::string_view bytes);

// A key as bindings name it, parsed from "ctrl+q", "f1", "escape", "shift+tab", "enter", "up",
// "ctrl+p", "a", "space", "pageup", "pagedown", "home", "end", "delete", "backspace", "tab".
struct KeySpec {
  Key key = Key::none;
  char32_t ch = 0;
  uint8_t mods = 0;
  bool operator==(const KeySpec&) const = default;
  // Whether the event is this key. A legacy Tab also matches "ctrl+i" (see KeyEvent::legacy_tab).
  bool matches(const KeyEvent& e) const;
};
// An unknown name gives Key::none, which matches nothing.
KeySpec parse_key(std::string_view name);

}  // namespace vantrel::tui
