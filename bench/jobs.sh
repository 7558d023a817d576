#!/usr/bin/env bash
# Measures batches with -j: F copies of the 30D CR2 (default 60) converted by
# one kalvenor run with -j 1 and with -j 0 (one worker per processor), next
# to the same files split among as many separate kalvenor -j 1 runs side by
# side (what the machine gives when nothing is shared), and with -j 0 under
# -p normal (each worker's duty cycle). Goals: -j 0 reaches at least 80 % of
# the ideal speedup over -j 1 (the number of processors), in files per
# second; its peak memory, all processes summed, stays within N times one
# file's plus 8 MiB. The load that other work put on the machine during each
# run is measured and reported with it.
#
# usage: bench/jobs.sh [-n ROUNDS] [-f FILES] [-d PARENT] [-b BUILD_DIR] [-o OUT_DIR] [-k]
#   -n ROUNDS     runs of each variant, in rotating order (default 3)
#   -f FILES      copies of the CR2 (default 60)
#   -d PARENT     where the scratch folder goes (default $TMPDIR, else /tmp);
#                 /dev/shm takes the disk out of the figures
#   -b BUILD_DIR  build folder (default build/)
#   -o OUT_DIR    where results.md and runs.csv go (default: a new folder)
#   -k            keep the scratch folder
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
rounds=3
files=60
parent=${TMPDIR:-/tmp}
build="$root/build"
out=""
keep=0
while getopts "n:f:d:b:o:kh" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    f) files=$OPTARG ;;
    d) parent=$OPTARG ;;
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    k) keep=1 ;;
    *) usage; exit 1 ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ && $files =~ ^[1-9][0-9]*$ ]] ||
  { echo "jobs.sh: -n and -f want positive counts" >&2; exit 1; }
cr2=/usr/share/doc/rawtran/IMG_5952.CR2
[ -f "$cr2" ] || { echo "jobs.sh: $cr2 is missing (run tools/setup.sh)" >&2; exit 1; }
log() { echo "jobs: $*" >&2; }

cores=$(nproc)
build_jobs=$((cores < 8 ? cores : 8))
log "building into $build"
taskset -c "0-$((build_jobs - 1))" bash "$root/tools/build.sh" "$build" >/dev/null
ninja -C "$build" -j"$build_jobs" kalvenor bench_tree_peak >/dev/null
kalvenor="$build/kalvenor"
peak="$build/bench/bench_tree_peak"

scratch=$(mktemp -d "$parent/kalvenor-jobs.XXXXXX")
case "$scratch/" in "$root"/*) echo "jobs.sh: the scratch folder lies inside the work tree" >&2; exit 1 ;; esac
cleanup() { if [ "$keep" = 1 ]; then log "scratch kept in $scratch"; else rm -rf "$scratch"; fi; }
trap cleanup EXIT
if [ -z "$out" ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-jobs-results.XXXXXX")
else
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
fi

log "$files copies of the CR2 in $scratch/in"
mkdir -p "$scratch/in"
for i in $(seq -w 1 "$files"); do cp "$cr2" "$scratch/in/IMG_$i.CR2"; done
inputs=("$scratch"/in/*.CR2)

# Split the inputs among $cores separate runs: the reference.
split_script="$scratch/split.sh"
{
  echo '#!/bin/sh'
  for ((k = 0; k < cores; k++)); do
    part=()
    for ((i = k; i < files; i += cores)); do part+=("${inputs[$i]}"); done
    [ ${#part[@]} -gt 0 ] || continue
    printf '%q ' "$kalvenor" -p fast -o "$scratch/out-split"
    printf '%q ' "${part[@]}"
    echo '>/dev/null &'
  done
  echo 'wait'
} >"$split_script"
chmod +x "$split_script"

# Busy processor-seconds of the whole machine so far (all but idle and iowait).
busy_s() {
  awk -v hz="$(getconf CLK_TCK)" '/^cpu / { b = 0; for (i = 2; i <= NF; i++) if (i != 5 && i != 6) b += $i; print b / hz; exit }' /proc/stat
}

csv="$out/runs.csv"
echo "variant,round,wall_s,cpu_s,peak_kib,others_cores,load1" >"$csv"

# run VARIANT ROUND command...: one measured run into a fresh output folder.
run() {
  local variant=$1 round=$2; shift 2
  local dir="$scratch/out-$variant"
  rm -rf "$dir" && mkdir -p "$dir"
  sync
  local b0 b1 line
  b0=$(busy_s)
  line=$("$peak" "$@" 2>&1 >/dev/null | tail -n 1) || { log "$variant failed: $line"; exit 1; }
  b1=$(busy_s)
  read -r wall cpu kib _ <<<"$line"
  local others
  others=$(awk -v b0="$b0" -v b1="$b1" -v c="$cpu" -v w="$wall" 'BEGIN { o = (b1 - b0 - c) / w; printf "%.2f", o < 0 ? 0 : o }')
  echo "$variant,$round,$wall,$cpu,$kib,$others,$(cut -d' ' -f1 /proc/loadavg)" >>"$csv"
}

variants=(j1 j0 split normal)
command_of() {
  case $1 in
    j1) echo "$kalvenor -p fast -j 1 -o $scratch/out-j1" ;;
    j0) echo "$kalvenor -p fast -j 0 -o $scratch/out-j0" ;;
    normal) echo "$kalvenor -p normal -j 0 -o $scratch/out-normal" ;;
    split) echo "$split_script" ;;
  esac
}

log "one file alone, $rounds runs (its peak memory)"
for r in $(seq "$rounds"); do
  run one "$r" "$kalvenor" -p fast -o "$scratch/out-one" "${inputs[0]}"
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for r in $(seq "$rounds"); do
  # Rotating order: a busy spell of the machine does not always hit the same variant.
  for ((v = 0; v < ${#variants[@]}; v++)); do
    variant=${variants[$(((v + r) % ${#variants[@]}))]}
    log "round $r: $variant"
    if [ "$variant" = split ]; then
      run split "$r" "$split_script"
    else
      # shellcheck disable=SC2046
      run "$variant" "$r" $(command_of "$variant") "${inputs[@]}"
    fi
  done
  if [ "$r" = 1 ]; then
    # The same names and the same bytes, whatever -j.
    for v in j0 normal; do
      diff <(cd "$scratch/out-j1" && ls) <(cd "$scratch/out-$v" && ls) >/dev/null ||
        { echo "jobs.sh: -j 1 and $v wrote different names" >&2; exit 1; }
      for f in "$scratch/out-j1"/*.dng; do
        cmp -s "$f" "$scratch/out-$v/$(basename "$f")" ||
          { echo "jobs.sh: $(basename "$f") differs between -j 1 and $v" >&2; exit 1; }
      done
    done
    [ "$(ls "$scratch/out-j1" | wc -l)" = "$files" ] || { echo "jobs.sh: not every file converted" >&2; exit 1; }
  fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

median_of() { # variant column
  awk -F, -v v="$1" -v c="$2" 'NR > 1 && $1 == v { print $c }' "$csv" | sort -g |
    awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
range_of() {
  awk -F, -v v="$1" -v c="$2" 'NR > 1 && $1 == v { print $c }' "$csv" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'
}

t1=$(median_of j1 3)
t0=$(median_of j0 3)
ts=$(median_of split 3)
tn=$(median_of normal 3)
p1=$(median_of one 5)
p0=$(median_of j0 5)
others0=$(median_of j0 6)
speedup=$(awk -v a="$t1" -v b="$t0" 'BEGIN { printf "%.2f", a / b }')
ideal_share=$(awk -v s="$speedup" -v c="$cores" 'BEGIN { printf "%.0f", 100 * s / c }')
free_cores=$(awk -v c="$cores" -v o="$others0" 'BEGIN { f = c - o; printf "%.1f", f < 1 ? 1 : f }')
free_share=$(awk -v s="$speedup" -v f="$free_cores" 'BEGIN { printf "%.0f", 100 * s / (f < s ? s : f) }')
split_speedup=$(awk -v a="$t1" -v b="$ts" 'BEGIN { printf "%.2f", a / b }')
vs_split=$(awk -v a="$ts" -v b="$t0" 'BEGIN { printf "%.2f", a / b }')
share_normal=$(awk -v c="$(median_of normal 4)" -v w="$tn" -v n="$cores" 'BEGIN { printf "%.0f", 100 * c / w / n }')
limit_kib=$((cores * p1 + 8192))

goal() { if [ "$1" = 1 ]; then echo met; else echo MISSED; fi; }
speed_met=$(awk -v s="$ideal_share" 'BEGIN { print (s >= 80) }')
mem_met=$(awk -v p="$p0" -v l="$limit_kib" 'BEGIN { print (p <= l) }')
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
fps() { awk -v n="$files" -v t="$1" 'BEGIN { printf "%.1f", n / t }'; }

md="$out/results.md"
{
  echo "# kalvenor -j: $files copies of the 30D CR2, $cores processors"
  echo
  echo "Scratch and outputs in \`$scratch\` ($(df -PT "$scratch" | awk 'NR == 2 { print $2 }')); $rounds rounds, median (min-max)."
  echo "Load average before: $load_before; after: $load_after."
  echo
  echo "| variant | wall s | files/s | speedup over -j 1 | CPU s | other work, processors | peak MiB (all processes) |"
  echo "|---|---|---|---|---|---|---|"
  for v in j1 j0 split normal; do
    t=$(median_of "$v" 3)
    name=$v
    case $v in
      j1) name="kalvenor -p fast -j 1" ;;
      j0) name="kalvenor -p fast -j 0 ($cores workers)" ;;
      split) name="$cores separate kalvenor -p fast runs" ;;
      normal) name="kalvenor -p normal -j 0" ;;
    esac
    echo "| $name | $t ($(range_of "$v" 3)) | $(fps "$t") | $(awk -v a="$t1" -v b="$t" 'BEGIN { printf "%.2f", a / b }') | $(median_of "$v" 4) | $(median_of "$v" 6) ($(range_of "$v" 6)) | $(mib "$(median_of "$v" 5)") |"
  done
  echo "| one file alone | $(median_of one 3) | | | $(median_of one 4) | $(median_of one 6) | $(mib "$p1") |"
  echo
  echo "## Goals"
  echo
  echo "- Speedup of -j 0 over -j 1: $speedup, that is $ideal_share % of the ideal $cores: $(goal "$speed_met") (goal 80 %)."
  echo "  Against the processors that other work left free during the -j 0 runs (about $free_cores): $free_share %."
  echo "  $cores separate runs side by side reach $split_speedup; -j 0 is $vs_split times as fast as they are."
  echo "- Peak memory of -j 0, all processes summed: $(mib "$p0") MiB; limit $cores x $(mib "$p1") MiB (one file) + 8 MiB = $(mib "$limit_kib") MiB: $(goal "$mem_met")."
  echo "- -p normal -j 0: the workers together used $share_normal % of $cores processors (goal about 60 %)."
  echo "- Names and DNG bytes of -j 0 and of -p normal -j 0 equal those of -j 1 (checked in round 1)."
  echo
  echo "\"Other work\" is the machine's busy processor time during a run minus the run's own, per second of the run."
  echo "Raw figures: runs.csv."
} >"$md"
cat "$md"
log "results in $out"
