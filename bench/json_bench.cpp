// Parse and canonical-write throughput on audit rows of about 300 bytes, the shape bundle
// verification reads by the million. Bytes per second are those of the row text. The tree
// benchmarks report tree_per_text: heap bytes a parsed tree holds per byte of its text, on a
// list answer of agents and on single small rows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vantrel/json/json.h"

namespace {

namespace json = vantrel::json;

std::string hex64(unsigned seed) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string s(64, '0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = HEX[(x >> 16) & 0xF];
  }
  return s;
}

std::vector<std::string> audit_rows(int count) {
  std::vector<std::string> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  R"({"id":%d,"ts":"2025-03-14T09:%02d:%02d.%06dZ","action":"agent.run",)"
                  R"("actor":"ops@example.org","detail":{"agent":"nightly-report","run":%d,)"
                  R"("ok":true,"ms":%d.5},"prev_hash":"%s","row_hash":"%s"})",
                  100000 + i, i % 60, (i * 7) % 60, i * 13 % 1000000, i, i % 977, hex64(i).c_str(),
                  hex64(i + 1).c_str());
    rows.emplace_back(buf);
  }
  return rows;
}

const std::vector<std::string>& rows() {
  static const std::vector<std::string> r = audit_rows(4096);
  return r;
}

std::size_t total_bytes(const std::vector<std::string>& rs) {
  std::size_t n = 0;
  for (const auto& r : rs) n += r.size();
  return n;
}

void BM_ParseAuditRows(benchmark::State& state) {
  const auto& rs = rows();
  for (auto _ : state) {
    for (const auto& r : rs) benchmark::DoNotOptimize(json::parse(r));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(rs)));
  state.counters["row_bytes"] = static_cast<double>(total_bytes(rs)) / rs.size();
}
BENCHMARK(BM_ParseAuditRows);

void BM_CanonicalAuditRows(benchmark::State& state) {
  std::vector<json::Value> values;
  for (const auto& r : rows()) values.push_back(json::parse(r));
  std::string out;
  std::size_t bytes = 0;
  for (const auto& v : values) bytes += json::write_canonical(v).size();
  for (auto _ : state) {
    for (const auto& v : values) {
      out.clear();
      json::append_canonical(out, v);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CanonicalAuditRows);

void BM_ParseThenCanonical(benchmark::State& state) {
  const auto& rs = rows();
  std::string out;
  for (auto _ : state) {
    for (const auto& r : rs) {
      out.clear();
      json::append_canonical(out, json::parse(r));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(rs)));
}
BENCHMARK(BM_ParseThenCanonical);

// Meeting archive events as archive open writes them, one per line: about 270 bytes, members
// out of key order, a long text of words and a four-digit confidence.
std::vector<std::string> event_lines(int count) {
  static constexpr const char* WORDS[] = {
      "vpn",    "ticket", "approve",  "budget", "agent",   "policy", "sap",    "invoice", "laptop",
      "access", "reset",  "password", "vendor", "quarter", "review", "deploy", "incident"};
  std::vector<std::string> lines;
  lines.reserve(count);
  unsigned x = 7;
  auto next = [&x](unsigned n) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % n;
  };
  for (int i = 0; i < count; ++i) {
    std::string text;
    const unsigned words = 8 + next(23);
    for (unsigned w = 0; w < words; ++w) {
      if (w > 0) text += ' ';
      text += WORDS[next(17)];
    }
    char buf[640];
    std::snprintf(buf, sizeof buf,
                  R"({"seq":%d,"ts":"2025-06-01T10:%02d:%02d.%03dZ","kind":"transcript",)"
                  R"("speaker":"spk_%d","text":"%s","confidence":0.%04u,"id":"%.16s"})",
                  i, i / 60 % 60, i % 60, i % 1000, i % 9, text.c_str(), next(10000),
                  hex64(i).c_str());
    lines.emplace_back(buf);
  }
  return lines;
}

const std::vector<std::string>& events() {
  static const std::vector<std::string> e = event_lines(4096);
  return e;
}

// Canonical re-writing of event lines, through a tree and straight from the text.
void BM_EventLinesTree(benchmark::State& state) {
  const auto& es = events();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const auto& e : es) json::append_canonical(out, json::parse(e));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(es)));
  state.counters["line_bytes"] = static_cast<double>(total_bytes(es)) / es.size();
}
BENCHMARK(BM_EventLinesTree);

void BM_EventLinesText(benchmark::State& state) {
  const auto& es = events();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const auto& e : es) json::append_canonical_text(out, e);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(es)));
}
BENCHMARK(BM_EventLinesText);

// Checking event lines without writing them: a whole parse, and validate().
void BM_EventLinesParse(benchmark::State& state) {
  const auto& es = events();
  for (auto _ : state) {
    for (const auto& e : es) benchmark::DoNotOptimize(json::parse(e));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(es)));
}
BENCHMARK(BM_EventLinesParse);

void BM_EventLinesValidate(benchmark::State& state) {
  const auto& es = events();
  for (auto _ : state) {
    for (const auto& e : es) json::validate(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(es)));
}
BENCHMARK(BM_EventLinesValidate);

// Audit rows, already canonical, as audit verify rewrites them.
void BM_AuditRowsText(benchmark::State& state) {
  const auto& rs = rows();
  std::string out;
  for (auto _ : state) {
    for (const auto& r : rs) {
      out.clear();
      json::append_canonical_text(out, r);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(rs)));
}
BENCHMARK(BM_AuditRowsText);

// A list answer: `count` agents of about 390 bytes with nested objects and a tags list.
std::string agents_answer(int count) {
  std::string text = R"({"agents":[)";
  for (int i = 0; i < count; ++i) {
    char buf[640];
    std::snprintf(buf, sizeof buf,
                  R"(%s{"key":"agent-%06d","label":"Service desk copilot %d","stage":"%s",)"
                  R"("llm":%s,"effective":{"provider":"openai","model":"gpt-4o-mini"},)"
                  R"("runtime":{"state":"running","replicas":%d,"cpu":0.25,"memory_mb":512},)"
                  R"("tags":["support","tickets","team-%d"],"owner":"user%d@example.com",)"
                  R"("updated_at":"2025-06-02T08:30:00Z"})",
                  i == 0 ? "" : ",", i, i, i % 3 == 0 ? "live" : "draft",
                  i % 4 != 0 ? "true" : "false", i % 5, i % 40, i % 500);
    text += buf;
  }
  text += "]}";
  return text;
}

// Heap bytes in use, as the allocator counts them (headers and slack included; chunks waiting
// in the per-thread cache count as in use, so measure many trees, not one).
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Tree bytes per text byte of `texts`, each parsed and all kept alive together.
double tree_per_text(const std::vector<std::string>& texts) {
  std::vector<json::Value> trees;
  trees.reserve(texts.size());
  const std::size_t before = heap_in_use();
  for (const auto& t : texts) trees.push_back(json::parse(t));
  const std::size_t after = heap_in_use();
  return static_cast<double>(after - before) / static_cast<double>(total_bytes(texts));
}

void BM_ParseAgentsAnswer(benchmark::State& state) {
  const std::vector<std::string> text = {agents_answer(static_cast<int>(state.range(0)))};
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text[0]));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text[0].size()));
  state.counters["tree_per_text"] = tree_per_text(text);
}
BENCHMARK(BM_ParseAgentsAnswer)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TreeOfSmallRows(benchmark::State& state) {
  const auto& rs = rows();
  for (auto _ : state) {
    for (const auto& r : rs) benchmark::DoNotOptimize(json::parse(r));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes(rs)));
  state.counters["tree_per_text"] = tree_per_text(rs);
  // Tiny answers, as status and show commands get.
  state.counters["tiny_tree_per_text"] = tree_per_text(std::vector<std::string>(
      10000, R"({"status":"ok","version":"2.4.1","uptime_s":86400,"ready":true})"));
}
BENCHMARK(BM_TreeOfSmallRows);

}  // namespace

BENCHMARK_MAIN();
