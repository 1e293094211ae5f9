// Parse and canonical-write throughput on audit rows of about 300 bytes, the shape bundle
// verification reads by the million. Bytes per second are those of the row text.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
