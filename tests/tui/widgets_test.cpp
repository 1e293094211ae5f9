/*
 * Drives widgets through the App's own loop without a real terminal: a test builds a tree, lets
 * step() style, lay out and paint it, feeds key and mouse bytes through send(), and reads back
 * rows, cell styles or widget state. After changing widgets from code the tests call step() before
 * they read the frame; after send() they read it at once. Two tests compare renderings instead of
 * literals: StreamText against a Static with the same text, and partial frames against a full
 * repaint.
 */
#include <gtest/gtest.h>

#include "ui.h"

namespace vantrel::tui {
namespace {

using testing::Ui;

// What a cell shows where no rule or style says otherwise, under the theme an App starts with; the
// Theme test expects another background after switching.
constexpr Color SCREEN_BG = Color::hex(0x101010);
constexpr Color SCREEN_FG = Color::hex(0xe6e6e1);
constexpr Color SIGNAL = Color::hex(0xff5b1f);

TEST(Static, TextIsPaintedWithItsStylesheetLookOverTheScreen) {
  Ui ui;
  ui.app.stylesheet().add("#title", "bold #ff5b1f");
  StyledText t("hello");
  t.add(" you", Style{{}, {}, UNDERLINE});
  ui.root().add<Static>(t).set_id("title");
  ui.step();
  EXPECT_EQ(ui.row(0), "hello you" + std::string(31, ' '));
  // The rule gives colour and bold, the screen gives the background, and the span's underline is
  // added to the rule's bold instead of replacing it.
  EXPECT_EQ(ui.at(0, 0).style, (Style{SIGNAL, SCREEN_BG, BOLD}));
  EXPECT_EQ(ui.at(6, 0).style, (Style{SIGNAL, SCREEN_BG, BOLD | UNDERLINE}));
  EXPECT_EQ(ui.at(20, 0).style, (Style{SCREEN_FG, SCREEN_BG, 0}));
  EXPECT_EQ(ui.at(0, 1).style, (Style{SCREEN_FG, SCREEN_BG, 0}));
}

TEST(Label, ALongLineIsCutWithAnEllipsis) {
  Ui ui({10, 2});
  ui.root().add<Label>("a label that is long");
  ui.step();
  EXPECT_EQ(ui.row(0), "a label t…");
}

// The app's shell: a sidebar of 30% (24 to 38 columns) with a solid border on its right.
struct Shell : App {
  using App::App;
  int resized = 0;
  void on_mount() override {
    auto& row = base_screen().add<Horizontal>();
    row.box.height = Size::fr(1);
    auto& side = row.add<Vertical>();
    side.set_id("side");
    // 100 columns give 30, 200 give 60 cut to 38, and 91 give 27.3, which comes out as 27.
    side.box.width = Size::percent(30).at_least(24).at_most(38);
    side.box.border = Border::only_right();
    side.add<Static>("Sessions");
    auto& main = row.add<Static>("one two three four five six seven eight nine ten");
    main.set_id("main");
    main.box.width = Size::fr(1);
    main.box.padding = Edges::vh(0, 3);
  }
  // on_mount() has to build the tree first, as find("side") is used straight away, and this is
  // called at the start as well as on a change of size.
  void on_resize(int width, int) override {
    ++resized;
    base_screen().find("side")->set_display(width >= 90);
  }
};

TEST(Layout, PercentWidthsClampToTheirBoundsAndAResizeReflows) {
  MemoryTerminal term({100, 6});
  FakeClock clock;
  Shell app(term, &clock);
  app.step();
  Widget* side = app.base_screen().find("side");
  EXPECT_EQ(side->region().w, 30);
  // The border is drawn inside the 30 columns, in the last one. The text then starts at 33: 30 for
  // the sidebar and 3 of padding.
  EXPECT_EQ(app.frame().grapheme(29, 0), "│");
  EXPECT_EQ(app.frame().grapheme(29, 5), "│");
  EXPECT_EQ(app.frame().row_text(0).substr(0, 8), "Sessions");
  EXPECT_EQ(app.base_screen().find("main")->content_region().x, 33);

  term.resize({200, 6});
  app.step();
  EXPECT_EQ(side->region().w, 38);
  EXPECT_EQ(app.resized, 2);  // once at the start, once now

  term.resize({91, 6});
  app.step();
  EXPECT_EQ(side->region().w, 27);

  // Below 90 columns the sidebar goes and the text takes the width, wrapped anew.
  term.resize({30, 6});
  app.step();
  EXPECT_FALSE(side->displayed());
  // Padding takes 6 of the 30 columns. The first line is 23 cells and " six" would make it 27; the
  // second is exactly 24.
  EXPECT_EQ(app.frame().text(),
            "   one two three four five\n   six seven eight nine ten\n\n\n\n\n");
}

TEST(Layout, PaddingBordersMarginsAndFractions) {
  Ui ui({20, 8});
  auto& box = ui.root().add<Vertical>();
  box.box.border = Border::all(BorderKind::rounded);
  box.box.padding = Edges::vh(1, 2);
  // Edges run top, right, bottom, left: one blank row above and one column at the left. With that
  // row, two borders, two padding rows and the text, the box takes 6 of 8 rows, and "rest" gets 2.
  box.box.margin = {1, 0, 0, 1};
  box.add<Static>("in");
  auto& rest = ui.root().add<Static>("rest");
  rest.box.height = Size::fr(1);
  ui.step();
  EXPECT_EQ(ui.line(0), "");
  EXPECT_EQ(ui.line(1), " ╭─────────────────╮");
  EXPECT_EQ(ui.line(2), " │                 │");
  EXPECT_EQ(ui.line(3), " │  in             │");
  EXPECT_EQ(ui.line(5), " ╰─────────────────╯");
  EXPECT_EQ(ui.line(6), "rest");
  EXPECT_EQ(rest.region().h, 2);
  EXPECT_EQ(share({{Size::fr(1)}, {Size::fr(2)}, {Size::cells(4)}}, 10),
            (std::vector<int>{2, 4, 4}));
  // Minimums win over fitting: half of 8 is 4, the fraction would get the other 4 but is held at
  // 5, so the sum is 9.
  EXPECT_EQ(share({{Size::fr(1).at_least(5)}, {Size::percent(50)}}, 8), (std::vector<int>{5, 4}));
}

TEST(Input, EditsByClusterWithWideCharactersAndShowsItsCursor) {
  Ui ui({20, 3});
  auto& in = ui.root().add<Input>("Ask…");
  int changes = 0;
  std::string submitted;
  in.on_change = [&](Input&) { ++changes; };
  in.on_submit = [&](Input& i) { submitted = i.value(); };
  ui.step();
  EXPECT_TRUE(in.has_focus());
  EXPECT_EQ(ui.line(0), "Ask…");
  EXPECT_EQ(ui.at(0, 0).style.attrs, REVERSE);  // the cursor on the placeholder
  EXPECT_EQ(ui.at(1, 0).style.fg, Color::hex(0x6f6f68));

  ui.send("h\xc3\xa9llo \xe4\xb8\xad");
  EXPECT_EQ(in.value(), "héllo 中");
  EXPECT_EQ(ui.line(0), "héllo 中");
  // The text is 7 clusters but 8 cells, so the cursor is at column 8.
  EXPECT_EQ(ui.at(8, 0).style.attrs, REVERSE);  // after the wide character
  ui.send("\x7f");
  EXPECT_EQ(in.value(), "héllo ");
  ui.send("\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D");  // five lefts: after "h"
  ui.send("X");
  EXPECT_EQ(in.value(), "hXéllo ");
  ui.send("\x1b[3~");
  EXPECT_EQ(in.value(), "hXllo ");
  // A bracketed paste goes in at the cursor as one edit, and its line end becomes a blank.
  ui.send("\x1b[200~a\nb\x1b[201~");
  EXPECT_EQ(in.value(), "hXa bllo ");
  ui.send("\x17");  // ctrl+w: the word before the cursor
  EXPECT_EQ(in.value(), "hXa llo ");
  ui.send("\r");
  EXPECT_EQ(submitted, "hXa llo ");
  // 7 typed clusters, then backspace, X, delete, the paste and ctrl+w. Cursor moves and Enter
  // don't count, and the paste counts once.
  EXPECT_EQ(changes, 12);

  in.set_disabled(true);
  ui.send("zz");
  EXPECT_EQ(in.value(), "hXa llo ");
}

TEST(ListView, TheHighlightSkipsDisabledItemsAndEnterSelects) {
  Ui ui({20, 6});
  ui.app.stylesheet().add("ListView:focus ListItem.-highlight", "on #1f1f1c");
  auto& list = ui.root().add<ListView>();
  list.append("AGENT").set_disabled(true);
  list.append("one");
  list.append("two");
  list.append("GROUP").set_disabled(true);
  list.append("three");
  std::string chosen;
  list.on_select = [&](ListView&, ListItem& it) {
    // The cast relies on append() with a string putting a Static first in the item.
    chosen = static_cast<Static&>(*it.children().front()).text().plain();
  };
  list.focus();
  ui.step();
  // Indexes count disabled items too. The highlight starts on 1, the first enabled one, and the
  // two Downs below go to 2 and then over 3 to 4.
  EXPECT_EQ(list.index(), 1);
  EXPECT_EQ(ui.at(0, 1).style.bg, Color::hex(0x1f1f1c));
  EXPECT_EQ(ui.at(0, 0).style.bg, SCREEN_BG);
  ui.send("\x1b[B\x1b[B");
  EXPECT_EQ(list.index(), 4);
  // Column 5 is past the end of "three", so this shows that the highlight runs on beyond the text.
  EXPECT_EQ(ui.at(5, 4).style.bg, Color::hex(0x1f1f1c));
  EXPECT_EQ(ui.at(0, 1).style.bg, SCREEN_BG);
  ui.send("\r");
  EXPECT_EQ(chosen, "three");
  // Mouse reports count columns and rows from 1, so this is column 1 of row 2. One click both
  // moves the highlight and selects.
  ui.send("\x1b[<0;2;3M");  // a click on "two"
  EXPECT_EQ(list.index(), 2);
  EXPECT_EQ(chosen, "two");
  ui.send("\x1b[<0;2;1M");  // a click on a disabled row changes nothing
  EXPECT_EQ(list.index(), 2);
}

TEST(ListView, ALongListScrollsToKeepTheHighlightInView) {
  Ui ui({20, 4});
  auto& list = ui.root().add<ListView>();
  for (int i = 0; i < 20; ++i) list.append("row " + std::to_string(i));
  list.focus();
  ui.step();
  for (int i = 0; i < 6; ++i) ui.send("\x1b[B");
  EXPECT_EQ(list.index(), 6);
  // The list scrolls no farther than it must: the highlight sits on the last of the 4 rows in
  // view.
  EXPECT_EQ(ui.line(3), "row 6");
  ui.send("\x1b[F");
  EXPECT_EQ(ui.line(3), "row 19");
}

TEST(OptionList, MultiLineOptionsDisabledOnesAndAChoice) {
  Ui ui({20, 6});
  auto& opts = ui.root().add<OptionList>();
  opts.add_option({StyledText("Copilot").add("  @copilot", Style{{}, {}, DIM}), "copilot"});
  // The third field disables the option; it still takes its two rows, but Down goes from the first
  // option to the third.
  opts.add_option({"Paused\n  second line", "paused", true});
  opts.add_option({"Helpdesk", "helpdesk"});
  std::string chosen;
  opts.on_selected = [&](OptionList&, const Option& o, int) { chosen = o.id; };
  opts.focus();
  ui.step();
  EXPECT_EQ(ui.line(0), "Copilot  @copilot");
  EXPECT_EQ(ui.at(9, 0).style.attrs, DIM);
  EXPECT_EQ(ui.line(2), "  second line");
  ui.send("\x1b[B\r");
  EXPECT_EQ(chosen, "helpdesk");
}

TEST(Button, PressesByKeyAndClickCarryTheirDataAndMayRemoveTheirOwnRow) {
  Ui ui({30, 4});
  auto& row = ui.root().add<Horizontal>();
  // The data is made a std::string on purpose: any_cast<std::string> in the handler would throw
  // for a stored const char*.
  auto& ok = row.add<Button>("Approve", Variant::success, std::string("approve"));
  row.add<Button>("Reject", Variant::error, std::string("reject"));
  std::vector<std::string> presses;
  for (auto& b : row.children()) {
    static_cast<Button&>(*b).on_press = [&](Button& btn) {
      presses.push_back(std::any_cast<std::string>(btn.data));
    };
  }
  ui.step();
  EXPECT_EQ(ui.line(0), "[Approve] Reject");  // the focused one is marked
  EXPECT_EQ(ui.at(0, 0).style.bg, Color::hex(0x4cc38a));
  // The brackets stand where an unfocused button has blanks, so focus doesn't shift the layout:
  // "Approve" has columns 0 to 8 and "Reject" starts at 9.
  EXPECT_EQ(ui.at(9, 0).style.bg, Color::hex(0xe5534b));
  EXPECT_TRUE(ok.has_focus());
  ui.send("\r");
  ui.send("\x1b[<0;12;1M");
  EXPECT_EQ(presses, (std::vector<std::string>{"approve", "reject"}));
  // A press handler that removes the row its button is in.
  ok.on_press = [&](Button& b) { b.parent()->remove(); };
  // The press takes the button's own row out of the tree, so row and ok aren't used after this.
  ui.send("\x1b[<0;2;1M");
  EXPECT_EQ(ui.line(0), "");
  EXPECT_TRUE(ui.root().children().empty());
}

// Left and Right go along a row of buttons whatever the terminal sends for Tab; other widgets
// between them are passed over, and the ends keep the key.
TEST(Button, LeftAndRightMoveAlongItsRow) {
  Ui ui({40, 3});
  auto& row = ui.root().add<Horizontal>();
  std::vector<std::string> presses;
  std::vector<Button*> b;
  for (const char* label : {"Approve", "Reject", "Reject with a reason"}) {
    // The one-cell Input sits between the first two buttons as the widget to be passed over; it is
    // the second blank after "Approve" in the line checked below.
    if (b.size() == 1) row.add<Input>().box.width = Size::cells(1);
    b.push_back(&row.add<Button>(label));
    b.back()->on_press = [&presses, label](Button&) { presses.push_back(label); };
  }
  int left_went_on = 0;
  // Counts the Lefts that get past the buttons to the app; at the start of the row there must be
  // none.
  ui.app.bind("left", [&] { ++left_went_on; });
  ui.step();
  ASSERT_TRUE(b[0]->has_focus());
  ui.send("\x1b[D");  // Left at the start of the row
  EXPECT_TRUE(b[0]->has_focus());
  EXPECT_EQ(left_went_on, 0);
  ui.send("\x1b[C");
  EXPECT_TRUE(b[1]->has_focus());
  EXPECT_EQ(ui.line(0), " Approve  [Reject] Reject with a reason");
  // The second Right finds no button further on, so focus stays and Enter presses the last one.
  ui.send("\x1b[C\x1b[C\r");
  EXPECT_TRUE(b[2]->has_focus());
  ui.send("\x1b[D\r");
  EXPECT_EQ(presses, (std::vector<std::string>{"Reject with a reason", "Reject"}));
}

TEST(Collapsible, EnterOrAClickOnTheTitleShowsTheBody) {
  Ui ui({20, 4});
  auto& c = ui.root().add<Collapsible>("✓ read the ticket");
  c.body().add<Static>("details");
  c.body().box.padding = {0, 0, 0, 4};
  ui.root().add<Static>("after");
  ui.step();
  EXPECT_EQ(ui.line(0), "▶ ✓ read the ticket");
  // A collapsed body takes no row at all, so "after" follows the title directly.
  EXPECT_EQ(ui.line(1), "after");
  ui.send("\r");
  EXPECT_EQ(ui.line(0), "▼ ✓ read the ticket");
  EXPECT_EQ(ui.line(1), "    details");
  EXPECT_EQ(ui.line(2), "after");
  ui.send("\x1b[<0;1;1M");
  EXPECT_TRUE(c.collapsed());
}

TEST(VerticalScroll, ChildrenAreMountedMovedRemovedAndTheEndIsShown) {
  Ui ui({10, 3});
  auto& log = ui.root().add<VerticalScroll>();
  for (int i = 0; i < 5; ++i) log.add<Static>("line " + std::to_string(i));
  ui.step();
  EXPECT_EQ(ui.line(0), "line 0");
  log.scroll_end();
  ui.step();
  EXPECT_EQ(ui.line(0), "line 2");
  EXPECT_EQ(ui.line(2), "line 4");
  log.add<Static>("line 5");  // still at the end: the new line shows
  ui.step();
  EXPECT_EQ(ui.line(2), "line 5");
  log.children()[5]->remove();
  log.move_child(*log.children()[4], 0);
  log.scroll_home();
  ui.step();
  EXPECT_EQ(ui.line(0), "line 4");
  EXPECT_EQ(ui.line(1), "line 0");
  ui.send("\x1b[<65;1;1M");  // the wheel
  // 2 is also the farthest that 5 lines in 3 rows can scroll.
  EXPECT_EQ(log.scroll_y(), 2);
}

// A StreamText at the end of a scroll area draws, frame by frame, what a Static of its head, a
// line end, its stream and its tail draws there, through appends, a new width and a cleared
// stream.
TEST(StreamText, DrawsWhatAStaticOfHeadLineEndStreamAndTailDraws) {
  Ui streamed({24, 8}), whole({24, 8});
  auto& log_a = streamed.root().add<VerticalScroll>();
  auto& log_b = whole.root().add<VerticalScroll>();
  streamed.app.stylesheet().add(".live", "#ff5b1f");
  whole.app.stylesheet().add(".live", "#ff5b1f");
  log_a.add<Static>("before");
  log_b.add<Static>("before");
  auto& text = log_a.add<StreamText>();
  auto& same = log_b.add<Static>();
  for (Widget* w : {static_cast<Widget*>(&text), static_cast<Widget*>(&same)}) {
    w->add_class("live");
    w->box.margin.top = 1;
  }
  const Style cursor{Color::hex(0x00ff00), {}, 0};
  const Style bold{{}, {}, BOLD};
  StyledText head("\xe2\xa0\x8b Writing \xc2\xb7 1.2s", Style{{}, {}, DIM});
  StyledText stream;
  // Brings both sides to the same state and compares them cell by cell. A piece must have been
  // added to both text and stream before the call, as the line end and the cursor appear only with
  // a stream that isn't empty. A failed ASSERT leaves only this lambda, so later checks still run.
  auto check = [&](const std::string& after) {
    StyledText all = head;
    if (!stream.empty() || !text.stream_empty()) all.add("\n");
    all.add(stream).add(text.stream_empty() ? StyledText{} : StyledText("\xe2\x96\x8d", cursor));
    text.set_head(head);
    text.set_tail(text.stream_empty() ? StyledText{} : StyledText("\xe2\x96\x8d", cursor));
    same.update(all);
    log_a.scroll_end();
    log_b.scroll_end();
    streamed.step();
    whole.step();
    const Canvas& a = streamed.app.frame();
    const Canvas& b = whole.app.frame();
    ASSERT_EQ(a.width(), b.width());
    for (int y = 0; y < a.height(); ++y) {
      ASSERT_EQ(a.row_text(y), b.row_text(y)) << after << ", row " << y;
      for (int x = 0; x < a.width(); ++x)
        ASSERT_EQ(a.at(x, y).style, b.at(x, y).style) << after << " " << x << "," << y;
    }
  };
  check("the head alone");
  // "文" is cut after its first byte, so an append can end inside a code point.
  const std::vector<std::pair<std::string, Style>> pieces = {{"An answer th", {}},
                                                             {"at streams in, ", {}},
                                                             {"caf", {}},
                                                             {"e\xcc\x81 ", {}},
                                                             {"\xe4\xb8\xad\xe6", {}},
                                                             {"\x96\x87, ", {}},
                                                             {"a long wordthatgoesonandon ", {}},
                                                             {"and bold", bold},
                                                             {" text.\n\n- a list", {}},
                                                             {"\n- of two  ", {}}};
  for (const auto& [piece, style] : pieces) {
    text.append(piece, style);
    stream.add(piece, style);
    check("after \"" + piece + "\"");
  }
  for (TermSize size : {TermSize{17, 8}, TermSize{40, 30}}) {
    streamed.term.resize(size);
    whole.term.resize(size);
    check("at width " + std::to_string(size.width));
  }
  head = StyledText("\xe2\xa0\x99 Writing \xc2\xb7 1.4s", Style{{}, {}, DIM});
  check("a new head");
  // Both copies of the stream have to be emptied together. With it go the line end and the cursor.
  text.clear_stream();
  stream = {};
  check("a cleared stream");
}

TEST(Markdown, BlocksAndSpansRenderAsStyledLines) {
  Ui ui({40, 20});
  auto& md = ui.root().add<Markdown>(
      "# Guide\n\nTalk **to** the `agents`, see [the docs](http://x).\n\n## Keys\n\n"
      "| Key | Does |\n|---|---|\n| `Enter` | Send |\n| Ctrl+Q | Quit |\n\n"
      "- one\n- two\n\n> quoted\n\n```\ncode line\n```\n");
  ui.step();
  // The 17 lines are followed by three blank rows, 20 in all. The key column is as wide as
  // "Ctrl+Q", its longest cell, plus a blank on both sides.
  EXPECT_EQ(ui.app.frame().text().substr(0, 1000),
            "Guide\n"
            "\n"
            "Talk to the agents, see the docs.\n"
            "\n"
            "Keys\n"
            "\n"
            " Key    │ Does\n"
            "────────┼─────\n"
            " Enter  │ Send\n"
            " Ctrl+Q │ Quit\n"
            "\n"
            "• one\n"
            "• two\n"
            "\n"
            "▌ quoted\n"
            "\n"
            "  code line\n"
            "\n\n\n");
  EXPECT_EQ(ui.at(0, 0).style.attrs, BOLD | UNDERLINE);
  EXPECT_EQ(ui.at(5, 2).style.attrs, BOLD);
  EXPECT_EQ(ui.at(12, 2).style.fg, Color::hex(0xd9a441));
  // Column 24 is the start of the link's text; its target isn't printed.
  EXPECT_EQ(ui.at(24, 2).style.attrs, UNDERLINE);
  EXPECT_EQ(ui.at(1, 8).style.fg, Color::hex(0xd9a441));
  (void)md;
}

TEST(Theme, SwitchingRepaintsEveryColourFromTheOtherTable) {
  Ui ui({10, 2});
  // The second look is for the light theme. The row below has no widget and shows that the
  // screen's own background changes as well.
  ui.app.stylesheet().add("#bar", "#8d8d84 on #0a0a09", "#555555 on #ebebe6");
  ui.root().add<Static>("bar").set_id("bar");
  ui.step();
  EXPECT_EQ(ui.at(0, 0).style, (Style{Color::hex(0x8d8d84), Color::hex(0x0a0a09), 0}));
  EXPECT_EQ(ui.at(0, 1).style.bg, SCREEN_BG);
  ui.app.set_theme(Theme::light);
  ui.step();
  EXPECT_EQ(ui.at(0, 0).style, (Style{Color::hex(0x555555), Color::hex(0xebebe6), 0}));
  EXPECT_EQ(ui.at(0, 1).style.bg, Color::hex(0xf6f6f2));
}

TEST(Stylesheet, IdsBeatClassesBeatTypesAndDescendantChainsMatchAncestors) {
  Ui ui({10, 3});
  auto& s = ui.app.stylesheet();
  s.add("Static", "#111111");
  s.add(".warn", "#222222");
  s.add("#x", "#333333");
  s.add("Vertical.panel Static", "#444444");
  s.add("Static.warn:focus", "bold");
  // A bad selector or look is refused when it is added, and the "Static" rule from before stays in
  // force, as a's colour shows.
  EXPECT_THROW(s.add("#", "bold"), std::invalid_argument);
  EXPECT_THROW(s.add("Static", "blinking"), std::invalid_argument);
  auto& a = ui.root().add<Static>("a");
  auto& b = ui.root().add<Static>("b");
  b.add_class("warn").set_id("x");
  auto& panel = ui.root().add<Vertical>();
  auto& c = panel.add<Static>("c");
  c.add_class("warn");
  ui.step();
  EXPECT_EQ(a.look().text.fg, Color::hex(0x111111));
  // b matches the type, class and id rules and takes the id's colour; c matches type and class and
  // takes the class's.
  EXPECT_EQ(b.look().text.fg, Color::hex(0x333333));
  EXPECT_EQ(c.look().text.fg, Color::hex(0x222222));
  // No step() follows from here on: look() has to take in a new class or a new rule by itself.
  panel.add_class("panel");
  EXPECT_EQ(c.look().text.fg, Color::hex(0x444444));  // one class and two types beat one class
  s.add("Vertical.panel Static.warn", "#555555");
  EXPECT_EQ(c.look().text.fg, Color::hex(0x555555));
}

}  // namespace
}  // namespace vantrel::tui

namespace vantrel::tui {
namespace {

// Every partial frame must leave the terminal as a full repaint would.
TEST(Repaint, PartialFramesEqualAFullRepaintAndReplayOnTheTerminal) {
  testing::Ui ui({40, 12});
  testing::Replay term(40, 12);
  auto& body = ui.root().add<Horizontal>();
  body.box.height = Size::fr(1);
  auto& log = body.add<VerticalScroll>();
  log.box.width = Size::fr(1);
  for (int i = 0; i < 30; ++i) log.add<Static>("line " + std::to_string(i) + " 中文 👍");
  auto& list = body.add<ListView>();
  list.box.width = Size::cells(15);
  for (int i = 0; i < 20; ++i) list.append("row " + std::to_string(i));
  auto& status = ui.root().add<Static>("status");
  // Replays the bytes drawn after one change, then forces a full repaint of the same state and
  // compares the two frames cell by cell.
  auto check = [&](const char* after) {
    ui.step();
    term.apply(ui.term.take_output());
    // A copy, because the redraw below paints the app's frame anew.
    Canvas partial = ui.app.frame();
    term.expect_shows(partial);
    ui.app.redraw();
    ui.step();
    // Dropped, so that the Replay is built up from partial frames alone.
    ui.term.take_output();
    for (int y = 0; y < 12; ++y) {
      ASSERT_EQ(partial.row_text(y), ui.app.frame().row_text(y)) << after << ", row " << y;
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(partial.at(x, y).style, ui.app.frame().at(x, y).style)
            << after << " " << x << "," << y;
    }
  };
  check("the first frame");
  static_cast<Static&>(*log.children()[3]).update("changed 中");
  check("a text change");
  // One more line in this child moves those below it, so the repaint has to reach beyond the
  // changed widget.
  static_cast<Static&>(*log.children()[4]).update("now\ntwo lines");
  check("a taller line");
  log.children()[1]->remove();
  check("a removal");
  list.focus();
  ui.send("\x1b[B\x1b[B");
  check("the highlight moved");
  log.scroll_end();
  check("a scroll");
  // Its row goes to the body above, whose height is a fraction.
  status.set_display(false);
  check("a hidden line");
  ui.app.notify("a notification", "Title");
  check("a toast");
  ui.advance(std::chrono::seconds(6));
  check("the toast gone");
  list.add_class("odd");
  check("a class");
  ui.app.stylesheet().add("ListView", "#123456");
  check("a rule added");
}

}  // namespace
}  // namespace vantrel::tui
