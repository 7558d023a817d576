# Shared pieces of the benchmark scripts; sourced, never run. The caller sets
# bench_name (for messages) and, before bench_folders, keep and out.

log() { echo "${bench_name:-bench}: $*" >&2; }

# The core that was idlest over one second (of the first $cores).
idlest_core() {
  local a b
  a=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  b=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$a") <(echo "$b") | awk -v n="$cores" '{
      # idle and iowait of the first sample (fields 5, 6) and of the second
      k = NF / 2; idle = ($(k + 5) + $(k + 6)) - ($5 + $6); c = substr($1, 4)
      if (c < n && (best == "" || idle > max)) { max = idle; best = c } }
    END { print best }'
}

# Sets cpu (unless given) and cpu_chosen, which says how it was chosen.
choose_core() {
  cpu_chosen="given with -c"
  if [ -z "$cpu" ]; then
    cpu=$(idlest_core)
    [ -n "$cpu" ] || cpu=$((cores - 1))
    cpu_chosen="the idlest over one second before the run"
  fi
}

# Makes the scratch folder (removed at exit unless keep=1) and the results
# folder out (a new one unless given); $1 names them.
bench_folders() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-bench-$1.XXXXXX")
  case "$scratch/" in "$root"/*) echo "$bench_name: the scratch folder lies inside the work tree" >&2; exit 1 ;; esac
  trap 'if [ "$keep" = 1 ]; then log "scratch kept in $scratch"; else rm -rf "$scratch"; fi' EXIT
  if [ -z "$out" ]; then
    out=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-bench-$1-results.XXXXXX")
  else
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
  fi
}

q() { printf '%q' "$1"; }

# Median of numbers, one per line (empty without any).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

fmt() { [ -n "$1" ] && awk -v a="$1" "BEGIN { printf \"$2\", a }"; }
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b }'; }
# "met" when the figure v satisfies the awk condition $2.
verdict() { if [ -z "$1" ]; then echo "not measured"; elif awk -v v="$1" "BEGIN { exit !($2) }"; then echo "met"; else echo "MISSED"; fi; }

# Peak resident set in KiB of the command "$@" (with its own taskset when it
# is pinned), median of three runs, each after the preparation "$1"; empty
# when a run fails. GNU time takes the figure from wait4 on its child, which
# Linux reports as the larger of that process's own peak and the largest
# peak among the children it reaped: for the command, the larger of the
# front end and its worker.
peak_kib() {
  local prep=$1; shift
  local i vals=()
  for i in 1 2 3; do
    sh -c "$prep"
    if ! /usr/bin/time -v -o "$scratch/time.txt" "$@" >/dev/null 2>&1; then
      echo ""; return
    fi
    vals+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt")")
  done
  printf '%s\n' "${vals[@]}" | median
}

# The script's usage, from its own header comment: from the line that names
# the script (its synopsis) to the end of the header.
usage() {
  local name; name=$(basename "$0")
  awk -v name="bench/$name" 'NR == 1 { next } !/^#/ { exit }
    { sub(/^# ?/, ""); lines[++n] = $0; if (!from && index($0, name)) from = n }
    END { for (i = from ? from : 1; i <= n; i++) print lines[i] }' "$0" >&2
}
