#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite in
# one clang tree under AddressSanitizer and UBSan, which also holds the fuzz
# targets (they link the same libraries), run over their corpora for a bounded
# number of inputs; then the engine's short benchmark. The sanitizer tree is
# also the README's day-to-day tree, so what CI builds is what a developer
# builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
step() { printf '\n== %s (%ds)\n' "$1" "$SECONDS"; }

# The sanitizers stop at the first report, so a fault fails its test.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

step "layers (no include against them, no include cycle, no function over 120 lines)"
scripts/check-layers.sh

step "build (clang, warnings as errors, address and undefined-behaviour sanitizers)"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESK_WERROR=ON \
  -DVESK_FUZZ=ON -DVESK_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"

step "tests"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 600

step "the README's commands (its sh blocks that build nothing and need no model)"
scripts/readme-commands.sh build-sanitize

step "fuzz targets"
# Inputs per target; the peer's whole document is what a hostile participant
# controls most of, so it gets the largest share. An input of the photo
# library and chat document targets carries out a whole script of actions and
# catalogues (about a hundred times the work of one payload), so they take
# fewer; one of the agent's receiving path joins a session and builds the
# three applications' documents, so it takes half.
fuzz_runs() {
  local base=${VESK_FUZZ_RUNS:-4000}
  case "$1" in
    qdoc-peer-document) echo $((base * 3)) ;;
    photos-library | chat-document) echo $((base / 16)) ;;
    agent-receiving) echo $((base / 2)) ;;
    *) echo "$base" ;;
  esac
}
fuzz_one() {
  local corpus=$1 name bin work runs
  name=$(basename "$corpus")
  bin=$(find build-sanitize/fuzz -type f -name "$name" -perm -u+x | head -n 1)
  [ -n "$bin" ] || { echo "fuzz target $name was not built" >&2; return 1; }
  runs=$(fuzz_runs "$name")
  work=$(mktemp -d)
  cp -r "$corpus". "$work"/
  # Crashes and slow inputs are written into the work folder, which a failure keeps.
  if ! "$bin" -runs="$runs" -max_len=65536 -seed=1 -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    cat "$work.log" >&2
    echo "fuzz target $name failed" >&2
    return 1
  fi
  echo "fuzzing $name: $(tail -n 1 "$work.log")"
  rm -rf "$work" "$work.log"
}
export -f fuzz_one fuzz_runs
# The largest share first, so it does not run alone at the end.
{ echo fuzz/corpus/qdoc-peer-document; find fuzz/corpus -mindepth 1 -maxdepth 1 -type d ! -name qdoc-peer-document | sort; } |
  xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1/"' _ {}

# The engine's short benchmark, from an optimised gcc build of what it links
# (the engine and the base layer), with warnings as errors there too.
step "the engine benchmark (gcc, Release)"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_WERROR=ON \
  -DVESK_TESTS=OFF -DVESK_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs" --target crdt-trace-bench
bench/run-ci.sh build-bench
echo "all tests passed (${SECONDS}s)"
