#!/usr/bin/env bash
# Export and apply against an instance 20 ms away (orva-sandbox --latency 20): a 2,000-document
# `orva apply --dry-run` (every other document changes a field) and an `orva export` of the
# same instance, each with one request in flight (ORVA_PARALLEL=1, the baseline) and with
# ORVA_PARALLEL=8, measured in this one run. Prints the medians, the ratio baseline/parallel of
# each (goal: at least 6), the peak resident memory of the parallel runs (goal: under 64 MiB)
# and the load average.
#
# The 2,000 providers are applied to a sandbox without latency, which saves them to a state
# file on exit; the sandbox measured against starts from that file.
#   bench/gitops_latency_bench.sh [BUILD_DIR]     (default build/bench-gitops, Release)
#   GITOPS_BENCH_DOCS, GITOPS_BENCH_MS, GITOPS_BENCH_RUNS: documents, latency, runs per command
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/bench-gitops}
DOCS=${GITOPS_BENCH_DOCS:-2000}
MS=${GITOPS_BENCH_MS:-20}
RUNS=${GITOPS_BENCH_RUNS:-5}

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" --target orva orva-sandbox -j"${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >/dev/null
ORVA=$(realpath "$BUILD/orva")
SANDBOX=$(realpath "$BUILD/orva-sandbox")

WORK=$(mktemp -d)
SANDBOX_PID=
stop_sandbox() {
  if [ -n "$SANDBOX_PID" ]; then
    kill -TERM "$SANDBOX_PID" 2>/dev/null || true
    wait "$SANDBOX_PID" 2>/dev/null || true
    SANDBOX_PID=
  fi
}
trap 'stop_sandbox; rm -rf "$WORK"' EXIT
export HOME="$WORK/home" ORVA_HOME="$WORK/home/.orva"
mkdir -p "$HOME"

# Starts the sandbox with the given options; sets URL and ORVA_TOKEN (its service account).
start_sandbox() {
  "$SANDBOX" --port 0 --pace 0 --state "$WORK/state.json" "$@" >"$WORK/sandbox.out" 2>&1 &
  SANDBOX_PID=$!
  while ! grep -q '^service account' "$WORK/sandbox.out" 2>/dev/null; do sleep 0.1; done
  URL=$(awk '/^listening on/ { print $3 }' "$WORK/sandbox.out")
  export ORVA_TOKEN=$(awk '/^service account/ { print $3 }' "$WORK/sandbox.out")
}

# The provider files: as applied to seed the sandbox, and with every other one changed.
mkdir -p "$WORK/seed" "$WORK/files"
awk -v n="$DOCS" -v seed="$WORK/seed" -v files="$WORK/files" 'BEGIN {
  for (i = 0; i < n; i++) {
    name = sprintf("provider-%04d", i)
    body = sprintf("kind: Provider\nmetadata:\n  name: %s\nspec:\n  kind: %s\n  display_name: Provider %d\n  base_url: http://127.0.0.1:%d\n  about: |\n    Provider number %d\n    used by the nightly runs\n",
                   name, i % 3 == 0 ? "openai" : "ollama", i, 10000 + i, i)
    printf "%s  default_model: small\n", body > (seed "/" name ".yaml")
    printf "%s  default_model: %s\n", body, i % 2 == 1 ? "large" : "small" > (files "/" name ".yaml")
  }
}'
start_sandbox
"$ORVA" --url "$URL" apply -f "$WORK/seed" >/dev/null 2>&1
stop_sandbox
start_sandbox --latency "$MS"

# A dry run with pending changes exits 5.
APPLY="$ORVA --url $URL apply -f $WORK/files --dry-run >/dev/null 2>&1; test \$? -eq 5"
EXPORT="$ORVA --url $URL export -o $WORK/out >/dev/null 2>&1"

hyperfine --style basic --warmup 1 --runs "$RUNS" --export-csv "$WORK/times.csv" \
  -n apply-1 "ORVA_PARALLEL=1 $APPLY" -n apply-8 "ORVA_PARALLEL=8 $APPLY" \
  -n export-1 "ORVA_PARALLEL=1 $EXPORT" -n export-8 "ORVA_PARALLEL=8 $EXPORT"

median() { awk -F, -v name="$1" '$1 == name { print $4 }' "$WORK/times.csv"; }
# (The dry run's status 5 is the command's own; only the memory is read here.)
peak_kib() { { /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null || true; } | awk -F': ' '/Maximum resident/ { print $2 }'; }

PEAK_APPLY=$(ORVA_PARALLEL=8 peak_kib "$ORVA --url $URL apply -f $WORK/files --dry-run 2>/dev/null")
PEAK_EXPORT=$(ORVA_PARALLEL=8 peak_kib "$ORVA --url $URL export -o $WORK/out 2>/dev/null")
PEAK_APPLY_1=$(ORVA_PARALLEL=1 peak_kib "$ORVA --url $URL apply -f $WORK/files --dry-run 2>/dev/null")
FILES=$(find "$WORK/out" -name '*.yaml' | wc -l)

echo "load: $(cut -d" " -f1-3 /proc/loadavg)"
awk -v a1="$(median apply-1)" -v a8="$(median apply-8)" -v e1="$(median export-1)" \
  -v e8="$(median export-8)" -v pa="$PEAK_APPLY" -v pe="$PEAK_EXPORT" -v p1="$PEAK_APPLY_1" \
  -v n="$DOCS" -v ms="$MS" -v files="$FILES" 'BEGIN {
  printf "%d documents, %d ms per answer (export writes %d files), medians:\n", n, ms, files
  printf "apply --dry-run: %.2f s with one request in flight, %.2f s with 8: ratio %.2f\n", a1, a8, a1 / a8
  printf "export:          %.2f s with one request in flight, %.2f s with 8: ratio %.2f\n", e1, e8, e1 / e8
  printf "peak RSS with 8: apply %.1f MiB, export %.1f MiB (apply with 1: %.1f MiB)\n",
         pa / 1024, pe / 1024, p1 / 1024
}'
