#!/usr/bin/env bash
# What a thumbnail (kalvenor -t) costs per file, beside what the window
# already runs for every file it lists (kalvenor -i) and the floor of a
# conversion (bench_floor: open, unpack, write as many bytes as the input):
# on the Canon EOS 30D CR2 (its embedded JPEG), the Nikon D1 NEF (its
# embedded bitmap) and tinydng_colorchart.dng (nothing embedded: rendered
# from the raw samples). Whole command runs, the worker, the temporary file
# and the flushes included. Public tools only: hyperfine, taskset.
#
# usage: bench/thumbnail.sh [-n RUNS] [-o OUT_DIR] [-c CPU] [-b BUILD_DIR] [-j JOBS]
#   -n RUNS      rounds (default 21), each running every command once in rotating order
#   -o OUT_DIR   where thumbnail.md goes (default: a new temporary folder, printed at the end)
#   -c CPU       the core every measurement is pinned to (default: the idlest over one second)
#   -b BUILD_DIR build folder (default: build/ in the work tree)
#   -j JOBS      parallel build jobs (default: at most 8)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=21
out=""
cpu=""
build="$root/build"
jobs=""
while getopts "n:o:c:b:j:h" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    o) out=$OPTARG ;;
    c) cpu=$OPTARG ;;
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '10,15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 1 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "thumbnail.sh: -n wants a positive count" >&2; exit 1; }
log() { echo "bench: $*" >&2; }

cores=$(nproc --all)
if [ -z "$cpu" ]; then
  a=$(grep '^cpu[0-9]' /proc/stat); sleep 1; b=$(grep '^cpu[0-9]' /proc/stat)
  cpu=$(paste <(echo "$a") <(echo "$b") | awk -v n="$cores" '{
      k = NF / 2; idle = ($(k + 5) + $(k + 6)) - ($5 + $6); c = substr($1, 4)
      if (c < n && (best == "" || idle > max)) { max = idle; best = c } }
    END { print best }')
fi
[ -n "$jobs" ] || jobs=$((cores < 8 ? cores : 8))
command -v hyperfine >/dev/null || { echo "thumbnail.sh: hyperfine is missing (run tools/setup.sh)" >&2; exit 1; }

log "building into $build"
taskset -c "0-$((jobs - 1))" bash "$root/tools/build.sh" "$build" >/dev/null
ninja -C "$build" -j"$jobs" bench_floor kalvenor >/dev/null
bin="$build/bench"
kalvenor="$build/kalvenor"

samples=${KALVENOR_SAMPLES:-$root/../shared/samples}
inputs=()
[ -f /usr/share/doc/rawtran/IMG_5952.CR2 ] && inputs+=(/usr/share/doc/rawtran/IMG_5952.CR2)
for s in hb_RAW_NIKON_D1.NEF tinydng_colorchart.dng; do
  [ -f "$samples/$s" ] && inputs+=("$samples/$s")
done
[ ${#inputs[@]} -gt 0 ] || { echo "thumbnail.sh: no input (install rawtran-doc)" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-bench-thumbnail.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
if [ -z "$out" ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-bench-thumbnail-results.XXXXXX")
else
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
fi
md="$out/thumbnail.md"
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
q() { printf '%q' "$1"; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
names=(floor identify thumbnail)

{
  echo "# Thumbnails: costs"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- Machine: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), nproc $cores; pinned to core $cpu; $runs rounds of one run of each command in rotating order, one warm-up run of each first; wall-clock seconds"
  echo "- floor: bench_floor (open and unpack with LibRaw, write as many bytes as the input); identify: kalvenor -i; thumbnail: kalvenor -t DIR -p fast (worker, temporary file, publication and flushes included)"
  echo "- Ratios are per round (thumbnail over identify, thumbnail over floor, in the same round); median, min and max over the rounds"
  echo
  echo "| input | thumbnail | floor s | identify s | thumbnail s | thumbnail / identify (min, max) | thumbnail / floor (min, max) |"
  echo "|---|---|---:|---:|---:|---:|---:|"
} >"$md"

for input in "${inputs[@]}"; do
  case=$(basename "$input")
  dir="$scratch/$case"
  mkdir -p "$dir/th"
  "$kalvenor" -l en -t "$dir/th" "$input" >"$dir/trial.out" || { log "$case: no thumbnail: $(cat "$dir/trial.out")"; continue; }
  size=$(file -b "$dir"/th/*.jpg | grep -o '[0-9]*x[0-9]*' | tail -n 1)
  cmds=("$(q "$bin/bench_floor") $(q "$input") $(q "$dir/floor.out") $(stat -c %s "$input")"
        "$(q "$kalvenor") -i $(q "$input")"
        "$(q "$kalvenor") -t $(q "$dir/th") -p fast $(q "$input")")
  preps=("rm -f $(q "$dir/floor.out")" "true" "rm -f $(q "$dir/th")/*")
  times="$dir/times.csv"
  : >"$times"
  log "$case: timing ${names[*]} ($runs rounds, core $cpu)"
  for ((r = 0; r < runs; r++)); do
    args=()
    for ((j = 0; j < 3; j++)); do k=$(((r + j) % 3)); args+=(--prepare "${preps[$k]}"); done
    for ((j = 0; j < 3; j++)); do k=$(((r + j) % 3)); args+=(-n "${names[$k]}"); done
    for ((j = 0; j < 3; j++)); do args+=("${cmds[$(((r + j) % 3))]}"); done
    warm=0; [ "$r" = 0 ] && warm=1
    taskset -c "$cpu" hyperfine -N --warmup "$warm" --runs 1 --style none \
      --export-csv "$dir/round.csv" "${args[@]}" >/dev/null 2>&1
    tail -n +2 "$dir/round.csv" | sed "s/^/$r,/" >>"$times"
  done
  col() { awk -F, -v n="$1" '$2 == n { print $5 }' "$times"; }
  per_round() {
    awk -F, -v a="$1" -v b="$2" '$2 == a { x[$1] = $5 } $2 == b { y[$1] = $5 }
      END { for (r in x) if ((r in y) && y[r] > 0) print x[r] / y[r] }' "$times"
  }
  ti=$(per_round thumbnail identify); tf=$(per_round thumbnail floor)
  printf '| %s | %s | %.4f | %.4f | %.4f | %.3f (%.3f, %.3f) | %.3f (%.3f, %.3f) |\n' "$case" "$size" \
    "$(col floor | median)" "$(col identify | median)" "$(col thumbnail | median)" \
    "$(echo "$ti" | median)" "$(echo "$ti" | sort -g | head -n 1)" "$(echo "$ti" | sort -g | tail -n 1)" \
    "$(echo "$tf" | median)" "$(echo "$tf" | sort -g | head -n 1)" "$(echo "$tf" | sort -g | tail -n 1)" >>"$md"
done
{
  echo
  echo "Load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)."
} >>"$md"
cat "$md"
echo
echo "bench: results in $md"
