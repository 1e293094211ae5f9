// The terminal UI layer: everything an application includes.
//
// Layers, bottom up: term (modes, size, bytes), input (bytes -> events), text and canvas (cells,
// graphemes, widths), render (frame diff -> escape sequences), style (stylesheet, themes), layout
// (sizes, edges), widget (the tree) and its kinds, screen (the stack, modals), app (the loop,
// timers, workers, notifications).
//
// Usage sketch:
//
//   namespace tui = vantrel::tui;
//   class MyApp : public tui::App {
//    public:
//     using App::App;
//     void on_mount() override {
//       stylesheet().add("#status", "#8d8d84 on #0a0a09", "#555555 on #ebebe6");  // dark, light
//       auto& root = base_screen();
//       auto& row = root.add<tui::Horizontal>();
//       row.box.height = tui::Size::fr(1);
//       auto& side = row.add<tui::ListView>();
//       side.set_id("side");
//       side.box.width = tui::Size::percent(30).at_least(24).at_most(38);
//       side.box.border = tui::Border::only_right();
//       auto& log = row.add<tui::VerticalScroll>();
//       log.set_id("log");
//       log.box.width = tui::Size::fr(1);
//       auto& msg = root.add<tui::Input>("Ask your agent…");
//       msg.on_submit = [this](tui::Input& in) { send(in.value()); in.set_value(""); };
//       root.add<tui::Footer>();
//       bind("ctrl+q", [this] { exit(); }, "Quit", tui::Shown::yes, tui::Priority::yes);
//       bind("ctrl+k", [this] {
//         auto picker = std::make_unique<tui::ModalScreen>();
//         // ... mount a box with an OptionList whose on_selected calls
//         //     picker->dismiss(std::string(option.id));
//         push_screen(std::move(picker), [this](std::any r) {
//           if (auto* key = std::any_cast<std::string>(&r)) start(*key);
//         });
//       }, "Agent", tui::Shown::yes);
//       set_interval(std::chrono::milliseconds(200), [this] { tick(); });
//       msg.focus();
//     }
//     void send(std::string text) {
//       run_worker("send-" + session, [this, text](tui::Worker& w) {
//         std::string answer = ask_server(text);         // blocking, off the UI thread
//         if (w.cancelled()) return;
//         run_on_ui([&] {                                // runs on the UI thread; false when
//           find_as<tui::VerticalScroll>("log")->add<tui::Static>(answer);   // quitting
//           notify("Answered", "Done");
//         });
//       }, tui::Exclusive::no);
//     }
//   };
//   tui::PosixTerminal term(0, 1);
//   MyApp app(term);
//   return app.run();
//
// In tests: tui::MemoryTerminal term({100, 30}); tui::FakeClock clock; MyApp app(term, &clock);
// app.step(); term.feed("\x11"); app.step(); then read app.frame().row_text(y) / .at(x, y).style;
// clock.advance(...) fires timers and the escape timeout at the next step().
#pragma once

#include "tui/app.h"
#include "tui/button.h"
#include "tui/canvas.h"
#include "tui/clock.h"
#include "tui/collapsible.h"
#include "tui/containers.h"
#include "tui/footer.h"
#include "tui/input.h"
#include "tui/layout.h"
#include "tui/list_view.h"
#include "tui/markdown.h"
#include "tui/option_list.h"
#include "tui/palette.h"
#include "tui/render.h"
#include "tui/screen.h"
#include "tui/static.h"
#include "tui/stream_text.h"
#include "tui/style.h"
#include "tui/term.h"
#include "tui/text.h"
#include "tui/text_input.h"
#include "tui/toast.h"
#include "tui/widget.h"
#include "tui/worker.h"
