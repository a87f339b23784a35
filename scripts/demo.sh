#!/usr/bin/env bash
# The main job: a broker holding a small document with an instruction in it,
# the agent joining it with the keyword planner, and the document before and
# after.
#
#   scripts/demo.sh [DOCUMENT.md]     (default: docs/samples/team-day.md)
#
# vesk-room prints the document when it starts and again after every change it
# takes from the room; the demo shows the first print and the last one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vesk-agent vesk-room

sample="${1:-docs/samples/team-day.md}"
workspace=6f1c2a4e-8d3b-4f5a-9c7e-0b1d2e3f4a5b
work="$(mktemp -d)"
room_pid=""
cleanup() {
  if [ -n "$room_pid" ]; then
    kill "$room_pid" 2>/dev/null || true
    wait "$room_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The demo runs without a model (--no-model). An empty provider configuration
# keeps the log free of the warning a missing one gives.
printf '{"version": 1, "profiles": []}\n' >"$work/providers.json"

build/tools/vesk-room/vesk-room --socket "$work/room.sock" --log "$work/room.log" \
  --document "$sample" --workspace "$workspace" >"$work/room.out" 2>"$work/room.err" &
room_pid=$!
for _ in $(seq 100); do
  grep -q "^vesk-room listening on" "$work/room.out" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q "^vesk-room listening on" "$work/room.out"; then
  echo "vesk-room did not start:" >&2
  cat "$work/room.err" >&2
  exit 1
fi

# The body of the first print, and of the last one.
first_print() { awk '/^---- /{n++; next} /^vesk-room listening on/{next} n==1' "$work/room.out"; }
last_print() {
  awk '/^---- /{n++; buf=""; next} /^vesk-room listening on/{next} {buf = buf $0 "\n"} END{printf "%s", buf}' \
    "$work/room.out"
}

echo "==== the document ($sample) ===="
first_print
echo "==== vesk-agent --endpoint $work/room.sock --workspace $workspace --no-model --once ===="
# Its log (standard error) is shown in place.
VESK_PROVIDER_CONFIG="$work/providers.json" build/apps/agent/vesk-agent \
  --endpoint "$work/room.sock" --workspace "$workspace" --no-model --once 2>&1

# The agent has gone once vesk-room logs its connection closed; by then the
# room has taken every change it sent.
for _ in $(seq 100); do
  grep -q '"event":"closed".*"participant":"Vadade"' "$work/room.log" 2>/dev/null && break
  sleep 0.1
done
echo "==== the document after ===="
last_print
