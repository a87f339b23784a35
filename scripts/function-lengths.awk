# The functions of C++ sources longer than `limit` lines (awk -v limit=N).
# A function runs from the line of its name to the line of its closing brace;
# a lambda or a local class inside it is part of it. Prints one line per
# function over the limit: FILE<TAB>LINE<TAB>NAME<TAB>LINES.
#
# This is a reading of the source, not a compiler's: comments, string and
# character literals (raw ones too, and digit separators) and preprocessor
# lines are skipped, and a brace opens a function when what stands before it
# at namespace or class scope has a parameter list and is neither a type, a
# namespace nor an initialised variable. The tree's own style (clang-format,
# no braces split by #if) is what it relies on.

function reset_file() {
  depth = 0; state = "code"; pp = 0; infn = 0; parens = 0
  reset_head()
}

function reset_head() { head = ""; head_base = FNR }

# What the text before a brace opens: "fn", "init" (a member's braces in a
# constructor's initialiser list: the body comes after), "data" (an
# initialiser) or "scope" (a namespace, a type, an enum, anything else).
# `outer` is what the brace around it opened.
function classify(h, outer,   s, word, n, k, c, d, close_at, rest) {
  s = h
  gsub(/\n/, " ", s)
  sub(/^[ \t]+/, "", s)
  # Access specifiers, invocations of macros that end without a ";" and a
  # template's parameters say nothing of what opens.
  while (1) {
    if (match(s, /^(public|private|protected)[ \t]*:[^:]/)) {
      s = substr(s, RLENGTH)
    } else if (match(s, /^[A-Z][A-Z0-9_]*[ \t]*\(/)) {
      d = 0
      n = length(s)
      for (k = RLENGTH; k <= n; k++) {
        c = substr(s, k, 1)
        if (c == "(") d++
        else if (c == ")" && --d == 0) break
      }
      s = substr(s, k + 1)
    } else {
      break
    }
    sub(/^[ \t]+/, "", s)
  }
  if (s ~ /^template[ \t]*</) {
    d = 0
    n = length(s)
    for (k = index(s, "<"); k <= n; k++) {
      c = substr(s, k, 1)
      if (c == "<") d++
      else if (c == ">" && --d == 0) break
    }
    s = substr(s, k + 1)
    sub(/^[ \t]+/, "", s)
  }
  while (s ~ /^\[\[/ && index(s, "]]")) { s = substr(s, index(s, "]]") + 2); sub(/^[ \t]+/, "", s) }
  # A lambda, wherever it stands.
  if (s ~ /\][ \t]*(\(|mutable|->|$)/ && s !~ /^(namespace|class|struct|union|enum)[^A-Za-z0-9_]/) return "fn"
  if (outer == "data") return "data"
  word = s
  sub(/[^A-Za-z0-9_].*$/, "", word)
  if (word ~ /^(namespace|class|struct|union|enum|extern|typedef)$/) return "scope"
  if (!index(s, "(")) return index(s, "=") ? "data" : "scope"
  # An "=" outside parentheses, but for an operator's name, is a variable's
  # initialiser.
  if (!index(s, "operator")) {
    d = 0
    n = length(s)
    for (k = 1; k <= n; k++) {
      c = substr(s, k, 1)
      if (c == "(") d++
      else if (c == ")") d--
      else if (c == "=" && d == 0) return "data"
    }
  }
  # A constructor's initialiser list: a lone ":" after the parameters; a brace
  # after a member's name there is the member's, not the body.
  d = 0
  close_at = 0
  n = length(s)
  for (k = 1; k <= n; k++) {
    c = substr(s, k, 1)
    if (c == "(") d++
    else if (c == ")" && --d == 0) { close_at = k; break }
  }
  if (close_at) {
    rest = substr(s, close_at + 1)
    if (rest ~ /^[^:]*[^:]:[^:]/ || rest ~ /^:[^:]/) {
      sub(/[ \t]+$/, "", rest)
      if (rest ~ /[A-Za-z0-9_>]$/) return "init"
    }
  }
  return "fn"
}

# The function's name in the text before its brace, and the line it is on.
function name_of(h,   s, k, n, c, d, tok, lines, before) {
  s = h
  n = length(s)
  d = 0
  for (k = 1; k <= n; k++) {
    c = substr(s, k, 1)
    if (c == "<" && d == 0 && substr(s, 1, k - 1) ~ /template[ \t\n]*$/) {
      # skip a template's parameter list
      d = 1
      for (k++; k <= n && d > 0; k++) {
        c = substr(s, k, 1)
        if (c == "<") d++
        else if (c == ">") d--
      }
      d = 0
      k--
      continue
    }
    if (c != "(") continue
    before = substr(s, 1, k - 1)
    if (before ~ /operator[ \t\n]*$/) continue  # "operator()": its parameters come next
    tok = ""
    if (match(before, /[A-Za-z0-9_:~]*operator[^(]*(\(\))?[ \t\n]*$/) ||
        match(before, /[A-Za-z_~][A-Za-z0-9_:~]*[ \t\n]*$/)) {
      tok = substr(before, RSTART, RLENGTH)
      sub(/[ \t\n]+$/, "", tok)
    }
    # A macro, a keyword or no name at all before a parenthesis ("sizeof...(F)"
    # in a return type): what it holds is skipped.
    if (tok == "" || tok ~ /^(decltype|alignas|noexcept|sizeof|__attribute__|requires)$/ || tok ~ /^[A-Z][A-Z0-9_]+$/) {
      d = 1
      for (k++; k <= n && d > 0; k++) {
        c = substr(s, k, 1)
        if (c == "(") d++
        else if (c == ")") d--
      }
      d = 0
      k--
      continue
    }
    lines = substr(s, 1, RSTART - 1)
    name_line = head_base + gsub(/\n/, "", lines)
    return tok
  }
  if (match(s, /[A-Za-z_][A-Za-z0-9_]*[ \t\n]*=[ \t\n]*\[/)) {
    tok = substr(s, RSTART, RLENGTH)
    sub(/[ \t\n]*=.*$/, "", tok)
    lines = substr(s, 1, RSTART - 1)
    name_line = head_base + gsub(/\n/, "", lines)
    return tok
  }
  name_line = head_base
  return "(lambda)"
}

function open_brace(   k, outer) {
  depth++
  if (infn) { kind[depth] = "in"; return }
  outer = depth > 1 ? kind[depth - 1] : "scope"
  # Braces inside parentheses (a macro's argument, a default argument) are
  # an initialiser within what stands before them.
  k = parens > 0 ? "init" : classify(head, outer)
  kind[depth] = k
  if (k == "fn") {
    fn_name = name_of(head)
    fn_line = name_line
    infn = depth
  }
  if (k != "init") reset_head()
}

function close_brace(   k) {
  if (depth == 0) return
  k = kind[depth]
  if (k == "fn" && infn == depth) {
    if (FNR - fn_line + 1 > limit) printf "%s\t%d\t%s\t%d\n", FILENAME, fn_line, fn_name, FNR - fn_line + 1
    infn = 0
  }
  depth--
  if (k == "init") { head = head "{}"; return }
  if (!infn) reset_head()
}

FNR == 1 { reset_file() }

{
  line = $0
  if (pp) { pp = line ~ /\\$/; next }
  if (state == "code" && line ~ /^[ \t]*#/) { pp = line ~ /\\$/; if (!infn) head = head "\n"; next }
  n = length(line)
  for (i = 1; i <= n; i++) {
    c = substr(line, i, 1)
    if (state == "block") {
      if (c == "*" && substr(line, i + 1, 1) == "/") { state = "code"; i++ }
      continue
    }
    if (state == "raw") {
      k = index(substr(line, i), raw_end)
      if (!k) break
      i += k + length(raw_end) - 2
      state = "code"
      continue
    }
    if (state == "str" || state == "chr") {
      if (c == "\\") i++
      else if ((state == "str" && c == "\"") || (state == "chr" && c == "'")) state = "code"
      continue
    }
    if (c == "/" && substr(line, i + 1, 1) == "/") break
    if (c == "/" && substr(line, i + 1, 1) == "*") { state = "block"; i++; continue }
    if (c == "\"") {
      if (i > 1 && substr(line, i - 1, 1) == "R" && (i == 2 || substr(line, i - 2, 1) !~ /[A-Za-z0-9_]/ ||
                                                      substr(line, i - 3, 2) == "u8" || substr(line, i - 2, 1) ~ /[LuU]/)) {
        k = index(substr(line, i + 1), "(")
        raw_end = ")" substr(line, i + 1, k - 1) "\""
        i += k
        state = "raw"
      } else {
        state = "str"
      }
      if (!infn) head = head "\"\""
      continue
    }
    if (c == "'") {
      # A digit separator (1'000'000) is not a character literal.
      before = substr(line, 1, i - 1)
      if (match(before, /[0-9][0-9A-Fa-fxXbB.']*$/) && (RSTART == 1 || substr(before, RSTART - 1, 1) !~ /[A-Za-z_]/))
        continue
      state = "chr"
      continue
    }
    if (c == "{") { open_brace(); continue }
    if (c == "}") { close_brace(); continue }
    if (infn) continue
    if (c == ";") { reset_head(); continue }
    if (c == "(") parens++
    else if (c == ")" && parens > 0) parens--
    head = head c
  }
  if (!infn) head = head "\n"
}
