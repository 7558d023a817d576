#!/usr/bin/env bash
# The embedded original's costs on real files, next to the floor of a
# conversion (bench_floor: open, unpack, write as many bytes as kalvenor's
# DNG): what embedding a file's container adds (read it, compress it, digest
# it, write the value), as a share of the floor's time, and how fast the
# original comes back out of a DNG (MB/s of original data, the output flushed
# to disk). Public tools only: hyperfine, GNU time, taskset, exiftool, cmp.
#
# usage: bench/original.sh [-n RUNS] [-o OUT_DIR] [-c CPU] [-b BUILD_DIR] [-j JOBS] [-k]
#   -n RUNS      rounds (default 15), each running every program once in rotating
#                order, after one warm-up run of each
#   -o OUT_DIR   where results.md and the raw measurements go (default: a new
#                temporary folder, printed at the end)
#   -c CPU       the core every measurement is pinned to (default: the one that
#                was idlest over one second at the start)
#   -b BUILD_DIR build folder (default: build/ in the work tree)
#   -j JOBS      parallel build jobs (default: at most 8)
#   -k           keep the scratch folder with the inputs and outputs
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=15
out=""
cpu=""
build="$root/build"
jobs=""
keep=0
while getopts "n:o:c:b:j:kh" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    o) out=$OPTARG ;;
    c) cpu=$OPTARG ;;
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '9,18p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 1 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "original.sh: -n wants a positive count" >&2; exit 1; }
log() { echo "bench: $*" >&2; }

cores=$(nproc --all)
idlest_core() {
  local a b
  a=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  b=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$a") <(echo "$b") | awk -v n="$cores" '{
      k = NF / 2; idle = ($(k + 5) + $(k + 6)) - ($5 + $6); c = substr($1, 4)
      if (c < n && (best == "" || idle > max)) { max = idle; best = c } }
    END { print best }'
}
cpu_chosen="given with -c"
if [ -z "$cpu" ]; then
  cpu=$(idlest_core)
  [ -n "$cpu" ] || cpu=$((cores - 1))
  cpu_chosen="the idlest over one second before the run"
fi
[ -n "$jobs" ] || jobs=$((cores < 8 ? cores : 8))
pin=(taskset -c "$cpu")

log "building into $build"
taskset -c "0-$((jobs - 1))" bash "$root/tools/build.sh" "$build" >/dev/null
for t in bench_floor bench_convert bench_original; do
  ninja -C "$build" -j"$jobs" "$t" >"$build/bench-build-$t.log" 2>&1 ||
    { echo "original.sh: $t does not build, see $build/bench-build-$t.log" >&2; exit 1; }
done
for t in hyperfine taskset exiftool; do
  command -v "$t" >/dev/null || { echo "original.sh: $t is missing (run tools/setup.sh)" >&2; exit 1; }
done
bin="$build/bench"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-bench-original.XXXXXX")
case "$scratch/" in "$root"/*) echo "original.sh: the scratch folder lies inside the work tree" >&2; exit 1 ;; esac
cleanup() { if [ "$keep" = 1 ]; then log "scratch kept in $scratch"; else rm -rf "$scratch"; fi; }
trap cleanup EXIT
if [ -z "$out" ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-bench-original-results.XXXXXX")
else
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
fi
md="$out/results.md"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
q() { printf '%q' "$1"; }

# Peak resident set in KiB, median of three runs ("$1" the preparation).
peak_kib() {
  local prep=$1; shift
  local i vals=()
  for i in 1 2 3; do
    sh -c "$prep"
    "${pin[@]}" /usr/bin/time -v -o "$scratch/time.txt" "$@" >/dev/null 2>&1 || { echo ""; return; }
    vals+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt")")
  done
  printf '%s\n' "${vals[@]}" | median
}

# Inputs: the full Canon EOS 30D CR2 (lossless JPEG, what most cameras write)
# and, when the samples are there, the uncompressed Nikon D1 NEF.
inputs=()
[ -f /usr/share/doc/rawtran/IMG_5952.CR2 ] && inputs+=(/usr/share/doc/rawtran/IMG_5952.CR2)
samples=${KALVENOR_SAMPLES:-$root/../shared/samples}
[ -f "$samples/hb_RAW_NIKON_D1.NEF" ] && inputs+=("$samples/hb_RAW_NIKON_D1.NEF")
[ ${#inputs[@]} -gt 0 ] || { echo "original.sh: no input (install rawtran-doc)" >&2; exit 1; }

declare -A med mn mx cpu_s peak size value_bytes
notes=()
checks=()
names=(floor embed extract)

for input in "${inputs[@]}"; do
  case=$(basename "$input")
  work="$scratch/$case"
  mkdir -p "$work"
  size[$case]=$(stat -c %s "$input")
  log "$case: trial runs and checks"
  if "$bin/bench_convert" "$input" "$work/ref.dng" 2>"$work/ref.err"; then
    floor_bytes=$(stat -c %s "$work/ref.dng")
  else
    floor_bytes=${size[$case]}
    notes+=("$case: kalvenor_convert failed ($(tr '\n' ' ' <"$work/ref.err")): the floor writes the input's size")
  fi
  "$bin/bench_original" dng "$input" "$work/with.dng" >/dev/null
  "$bin/bench_original" embed "$input" "$work/value" >"$work/embed.txt"
  value_bytes[$case]=$(stat -c %s "$work/value")
  "$bin/bench_original" extract "$work/with.dng" "$work/back" >/dev/null
  if cmp -s "$work/back" "$input"; then
    checks+=("$case: taken back out byte for byte ($(cat "$work/embed.txt"))")
  else
    checks+=("$case: FAILED: the original taken back out differs from the source")
  fi
  v=$(exiftool -validate -warning -a "$work/with.dng" 2>&1 | sed 's/  */ /g' | grep -E 'Validate|Warning|Error' | tr '\n' ';' || true)
  checks+=("$case: the DNG carrying it: exiftool: ${v:-no validation output}")
  if exiftool -b -OriginalRawImage "$work/with.dng" | cmp -s - "$input"; then
    checks+=("$case: exiftool's own extraction gives the source byte for byte")
  else
    checks+=("$case: FAILED: exiftool's extraction differs from the source")
  fi
  rm -f "$work/value" "$work/back"

  cmds=("$(q "$bin/bench_floor") $(q "$input") $(q "$work/floor.out") $floor_bytes"
        "$(q "$bin/bench_original") embed $(q "$input") $(q "$work/value")"
        "$(q "$bin/bench_original") extract $(q "$work/with.dng") $(q "$work/back")")
  preps=("rm -f $(q "$work/floor.out")" "rm -f $(q "$work/value")" "rm -f $(q "$work/back")")

  log "$case: timing ${names[*]} ($runs rounds, core $cpu)"
  mkdir -p "$out/rounds"
  times="$work/times.txt"
  : >"$times"
  n=${#names[@]}
  for ((r = 0; r < runs; r++)); do
    args=()
    for ((j = 0; j < n; j++)); do
      k=$(((r + j) % n))
      args+=(--prepare "${preps[$k]}")
    done
    for ((j = 0; j < n; j++)); do
      k=$(((r + j) % n))
      args+=(-n "${names[$k]}")
    done
    for ((j = 0; j < n; j++)); do args+=("${cmds[$(((r + j) % n))]}"); done
    warm=0; [ "$r" = 0 ] && warm=1
    base="$out/rounds/hyperfine_${case}_$((r + 1))"
    if "${pin[@]}" hyperfine -N --warmup "$warm" --runs 1 --style basic \
      --export-csv "$base.csv" "${args[@]}" >"$base.txt" 2>&1; then
      tail -n +2 "$base.csv" >>"$times"
    else
      notes+=("$case: hyperfine failed in round $((r + 1)), see rounds/$(basename "$base").txt")
    fi
  done
  for name in "${names[@]}"; do
    sel=$(awk -F, -v n="$name" '$1 == n' "$times")
    [ -n "$sel" ] || continue
    med[$case,$name]=$(echo "$sel" | cut -d, -f4 | median)
    mn[$case,$name]=$(echo "$sel" | cut -d, -f4 | sort -g | head -n 1)
    mx[$case,$name]=$(echo "$sel" | cut -d, -f4 | sort -g | tail -n 1)
    cpu_s[$case,$name]=$(echo "$sel" | awk -F, '{ t += $5 + $6 } END { if (NR) print t / NR }')
  done
  cp "$times" "$out/times_$case.csv"

  log "$case: peak memory"
  for j in 0 1 2; do
    eval "set -- ${cmds[$j]}"
    peak[$case,${names[$j]}]=$(peak_kib "${preps[$j]}" "$@")
  done
  rm -f "$work/floor.out" "$work/ref.dng"
done

fmt() { [ -n "$1" ] && awk -v a="$1" "BEGIN { printf \"$2\", a }"; }
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b }'; }
mbps() { [ -n "$1" ] && [ -n "$2" ] && awk -v b="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.0f", b / t / 1e6 }'; }
verdict() { if [ -z "$1" ]; then echo "not measured"; elif awk -v v="$1" "BEGIN { exit !($2) }"; then echo "met"; else echo "MISSED"; fi; }
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit+=" (with uncommitted changes)"

{
  echo "# The embedded original: costs"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $commit"
  echo "- Machine: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), nproc $(nproc --all); load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- Pinned to core $cpu ($cpu_chosen); hyperfine $(hyperfine --version | cut -d' ' -f2), $runs rounds of one run of each program in rotating order, one warm-up run of each first; wall-clock seconds"
  echo "- floor: bench_floor (open and unpack with LibRaw 0.21.4, write as many bytes as kalvenor's DNG of the input); embed: bench_original embed (read the source, compress its blocks, digest, write the value: what -e adds to a conversion, process start included); extract: bench_original extract (kalvenor_extract from a DNG carrying the original, output flushed to disk, process start included)"
  echo
  for input in "${inputs[@]}"; do
    case=$(basename "$input")
    echo "## $case ($(awk -v b="${size[$case]}" 'BEGIN { printf "%.2f", b / 1e6 }') MB; the value is $(ratio "${value_bytes[$case]}" "${size[$case]}") of it)"
    echo
    echo "| program | median s | min s | max s | / floor | CPU s | MB/s of original | peak RSS MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    for name in "${names[@]}"; do
      m=${med[$case,$name]:-}
      echo "| $name | $(fmt "$m" '%.4f') | $(fmt "${mn[$case,$name]:-}" '%.4f') | $(fmt "${mx[$case,$name]:-}" '%.4f') | $(ratio "$m" "${med[$case,floor]:-}") | $(fmt "${cpu_s[$case,$name]:-}" '%.4f') | $( [ "$name" = floor ] || mbps "${size[$case]}" "$m") | $(awk -v k="${peak[$case,$name]:-}" 'BEGIN { if (k != "") printf "%.1f", k / 1024 }') |"
    done
    echo
  done
  echo "## Goals (on the CR2; the NEF's figures are for comparison: its floor is a plain copy)"
  echo
  echo "| goal | figure | verdict |"
  echo "|---|---:|---|"
  case=IMG_5952.CR2
  e=$(ratio "${med[$case,embed]:-}" "${med[$case,floor]:-}")
  x=$(mbps "${size[$case]:-}" "${med[$case,extract]:-}")
  cm=""
  [ -n "${peak[$case,embed]:-}" ] && cm=$(awk -v p="${peak[$case,embed]}" -v v="${value_bytes[$case]}" 'BEGIN { printf "%+.1f", p / 1024 - v / 1048576 }')
  echo "| embedding <= 0.5 x the floor's time | ${e:-?} | $(verdict "$e" 'v <= 0.5') |"
  echo "| extraction >= 200 MB/s of original data | ${x:-?} | $(verdict "$x" 'v >= 200') |"
  echo "| embedding's peak RSS - the value's size <= 8 MiB (the compressed original plus a few MiB) | ${cm:-?} MiB | $(verdict "$cm" 'v <= 8') |"
  echo
  echo "## Checks"
  echo
  for c in "${checks[@]}"; do echo "- $c"; done
  if [ ${#notes[@]} -gt 0 ]; then
    echo
    echo "## Notes"
    echo
    for n in "${notes[@]}"; do echo "- $n"; done
  fi
  echo
  echo "Raw measurements: times_*.csv (hyperfine's CSV columns) beside this file; every round's export in rounds/."
} >"$md"

cat "$md"
echo
echo "bench: results in $md"
