#!/usr/bin/env bash
# An endless answer end to end: the built orva in a 120x36 tmux pane asks an agent of a small
# scripted instance (on 127.0.0.1) whose stream of answer deltas never ends, until the app closes
# it at the one-turn cap with "This answer passed 4 MiB; the rest was not shown.". Per run: the
# wall time from Enter to that warning on screen, and the app's peak resident memory from
# /usr/bin/time -v. A baseline orva (built from main, say) runs in the same session, its runs
# alternating with the candidate's, and the medians are printed with their ratio and the load.
#
#   bench/app_endless_bench.sh BASELINE_ORVA [ORVA]     (ORVA: build/rel/orva by default)
#
# ENDLESS_RUNS (default 3) sets the runs of each; ENDLESS_DELTA (default 100) the bytes of each
# delta; ENDLESS_TIMEOUT (default 300) the seconds a run may take before it counts as that long.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$(realpath "${1:?usage: bench/app_endless_bench.sh BASELINE_ORVA [ORVA]}")
cand=$(realpath "${2:-$root/build/rel/orva}")
runs=${ENDLESS_RUNS:-3}
delta=${ENDLESS_DELTA:-100}
timeout=${ENDLESS_TIMEOUT:-300}
warning="This answer passed 4 MiB; the rest was not shown."

work=$(mktemp -d)
socket="orva-endless-$$"
server_pid=
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The instance: the few reads the app starts with, and a turn stream that sends deltas of words
# (a paragraph break now and then) until the client goes away, 64 MiB or 10 minutes, whichever
# comes first. The server itself ends after an hour.
cat >"$work/server.py" <<'PY'
import http.server, json, socketserver, sys, threading, time
DELTA = int(sys.argv[1])
WORDS = ("the VPN client drops every hour because its lease renewal fails against the gateway "
         "when the laptop sleeps and wakes again on another network").split()
READS = {
    "/api/me": {"username": "ada"},
    "/api/agents/chat": {"agents": [{"key": "copilot", "name": "Copilot", "about": "IT"}]},
    "/api/me/chats": {"chats": []},
    "/api/me/needs": {"items": []},
}

def pieces():
    text, i = "", 0
    while True:
        while len(text) < DELTA:
            text += WORDS[i % len(WORDS)] + ("\n\n" if i % 120 == 119 else " ")
            i += 1
        yield text[:DELTA]
        text = text[DELTA:]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *args):
        pass
    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        self.answer(READS.get(self.path.split("?")[0], {}))
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if not self.path.endswith("/playground/stream"):
            return self.answer({})
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        sent, until = 0, time.monotonic() + 600
        try:
            for p in pieces():
                event = "event: delta\ndata: " + json.dumps({"text": p}) + "\n\n"
                self.wfile.write(event.encode())
                sent += len(p)
                if sent > (64 << 20) or time.monotonic() > until:
                    break
        except (BrokenPipeError, ConnectionResetError):
            pass

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Timer(3600, server.shutdown).start()
server.serve_forever()
PY
python3 "$work/server.py" "$delta" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -1 "$work/port")

# One run of `bin`: prints "SECONDS KIB" (SECONDS is the timeout when the warning never came).
one_run() {
  local bin=$1 home="$work/home-$RANDOM"
  mkdir -p "$home/user" "$home/orva"
  local env="env -i PATH=/usr/bin:/bin TERM=xterm-256color HOME=$home/user ORVA_HOME=$home/orva"
  env+=" ORVA_URL=http://127.0.0.1:$port ORVA_TOKEN=bench-token"
  tmux -L "$socket" new-session -d -s app -x 120 -y 36 \
    "$env /usr/bin/time -v -o '$home/time' '$bin'; echo ENDED; exec sleep 600"
  local i
  for i in $(seq 400); do
    tmux -L "$socket" capture-pane -p -t app | grep -q "Ask Copilot" && break
    sleep 0.05
  done
  tmux -L "$socket" send-keys -t app -l "go on"
  local start now seconds=$timeout
  start=$(date +%s%N)
  tmux -L "$socket" send-keys -t app Enter
  while :; do
    now=$(date +%s%N)
    if tmux -L "$socket" capture-pane -p -t app | grep -qF "$warning"; then
      seconds=$(printf '%d.%02d' $(((now - start) / 1000000000)) $(((now - start) / 10000000 % 100)))
      break
    fi
    [ $(((now - start) / 1000000000)) -ge "$timeout" ] && break
    sleep 0.05
  done
  tmux -L "$socket" send-keys -t app C-q
  for i in $(seq 400); do
    tmux -L "$socket" capture-pane -p -t app | grep -q ENDED && break
    sleep 0.05
  done
  tmux -L "$socket" kill-server 2>/dev/null || true
  local kib
  kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$home/time" 2>/dev/null || true)
  echo "$seconds ${kib:-0}"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$work/base.txt"
: >"$work/cand.txt"
for r in $(seq "$runs"); do
  one_run "$base" >>"$work/base.txt"
  one_run "$cand" >>"$work/cand.txt"
  echo "run $r: baseline $(tail -1 "$work/base.txt"), candidate $(tail -1 "$work/cand.txt") (s, KiB)" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work/base.txt" "$work/cand.txt" "$delta" "$load_before" "$load_after" <<'PY'
import statistics, sys
def read(path):
    rows = [line.split() for line in open(path) if line.strip()]
    return [float(s) for s, _ in rows], [int(k) / 1024 for _, k in rows]
bt, bm = read(sys.argv[1])
ct, cm = read(sys.argv[2])
print(f"endless answer in {sys.argv[3]}-byte deltas, 120x36 pane, {len(bt)} runs each")
print(f"{'':10} {'median s':>9} {'runs s':>28} {'peak MiB':>9}")
for name, t, m in (("baseline", bt, bm), ("candidate", ct, cm)):
    print(f"{name:10} {statistics.median(t):9.2f} {' '.join(f'{x:.2f}' for x in t):>28} "
          f"{statistics.median(m):9.1f}")
print(f"time ratio (candidate / baseline): {statistics.median(ct) / statistics.median(bt):.3f}")
print(f"memory ratio (candidate / baseline): {statistics.median(cm) / statistics.median(bm):.3f}")
print(f"load average: {sys.argv[4]} before, {sys.argv[5]} after")
PY
