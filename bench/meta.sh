#!/usr/bin/env bash
# What the metadata and the JPEG previews cost per file on the Canon EOS 30D
# CR2, as ratios to the floor of its conversion (bench_floor: open, unpack,
# write as many bytes as kalvenor's DNG): the capture of the metadata while
# LibRaw opens the file and the whole DNG written with it and without it; the
# whole DNG written with -s medium and -s full and without; the composition
# and the previews' rendering and encoding alone. Public tools only:
# hyperfine, taskset.
#
# usage: bench/meta.sh [-n RUNS] [-o OUT_DIR] [-c CPU] [-b BUILD_DIR] [-j JOBS] [-i INPUT]
#   -n RUNS      timed runs of each figure (default 21)
#   -o OUT_DIR   where meta.md goes (default: a new temporary folder, printed at the end)
#   -c CPU       the core every measurement is pinned to (default: the idlest over one second)
#   -b BUILD_DIR build folder (default: build/ in the work tree)
#   -j JOBS      parallel build jobs (default: at most 8)
#   -i INPUT     the raw file (default: the 30D CR2 of Debian's rawtran-doc)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench_name=meta.sh
source "$root/bench/lib.sh"
runs=21
out=""
cpu=""
build="$root/build"
jobs=""
input=/usr/share/doc/rawtran/IMG_5952.CR2
while getopts "n:o:c:b:j:i:h" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    o) out=$OPTARG ;;
    c) cpu=$OPTARG ;;
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    i) input=$OPTARG ;;
    *) usage; exit 1 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "meta.sh: -n wants a positive count" >&2; exit 1; }
[ -f "$input" ] || { echo "meta.sh: $input is missing (tools/setup.sh installs rawtran-doc)" >&2; exit 1; }

cores=$(nproc --all)
choose_core
[ -n "$jobs" ] || jobs=$((cores < 8 ? cores : 8))

log "building into $build"
taskset -c "0-$((jobs - 1))" bash "$root/tools/build.sh" "$build" >/dev/null
ninja -C "$build" -j"$jobs" bench_floor bench_convert bench_meta >/dev/null
command -v hyperfine >/dev/null || { echo "meta.sh: hyperfine is missing (run tools/setup.sh)" >&2; exit 1; }
bin="$build/bench"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-bench-meta.XXXXXX")
case "$scratch/" in "$root"/*) echo "meta.sh: the scratch folder lies inside the work tree" >&2; exit 1 ;; esac
trap 'rm -rf "$scratch"' EXIT
if [ -z "$out" ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-bench-meta-results.XXXXXX")
else
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
fi
pin=(taskset -c "$cpu")

log "reference conversion"
"$bin/bench_convert" "$input" "$scratch/ref.dng"
bytes=$(stat -c %s "$scratch/ref.dng")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

log "floor: $runs runs on core $cpu"
"${pin[@]}" hyperfine --warmup 1 --runs "$runs" --style basic --export-json "$out/floor.json" \
  --prepare "rm -f $scratch/floor.out" -n floor \
  "$bin/bench_floor $input $scratch/floor.out $bytes" >"$out/floor.txt" 2>&1
floor=$(python3 -c "import json,sys; r=json.load(open('$out/floor.json'))['results'][0]; t=sorted(r['times']); n=len(t); print('%.6f %.6f %.6f' % ((t[n//2] if n%2 else (t[n//2-1]+t[n//2])/2), t[0], t[-1]))")
read -r floor_med floor_min floor_max <<<"$floor"

# The writes of bench_meta go to memory when they can, so that the disk's
# flush does not blur the differences it measures.
writes=$scratch
[ -d /dev/shm ] && [ -w /dev/shm ] && writes=/dev/shm
log "metadata and previews: $runs runs on core $cpu, DNGs written into $writes"
"${pin[@]}" "$bin/bench_meta" "$input" "$runs" both "$writes" >"$out/bench_meta.txt"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# "what: M ms (min A, max B, N runs)[; CPU C ms]" -> M A B
figure() { grep -m1 "^$1" "$out/bench_meta.txt" | sed -E 's/.*: ([-0-9.]+) ms \(min ([-0-9.]+), max ([-0-9.]+).*/\1 \2 \3/'; }
# Milliseconds against the floor's seconds, and a verdict on milliseconds.
floor_share() { awk -v a="$1" -v f="$floor_med" 'BEGIN { printf "%.4f", a / 1000 / f }'; }
ms_verdict() {
  local m=$1 goal=$2
  if [ "$goal" = "-" ]; then echo "no goal"; return; fi
  if awk -v m="$m" -v g="$goal" 'BEGIN { exit !(m <= g) }'; then echo "<= $goal ms: met"; else echo "<= $goal ms: MISSED"; fi
}
row() {
  local what=$1 name=$2 goal=$3
  read -r m lo hi <<<"$(figure "$what")"
  echo "| $name | $m | $lo | $hi | $(floor_share "$m") | $(ms_verdict "$m" "$goal") |"
}
# The metadata in all: the medians of the capture and of its writing added.
total_row() {
  local a b
  read -r a _ _ <<<"$(figure "capture")"
  read -r b _ _ <<<"$(figure "write the metadata")"
  local m; m=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a + b }')
  echo "| metadata in all (capture + writing, medians added) | $m | | | $(floor_share "$m") | $(ms_verdict "$m" 2) |"
}

{
  echo "# kalvenor: the cost of the metadata and of the JPEG previews"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo ?)"
  echo "- Machine: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), nproc $cores; load average before $load_before, after $load_after"
  echo "- Input: $input ($(stat -c %s "$input") bytes; DNG of $bytes bytes); every figure pinned to core $cpu"
  echo "- Floor (bench_floor: open, unpack, write $bytes bytes): median $(awk -v a="$floor_med" 'BEGIN { printf "%.1f", a * 1000 }') ms (min $(awk -v a="$floor_min" 'BEGIN { printf "%.1f", a * 1000 }'), max $(awk -v a="$floor_max" 'BEGIN { printf "%.1f", a * 1000 }'); hyperfine, $runs runs)"
  echo
  echo "| cost per file | median ms | min ms | max ms | / floor | goal |"
  echo "|---|---:|---:|---:|---:|---|"
  row "capture" "metadata capture (open with - without, pairwise)" -
  row "write the metadata" "metadata written (whole DNG with - without, pairwise)" -
  total_row
  row "compose the metadata" "of which composition (IFD0, EXIF, GPS, Interoperability)" -
  row "write -s medium" "-s medium (whole DNG with - without, pairwise)" 15
  row "write -s full" "-s full (whole DNG with - without, pairwise)" -
  row "JPEG preview -s medium" "of which -s medium's rendering and encoding" -
  row "JPEG preview -s full" "of which -s full's rendering and encoding" -
  echo
  echo "bench_meta's own lines:"
  echo
  echo '```'
  cat "$out/bench_meta.txt"
  echo '```'
  echo
  echo "The metadata's share of the written bytes (the maker note in DNGPrivateData) is in the DNG's size above."
} >"$out/meta.md"
cat "$out/meta.md"
echo
echo "bench: results in $out/meta.md"
