/*
 * Turns raw terminal bytes into key, mouse, paste and protocol events, and matches key events
 * against binding names. Decoder::feed() appends bytes to held_ and calls decode_one() repeatedly;
 * each call consumes some bytes or returns 0, which leaves the tail held for more input. Two modes
 * bypass that step: in_paste_ collects text up to the end mark, and junk_ skips the rest of an
 * overlong sequence. flush() settles what an incomplete tail means once no more bytes are
 * expected. KeySpec::matches() relies on the builders here leaving text empty for chords and
 * filling it for typed characters.
 */
#include "tui/input.h"

#include <algorithm>
#include <array>

namespace vantrel::tui {
namespace {

constexpr std::string_view PASTE_END = "\x1b[201~";

// Writes a lead byte that encodes the length, then six payload bits per continuation byte. U+20AC
// takes the three-byte branch and becomes e2 82 ac. Nothing is range-checked here, so the code
// point has to be validated beforehand.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

KeyEvent special(Key k, uint8_t mods = 0) {
  KeyEvent e;
  e.key = k;
  e.mods = mods;
  return e;
}

KeyEvent chord(char32_t ch, uint8_t mods) {
  KeyEvent e;
  e.key = Key::character;
  e.ch = ch;
  e.mods = mods;
  return e;
}

KeyEvent typed(char32_t cp) {
  KeyEvent e;
  e.key = Key::character;
  e.ch = cp;
  append_utf8(e.text, cp);
  return e;
}

// The key of a control byte (below 0x20, or 0x7f).
KeyEvent control(unsigned char c) {
  switch (c) {
    case 0x0d:
    case 0x0a:
      return special(Key::enter);
    case 0x09: {
      KeyEvent e = special(Key::tab);
      e.legacy_tab = true;
      return e;
    }
    case 0x7f:
      return special(Key::backspace);
    case 0x08:
      return special(Key::backspace, CTRL);
    case 0x1b:
      return special(Key::escape);
    case 0x00:
      return chord(U' ', CTRL);
    case 0x1c:
      return chord(U'\\', CTRL);
    case 0x1d:
      return chord(U']', CTRL);
    case 0x1e:
      return chord(U'^', CTRL);
    case 0x1f:
      return chord(U'_', CTRL);
    default:
      // The bytes left here are letters counted from 1: 0x11 gives 'a' + 17 - 1, which is 'q'.
      // Those for h, i, j and m were taken above as backspace, tab and enter.
      return chord(static_cast<char32_t>('a' + c - 1), CTRL);
  }
}

// The wire value is one more than the modifier bits, so 5 gives 4, CTRL alone, and 1 or less gives
// none. The mask keeps the four bits that have a constant and drops higher ones: 69 gives 68,
// which is 0x44, and then 4.
uint8_t mods_of(int param) { return param > 1 ? static_cast<uint8_t>((param - 1) & 0x0f) : 0; }

// The key of a code of the keyboard protocol (CSI code u), with its modifiers.
bool protocol_key(int code, uint8_t mods, KeyEvent& out) {
  switch (code) {
    case 9:
      out = special(Key::tab, mods);
      return true;
    case 13:
      out = special(Key::enter, mods);
      return true;
    case 27:
      out = special(Key::escape, mods);
      return true;
    case 127:
    case 8:
      out = special(Key::backspace, mods);
      return true;
    default:
      break;
  }
  // Control codes, surrogates and values past Unicode are refused. So are 0, which a missing code
  // reads as, and 0x110000, which parse_params() stores for an overlarge number.
  if (code < 0x20 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
      (code >= 0xe000 && code <= 0xf8ff))  // the protocol's own functional keys: not used here
    return false;
  auto cp = static_cast<char32_t>(code);
  if (mods & (CTRL | ALT | SUPER)) {
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    out = chord(cp, mods);
  } else {
    out = typed(cp);
    out.mods = mods;
  }
  return true;
}

bool tilde_key(int n, Key& k) {
  switch (n) {
    case 1:
    case 7:
      k = Key::home;
      return true;
    case 2:
      k = Key::insert;
      return true;
    case 3:
      k = Key::delete_;
      return true;
    case 4:
    case 8:
      k = Key::end;
      return true;
    case 5:
      k = Key::page_up;
      return true;
    case 6:
      k = Key::page_down;
      return true;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // Needs f1 to f12 to stay consecutive in Key. The wire numbers skip 16 and 22, hence three
      // ranges with their own base: 15 gives f1 + 4, which is f5, and 17 gives f6.
      k = static_cast<Key>(static_cast<int>(Key::f1) + n - 11);
      return true;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      k = static_cast<Key>(static_cast<int>(Key::f6) + n - 17);
      return true;
    case 23:
    case 24:
      k = static_cast<Key>(static_cast<int>(Key::f11) + n - 23);
      return true;
    default:
      return false;
  }
}

bool letter_key(char c, Key& k) {
  switch (c) {
    case 'A':
      k = Key::up;
      return true;
    case 'B':
      k = Key::down;
      return true;
    case 'C':
      k = Key::right;
      return true;
    case 'D':
      k = Key::left;
      return true;
    case 'H':
      k = Key::home;
      return true;
    case 'F':
      k = Key::end;
      return true;
    case 'P':
      k = Key::f1;
      return true;
    case 'Q':
      k = Key::f2;
      return true;
    case 'R':
      k = Key::f3;
      return true;
    case 'S':
      k = Key::f4;
      return true;
    default:
      return false;
  }
}

// Parameters "1;2:3" as numbers (subparameters after ':'), at most a few of each.
struct Params {
  // parse_params() stores -1 for a number that was not given, so get() can tell an empty field
  // from an explicit 0 and fall back to def.
  std::array<std::array<int, 3>, 4> v{};
  std::array<int, 4> subs{};
  int count = 0;
  int get(int i, int def = 0) const { return i < count && v[i][0] >= 0 ? v[i][0] : def; }
  int sub(int i, int j, int def = 0) const { return i < count && j < subs[i] ? v[i][j] : def; }
};

// Walks the text with i as the field and j as the subfield. "1;2:3" sets v[0][0] to 1, v[1][0] to
// 2 and v[1][1] to 3, so sub(1, 1) is 3. Fields past the fourth and subfields past the third are
// passed over without being stored. Empty text still counts as one field, with no value.
Params parse_params(std::string_view p) {
  Params out;
  out.count = 1;
  out.v[0] = {-1, -1, -1};
  int i = 0, j = 0;
  out.subs[0] = 1;
  for (char c : p) {
    if (c >= '0' && c <= '9') {
      if (i < 4 && j < 3) {
        int& x = out.v[i][j];
        x = (x < 0 ? 0 : x) * 10 + (c - '0');
        // Clamping after each digit keeps the next multiplication within int, and the clamped
        // value stays above every valid code point.
        if (x > 0x10ffff) x = 0x10ffff + 1;
      }
    } else if (c == ';') {
      ++i;
      j = 0;
      if (i < 4) {
        out.v[i] = {-1, -1, -1};
        out.subs[i] = 1;
        out.count = i + 1;
      }
    } else if (c == ':') {
      ++j;
      if (i < 4 && j < 3) out.subs[i] = j + 1;
    }
  }
  return out;
}

}  // namespace

std::string KeyEvent::name() const {
  std::string out;
  if (mods & CTRL) out += "ctrl+";
  if (mods & ALT) out += "alt+";
  if (mods & SUPER) out += "super+";
  // A typed "A" already shows its shift, so shift is named only for special keys or beside another
  // modifier, as in "ctrl+shift+a".
  if ((mods & SHIFT) && (key != Key::character || (mods & (CTRL | ALT | SUPER)))) out += "shift+";
  // Indexed by the value of Key, so the order must follow the enum. The empty entry belongs to
  // Key::character, which is spelled from ch instead.
  static constexpr std::string_view NAMES[] = {
      "none", "",    "enter",  "escape",   "backspace", "tab",    "up",  "down", "left", "right",
      "home", "end", "pageup", "pagedown", "insert",    "delete", "f1",  "f2",   "f3",   "f4",
      "f5",   "f6",  "f7",     "f8",       "f9",        "f10",    "f11", "f12"};
  if (key == Key::character) {
    if (ch == U' ') {
      out += "space";
    } else {
      append_utf8(out, ch);
    }
  } else {
    out += NAMES[static_cast<int>(key)];
  }
  return out;
}

// Decodes the event at s[i]. Returns the bytes used, or 0 when the bytes end inside it and final
// is false (the caller waits for more).
static size_t decode_one(std::string_view s, size_t i, bool final, bool& paste_start, bool& junk,
                         std::vector<Event>& out) {
  auto c = static_cast<unsigned char>(s[i]);
  const size_t left = s.size() - i;
  if (c == 0x1b) {
    if (left == 1) {
      if (!final) return 0;
      out.emplace_back(special(Key::escape));
      return 1;
    }
    char n = s[i + 1];
    if (n == '[') {
      size_t k = i + 2;
      // CSI M b x y: the legacy mouse encoding, three bytes after the M.
      if (k < s.size() && s[k] == 'M') {
        if (s.size() - k < 4) {
          if (!final) return 0;
        } else {
          // Each byte carries its value plus 32, and positions also count from 1, hence 33. The
          // bytes 0x20 0x21 0x21 are a left press at (0, 0). The mask 0x43 below keeps the two
          // button bits and the wheel bit.
          int b = static_cast<unsigned char>(s[k + 1]) - 32;
          MouseEvent m;
          m.x = static_cast<unsigned char>(s[k + 2]) - 33;
          m.y = static_cast<unsigned char>(s[k + 3]) - 33;
          if (m.x >= 0 && m.y >= 0 && b >= 0) {
            int btn = b & 0x43;
            m.button = btn == 64   ? MouseButton::wheel_up
                       : btn == 65 ? MouseButton::wheel_down
                       : btn == 3  ? MouseButton::none
                                   : static_cast<MouseButton>(btn & 3);
            m.action = btn == 3   ? MouseAction::release
                       : (b & 32) ? MouseAction::motion
                                  : MouseAction::press;
            m.mods = static_cast<uint8_t>(((b & 4) ? SHIFT : 0) | ((b & 8) ? ALT : 0) |
                                          ((b & 16) ? CTRL : 0));
            out.emplace_back(m);
          }
          return 6;
        }
      }
      // A sequence longer than MAX_SEQUENCE is junk, dropped in MAX_SEQUENCE pieces, so that
      // the events do not depend on how the bytes were split between reads.
      const size_t limit = std::min(s.size(), i + MAX_SEQUENCE);
      while (k < limit && static_cast<unsigned char>(s[k]) >= 0x30 &&
             static_cast<unsigned char>(s[k]) <= 0x3f)
        ++k;
      size_t param_end = k;
      while (k < limit && static_cast<unsigned char>(s[k]) >= 0x20 &&
             static_cast<unsigned char>(s[k]) <= 0x2f)
        ++k;
      // The full 64 bytes went by without a final byte, so junk tells the caller to go on skipping
      // what follows.
      if (k - i >= MAX_SEQUENCE) {
        junk = true;
        return MAX_SEQUENCE;
      }
      if (k >= s.size()) {
        if (!final) return 0;
        out.emplace_back(chord(U'[', ALT));
        return 2;
      }
      auto fin = static_cast<unsigned char>(s[k]);
      // Only ESC and [ are consumed, so the bytes after them are decoded on their own.
      if (fin < 0x40 || fin > 0x7e) {  // not a sequence after all
        out.emplace_back(chord(U'[', ALT));
        return 2;
      }
      size_t used = k + 1 - i;
      std::string_view raw = s.substr(i + 2, param_end - i - 2);
      char prefix = 0;
      if (!raw.empty() && (raw[0] == '<' || raw[0] == '?' || raw[0] == '>' || raw[0] == '=')) {
        prefix = raw[0];
        raw.remove_prefix(1);
      }
      if (param_end != k) return used;  // intermediates: nothing we read
      Params p = parse_params(raw);
      Key key;
      if (prefix == '<' && (fin == 'M' || fin == 'm')) {
        int b = p.get(0), x = p.get(1), y = p.get(2);
        if (x >= 1 && y >= 1) {
          MouseEvent m;
          m.x = x - 1;
          m.y = y - 1;
          m.mods = static_cast<uint8_t>(((b & 4) ? SHIFT : 0) | ((b & 8) ? ALT : 0) |
                                        ((b & 16) ? CTRL : 0));
          // Strips the modifier and motion bits. For b = 20, the 16 and 4 are ctrl and shift, and
          // btn is 0, the left button. Values other than 0 to 3, 64 and 65 yield no event.
          int btn = b & 0xc3;
          if (btn == 64 || btn == 65) {
            m.button = btn == 64 ? MouseButton::wheel_up : MouseButton::wheel_down;
            m.action = MouseAction::press;
          } else if (btn < 3 || btn == 3) {
            m.button = btn == 3 ? MouseButton::none : static_cast<MouseButton>(btn);
            // Motion is tested first, because the final byte alone would make a drag look like a
            // press.
            m.action = (b & 32)     ? MouseAction::motion
                       : fin == 'm' ? MouseAction::release
                                    : MouseAction::press;
          } else {
            return used;
          }
          out.emplace_back(m);
        }
        return used;
      }
      if (prefix == '?' && fin == 'u') {
        out.emplace_back(ProtocolEvent{static_cast<uint32_t>(p.get(0))});
        return used;
      }
      if (prefix) return used;
      if (fin == 'u') {
        // The event type is the second subfield of the modifiers and defaults to press: "97;5:3"
        // is the release of ctrl+a. Without this test, a key would act again when let go.
        if (p.sub(1, 1, 1) == 3) return used;  // a key release
        KeyEvent e;
        if (protocol_key(p.get(0), mods_of(p.get(1, 1)), e)) out.emplace_back(std::move(e));
        return used;
      }
      if (fin == '~') {
        int n0 = p.get(0);
        if (n0 == 200) {
          paste_start = true;
          return used;
        }
        if (n0 == 201) return used;
        if (n0 == 27) {  // modifyOtherKeys: CSI 27 ; m ; code ~
          KeyEvent e;
          if (protocol_key(p.get(2), mods_of(p.get(1, 1)), e)) out.emplace_back(std::move(e));
          return used;
        }
        if (tilde_key(n0, key)) out.emplace_back(special(key, mods_of(p.get(1, 1))));
        return used;
      }
      if (fin == 'Z') {
        out.emplace_back(special(Key::tab, SHIFT));
        return used;
      }
      if (letter_key(static_cast<char>(fin), key)) {
        out.emplace_back(special(key, mods_of(p.get(1, 1))));
        return used;
      }
      return used;  // focus reports and anything else: dropped
    }
    if (n == 'O') {
      if (left < 3) {
        if (!final) return 0;
        out.emplace_back(chord(U'o', ALT | SHIFT));
        return 2;
      }
      Key key;
      char f = s[i + 2];
      if (letter_key(f, key)) {
        out.emplace_back(special(key));
      } else if (f == 'M') {
        out.emplace_back(special(Key::enter));
      }
      return 3;
    }
    if (n == 0x1b) {
      // Only the first ESC is used, so ESC ESC [ A gives escape and then up.
      out.emplace_back(special(Key::escape));
      return 1;
    }
    // ESC and a key: that key with Alt.
    std::vector<Event> one;
    // The next byte is not ESC here, so the nested call stays out of the sequence branch and sets
    // neither flag.
    bool ignored = false, no_junk = false;
    size_t used = decode_one(s, i + 1, final, ignored, no_junk, one);
    if (used == 0) return 0;
    for (auto& e : one) {
      if (auto* k = std::get_if<KeyEvent>(&e)) {
        k->mods |= ALT;
        if (k->key == Key::character && !k->text.empty()) {
          // ESC A is decoded as a typed "A" and becomes alt+shift+a. Its text is cleared because a
          // chord types nothing, and because matches() ignores SHIFT on events that have text.
          if (k->ch >= 'A' && k->ch <= 'Z') {
            k->ch = k->ch - 'A' + 'a';
            k->mods |= SHIFT;
          }
          k->text.clear();
        }
        // Left set, it would make alt+tab match a ctrl+i binding.
        k->legacy_tab = false;
      }
      out.push_back(std::move(e));
    }
    return 1 + used;
  }
  if (c < 0x20 || c == 0x7f) {
    out.emplace_back(control(c));
    return 1;
  }
  if (c < 0x80) {
    out.emplace_back(typed(c));
    return 1;
  }
  size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
  if (len == 0 || c > 0xf4) return 1;  // a stray continuation or invalid lead byte: dropped
  if (left < len) {
    // A byte that cannot continue the character shows it is broken already. Only the lead byte is
    // dropped, and the next one is decoded afresh instead of waiting for more.
    for (size_t k = 1; k < left; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 1;
    return final ? 1 : 0;
  }
  // The mask leaves the lead byte's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For
  // c3 a9, 3 shifted left by 6 and joined with 0x29 is 0xe9.
  char32_t v = c & (0x7f >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 1;
    v = (v << 6) | (b & 0x3f);
  }
  static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  // MIN is indexed by length and rejects overlong forms: c0 80 decodes to 0, below 0x80. The whole
  // sequence is consumed without an event.
  if (v < MIN[len] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return len;
  if (v >= 0x80 && v < 0xa0) return len;  // C1 controls type nothing
  out.emplace_back(typed(v));
  return len;
}

void Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
  held_.append(bytes);
  size_t i = 0;
  while (i < held_.size()) {
    if (in_paste_) {
      size_t end = held_.find(PASTE_END, i);
      if (end != std::string::npos) {
        // Text beyond MAX_PASTE is cut, yet the search for the end mark goes on, so the mode still
        // ends where the paste does.
        size_t room = MAX_PASTE - std::min(MAX_PASTE, paste_.size());
        paste_.append(held_, i, std::min(room, end - i));
        out.emplace_back(PasteEvent{std::move(paste_)});
        paste_.clear();
        in_paste_ = false;
        i = end + PASTE_END.size();
        continue;
      }
      // Keep a tail that may be the start of the end mark.
      size_t keep = 0;
      // Tries the longest tail first, at most 5 bytes since the whole mark was not found. If held_
      // ends in ESC [ 2 0, keep is 4, and those bytes wait for the next call instead of entering
      // the text.
      for (size_t k = std::min(PASTE_END.size() - 1, held_.size() - i); k > 0; --k) {
        if (PASTE_END.substr(0, k) == std::string_view(held_).substr(held_.size() - k)) {
          keep = k;
          break;
        }
      }
      size_t take = held_.size() - i - keep;
      size_t room = MAX_PASTE - std::min(MAX_PASTE, paste_.size());
      paste_.append(held_, i, std::min(room, take));
      i += take;
      break;
    }
    if (junk_) {
      // The rest of an overlong sequence: its parameter bytes, then its final byte.
      while (i < held_.size() && static_cast<unsigned char>(held_[i]) >= 0x20 &&
             static_cast<unsigned char>(held_[i]) <= 0x3f)
        ++i;
      if (i >= held_.size()) break;
      auto c = static_cast<unsigned char>(held_[i]);
      // A final byte belongs to the dropped sequence; another byte, such as an ESC, is left to be
      // decoded normally.
      if (c >= 0x40 && c <= 0x7e) ++i;
      junk_ = false;
      continue;
    }
    bool paste_start = false;
    size_t used = decode_one(held_, i, false, paste_start, junk_, out);
    if (used == 0) break;
    i += used;
    if (paste_start) in_paste_ = true;
  }
  held_.erase(0, i);
}

void Decoder::flush(std::vector<Event>& out) {
  if (in_paste_) {
    // After feed(), held_ can only contain the start of an end mark here, which now counts as
    // pasted text.
    paste_.append(held_, 0, MAX_PASTE - std::min(MAX_PASTE, paste_.size()));
    out.emplace_back(PasteEvent{std::move(paste_)});
    paste_.clear();
    held_.clear();
    in_paste_ = false;
    return;
  }
  junk_ = false;
  size_t i = 0;
  while (i < held_.size()) {
    bool paste_start = false, junk = false;
    size_t used = decode_one(held_, i, true, paste_start, junk, out);
    i += used == 0 ? 1 : used;
    if (junk) {
      junk_ = true;
      held_.erase(0, i);
      feed({}, out);
      held_.clear();
      junk_ = false;
      return;
    }
    if (paste_start) {
      in_paste_ = true;
      held_.erase(0, i);
      // The pasted text is already in held_, so feeding nothing is enough to collect it. Without
      // an end mark the paste stays open for later bytes or another flush().
      feed({}, out);
      return;
    }
  }
  held_.clear();
}

std::vector<Event> decode(std::string_view bytes) {
  Decoder d;
  std::vector<Event> out;
  d.feed(bytes, out);
  d.flush(out);
  return out;
}

KeySpec parse_key(std::string_view name) {
  KeySpec k;
  while (true) {
    size_t plus = name.find('+');
    // A plus at the very end is the key itself: "ctrl++" yields CTRL and then the key "+".
    if (plus == std::string_view::npos || plus + 1 == name.size()) break;
    std::string_view m = name.substr(0, plus);
    if (m == "ctrl") {
      k.mods |= CTRL;
    } else if (m == "alt") {
      k.mods |= ALT;
    } else if (m == "shift") {
      k.mods |= SHIFT;
    } else if (m == "super") {
      k.mods |= SUPER;
    } else {
      return {};
    }
    name.remove_prefix(plus + 1);
  }
  static constexpr struct {
    std::string_view name;
    Key key;
  } NAMES[] = {{"enter", Key::enter},
               {"escape", Key::escape},
               {"esc", Key::escape},
               {"backspace", Key::backspace},
               {"tab", Key::tab},
               {"up", Key::up},
               {"down", Key::down},
               {"left", Key::left},
               {"right", Key::right},
               {"home", Key::home},
               {"end", Key::end},
               {"pageup", Key::page_up},
               {"pagedown", Key::page_down},
               {"insert", Key::insert},
               {"delete", Key::delete_},
               {"f1", Key::f1},
               {"f2", Key::f2},
               {"f3", Key::f3},
               {"f4", Key::f4},
               {"f5", Key::f5},
               {"f6", Key::f6},
               {"f7", Key::f7},
               {"f8", Key::f8},
               {"f9", Key::f9},
               {"f10", Key::f10},
               {"f11", Key::f11},
               {"f12", Key::f12}};
  for (auto n : NAMES) {
    if (name == n.name) {
      k.key = n.key;
      return k;
    }
  }
  if (name == "space") {
    k.key = Key::character;
    k.ch = U' ';
    return k;
  }
  if (name.size() == 1) {
    k.key = Key::character;
    char32_t ch = static_cast<unsigned char>(name[0]);
    // Chord events carry lower-case letters, so "ctrl+Q" has to mean the same as "ctrl+q"; SHIFT
    // is not added.
    if ((k.mods & (CTRL | ALT)) && ch >= 'A' && ch <= 'Z') ch = ch - 'A' + 'a';
    k.ch = ch;
    return k;
  }
  return {};
}

bool KeySpec::matches(const KeyEvent& e) const {
  if (key == Key::none) return false;
  if (e.legacy_tab && key == Key::character && ch == U'i' && mods == CTRL) return true;
  if (key != e.key) return false;
  if (key == Key::character) {
    if (ch != e.ch) return false;
    // A typed character's shift is in the character itself.
    uint8_t em = e.text.empty() ? e.mods : static_cast<uint8_t>(e.mods & ~SHIFT);
    // So "A" matches whether or not the terminal reported SHIFT, while a chord such as
    // ctrl+shift+a needs exactly its own modifiers.
    return em == mods;
  }
  return e.mods == mods;
}

}  // namespace vantrel::tui
