#!/usr/bin/env bash
# Runs the engine's short benchmark from a build directory and prints its JSON
# lines (one per run). Usage: bench/run-ci.sh BUILD_DIR [EDITS]
set -euo pipefail
build=${1:?usage: bench/run-ci.sh BUILD_DIR [EDITS]}
edits=${2:-20000}
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/bench/crdt-trace-bench"
if [[ ! -x $bin ]]; then
  echo "run-ci.sh: $bin not found (build the crdt-trace-bench target)" >&2
  exit 2
fi
"$bin" "$here/data/seph-blog1.json.gz" --limit "$edits"
