/*
 * Drives the terminal UI with raw key bytes and a controlled clock, then checks the drawn cells,
 * the focus, the callbacks and the bytes written out. Most tests build a Ui, add widgets and
 * bindings, step once to draw, then send keys or advance time and look again. The worker tests use
 * real threads: they keep stepping the app in bounded loops, so a worker that never finishes fails
 * the test instead of hanging that loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui.h"

namespace vantrel::tui {
namespace {

using namespace std::chrono_literals;
using testing::Ui;

TEST(Bindings, PriorityBindingsActBeforeTheFocusedWidgetTakesTheKey) {
  Ui ui;
  auto& in = ui.root().add<Input>();
  in.set_value("abc");
  // Puts the cursor after "a", so ctrl+k has "bc" to cut the first time and nothing the second.
  in.set_cursor(1);
  int app_k = 0;
  ui.app.bind(
      "ctrl+k", [&] { ++app_k; }, "Agent", Shown::yes);
  ui.step();
  ui.send("\x0b");  // the input cuts to the end: the app's plain binding never sees it
  EXPECT_EQ(in.value(), "a");
  EXPECT_EQ(app_k, 0);
  ui.send("\x0b");  // nothing left to cut: the key goes on up to the app
  EXPECT_EQ(app_k, 1);
  int quits = 0;
  ui.app.bind(
      "ctrl+q,ctrl+c", [&] { ++quits; }, "Quit", Shown::yes, Priority::yes);
  in.bind("ctrl+q", [] { FAIL() << "the priority binding comes first"; });
  // The bytes are ctrl+q and ctrl+c. Both keys belong to the one binding, so it runs twice.
  ui.send("\x11\x03");
  EXPECT_EQ(quits, 2);
  // A disabled binding lets the key go on.
  bool on = false;
  // `enabled` is asked when the key arrives. It answers false here, so the "x" reaches the input
  // and lands after the "a".
  ui.app.bind("x", [&] { FAIL(); }).enabled = [&] { return on; };
  ui.send("x");
  EXPECT_EQ(in.value(), "ax");
}

// Older terminals send the same byte, 0x09, for Tab and Ctrl+I. Until the terminal reports the
// keyboard protocol, a ctrl+i binding with priority takes that byte and Tab cannot move the focus.
TEST(Bindings, TheLegacyTabIsCtrlIUntilTheTerminalTellsThemApart) {
  Ui ui;
  auto& a = ui.root().add<Input>();
  auto& b = ui.root().add<Input>();
  int inbox = 0;
  ui.app.bind(
      "ctrl+i", [&] { ++inbox; }, "Needs you", Shown::yes, Priority::yes);
  ui.step();
  EXPECT_TRUE(a.has_focus());
  ui.send("\t");
  EXPECT_EQ(inbox, 1);
  EXPECT_TRUE(a.has_focus());
  ui.send("\x1b[Z");  // shift+tab still moves the focus
  EXPECT_TRUE(b.has_focus());

  ui.send("\x1b[?1u");  // the terminal answers the keyboard-protocol query
  EXPECT_TRUE(ui.app.keys_disambiguated());
  // The same byte now means Tab alone: the focus wraps from the second input to the first and the
  // count stays at 1.
  ui.send("\t");
  EXPECT_EQ(inbox, 1);
  EXPECT_TRUE(a.has_focus());
  // The protocol's form of Ctrl+I: 105 is the code of "i", and 5 is 1 plus 4 for ctrl.
  ui.send("\x1b[105;5u");
  EXPECT_EQ(inbox, 2);
}

TEST(Footer, ShowsTheHintsOfTheShownBindingsThatActNow) {
  Ui ui({60, 3});
  ui.app.bind(
      "ctrl+n", [] {}, "New", Shown::yes);
  // Bound without Shown::yes, so "Search" must be missing from the footer.
  ui.app.bind(
      "ctrl+f", [] {}, "Search");
  ui.app.bind(
      "f1", [] {}, "Help", Shown::yes);
  ui.app.bind(
      "ctrl+q", [] {}, "Quit", Shown::yes, Priority::yes);
  auto& f = ui.root().add<Footer>();
  // Two rows of top margin put the footer on the last of the three rows.
  f.box.margin = {2, 0, 0, 0};
  ui.step();
  EXPECT_EQ(ui.line(2), " ^N New  F1 Help  ^Q Quit");
  // Column 1 lies in the key "^N", drawn bold; column 4 begins the label "New", drawn plain in a
  // dimmer colour.
  EXPECT_EQ(ui.at(1, 2).style, (Style{Color::hex(0xe6e6e1), Color::hex(0x0a0a09), BOLD}));
  EXPECT_EQ(ui.at(4, 2).style, (Style{Color::hex(0x8d8d84), Color::hex(0x0a0a09), 0}));
  // Under a modal screen only the priority ones and the modal's own act.
  ui.app.push_screen(std::make_unique<ModalScreen>());
  ui.step();
  // ^N and F1 are plain app bindings, so their hints go; Esc comes from the modal itself.
  EXPECT_EQ(ui.line(2), " Esc Close  ^Q Quit");
}

// A field that takes an app's key for itself, unlabelled, leaves the app's hint in the footer;
// priority bindings keep their declared place.
TEST(Footer, KeepsTheDeclaredOrderAndAFieldsUnlabelledKeyHidesNoHint) {
  Ui ui({70, 3});
  auto& in = ui.root().add<Input>();
  int agent = 0;
  // Has no label, so the footer has nothing of its own to show for ctrl+k and keeps the app's
  // "Agent".
  in.bind("ctrl+k", [&] { ++agent; });
  ui.app.bind(
      "ctrl+n", [] {}, "New", Shown::yes);
  ui.app.bind(
      "ctrl+k", [] { FAIL() << "the field's binding comes first"; }, "Agent", Shown::yes);
  ui.app.bind(
      "ctrl+i", [] {}, "Needs you", Shown::yes, Priority::yes);
  ui.app.bind(
      "f1", [] {}, "Help", Shown::yes);
  ui.app.bind(
      "ctrl+q", [] {}, "Quit", Shown::yes, Priority::yes);
  auto& f = ui.root().add<Footer>();
  f.box.margin = {1, 0, 0, 0};
  ui.step();
  ASSERT_TRUE(in.has_focus());
  EXPECT_EQ(ui.line(2), " ^N New  ^K Agent  ^I Needs you  F1 Help  ^Q Quit");
  // The hint names the app's binding, but the key runs the field's; the app's handler would fail
  // the test.
  ui.send("\x0b");
  EXPECT_EQ(agent, 1);
}

// What a handler marks is rebuilt once, just before the frame of the same iteration.
TEST(Loop, BeforeFrameRebuildsWhatTheHandlersMarkedIntoTheSameFrame) {
  struct Marking : App {
    using App::App;
    Label* label = nullptr;
    int marks = 0, rebuilt = 0;
    void before_frame() override {
      // Frames with nothing marked are not counted as rebuilds, so the first step leaves `rebuilt`
      // at 0.
      if (marks == 0) return;
      ++rebuilt;
      // The exchange reads the count and sets it back to 0, so the next frame does not rebuild
      // again.
      label->update("marked " + std::to_string(std::exchange(marks, 0)));
    }
  };
  MemoryTerminal term({30, 2});
  FakeClock clock;
  Marking app(term, &clock);
  app.label = &app.base_screen().add<Label>("none");
  app.bind("x", [&] {
    ++app.marks;
    app.schedule_frame();
  });
  app.step();
  // Both keys are handled in one step: two marks, but a single rebuild that shows "marked 2".
  term.feed("xx");
  app.step();
  EXPECT_EQ(app.frame().row_text(0).substr(0, 8), "marked 2");
  EXPECT_EQ(app.rebuilt, 1);
}

TEST(Screens, AModalReturnsItsResultToTheCallbackAndEscapeClosesItEmpty) {
  Ui ui({30, 7});
  ui.root().add<Static>("underneath the modal box");
  int plain = 0;
  ui.app.bind("ctrl+n", [&] { ++plain; });
  std::vector<std::string> results;
  // Builds a new modal each time, because push_screen takes ownership of the one it is given.
  auto open = [&] {
    auto m = std::make_unique<ModalScreen>();
    auto& panel = m->add<Vertical>();
    panel.box.width = Size::cells(12);
    panel.box.border = Border::all(BorderKind::rounded);
    panel.box.padding = Edges::vh(0, 1);
    auto& pick = panel.add<Button>("pick");
    pick.on_press = [](Button& b) { b.screen()->dismiss(std::string("picked")); };
    ui.app.push_screen(std::move(m), [&](std::any r) {
      // The pointer form of any_cast gives null for an empty result instead of throwing, which is
      // how Escape shows up as "(nothing)".
      auto* s = std::any_cast<std::string>(&r);
      results.push_back(s ? *s : "(nothing)");
    });
  };
  open();
  ui.step();
  EXPECT_EQ(ui.line(0), "underneath the modal box");
  // The box is centred: 12 of 30 columns leave 9 on the left, and 3 of 7 rows leave 2 above.
  EXPECT_EQ(ui.line(2), "         ╭──────────╮");
  EXPECT_EQ(ui.line(3), "         │ [ pick ] │");  // its one button has the focus
  ui.send("\x0e");  // the app's plain binding does not act under a modal
  EXPECT_EQ(plain, 0);
  ui.send("\r");
  EXPECT_EQ(results, (std::vector<std::string>{"picked"}));
  EXPECT_EQ(ui.app.screen_count(), 1u);
  // The box's middle row is blank again, so closing the modal also cleared its cells.
  EXPECT_EQ(ui.line(3), "");
  open();
  ui.step();
  ui.send("\x1b");
  // A lone escape byte could be the start of a longer sequence, so it counts as the Escape key
  // only after this wait.
  ui.advance(60ms);  // the escape timeout
  EXPECT_EQ(results, (std::vector<std::string>{"picked", "(nothing)"}));
  ui.send("\x0e");
  EXPECT_EQ(plain, 1);
}

TEST(Timers, OneShotAndRepeatingTimersAndTheEscapeTimeoutFollowTheClock) {
  Ui ui;
  int ticks = 0, once = 0, escapes = 0;
  ui.app.set_interval(200ms, [&] { ++ticks; });
  ui.app.set_timer(1s, [&] { ++once; });
  // Cancelled before it is due; its callback would fail the test when the clock passes 500 ms.
  TimerId gone = ui.app.set_timer(500ms, [] { FAIL(); });
  ui.app.cancel_timer(gone);
  ui.app.bind("escape", [&] { ++escapes; });
  ui.step();
  // Ten steps of 100 ms make 1 s: five ticks of the 200 ms interval, and the one-shot timer
  // exactly due.
  for (int i = 0; i < 10; ++i) ui.advance(100ms);
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(once, 1);
  ui.advance(2s);
  EXPECT_EQ(once, 1);

  ui.send("\x1b");
  EXPECT_EQ(escapes, 0);
  // After 40 ms the escape is still undecided; the next 20 ms bring it to 60 and it fires.
  ui.advance(40ms);
  EXPECT_EQ(escapes, 0);
  ui.advance(20ms);
  EXPECT_EQ(escapes, 1);
  ui.send("\x1b[A");  // a whole sequence is not an escape
  ui.advance(100ms);
  EXPECT_EQ(escapes, 1);
}

TEST(Notifications, StackInTheCornerAndGoAfterTheirTimeout) {
  Ui ui({60, 12});
  ui.app.notify("Copied the last answer.", "", Severity::information, 5s);
  ui.app.notify("Helpdesk needs your approval: reset  (Ctrl+I)", "Needs you", Severity::warning,
                10s);
  ui.step();
  std::string screen = ui.app.frame().text();
  EXPECT_NE(screen.find("Copied the last answer."), std::string::npos) << screen;
  EXPECT_NE(screen.find("Needs you"), std::string::npos) << screen;
  ASSERT_EQ(ui.app.toasts().size(), 2u);
  // Newest at the bottom, right-aligned, above the last line.
  int toast_x = ui.app.toasts()[1]->region().x;
  // The toast's right edge is at 59 of 60 columns, so one column stays free.
  EXPECT_EQ(toast_x + ui.app.toasts()[1]->region().w, 59);
  // bottom() is one past the toast's last row, so it ends on row 10 and row 11 stays free.
  EXPECT_EQ(ui.app.toasts()[1]->region().bottom(), 11);
  EXPECT_EQ(ui.app.frame().grapheme(toast_x, 10), "┃");
  EXPECT_EQ(ui.at(toast_x, 10).style.fg, Color::hex(0xd9a441));  // the warning's edge
  // The first toast's 5 s are over while the second, given 10 s, has 5 s left.
  ui.advance(5s);
  ASSERT_EQ(ui.app.toasts().size(), 1u);
  EXPECT_EQ(ui.app.toasts()[0]->title(), "Needs you");
  ui.advance(5s);
  EXPECT_TRUE(ui.app.toasts().empty());
  EXPECT_EQ(ui.app.frame().text().find("Needs you"), std::string::npos);
}

TEST(Terminal, BellClipboardAndDesktopNotificationGoOutWithTheFrameInOneWrite) {
  Ui ui({20, 3});
  ui.root().add<Static>("x");
  ui.step();
  size_t writes = ui.term.writes();
  // Discards what the first frame wrote, so the output read later holds only the second one.
  ui.term.take_output();
  ui.app.bell();
  ui.app.copy_to_clipboard("hi");
  // The text carries an escape, a bell and a C1 control, which must be dropped or they would end
  // or break the sequence around it; "app: a]bc" remains. The literal is split because "\x07c"
  // would read as one hex escape.
  ui.app.desktop_notify(
      "app: a\x1b]b\x07"
      "c\xc2\x9b");
  ui.root().add<Static>("y");
  ui.step();
  EXPECT_EQ(ui.term.writes(), writes + 1);
  std::string out = ui.term.take_output();
  // "aGk=" is "hi" in base64, as the clipboard sequence requires. The three parts keep the order
  // of the calls.
  EXPECT_NE(out.find("\a\x1b]52;c;aGk=\a\x1b]9;app: a]bc\a"), std::string::npos) << out;
  // The start of a synchronized update, which lets the terminal show the whole frame at once.
  EXPECT_NE(out.find("\x1b[?2026h"), std::string::npos);
  // Nothing changed: nothing is written.
  ui.step();
  EXPECT_EQ(ui.term.writes(), writes + 1);
}

struct Commands : Provider {
  std::vector<std::string> ran;
  std::vector<Hit> commands() override {
    std::vector<Hit> out;
    // The names are string literals, so the callbacks may keep the bare pointers. They also keep
    // `this`, so the provider must outlive the hits.
    for (const char* n : {"New session", "Switch agent", "Needs you", "Light or dark", "Quit"})
      out.push_back({n, std::string("help for ") + n, [this, n] { ran.push_back(n); }});
    return out;
  }
};

TEST(Palette, FuzzyScoresHighlightTheMatchedLettersAndTheChoiceRunsAfterItCloses) {
  Ui ui({50, 16});
  auto provider = std::make_shared<Commands>();
  // At most three hits are listed, so the empty query shows three of the five commands.
  ui.app.set_command_provider(provider, PaletteOptions{3});
  ui.step();
  ui.send("\x10");  // ctrl+p
  auto* palette = dynamic_cast<CommandPalette*>(&ui.app.screen());
  ASSERT_NE(palette, nullptr);
  ASSERT_EQ(palette->hits().size(), 3u);  // the first entries for the empty query
  ui.send("sw");
  ASSERT_FALSE(palette->hits().empty());
  EXPECT_EQ(palette->hits()[0].name, "Switch agent");
  std::string screen = ui.app.frame().text();
  // The number of newlines before the match is the row it was drawn on.
  size_t row = std::count(screen.begin(),
                          screen.begin() + static_cast<long>(screen.find("Switch agent")), '\n');
  std::string text = ui.row(static_cast<int>(row));
  // A byte offset is not a column, since border characters take several bytes; the width of the
  // text before the match is.
  int col = display_width(text.substr(0, text.find("Switch")));
  EXPECT_EQ(ui.at(col, static_cast<int>(row)).style.attrs, BOLD | UNDERLINE);      // S
  EXPECT_EQ(ui.at(col + 1, static_cast<int>(row)).style.attrs, BOLD | UNDERLINE);  // w
  EXPECT_EQ(ui.at(col + 2, static_cast<int>(row)).style.attrs, 0);
  ui.send("\r");
  // Back to the base screen alone: the palette has closed, and the chosen command has run once.
  EXPECT_EQ(ui.app.screen_count(), 1u);
  EXPECT_EQ(provider->ran, (std::vector<std::string>{"Switch agent"}));
}

// The list takes the screen's height: a 40-row screen shows twelve two-line entries at once.
TEST(Palette, TheListIsSizedToTheScreen) {
  struct Many : Provider {
    std::vector<Hit> commands() override {
      std::vector<Hit> out;
      for (int i = 0; i < 20; ++i)
        out.push_back({"Entry " + std::to_string(i), "help " + std::to_string(i), [] {}});
      return out;
    }
  };
  for (int height : {40, 12}) {
    Ui ui({80, height});
    ui.app.set_command_provider(std::make_shared<Many>(), PaletteOptions{12});
    ui.step();
    ui.send("\x10");
    const std::string screen = ui.app.frame().text();
    int shown = 0;
    for (int i = 0; i < 12; ++i)
      shown += screen.find("help " + std::to_string(i) + " ") != screen.npos;
    // Twelve two-line entries need 24 rows, which 40 can hold; a 12-row screen has room for two
    // entries.
    EXPECT_EQ(shown, height == 40 ? 12 : 2) << screen;
  }
}

TEST(Palette, TheFuzzyScorer) {
  std::vector<size_t> at;
  // `at` receives the matched positions: "N" at 0 and the "s" of "session" at 4. A score of 0
  // means no match.
  EXPECT_GT(fuzzy_score("ns", "New session", &at), 0);
  EXPECT_EQ(at, (std::vector<size_t>{0, 4}));
  EXPECT_EQ(fuzzy_score("xyz", "New session"), 0);
  EXPECT_EQ(fuzzy_score("sn", "ns"), 0);  // order counts
  EXPECT_GT(fuzzy_score("QUIT", "Quit"), 0);
  // Three letters in a row beat the same letters scattered over a name.
  EXPECT_GT(fuzzy_score("ses", "New session"), fuzzy_score("ses", "Needs you: settings"));
  EXPECT_GT(fuzzy_score("help", "Help"), fuzzy_score("help", "Talk to helpdesk"));
  // Both names match on word initials, at 0 and 7 against 0 and 9; the closer pair in the shorter
  // name wins.
  EXPECT_GT(fuzzy_score("sa", "Switch agent"), fuzzy_score("sa", "Sessions at large"));
  // The positions are replaced, not added to: nothing of the earlier {0, 4} may remain.
  fuzzy_score("tal", "Talk to Helpdesk", &at);
  EXPECT_EQ(at, (std::vector<size_t>{0, 1, 2}));
  // Case is ignored beyond ASCII too.
  EXPECT_GT(fuzzy_score("é", "Élan"), 0);
}

TEST(Workers, StartingAnExclusiveWorkerCancelsTheRunningOneOfItsGroup) {
  Ui ui;
  // Stays -1 until the first worker's wait ends; then 1 would mean the full 60 s passed and 0 that
  // it was cancelled.
  std::atomic<int> first_waited{-1};
  std::atomic<bool> started{false};
  auto first = ui.app.run_worker(
      "load",
      [&](Worker& w) {
        started = true;
        first_waited = w.wait_for(60s) ? 1 : 0;
      },
      Exclusive::yes);
  while (!started) std::this_thread::yield();
  auto other = ui.app.run_worker(
      "needs", [](Worker& w) { w.wait_for(60s); }, Exclusive::yes);
  // Same group as the first worker, which is already waiting by now, so this start has to wake it.
  auto second = ui.app.run_worker(
      "load", [](Worker&) {}, Exclusive::yes);
  // Steps the app until the group is empty, for at most 1000 rounds.
  for (int i = 0; i < 1000 && ui.app.running_workers("load") > 0; ++i) ui.app.step_wait(100ms);
  EXPECT_EQ(first_waited, 0);
  EXPECT_TRUE(first->cancelled());
  EXPECT_FALSE(second->cancelled());
  EXPECT_FALSE(other->cancelled());  // another group is left alone
  EXPECT_EQ(ui.app.running_workers("needs"), 1u);
  // Ends the 60 s wait, which would otherwise hold up the teardown that joins the workers.
  other->cancel();
}

TEST(Workers, RunOnUiRunsCallsInTheOrderWorkersMadeThem) {
  Ui ui;
  auto& log = ui.root().add<VerticalScroll>();
  // Needs no lock: the calls that fill it run on the UI thread, which is the one stepping the app
  // here.
  std::vector<int> seen;
  std::atomic<bool> all_ran{true};
  ui.app.run_worker("send-1", [&](Worker&) {
    for (int i = 0; i < 20; ++i) {
      bool ran = ui.app.run_on_ui([&, i] {
        seen.push_back(i);
        log.add<Static>("item " + std::to_string(i));
      });
      // One refused call is enough to leave this false for good.
      all_ran = all_ran && ran;
    }
  });
  for (int i = 0; i < 1000 && ui.app.running_workers("send-1") > 0; ++i) ui.app.step_wait(100ms);
  ASSERT_EQ(seen.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
  EXPECT_TRUE(all_ran);
  EXPECT_EQ(log.children().size(), 20u);
}

TEST(Workers, ExitReleasesEveryRunOnUiWaiterWithoutRunningItsCall) {
  // Held by pointer so that the test can destroy the Ui, and with it join the workers, before it
  // checks the counters.
  auto ui = std::make_unique<Ui>();
  ui->step();
  std::atomic<int> returned_false{0}, ran{0};
  std::atomic<int> waiting{0};
  App& app = ui->app;
  for (int k = 0; k < 3; ++k) {
    app.run_worker("send-" + std::to_string(k), [&](Worker&) {
      // Raised just before the first call, so the exit may come before or during that call; it
      // must return false either way.
      ++waiting;
      if (!app.run_on_ui([&] { ++ran; })) ++returned_false;
      // After the exit, a call returns at once.
      if (!app.run_on_ui([&] { ++ran; })) ++returned_false;
    });
  }
  while (waiting < 3) std::this_thread::yield();
  ui->app.exit();  // the UI thread never steps again
  ui.reset();      // joins the workers: none may still be blocked
  EXPECT_EQ(ran, 0);
  // Three workers make two calls each, and all six are refused.
  EXPECT_EQ(returned_false, 6);
}

TEST(Workers, AFailingWorkerBecomesAnErrorNotificationAndTheAppGoesOn) {
  Ui ui({50, 8});
  // The exception's text becomes the toast's message, and the exception does not leave the
  // worker's thread.
  ui.app.run_worker("open", [](Worker&) { throw std::runtime_error("session not found"); });
  for (int i = 0; i < 1000 && ui.app.toasts().empty(); ++i) ui.app.step_wait(100ms);
  ASSERT_EQ(ui.app.toasts().size(), 1u);
  EXPECT_EQ(ui.app.toasts()[0]->message(), "session not found");
  EXPECT_EQ(ui.app.toasts()[0]->severity(), Severity::error);
}

TEST(AfterRefresh, RunsOnceTheNextFrameIsWritten) {
  Ui ui({10, 3});
  auto& log = ui.root().add<VerticalScroll>();
  // Ten one-line entries in three rows, so the end is out of view until something scrolls.
  for (int i = 0; i < 10; ++i) log.add<Static>(std::to_string(i));
  int frames_seen = -1;
  ui.app.after_refresh([&] {
    frames_seen = static_cast<int>(ui.term.writes());
    log.scroll_end();
  });
  // Registering the callback must not run it at once.
  EXPECT_EQ(frames_seen, -1);
  ui.step();
  // One write had been made when the callback ran, so it came after the first frame. The scroll it
  // asks for shows in the second.
  EXPECT_EQ(frames_seen, 1);
  ui.step();
  EXPECT_EQ(ui.line(2), "9");
}

}  // namespace
}  // namespace vantrel::tui

namespace vantrel::tui {
namespace {

TEST(Workers, AWorkerMayStartAnotherThroughTheUiThread) {
  testing::Ui ui;
  std::atomic<bool> inner_ran{false};
  // The inner start is called from a worker's thread, so the loop below keeps stepping the app
  // until the inner worker has run.
  ui.app.run_worker("send-1", [&](Worker&) {
    ui.app.run_worker(
        "chats", [&](Worker&) { inner_ran = true; }, Exclusive::yes);
  });
  for (int i = 0; i < 1000 && !inner_ran; ++i) ui.app.step_wait(std::chrono::milliseconds(100));
  EXPECT_TRUE(inner_ran);
}

}  // namespace
}  // namespace vantrel::tui

namespace vantrel::tui {
namespace {

TEST(Focus, WhenTheFocusedWidgetGoesTheFirstFocusableOneTakesIt) {
  testing::Ui ui;
  auto& rows = ui.root().add<Vertical>();
  auto& first = rows.add<Horizontal>();
  auto& approve = first.add<Button>("Approve");
  auto& second = rows.add<Horizontal>();
  auto& next = second.add<Button>("Approve");
  // Removes the row that holds the very button being pressed, so the focus has to leave a widget
  // that goes away inside its own handler.
  approve.on_press = [&](Button&) { first.remove(); };
  ui.step();
  EXPECT_TRUE(approve.has_focus());
  ui.send("\r");
  EXPECT_TRUE(next.has_focus());
  // Hiding the last button leaves nothing that can take the focus, so focused() must be null and
  // not the hidden widget.
  next.set_display(false);
  ui.step();
  EXPECT_EQ(ui.app.focused(), nullptr);  // nothing focusable is left
}

}  // namespace
}  // namespace vantrel::tui
