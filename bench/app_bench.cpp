// The full-screen app's frame: 1,000 listed sessions and a 5,000-item timeline on a 200x60
// terminal. Each iteration rebuilds the session list (as every redraw does) and lays out,
// paints, diffs and writes a whole frame. Goal: under 2 ms.
#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "cli/app/orva_app.h"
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
  tui::MemoryTerminal term{{200, 60}};
  tui::FakeClock clock;
  std::unique_ptr<cli::app::OrvaApp> app;

  Rig() {
    json::Value agents = json::Value::array(), chats = json::Value::array();
    for (int a = 0; a < 20; ++a) {
      json::Value agent = json::Value::object();
      agent.set("key", "agent" + std::to_string(a));
      agent.set("name", "Agent " + std::to_string(a));
      agents.push_back(agent);
    }
    for (int i = 0; i < 1000; ++i) {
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
    for (int i = 0; i < 2000 && (!app->shown() || app->chats().size() < 1000); ++i)
      app->step_wait(std::chrono::milliseconds(5));
    auto& items = app->shown()->items;
    for (int i = 0; i < 5000; ++i) {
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

}  // namespace

BENCHMARK_MAIN();
