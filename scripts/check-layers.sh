#!/usr/bin/env bash
# Checks that no #include runs against the layers. A folder includes only
# itself and what lies below it:
#   runtime/   base, crdt, qdoc, actions, collab, ui, model: each folder only
#              those before it in this order;
#   runtime/crdt, the engine, in groups of files (named below, by file name
#              without extension), each including only itself and those
#              before it: its vocabulary, the storage (changes as bytes and
#              as kept), the history, the state, the document (its face and
#              what joins the parts); a file of the engine in no group fails;
#   apps/      any of runtime/; an adapter (word-processor, photos, chat) no
#              other folder of apps/; agent/planning the adapters, never
#              agent/session; agent/session and agent/main.cpp the rest;
#   tools/     runtime/ and the adapters; no one else includes tools/;
#   tests/, fuzz/, bench/: anything but tools/, and nothing includes them.
# Prints each include against the layers as FILE:LINE: what, and exits 1 if
# there is any.
# Then, over runtime/ and apps/: no include cycle among the parts (a header
# and the sources of its name: scripts/include-cycles.awk), and no function
# over 120 lines (scripts/function-lengths.awk). The cycles and functions
# others are still cutting are listed in scripts/known-include-cycles.txt and
# scripts/known-long-functions.txt: reported, not failed, and the lists only
# shrink. Exits 1 on a cycle or a long function not listed.
# Usage: scripts/check-layers.sh [REPO_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

git ls-files -co --exclude-standard -- runtime apps tools tests fuzz bench |
  grep -E '\.(c|cc|cpp|h|hpp)$' |
  xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null |
  awk '
  BEGIN {
    n = split("base crdt qdoc actions collab ui model", order, " ")
    for (i = 1; i <= n; i++) rank["runtime/" order[i]] = i
    n = split("vocabulary storage history state document", engine_group, " ")
    engine_files["vocabulary"] = "types"
    engine_files["storage"] = "big_vec codec open_index store chunk_format chunk_read chunk_write canonical"
    engine_files["history"] = "history causal_queue"
    engine_files["state"] = "seq_tree map_state state_types state op_set"
    engine_files["document"] = "document document_impl open_transaction transaction change_graph load reads " \
                               "marks values whole_batch"
    for (i = 1; i <= n; i++) {
      k = split(engine_files[engine_group[i]], names, " ")
      for (j = 1; j <= k; j++) engine_rank[names[j]] = i
    }
  }
  # A file of the engine by its name without extension.
  function engine_part(p) {
    sub(/^.*\//, "", p)
    sub(/\.(c|cc|cpp|h|hpp)$/, "", p)
    return p
  }
  # The layer a path belongs to: runtime/crdt, apps/photos, apps/agent/session,
  # apps/agent (main.cpp), tools, tests, fuzz, bench; empty outside them.
  function layer(p,   a, k) {
    k = split(p, a, "/")
    if (a[1] == "runtime" && k >= 3) return "runtime/" a[2]
    if (a[1] == "apps" && a[2] == "agent") {
      if (k >= 4 && (a[3] == "planning" || a[3] == "session")) return "apps/agent/" a[3]
      return "apps/agent"
    }
    if (a[1] == "apps" && k >= 3) return "apps/" a[2]
    if (a[1] ~ /^(tools|tests|fuzz|bench)$/ && k >= 2) return a[1]
    return ""
  }
  function is_runtime(l) { return l ~ /^runtime\// }
  function is_adapter(l) { return l ~ /^apps\// && l !~ /^apps\/agent/ }
  # Whether layer f may include layer t (a different one).
  function allowed(f, t) {
    if (t ~ /^(tools|tests|fuzz|bench)$/) return 0
    if (is_runtime(f)) return is_runtime(t) && (t in rank) && rank[t] < rank[f]
    if (f == "apps/agent/planning" || f == "tools") return is_runtime(t) || is_adapter(t)
    if (f == "apps/agent/session" || f == "apps/agent") return is_runtime(t) || t ~ /^apps\//
    if (is_adapter(f)) return is_runtime(t)
    return f ~ /^(tests|fuzz|bench)$/
  }
  {
    i = index($0, ":"); file = substr($0, 1, i - 1); rest = substr($0, i + 1)
    i = index(rest, ":"); line = substr(rest, 1, i - 1); text = substr(rest, i + 1)
    sub(/^[^"]*"/, "", text); sub(/".*$/, "", text)
    f = layer(file); t = layer(text)
    if (f == "runtime/crdt" && t == "runtime/crdt") {
      fp = engine_part(file); tp = engine_part(text)
      if (!(fp in engine_rank) || !(tp in engine_rank)) {
        printf "%s:%s: %s is in no group of the engine (atop scripts/check-layers.sh)\n", file, line,
          (fp in engine_rank) ? text : file
        bad = 1
      } else if (engine_rank[tp] > engine_rank[fp]) {
        printf "%s:%s: the engine'"'"'s %s includes its %s (%s)\n", file, line, engine_group[engine_rank[fp]],
          engine_group[engine_rank[tp]], text
        bad = 1
      }
      next
    }
    if (f == "" || t == "" || f == t || allowed(f, t)) next
    printf "%s:%s: %s includes %s (%s)\n", file, line, f, t, text
    bad = 1
  }
  END { exit bad }
  ' || {
  echo "check-layers: includes against the layers (the rule is atop scripts/check-layers.sh)" >&2
  exit 1
}
echo "check-layers: every include keeps to the layers"

# ---- include cycles and long functions, in runtime/ and apps/ ----
max_function_lines=120
sources=$(git ls-files -co --exclude-standard -- runtime apps | grep -E '\.(c|cc|cpp|h|hpp)$')
shape_ok=1

echo "$sources" | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null |
  awk -v known=scripts/known-include-cycles.txt -f scripts/include-cycles.awk <(echo "$sources") - || shape_ok=0

echo "$sources" | xargs -r awk -v limit="$max_function_lines" -f scripts/function-lengths.awk |
  awk -F '\t' -v known=scripts/known-long-functions.txt -v limit="$max_function_lines" '
  BEGIN {
    while ((getline entry < known) > 0) {
      sub(/#.*/, "", entry)
      if (split(entry, f, /[ \t]+/) < 2) continue
      listed[f[1] " " f[2]] = 1
      order[++n] = f[1] " " f[2]
    }
  }
  {
    key = $1 " " $3
    if (key in listed) {
      seen[key] = 1
      printf "known long function, still to cut: %s:%s: %s (%d lines)\n", $1, $2, $3, $4
    } else {
      printf "%s:%s: %s is %d lines, over %d\n", $1, $2, $3, $4, limit
      bad = 1
    }
  }
  END {
    for (k = 1; k <= n; k++)
      if (!(order[k] in seen)) printf "no longer over %d lines, to take off %s: %s\n", limit, known, order[k]
    exit bad
  }' || shape_ok=0

if [ "$shape_ok" = 0 ]; then
  echo "check-layers: an include cycle or a function over $max_function_lines lines (see atop scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: no include cycle and no function over $max_function_lines lines but those still listed"
