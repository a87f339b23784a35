# Include cycles among the project's parts. A part is a header and the
# sources of the same name beside it (binding.hpp and binding.cpp are the part
# "binding"): a part depends on every part one of its files includes. A cycle
# is parts that depend on each other, however far round: a header that
# includes another whose source includes the first is one, though no header
# includes itself.
#
# Input: first the project's files (one path a line), then grep -n output of
# their quoted includes (FILE:LINE:#include "path"). With -v known=FILE, the
# cycles still being cut: each line of FILE lists the parts of one (a "#"
# starts a comment); a cycle whose parts are all on one line is known. Prints
# each cycle as its parts and the includes that close it, notes the known
# ones and the lines that name no cycle any more, and exits 1 if there is a
# cycle that is not known.

function part(path) {
  sub(/\.(c|cc|cpp|h|hpp)$/, "", path)
  return path
}

# Tarjan's strongly connected components, over the parts in input order.
function visit(v,   k, w) {
  index_of[v] = low[v] = ++counter
  stack[++top] = v
  on_stack[v] = 1
  for (k = 1; k <= degree[v]; k++) {
    w = edge[v, k]
    if (!(w in index_of)) {
      visit(w)
      if (low[w] < low[v]) low[v] = low[w]
    } else if (on_stack[w] && index_of[w] < low[v]) {
      low[v] = index_of[w]
    }
  }
  if (low[v] != index_of[v]) return
  size = 0
  do {
    w = stack[top--]
    on_stack[w] = 0
    member[++size] = w
    component[w] = v
  } while (w != v)
  if (size > 1) report(v)
}

# The line of the known list that holds every part of the cycle, or 0.
function known_line(   l, k) {
  for (l = 1; l <= known_lines; l++) {
    for (k = 1; k <= size && ((l, member[k]) in listed); k++) {}
    if (k > size) return l
  }
  return 0
}

function report(root,   k, j, a, b, list, l) {
  list = ""
  for (k = size; k >= 1; k--) list = list (list == "" ? "" : ", ") member[k]
  l = known_line()
  if (l) {
    still[l] = 1
    printf "known include cycle, still to cut: %s\n", list
    return
  }
  printf "include cycle among %s:\n", list
  for (k = size; k >= 1; k--) {
    a = member[k]
    for (j = 1; j <= degree[a]; j++) {
      b = edge[a, j]
      if (component[b] == root) printf "  %s\n", where[a, b]
    }
  }
  cycles++
}

BEGIN {
  while (known != "" && (getline entry < known) > 0) {
    sub(/#.*/, "", entry)
    if (split(entry, names, /[ \t]+/) == 0 || entry ~ /^[ \t]*$/) continue
    text_of[++known_lines] = entry
    for (k in names) if (names[k] != "") listed[known_lines, names[k]] = 1
  }
}

NR == FNR { project[$0] = 1; next }

{
  i = index($0, ":"); file = substr($0, 1, i - 1); rest = substr($0, i + 1)
  i = index(rest, ":"); line = substr(rest, 1, i - 1); text = substr(rest, i + 1)
  sub(/^[^"]*"/, "", text); sub(/".*$/, "", text)
  if (!(text in project)) next
  a = part(file); b = part(text)
  if (a == b || (a, b) in where) next
  if (!(a in degree)) { degree[a] = 0; order[++parts] = a }
  if (!(b in degree)) { degree[b] = 0; order[++parts] = b }
  edge[a, ++degree[a]] = b
  where[a, b] = file ":" line ": " a " includes " b " (" text ")"
}

END {
  for (k = 1; k <= parts; k++)
    if (!(order[k] in index_of)) visit(order[k])
  for (l = 1; l <= known_lines; l++)
    if (!(l in still)) printf "no longer a cycle, to take off %s: %s\n", known, text_of[l]
  exit cycles > 0
}
