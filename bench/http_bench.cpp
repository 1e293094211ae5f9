// Requests per second through the HTTP client against the fake instance on 127.0.0.1: what
// polling, an apply of many documents and the full-screen app pay per request. Reusing
// connections shows here as a higher rate (no TCP set-up per request).
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "cli/client/http.h"
#include "support/fake_instance.h"
#include "vantrel/json/json.h"

namespace {

using namespace vantrel;

void BM_SequentialGets(benchmark::State& state) {
  testing::FakeInstance fake(1000);
  fake.on("GET", "/api/health", json::parse(R"({"status": "ok"})"));
  cli::HttpClient client(fake.url(), 30);
  cli::HttpRequest req;
  req.path = "/api/health";
  for (auto _ : state) {
    cli::HttpResponse resp = client.send(req);
    if (resp.status != 200) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(resp.body);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SequentialGets)->UseRealTime();

// Four threads sharing one client, as the app's workers do.
void BM_ConcurrentGets(benchmark::State& state) {
  testing::FakeInstance fake(1000);
  fake.on("GET", "/api/health", json::parse(R"({"status": "ok"})"));
  cli::HttpClient client(fake.url(), 30);
  constexpr int THREADS = 4, EACH = 50;
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t)
      workers.emplace_back([&] {
        cli::HttpRequest req;
        req.path = "/api/health";
        for (int i = 0; i < EACH; ++i) benchmark::DoNotOptimize(client.send(req).status);
      });
    for (auto& w : workers) w.join();
  }
  state.SetItemsProcessed(state.iterations() * THREADS * EACH);
}
BENCHMARK(BM_ConcurrentGets)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
