#!/bin/sh
# Start-up cost of orva: wall time of `orva --version` and `orva env list` beside /bin/true,
# measured in the same hyperfine run on a Release build (best and median of 20 runs each).
#
#   bench/startup_bench.sh [BUILD_DIR]     (default: build/release, configured and built here)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/release"}
if [ $# -eq 0 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j8 --target orva >/dev/null
fi
orva="$build/orva"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export ORVA_HOME="$work/home"
"$orva" env add bench --url https://bench.example >/dev/null 2>&1

hyperfine --shell=none --warmup 5 --runs 20 --style basic --export-json "$work/times.json" \
  -n /bin/true /bin/true \
  -n "orva --version" "$orva --version" \
  -n "orva env list" "$orva env list" >/dev/null 2>&1

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = next(r for r in results if r["command"] == "/bin/true")
base_best = min(base["times"])
print(f"{'command':<16} {'best ms':>8} {'median ms':>10} {'best / true':>12} {'median / true':>14}")
for r in results:
    best = min(r["times"])
    print(f"{r['command']:<16} {best * 1e3:8.2f} {r['median'] * 1e3:10.2f} {best / base_best:12.1f} "
          f"{r['median'] / base['median']:14.1f}")
PY
