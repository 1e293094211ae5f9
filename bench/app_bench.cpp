// The full-screen app's frame: 1,000 listed sessions and a 5,000-item timeline on a 200x60
// terminal. Each iteration rebuilds the session list (as every redraw does) and lays out,
// paints, diffs and writes a whole frame. Goal: under 2 ms.
//
// A streamed answer on a 120x36 terminal: each delta of the answer is followed by the tick and
// the frame the app draws for it, as a turn's worker hands them over. Goal: a delta costs what
// it adds, the same at 1 MiB of answer as at 4 MiB (and as at the start).
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cli/app/orva_app.h"
#include "cli/app/view.h"
#include "cli/chat/live.h"
#include "cli/client/session.h"
#include "support/fake_instance.h"
#include "tui/clock.h"
#include "tui/term.h"
#include "vantrel/json/json.h"

namespace {

using namespace vantrel;
using cli::app::Item;
using cli::app::ItemKind;

struct Rig {
  testing::FakeInstance fake;
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con{in, out, err, {{"NO_COLOR", "1"}}};
  std::unique_ptr<cli::Session> s;
  tui::MemoryTerminal term;
  tui::FakeClock clock;
  std::unique_ptr<cli::app::OrvaApp> app;

  explicit Rig(int sessions = 1000, int timeline = 5000, tui::TermSize size = {200, 60})
      : term(size) {
    json::Value agents = json::Value::array(), chats = json::Value::array();
    for (int a = 0; a < 20; ++a) {
      json::Value agent = json::Value::object();
      agent.set("key", "agent" + std::to_string(a));
      agent.set("name", "Agent " + std::to_string(a));
      agents.push_back(agent);
    }
    for (int i = 0; i < sessions; ++i) {
      json::Value c = json::Value::object();
      c.set("id", "s" + std::to_string(i));
      c.set("agent", "agent" + std::to_string(i % 20));
      c.set("title", "Session number " + std::to_string(i) + " about a VPN that drops");
      c.set("updated_at", "2026-01-10T11:00:00Z");
      chats.push_back(c);
    }
    json::Value a = json::Value::object(), c = json::Value::object(), n = json::Value::object();
    a.set("agents", agents);
    c.set("chats", chats);
    n.set("items", json::Value::array());
    fake.on("GET", "/api/agents/chat", a);
    fake.on("GET", "/api/me/chats", c);
    fake.on("GET", "/api/me/needs", n);
    s = std::make_unique<cli::Session>(con, std::nullopt, fake.url(), std::string("tok"));
    cli::app::AppHost host;
    host.clock = &clock;
    app = std::make_unique<cli::app::OrvaApp>(term, *s, "ada", false, host);
    app->step();
    for (int i = 0;
         i < 2000 && (!app->shown() || app->chats().size() < static_cast<std::size_t>(sessions));
         ++i)
      app->step_wait(std::chrono::milliseconds(5));
    auto& items = app->shown()->items;
    for (int i = 0; i < timeline; ++i) {
      switch (i % 4) {
        case 0:
          items.push_back({ItemKind::You, "Message " + std::to_string(i), "", "", {}});
          break;
        case 1:
          items.push_back({ItemKind::Answer,
                           "An **answer** with a list:\n\n- one\n- two\n\nand `code`.",
                           "m1 \u00b7 1.2s",
                           "",
                           {}});
          break;
        case 2:
          items.push_back(
              {ItemKind::Steps, "", "", "",
               json::parse(
                   R"([{"name": "crm__query", "arguments": {"object": "User"}, "result": "[1,2]"}])")});
          break;
        default:
          items.push_back({ItemKind::Note, "A note from the app.", "", "", {}});
      }
    }
    app->show(app->shown());
    app->step();
  }
  ~Rig() { app.reset(); }
};

void BM_AppFrame1000Sessions(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.app->draw_sessions();
    rig.app->refresh();
    rig.app->step();
    benchmark::DoNotOptimize(rig.term.take_output());
  }
}
BENCHMARK(BM_AppFrame1000Sessions)->Unit(benchmark::kMillisecond);

// The tick while a turn runs: the working line changes, nothing else.
void BM_AppTickRepaint(benchmark::State& state) {
  Rig rig;
  std::size_t ticks = 0;
  for (auto _ : state) {
    rig.app->tick();
    rig.app->status(std::to_string(++ticks));
    rig.app->step();
    benchmark::DoNotOptimize(rig.term.take_output());
  }
}
BENCHMARK(BM_AppTickRepaint)->Unit(benchmark::kMillisecond);

// An answer's text: paragraphs of words with now and then a list, or one line without end.
std::string answer_text(std::size_t bytes, bool one_line) {
  static const char* WORDS[] = {"the",     "VPN",     "client", "drops",   "every",  "hour,",
                                "because", "its",     "lease",  "renewal", "fails",  "against",
                                "the",     "gateway", "when",   "the",     "laptop", "sleeps;"};
  std::string t;
  t.reserve(bytes + 16);
  for (std::size_t i = 0; t.size() < bytes; ++i) {
    t += WORDS[(i * 7 + i / 18) % 18];
    if (one_line || i % 97 != 96) {
      t += ' ';
    } else {
      t += i % 3 == 0 ? "\n\n- " : "\n\n";
    }
  }
  t.resize(bytes);
  return t;
}

// A turn streaming into the shown session of a small rig.
struct Stream {
  Rig rig{3, 0, {120, 36}};
  std::shared_ptr<cli::Narrator> live = std::make_shared<cli::Narrator>();
  std::vector<json::Value> deltas;  // the next pieces, taken in turn
  std::size_t next = 0;

  Stream(const std::string& text, std::size_t piece) {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      json::Value ev = json::Value::object();
      ev.set("kind", "delta");
      ev.set("text", text.substr(at, piece));
      deltas.push_back(std::move(ev));
    }
    rig.app->shown()->running = true;
    rig.app->shown()->set_live(live);
    rig.app->step();
  }
  // Hears one delta, then ticks and draws as the worker's hand_tick makes the app do.
  void delta() {
    live->hear(deltas[next++ % deltas.size()]);
    rig.app->tick();
    rig.app->step();
    benchmark::DoNotOptimize(rig.term.take_output());
  }
  // Hears `text` at once and draws until the reveal has caught up with it.
  void prefill(const std::string& text) {
    json::Value ev = json::Value::object();
    ev.set("kind", "delta");
    ev.set("text", text);
    live->hear(ev);
    for (int i = 0; i < 80; ++i) {
      rig.app->tick();
      rig.app->step();
    }
    (void)rig.term.take_output();
  }
};

// 100-byte deltas appended to an answer of range(0) MiB already typed; range(1): one line.
void BM_AppStreamDelta(benchmark::State& state) {
  const bool one_line = state.range(1) != 0;
  Stream st(answer_text(64 << 10, one_line), 100);
  st.prefill(answer_text(static_cast<std::size_t>(state.range(0)) << 20, one_line));
  for (auto _ : state) st.delta();
}
BENCHMARK(BM_AppStreamDelta)
    ->ArgNames({"MiB", "one_line"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMicrosecond);

// A whole 4 MiB answer streamed in deltas of range(0) bytes, each with its tick and frame.
void BM_AppStream4MiB(benchmark::State& state) {
  const std::string text = answer_text(cli::MAX_TURN_TEXT, false);
  for (auto _ : state) {
    state.PauseTiming();
    auto st = std::make_unique<Stream>(text, static_cast<std::size_t>(state.range(0)));
    state.ResumeTiming();
    while (st->next < st->deltas.size()) st->delta();
    state.PauseTiming();
    st.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AppStream4MiB)
    ->ArgNames({"delta"})
    ->Arg(4096)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
