// The terminal UI's frame cost: a 200x60 screen with a scroll area of 2,000 styled lines beside a
// list of 1,000 rows, repainted into a memory terminal.
//   BM_RepaintOneChange: one visible row's text changes; layout, paint, diff and the one write.
//   BM_FullFrame: the same screen painted from nothing (cleared, every cell written).
//   BM_Wrap: 64 KiB of paragraphs (words, a few accented and wide letters) wrapped to 80
//   columns at once, as a Static or a Markdown paragraph is.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tui/tui.h"

namespace {

namespace tui = vantrel::tui;

// The app is built on the terminal and the clock, so both must be declared before it: members are
// constructed in declaration order and destroyed in reverse.
struct Screen200x60 {
  tui::MemoryTerminal term{{200, 60}};
  tui::FakeClock clock;
  tui::App app{term, &clock};
  tui::Static* row = nullptr;

  Screen200x60() {
    app.stylesheet().add("#log", "#f1f1ec on #0e0e0d");
    app.stylesheet().add("#side", "#8d8d84 on #121211 border #262624");
    auto& body = app.base_screen().add<tui::Horizontal>();
    body.box.height = tui::Size::fr(1);
    auto& log = body.add<tui::VerticalScroll>();
    log.set_id("log");
    log.box.width = tui::Size::fr(1);
    log.box.padding = tui::Edges::vh(0, 3);
    const tui::Style bold{tui::Color::hex(0xff5b1f), {}, tui::BOLD};
    const tui::Style dim{{}, {}, tui::DIM};
    for (int i = 0; i < 2000; ++i) {
      tui::StyledText t;
      t.add("✓ ", tui::Style{tui::Color::hex(0x4cc38a), {}, 0});
      t.add("step " + std::to_string(i), bold);
      t.add("  read the ticket and looked up the caller's device in the inventory ", {});
      t.add("· 0.4s", dim);
      log.add<tui::Static>(std::move(t));
    }
    // Leaves the log showing its last lines, with nearly all of its content outside the visible
    // area.
    log.scroll_end();
    auto& list = body.add<tui::ListView>();
    list.set_id("side");
    list.box.width = tui::Size::cells(60);
    list.box.border = tui::Border::only_left();
    for (int i = 0; i < 1000; ++i) {
      tui::StyledText t;
      t.add("● ", tui::Style{tui::Color::hex(0xff5b1f), {}, 0});
      t.add("Session number " + std::to_string(i) + " about a VPN problem", {});
      t.add("  3h", dim);
      list.append(std::move(t));
    }
    // The cast is unchecked and relies on the list keeping each item's text in a Static as its
    // first child. Item 5 is near the top of the list, so changing it changes visible cells.
    row = static_cast<tui::Static*>(list.item(5)->children().front().get());
    // The first frame is painted and discarded here, so the benchmarks count only the bytes of
    // their own frames.
    app.step();
    term.take_output();
  }
};

void BM_RepaintOneChange(benchmark::State& state) {
  Screen200x60 s;
  const tui::StyledText a("● Session number 5 about a VPN problem  3h");
  const tui::StyledText b("◐ Session number 5 about a VPN problem  now");
  size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    // The text alternates so that each frame differs from the one before. The first update uses b
    // because the row already reads like a; repeating the same text would leave the diff little to
    // write.
    s.row->update(flip ? a : b);
    flip = !flip;
    s.app.step();
    // The size is read before the output is taken; emptying it per frame keeps one frame's bytes
    // out of the next count.
    bytes += s.term.output().size();
    s.term.take_output();
  }
  state.counters["bytes_per_frame"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RepaintOneChange)->Unit(benchmark::kMicrosecond);

void BM_FullFrame(benchmark::State& state) {
  Screen200x60 s;
  size_t bytes = 0;
  for (auto _ : state) {
    // Nothing in the tree changes between iterations, so the redraw request is what makes the step
    // paint the whole screen again.
    s.app.redraw();
    s.app.step();
    bytes += s.term.output().size();
    s.term.take_output();
  }
  state.counters["bytes_per_frame"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMicrosecond);

void BM_Wrap(benchmark::State& state) {
  static const char* WORDS[] = {"the",     "caf\u00e9", "drops", "every",   "hour,", "\u6f22\u5b57",
                                "because", "its",       "lease", "renewal", "fails", "again."};
  std::string text;
  for (size_t i = 0; text.size() < (64u << 10); ++i) {
    text += WORDS[(i * 5 + i / 12) % 12];
    text += i % 90 == 89 ? "\n\n" : " ";
  }
  const tui::StyledText styled(text);
  for (auto _ : state) benchmark::DoNotOptimize(tui::wrap(styled, 80));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Wrap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
