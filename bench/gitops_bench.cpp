// Apply of resource files: where the time of a dry run goes, and the diff on long documents.
//
// The apply benchmarks share one directory of 2,000 provider files and one fake instance on
// 127.0.0.1 that holds every record, half of them equal to their file and half differing in
// one field (a create would skip the stored-record side). The phases a dry run is made of are
// timed apart, each per document:
//   Load      reading and checking the 2,000 files (load);
//   Requests  the one GET per document the apply sends, through a Session;
//   Diffing   the compared pair and, for a changed document, the unified diff of its YAML;
//   DryRun    the whole `orva apply -f DIR --dry-run`, in-process, for the total.
// UnifiedDiff/... diffs a 10,000-line YAML document against an edited copy.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/base/console.h"
#include "cli/client/session.h"
#include "cli/gitops/gitops.h"
#include "cli/output/output.h"
#include "cli/output/unified_diff.h"
#include "support/fake_instance.h"
#include "support/runner.h"
#include "support/temp_dir.h"
#include "vantrel/json/json.h"

namespace {

namespace cli = vantrel::cli;
namespace json = vantrel::json;
using vantrel::testing::FakeInstance;
using vantrel::testing::Runner;
using vantrel::testing::TempDir;

constexpr int DOCUMENTS = 2000;

std::string name_of(int i) { return "provider-" + std::to_string(i); }

json::Value record_of(int i, bool changed) {
  json::Value r = json::Value::object();
  r.set("name", name_of(i));
  r.set("kind", i % 3 == 0 ? "openai" : "ollama");
  r.set("model", changed ? "large" : "small");
  r.set("base_url", "http://127.0.0.1:" + std::to_string(10000 + i));
  json::Value tags = json::Value::array();
  tags.push_back("team-" + std::to_string(i % 17));
  tags.push_back("tier-" + std::to_string(i % 3));
  r.set("tags", std::move(tags));
  r.set("about", "Provider number " + std::to_string(i) + "\nused by the nightly runs");
  r.set("created_at", "2025-01-01T00:00:00Z");
  return r;
}

// Everything the apply benchmarks share, made once.
struct World {
  FakeInstance fake;
  TempDir dir;
  Runner runner;
  std::string path;

  World() {
    fake.set_openapi(json::parse(R"({"paths": {
      "/api/llm/providers/{name}": {"get": {}, "put": {"requestBody": {"content": {
        "application/json": {"schema": {"properties": {"name": {}, "kind": {},
        "model": {"default": "small"}, "base_url": {}, "tags": {}, "about": {},
        "api_key": {}}}}}}}}}})"));
    for (int i = 0; i < DOCUMENTS; ++i) {
      json::Value stored = record_of(i, i % 2 == 1);
      fake.on("GET", "/api/llm/providers/" + name_of(i), stored);
      const json::Value spec = cli::project(record_of(i, false), std::nullopt);
      dir.write("providers/" + name_of(i) + ".yaml",
                cli::to_yaml(cli::doc("Provider", name_of(i), spec)) + "\n");
    }
    runner.use_instance(fake.url());
    path = dir.path().string();
  }
};

World& world() {
  static World w;
  return w;
}

void per_document(benchmark::State& state) {
  state.counters["per_document"] = benchmark::Counter(
      static_cast<double>(DOCUMENTS),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ApplyLoad(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::vector<cli::Document> docs = cli::load(w.path);
    benchmark::DoNotOptimize(docs.data());
  }
  per_document(state);
}
BENCHMARK(BM_ApplyLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// A console of its own, whose home is a temporary directory (never the real one).
struct Quiet {
  TempDir home;
  std::istringstream in;
  std::ostringstream out, err;
  cli::Console con{
      in, out, err, {{"ORVA_TOKEN", "tok-bench"}, {"ORVA_HOME", home.path().string()}}};
};

void BM_ApplyRequests(benchmark::State& state) {
  World& w = world();
  const std::vector<cli::Document> docs = cli::load(w.path);
  Quiet q;
  for (auto _ : state) {
    cli::Session s(q.con, std::nullopt, w.fake.url(), std::nullopt);
    for (const cli::Document& d : docs) {
      const std::string path = "/api/llm/providers/" + cli::q(d.name());
      benchmark::DoNotOptimize(s.supports("PUT", path));
      vantrel::cli::HttpResponse r = s.request_raw("GET", path);
      benchmark::DoNotOptimize(r.body.data());
      benchmark::DoNotOptimize(s.body_properties("PUT", path));
    }
  }
  per_document(state);
}
BENCHMARK(BM_ApplyRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyDiffing(benchmark::State& state) {
  World& w = world();
  const std::vector<cli::Document> docs = cli::load(w.path);
  Quiet q;
  cli::Session s(q.con, std::nullopt, w.fake.url(), std::nullopt);
  const std::optional<json::Value> props = s.body_properties("PUT", "/api/llm/providers/x");
  std::vector<json::Value> stored;
  for (int i = 0; i < DOCUMENTS; ++i) stored.push_back(record_of(i, i % 2 == 1));
  for (auto _ : state) {
    for (std::size_t i = 0; i < docs.size(); ++i) {
      // load() keeps file order: provider-0, provider-1, provider-10, ...
      const int n = std::stoi(docs[i].name().substr(9));
      const cli::Compared pair = cli::_compared(docs[i].body["spec"], &stored[n], props);
      if (!pair.changed.empty()) {
        benchmark::DoNotOptimize(cli::_diff(q.con, docs[i].label(), pair, true));
      }
    }
  }
  per_document(state);
}
BENCHMARK(BM_ApplyDiffing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyDryRun(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto result = w.runner.run({"apply", "-f", w.path, "--dry-run"});
    if (result.status != 5) state.SkipWithError(("exit " + std::to_string(result.status)).c_str());
  }
  per_document(state);
}
BENCHMARK(BM_ApplyDryRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// A YAML-like document of `lines` lines with many repeated lines, as real resource files have.
std::string long_document(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    switch (i % 5) {
      case 0:
        text += "- name: item-" + std::to_string(i) + "\n";
        break;
      case 1:
        text += "  enabled: true\n";
        break;
      case 2:
        text += "  tags:\n";
        break;
      case 3:
        text += "  - shared\n";
        break;
      default:
        text += "  weight: " + std::to_string(i % 7) + "\n";
        break;
    }
  }
  return text;
}

// Every `every`-th line changed; every=1 changes them all (nothing in common but the
// repeated lines).
std::string edited(const std::string& text, int every) {
  std::string out;
  std::size_t start = 0;
  for (int i = 0; start < text.size(); ++i) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl - start);
    start = nl + 1;
    out += (i % every == 0 ? line + " # edited" : line) + "\n";
  }
  return out;
}

void BM_UnifiedDiff(benchmark::State& state) {
  const std::string from = long_document(10000);
  const std::string to = edited(from, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cli::unified_diff(from, to, "a", "b"));
  state.SetLabel("10000 lines, every " + std::to_string(state.range(0)) + ". line edited");
}
BENCHMARK(BM_UnifiedDiff)->Arg(1000)->Arg(10)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

// The other side shuffled in blocks: a long edit script over many equal lines.
void BM_UnifiedDiffReordered(benchmark::State& state) {
  const std::string from = long_document(10000);
  std::vector<std::string> blocks;
  for (std::size_t start = 0; start < from.size();) {
    std::size_t end = start;
    for (int k = 0; k < 50 && end < from.size(); ++k) end = from.find('\n', end) + 1;
    blocks.push_back(from.substr(start, end - start));
    start = end;
  }
  std::string to;
  for (std::size_t i = 0; i < blocks.size(); ++i) to += blocks[(i * 37) % blocks.size()];
  for (auto _ : state) benchmark::DoNotOptimize(cli::unified_diff(from, to, "a", "b"));
}
BENCHMARK(BM_UnifiedDiffReordered)->Unit(benchmark::kMillisecond);

// The worst shape for the search: two unrelated texts drawn from a handful of lines, so that
// nearly every line has partners everywhere on the other side.
void BM_UnifiedDiffRandom(benchmark::State& state) {
  std::string from, to;
  unsigned x = 12345;
  auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 10000; ++i) from += "  - value-" + std::to_string(next() % 4) + "\n";
  for (int i = 0; i < 10000; ++i) to += "  - value-" + std::to_string(next() % 4) + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(cli::unified_diff(from, to, "a", "b"));
}
BENCHMARK(BM_UnifiedDiffRandom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
