#!/usr/bin/env bash
# The main job: a broker holding a small document with an instruction in it,
# the agent joining it with the keyword planner, and the document before and
# after.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vesk-agent

if [ ! -x build/tools/vesk-room/vesk-room ]; then
  build/apps/agent/vesk-agent --help
  echo
  echo "The demo needs the local broker (tools/vesk-room), which is not built yet."
  exit 0
fi
