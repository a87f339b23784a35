#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite:
# unit and whole-process tests, the fuzz targets over their corpora for a
# bounded number of inputs, and a short engine benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# libFuzzer targets, in a clang build of their own.
if [ -n "$(find fuzz -mindepth 2 -name CMakeLists.txt -print -quit 2>/dev/null)" ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESK_FUZZ=ON -DVESK_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzzers
  for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    bin=$(find build-fuzz/fuzz -type f -name "$name" -perm -u+x | head -n 1)
    [ -n "$bin" ] || { echo "fuzz target $name was not built" >&2; exit 1; }
    work=$(mktemp -d)
    cp -r "$corpus". "$work"/
    echo "fuzzing $name"
    "$bin" -runs="${VESK_FUZZ_RUNS:-4000}" -max_len=65536 -seed=1 "$work" 2>&1 | tail -n 2
    rm -rf "$work"
  done
fi

if [ -x bench/run-ci.sh ]; then
  bench/run-ci.sh build
fi
echo "all tests passed"
