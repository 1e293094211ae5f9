#!/usr/bin/env bash
# Memory beside time: each piece of work done by orva and by the tools a user would reach for
# instead, in the same run, on inputs built here. One line per piece of work:
#   "{work}: orva {median time ratio} time, {orva peak MiB} MiB vs {peer peak MiB} MiB"
# Times are hyperfine medians; peak resident memory is what /usr/bin/time -v reports (for a
# pipeline, its largest process). Goals: archive open under 64 MiB, to a file (--out) at most
# 0.35x the peer's time and to standard output at most 0.45x; a one-line archive of 256 MiB
# opened in about the time of 256 MiB of lines (its peer on that row); age decryption under 64 MiB at any size and at most 0.7x `age -d`; agents list -o json
# at most 3x the answer's size; audit verify under 32 MiB and at most 0.3x the floor (inflating,
# unpacking and hashing every row's text). The two crafted bundles must stay under 256 MiB.
#   bench/memory_bench.sh [BUILD_DIR]     (default build/bench-memory, configured as Release)
# MEMORY_BENCH_RUNS (default 3) sets the timed runs per command; MEMORY_BENCH_AGE_GIB=0 skips
# the 1 GiB age file.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/bench-memory}
RUNS=${MEMORY_BENCH_RUNS:-3}

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target orva audit_bundle_gen age_decrypt_tool age_encrypt_tool -j4 >/dev/null
ORVA=$(realpath "$BUILD/orva")
GEN=$(realpath "$BUILD/audit_bundle_gen")
AGE_TOOL=$(realpath "$BUILD/age_decrypt_tool")
ENC_TOOL=$(realpath "$BUILD/age_encrypt_tool")

WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
mkdir -p "$WORK/home" "$WORK/o1" "$WORK/o2" "$WORK/peer"

# Peak resident KiB of one run of a shell command.
peak_kib() {
  /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'
}

# row WORK ORVA_CMD PEER_CMD
row() {
  local work=$1 orva_cmd=$2 peer_cmd=$3
  if ! hyperfine --style none --runs "$RUNS" --export-json "$WORK/times.json" \
    -n orva "$orva_cmd" -n peer "$peer_cmd" >/dev/null 2>&1; then
    echo "$work: a command failed" >&2
    sh -c "$orva_cmd" >/dev/null || echo "orva failed: $orva_cmd" >&2
    sh -c "$peer_cmd" >/dev/null || echo "peer failed: $peer_cmd" >&2
    return 1
  fi
  local orva_kib peer_kib
  orva_kib=$(peak_kib "$orva_cmd")
  peer_kib=$(peak_kib "$peer_cmd")
  python3 - "$WORK/times.json" "$work" "$orva_kib" "$peer_kib" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ratio = results["orva"]["median"] / results["peer"]["median"]
print(f"{sys.argv[2]}: orva {ratio:.2f}x time, {int(sys.argv[3]) / 1024:.0f} MiB vs "
      f"{int(sys.argv[4]) / 1024:.0f} MiB  (medians {results['orva']['median']:.3f} s vs "
      f"{results['peer']['median']:.3f} s)")
PY
}

echo "building inputs in $WORK ..." >&2
age-keygen -o "$WORK/key" 2>/dev/null
RECIPIENT=$(age-keygen -y "$WORK/key")

# A meeting archive: 200 MiB of JSON lines events, zstd, age, base64 in the open answer.
python3 - "$WORK/events.jsonl" "${MEMORY_BENCH_EVENTS_MIB:-200}" <<'PY'
import json, random, sys
random.seed(7)
words = ["vpn", "ticket", "approve", "budget", "agent", "policy", "sap", "invoice", "laptop",
         "access", "reset", "password", "vendor", "quarter", "review", "deploy", "incident"]
target = int(sys.argv[2]) * 1024 * 1024
with open(sys.argv[1], "w") as out:
    n = 0
    size = 0
    while size < target:
        event = {"seq": n, "ts": f"2025-06-01T10:{n // 60 % 60:02d}:{n % 60:02d}.{n % 1000:03d}Z",
                 "kind": "transcript", "speaker": f"spk_{n % 9}",
                 "text": " ".join(random.choice(words) for _ in range(random.randint(8, 30))),
                 "confidence": round(random.random(), 4), "id": f"{random.getrandbits(64):016x}"}
        line = json.dumps(event, separators=(",", ":")) + "\n"
        out.write(line)
        size += len(line)
        n += 1
PY
# Beside it, 256 MiB (the most an archive may hold) as one line, and as the lines above
# repeated to the same size: time must follow the size, not the length of a line.
python3 - "$WORK/events.jsonl" "$WORK/lines256.jsonl" "$WORK/line256.jsonl" <<'PY'
import sys
size = 256 << 20
with open(sys.argv[1], "rb") as f:
    lines = f.read()
with open(sys.argv[2], "wb") as out:
    left = size
    while True:
        cut = lines[:left].rfind(b"\n") + 1
        if cut == 0:
            break
        out.write(lines[:cut])
        left -= cut
with open(sys.argv[3], "wb") as out:
    head = b'{"kind":"transcript","text":"'
    tail = b'"}\n'
    out.write(head + b"vpn ticket approve " * ((size - len(head) - len(tail)) // 19))
    out.write(b" " * ((size - len(head) - len(tail)) % 19) + tail)
PY
# name.jsonl -> name.age -> answer_name.json, the open answer that carries it.
seal() {
  zstd -q -3 "$WORK/$1.jsonl" -o "$WORK/$1.zst"
  age -r "$RECIPIENT" -o "$WORK/$1.age" "$WORK/$1.zst"
  rm "$WORK/$1.jsonl" "$WORK/$1.zst"
  python3 - "$WORK/$1.age" "$WORK/answer_$1.json" <<'PY'
import base64, sys
with open(sys.argv[1], "rb") as f, open(sys.argv[2], "wb") as out:
    out.write(b'{"mode": "recipient", "ciphertext": "')
    out.write(base64.b64encode(f.read()))
    out.write(b'"}')
PY
}
for name in events lines256 line256; do seal "$name"; done

# 100,000 agents as the instance lists them.
python3 - "$WORK/agents.json" <<'PY'
import json, sys
agents = []
for i in range(100000):
    agents.append({"id": f"agt_{i:08d}", "name": f"copilot-{i}", "label": f"Copilot {i}",
                   "state": ["active", "paused", "draft"][i % 3], "model": "gpt-4o-mini",
                   "owner": f"user{i % 500}@example.com", "created_at": "2025-06-01T12:00:00Z",
                   "updated_at": "2025-06-02T08:30:00Z", "tools": ["search", "tickets", "sap"],
                   "budget": {"monthly_usd": 250.0, "spent_usd": round(i * 0.37 % 250, 2)},
                   "description": "Answers service desk questions and files tickets for the team."})
json.dump({"agents": agents}, open(sys.argv[1], "w"))
PY

# One local server for both answers.
python3 - "$WORK" >"$WORK/port" 2>/dev/null <<'PY' &
import http.server, os, shutil, sys
work = sys.argv[1]
routes = {("POST", "/api/archive/meetings/mtg_1/open"): "answer_events.json",
          ("POST", "/api/archive/meetings/mtg_lines/open"): "answer_lines256.json",
          ("POST", "/api/archive/meetings/mtg_line/open"): "answer_line256.json",
          ("GET", "/api/agents"): "agents.json"}
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, method):
        name = routes.get((method, self.path.split("?")[0]))
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if name is None:
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers()
            return
        path = os.path.join(work, name)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(os.path.getsize(path)))
        self.end_headers()
        with open(path, "rb") as f:
            shutil.copyfileobj(f, self.wfile, 1 << 20)
    def do_GET(self): self.answer("GET")
    def do_POST(self): self.answer("POST")
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
SERVER_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
URL="http://127.0.0.1:$(cat "$WORK/port")"
export ORVA_HOME="$WORK/home" ORVA_URL="$URL" ORVA_TOKEN=bench-token

# age files of 256 MiB and 1 GiB.
head -c $((256 << 20)) /dev/urandom | age -r "$RECIPIENT" -o "$WORK/256m.age"
if [ "${MEMORY_BENCH_AGE_GIB:-1}" != 0 ]; then
  head -c $((1 << 30)) /dev/urandom >"$WORK/1g"
  age -r "$RECIPIENT" -o "$WORK/1g.age" "$WORK/1g"
fi

# Evidence bundles: two sealed 100,000-row segments and 100,000 live rows; and the two crafted
# ones, a line of 50 MB and four of 25 MB, each a row of tiny values that compresses to nothing.
"$GEN" "$WORK/bundle.zip" 100000 >/dev/null
python3 - "$WORK" <<'PY'
import sys, zipfile
work = sys.argv[1]
def crafted(name, lines):
    with zipfile.ZipFile(f"{work}/{name}", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("manifest.json", '{"format": "vantrel-audit-bundle"}')
        text = "".join('{"id": %d, "detail": [%s]}\n' % (i + 1, ",".join(["0"] * (size // 2)))
                       for i, size in enumerate(lines))
        z.writestr("audit.jsonl", text)
crafted("one_line.zip", [50_000_000])
crafted("four_lines.zip", [25_000_000] * 4)
PY

ARCHIVE_MIB=$(( $(stat -c %s "$WORK/events.age") >> 20 ))
AGENTS_MIB=$(( $(stat -c %s "$WORK/agents.json") >> 20 ))
PEER_OPEN="curl -s -X POST -H 'Content-Type: application/json' -d '{\"approval\": \"apr_1\"}' \
$URL/api/archive/meetings/mtg_1/open | jq -r .ciphertext | base64 -d | age -d -i $WORK/key \
| zstd -dc"
echo "load before: $(cut -d" " -f1-3 /proc/loadavg)"
row "archive open --identity --out of a $ARCHIVE_MIB MiB age file (${MEMORY_BENCH_EVENTS_MIB:-200} MiB of events)" \
  "cd $WORK/o1 && $ORVA archive open mtg_1 --approval apr_1 --identity $WORK/key --out events.jsonl 2>/dev/null" \
  "$PEER_OPEN > $WORK/peer/events.jsonl"
row "archive open --identity to stdout of the same" \
  "cd $WORK/o2 && $ORVA archive open mtg_1 --approval apr_1 --identity $WORK/key > /dev/null" \
  "$PEER_OPEN > /dev/null"
row "archive open --identity --out of one 256 MiB line (its peer: 256 MiB of lines)" \
  "cd $WORK/o1 && $ORVA archive open mtg_line --approval apr_1 --identity $WORK/key --out line.jsonl 2>/dev/null" \
  "cd $WORK/o2 && $ORVA archive open mtg_lines --approval apr_1 --identity $WORK/key --out lines.jsonl 2>/dev/null"
row "archive open --identity to stdout of one 256 MiB line (its peer: 256 MiB of lines)" \
  "cd $WORK/o1 && $ORVA archive open mtg_line --approval apr_1 --identity $WORK/key > /dev/null" \
  "cd $WORK/o2 && $ORVA archive open mtg_lines --approval apr_1 --identity $WORK/key > /dev/null"
row "age decryption of 256 MiB" \
  "$AGE_TOOL $WORK/key $WORK/256m.age > /dev/null" \
  "age -d -i $WORK/key -o /dev/null $WORK/256m.age"
if [ -f "$WORK/1g.age" ]; then
  row "age decryption of 1 GiB" \
    "$AGE_TOOL $WORK/key $WORK/1g.age > /dev/null" \
    "age -d -i $WORK/key -o /dev/null $WORK/1g.age"
  row "age encryption of 1 GiB" \
    "$ENC_TOOL $RECIPIENT < $WORK/1g > /dev/null" \
    "age -r $RECIPIENT -o /dev/null $WORK/1g"
  # Both ways at 1 GiB: age opens what the Encryptor wrote, the Decryptor what age wrote.
  "$ENC_TOOL" "$RECIPIENT" <"$WORK/1g" >"$WORK/mine.age"
  if age -d -i "$WORK/key" "$WORK/mine.age" | cmp -s - "$WORK/1g" &&
    "$AGE_TOOL" "$WORK/key" "$WORK/1g.age" | cmp -s - "$WORK/1g"; then
    echo "age interop at 1 GiB: both ways identical"
  else
    echo "age interop at 1 GiB: FAILED"
  fi
  rm -f "$WORK/mine.age"
fi
row "agents list -o json of a $AGENTS_MIB MiB answer (100,000 agents)" \
  "$ORVA agents list -o json > /dev/null" \
  "curl -s $URL/api/agents | jq . > /dev/null"
row "agents list -o table of the same" \
  "$ORVA agents list -o table > /dev/null" \
  "curl -s $URL/api/agents | jq . > /dev/null"
# The floor reads every row once: audit.jsonl inflated, the segments inflated and unpacked.
row "audit verify with two 100,000-row segments and 100,000 live rows" \
  "$ORVA audit verify $WORK/bundle.zip > /dev/null" \
  "{ unzip -p $WORK/bundle.zip audit.jsonl; unzip -p $WORK/bundle.zip 'archive/*' | gunzip; } | sha256sum > /dev/null"
row "audit verify of a crafted bundle with one 50 MB line" \
  "$ORVA audit verify $WORK/one_line.zip > /dev/null || test \$? = 2" \
  "unzip -p $WORK/one_line.zip | sha256sum > /dev/null"
row "audit verify of a crafted bundle with four 25 MB lines" \
  "$ORVA audit verify $WORK/four_lines.zip > /dev/null || test \$? = 2" \
  "unzip -p $WORK/four_lines.zip | sha256sum > /dev/null"
echo "load after: $(cut -d" " -f1-3 /proc/loadavg)"
