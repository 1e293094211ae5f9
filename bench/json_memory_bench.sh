#!/bin/sh
# Peak memory and time of `orva agents list` on a large answer, beside `curl | jq .` measured
# in the same run: 100,000 agents (about 390 bytes of JSON each, nested llm/runtime objects and
# a tags list) served by a local python http.server. Prints the median of RUNS runs of each.
#
#   bench/json_memory_bench.sh [BUILD_DIR]   (default: build/release, configured and built here)
#   RUNS=5 AGENTS=100000 bench/json_memory_bench.sh build/rel
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/release"}
if [ $# -eq 0 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j4 --target orva >/dev/null
fi
orva="$build/orva"
runs=${RUNS:-3}
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/www/api"
python3 - "$work/www/api/agents" "${AGENTS:-100000}" <<'PY'
import json, sys
n = int(sys.argv[2])
agents = []
for i in range(n):
    agents.append({
        "key": f"agent-{i:06d}", "label": f"Service desk copilot {i}",
        "stage": ["live", "draft", "paused"][i % 3], "llm": i % 4 != 0,
        "effective": {"provider": "openai", "model": "gpt-4o-mini"},
        "runtime": {"state": "running", "replicas": i % 5, "cpu": 0.25, "memory_mb": 512},
        "tags": ["support", "tickets", f"team-{i % 40}"],
        "owner": f"user{i % 500}@example.com", "updated_at": "2025-06-02T08:30:00Z"})
json.dump({"agents": agents}, open(sys.argv[1], "w"))
PY
answer_bytes=$(stat -c %s "$work/www/api/agents")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/www" && exec python3 -m http.server --bind 127.0.0.1 "$port" >/dev/null 2>&1) &
server=$!
i=0
until curl -sf -o /dev/null "http://127.0.0.1:$port/api/agents"; do
  i=$((i + 1))
  [ $i -gt 50 ] && { echo "server did not start" >&2; exit 1; }
  sleep 0.1
done

export ORVA_HOME="$work/home" ORVA_TOKEN=x
"$orva" env add m --url "http://127.0.0.1:$port" --use >/dev/null 2>&1

# One measurement: "seconds kib" of the command, from /usr/bin/time -v.
measure() {
  /usr/bin/time -v -o "$work/time" sh -c "$1" >/dev/null 2>&1
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
                for (k = 1; k <= n; k++) s = s * 60 + t[k]; secs = s }
              /Maximum resident/ { kib = $2 }
              END { print secs, kib }' "$work/time"
}

# "median_seconds median_kib" over $runs runs.
median_of() {
  : >"$work/runs"
  r=0
  while [ $r -lt "$runs" ]; do
    measure "$1" >>"$work/runs"
    r=$((r + 1))
  done
  python3 -c 'import statistics, sys
rows = [tuple(map(float, l.split())) for l in open(sys.argv[1])]
print(statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows))' "$work/runs"
}

url="http://127.0.0.1:$port/api/agents"
set -- "agents list -o json" "$orva agents list -o json" \
  "agents list -o yaml" "$orva agents list -o yaml" \
  "agents list -o table" "$orva agents list -o table"
peer=$(median_of "curl -s $url | jq .")
peer_s=${peer% *}
peer_kib=${peer#* }
python3 -c 'import sys
answer, s, kib = map(float, sys.argv[1:])
print(f"answer: {answer / 1048576:.1f} MiB; curl | jq .: {s:.2f} s, {kib / 1024:.0f} MiB")' \
  "$answer_bytes" "$peer_s" "$peer_kib"
while [ $# -gt 0 ]; do
  m=$(median_of "$2")
  python3 -c 'import sys
name, s, kib, peer_s, peer_kib, answer = sys.argv[1], *map(float, sys.argv[2:])
print(f"{name}: orva {s / peer_s:.2f}x time ({s:.2f} s), {kib / 1024:.0f} MiB vs {peer_kib / 1024:.0f} MiB"
      f" ({kib * 1024 / answer:.1f}x the answer)")' "$1" ${m% *} ${m#* } "$peer_s" "$peer_kib" "$answer_bytes"
  shift 2
done
