#!/usr/bin/env bash
# Runs the README's shell commands as a reader runs them: every ```sh block, in
# the README's order, from the repository root, in one shell that stops at the
# first failing command, within a time limit.
#
#   scripts/readme-commands.sh [TREE]      (default: build-sanitize)
#
# The README's `tree=build` line names the tree the reader built; here the line
# runs as written and the tree is then set to TREE, the tree just built.
#
# A block whose fence says more than `sh` is not run here:
#   ```sh build   builds a tree or installs packages: CI has just done both, and
#                 doing it again would double its time;
#   ```sh model   asks a model service (or needs its key), which CI has not;
#   ```sh long    takes minutes or a Release tree CI does not build (the
#                 benchmarks), or repeats what CI's tests have just run (the
#                 compile-failure probes, seconds each).
# Any other word after `sh` is refused, so that a slip does not skip a block.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build-sanitize}
limit=${VESK_README_TIMEOUT:-180}
[ -x "$tree/apps/agent/vesk-agent" ] || {
  echo "readme-commands.sh: $tree/apps/agent/vesk-agent not found (build the tree first)" >&2
  exit 2
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

# The blocks to run, each after a line that says where it is; the others named.
awk -v script="$work/run.sh" -v tree="$tree" '
  BEGIN {
    print "set -euo pipefail" > script
    # Whatever way the blocks end, what they left running in the background ends too.
    print "trap '\''kill $(jobs -p) 2>/dev/null || true'\'' EXIT" > script
    printf "readme_tree=%s\n", tree > script
  }
  !inside && /^```sh( |$)/ {
    inside = 1; start = NR; mark = substr($0, 6); sub(/^ +/, "", mark); sub(/ +$/, "", mark)
    if (mark != "" && mark != "build" && mark != "model" && mark != "long") {
      printf "README.md:%d: unknown mark \"%s\" after ```sh (build, model or long)\n", NR, mark > "/dev/stderr"
      bad = 1
    }
    if (mark == "") printf "echo \"== README.md:%d\" >&2\necho %d >\"$README_AT\"\n", NR, NR > script
    else printf "skipped README.md:%d (%s)\n", NR, mark
    next
  }
  inside && /^```/ { inside = 0; next }
  inside && mark == "" {
    print > script
    if ($0 ~ /^tree=/) print "tree=$readme_tree" > script
  }
  END { if (inside) { printf "README.md:%d: the block is not closed\n", start > "/dev/stderr"; bad = 1 }
        exit bad }
' README.md

started=$SECONDS
status=0
README_AT="$work/at" TMPDIR="$work/tmp" timeout -k 5 "$limit" bash "$work/run.sh" >"$work/out" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/out" >&2
  at=$(cat "$work/at" 2>/dev/null || echo "?")
  if [ "$status" -eq 124 ]; then
    echo "the README's commands took more than ${limit}s, in the block at README.md:$at" >&2
  else
    echo "the README's block at README.md:$at failed (exit $status)" >&2
  fi
  exit 1
fi
echo "the README's commands ran: $(grep -c '^== README.md:' "$work/out") blocks in $((SECONDS - started))s"
