/*
 * Checks how terminal input bytes become key, mouse, paste and protocol events, and how a key name
 * is compared with a decoded key. The table cases give decode() a whole string, where a trailing
 * partial sequence is resolved at once. The streaming cases hand one Decoder its input in pieces
 * through feed(), so an unfinished sequence stays pending until more bytes or flush() settle it.
 * Results are mostly compared as text through show(); the key name tests instead take the KeyEvent
 * out of decode() and pass it to matches().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/input.h"

namespace vantrel::tui {
namespace {

// One line per event, so a table row reads as what the decoder promises.
std::string show(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    if (!out.empty()) out += " | ";
    if (const auto* k = std::get_if<KeyEvent>(&e)) {
      out += k->name();
      // The text is added only where it differs from the name: "a" stays "a", while the space key,
      // whose text is a blank, reads "space[ ]".
      if (!k->text.empty() && k->text != k->name()) out += "[" + k->text + "]";
    } else if (const auto* m = std::get_if<MouseEvent>(&e)) {
      // Both tables are indexed by the enumerators' integer values, so their order and length must
      // follow the enums.
      static const char* B[] = {"left", "middle", "right", "none", "wheel_up", "wheel_down"};
      static const char* A[] = {"press", "release", "motion"};
      out += std::string("mouse ") + B[static_cast<int>(m->button)] + " " +
             A[static_cast<int>(m->action)] + " " + std::to_string(m->x) + "," +
             std::to_string(m->y) + (m->mods & CTRL ? " ctrl" : "");
    } else if (const auto* p = std::get_if<PasteEvent>(&e)) {
      out += "paste(" + p->text + ")";
    } else if (const auto* pr = std::get_if<ProtocolEvent>(&e)) {
      out += "protocol " + std::to_string(pr->flags);
    }
  }
  return out;
}

TEST(Decoder, BytesBecomeTheseEvents) {
  struct Case {
    // A literal turned into a std::string ends at its first NUL, which is why the ctrl+space row
    // builds its one zero byte with std::string(1, '\0').
    std::string bytes, events;
  };
  // A hex escape swallows every hex digit after it, so "\x1b" "a" is split in two; written
  // together it would be a single escape. Mouse positions are one-based on the wire and zero-based
  // in events: 10;5 becomes 9,4, and 0;0 yields no event.
  const std::vector<Case> cases = {
      {"a", "a"},
      {"A", "A"},
      {"é€😀", "é | € | 😀"},
      {"\r", "enter"},
      {"\n", "enter"},
      {"\x7f", "backspace"},
      {"\x08", "ctrl+backspace"},
      {"\t", "tab"},
      {"\x1b[Z", "shift+tab"},
      {"\x1b", "escape"},
      {"\x1b\x1b", "escape | escape"},
      {" ", "space[ ]"},
      {"\x11", "ctrl+q"},
      {"\x01\x1a", "ctrl+a | ctrl+z"},
      {std::string(1, '\0'), "ctrl+space"},
      {"\x1f", "ctrl+_"},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "up | down | right | left"},
      {"\x1bOA\x1bOD", "up | left"},
      {"\x1b[1;5A", "ctrl+up"},
      {"\x1b[1;2D", "shift+left"},
      {"\x1b[1;3C", "alt+right"},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~", "home | end | home | end | home | end"},
      {"\x1b[5~\x1b[6~\x1b[3~\x1b[2~", "pageup | pagedown | delete | insert"},
      {"\x1b[3;5~", "ctrl+delete"},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", "f1 | f2 | f3 | f4"},
      {"\x1b[1;2P", "shift+f1"},
      {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       "f5 | f6 | f7 | f8 | f9 | f10 | f11 | f12"},
      {"\x1b[11~", "f1"},
      {"\x1b"
       "a",
       "alt+a"},
      {"\x1b"
       "A",
       "alt+shift+a"},
      {"\x1b\r", "alt+enter"},
      {"\x1b\x7f", "alt+backspace"},
      {"\x1b[", "alt+["},
      {"\x1bO", "alt+shift+o"},
      // The disambiguating keyboard protocol and modifyOtherKeys.
      {"\x1b[105;5u", "ctrl+i"},
      {"\x1b[9u", "tab"},
      {"\x1b[9;2u", "shift+tab"},
      {"\x1b[13;3u", "alt+enter"},
      {"\x1b[27u", "escape"},
      {"\x1b[113;5u", "ctrl+q"},
      {"\x1b[81;6u", "ctrl+shift+q"},
      {"\x1b[97;1:3u", ""},   // a release
      {"\x1b[97;1:2u", "a"},  // a repeat
      {"\x1b[27;5;105~", "ctrl+i"},
      {"\x1b[?1u", "protocol 1"},
      // Mouse.
      {"\x1b[<0;10;5M", "mouse left press 9,4"},
      {"\x1b[<0;10;5m", "mouse left release 9,4"},
      {"\x1b[<2;1;1M", "mouse right press 0,0"},
      {"\x1b[<64;3;4M", "mouse wheel_up press 2,3"},
      {"\x1b[<65;3;4M", "mouse wheel_down press 2,3"},
      {"\x1b[<16;3;4M", "mouse left press 2,3 ctrl"},
      {"\x1b[<32;3;4M", "mouse left motion 2,3"},
      {"\x1b[<0;0;0M", ""},  // no such cell
      {"\x1b[M !!", "mouse left press 0,0"},
      // Paste.
      {"\x1b[200~hello\x1b[201~", "paste(hello)"},
      {"\x1b[200~a\x1b[Ab\r\x1b[201~x", "paste(a\x1b[Ab\r) | x"},
      {"\x1b[200~", "paste()"},
      // Dropped: focus reports, unknown sequences, stray and invalid bytes, C1 controls.
      {"\x1b[I\x1b[O", ""},
      {"\x1b[99x"
       "b",
       "b"},
      {"\x80"
       "c",
       "c"},
      {"\xff"
       "d",
       "d"},
      {"\xc3(", "("},
      {"\xc2\x85"
       "e",
       "e"},
      {"\xed\xa0\x80"
       "f",
       "f"},
  };
  // A mismatch does not stop the loop, so later rows still run. The bytes are printed because
  // several rows expect the same text, such as "enter".
  for (const Case& c : cases) EXPECT_EQ(show(decode(c.bytes)), c.events) << "bytes: " << c.bytes;
}

TEST(Decoder, AnIncompleteSequenceWaitsForItsRestOrTheTimeout) {
  Decoder d;
  std::vector<Event> out;
  // A lone ESC may be the Escape key or the start of a sequence, so nothing is emitted until that
  // is settled.
  d.feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.pending());
  d.feed("[1;5", out);
  EXPECT_TRUE(out.empty());
  // "A" completes ESC [ 1 ; 5 A, and the two bytes after it open the three-byte €, which waits for
  // its last byte, 0xac.
  d.feed("A\xe2\x82", out);
  EXPECT_EQ(show(out), "ctrl+up");
  d.feed("\xac", out);
  EXPECT_EQ(show(out), "ctrl+up | €");
  EXPECT_FALSE(d.pending());

  out.clear();
  d.feed("\x1b", out);
  // flush() stands for the timeout: with no more bytes to come, the held ESC is the key itself.
  d.flush(out);
  EXPECT_EQ(show(out), "escape");
  EXPECT_FALSE(d.pending());

  // A paste split anywhere, the end mark included.
  out.clear();
  d.feed("\x1b[20", out);
  d.feed("0~one ", out);
  // The tail here could be pasted text or the start of the end mark, so it has to be held back;
  // emitted too early, it would end up in the paste.
  d.feed("two\x1b[20", out);
  EXPECT_TRUE(out.empty());
  d.feed("1~", out);
  EXPECT_EQ(show(out), "paste(one two)");
}

TEST(Decoder, AnOverlongUnfinishedSequenceIsDroppedNotHeld) {
  Decoder d;
  std::vector<Event> out;
  d.feed("\x1b[" + std::string(100, '1'), out);
  // 200 digits arrive over two feeds. "z" is the final byte that ends the sequence, so "q" is the
  // first byte read as a key again.
  d.feed(std::string(100, '1') + "zq", out);  // up to its final byte, the sequence is dropped
  EXPECT_EQ(show(out), "q");
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(show(decode("\x1b[" + std::string(300, ';') + "mq")), "q");
}

TEST(Decoder, APasteIsCappedAtItsLimit) {
  // The 100 bytes over the limit must vanish without ending the paste; had they been decoded as
  // keys, there would be more than one event.
  std::string big(MAX_PASTE + 100, 'x');
  auto events = decode("\x1b[200~" + big + "\x1b[201~");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PasteEvent>(events[0]).text.size(), MAX_PASTE);
}

TEST(KeySpec, NamesMatchTheirKeysAndTheLegacyTabIsAlsoCtrlI) {
  // at() and std::get throw when there is no event or it is no key, so a wrong decode fails the
  // test instead of reading garbage.
  auto key = [](std::string_view bytes) { return std::get<KeyEvent>(decode(bytes).at(0)); };
  EXPECT_TRUE(parse_key("ctrl+q").matches(key("\x11")));
  // With ctrl the letter's case does not count, whereas a plain "A" and "a" are different keys, as
  // the two lines on "A" show.
  EXPECT_TRUE(parse_key("ctrl+Q").matches(key("\x11")));
  EXPECT_TRUE(parse_key("f1").matches(key("\x1bOP")));
  EXPECT_TRUE(parse_key("escape").matches(key("\x1b")));
  EXPECT_TRUE(parse_key("shift+tab").matches(key("\x1b[Z")));
  EXPECT_TRUE(parse_key("A").matches(key("A")));
  EXPECT_FALSE(parse_key("a").matches(key("A")));
  EXPECT_FALSE(parse_key("ctrl+q").matches(key("q")));
  // The byte 0x09 is both Tab and Ctrl+I; the protocol's Ctrl+I is only Ctrl+I.
  EXPECT_TRUE(parse_key("tab").matches(key("\t")));
  EXPECT_TRUE(parse_key("ctrl+i").matches(key("\t")));
  EXPECT_TRUE(parse_key("ctrl+i").matches(key("\x1b[105;5u")));
  EXPECT_FALSE(parse_key("tab").matches(key("\x1b[105;5u")));
  EXPECT_FALSE(parse_key("ctrl+i").matches(key("\x1b[9u")));
  // An unknown name gives a spec with Key::none instead of an exception.
  EXPECT_EQ(parse_key("nonsense").key, Key::none);
}

}  // namespace
}  // namespace vantrel::tui
