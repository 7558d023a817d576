#!/usr/bin/env bash
# The embedded original's costs on real files, next to the floor of a
# conversion (bench_floor: open, unpack, write as many bytes as kalvenor's
# DNG): what -e adds to a real conversion (kalvenor_convert with and without
# it, in both storages, on one core), as a share of the floor's time, its
# memory beside the size of the original it holds, and how fast the original
# comes back out of a DNG (MB/s of original data, the output flushed to
# disk). Public tools only: hyperfine, GNU time, taskset, exiftool, cmp.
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
bench_name=original.sh
source "$root/bench/lib.sh"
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
    *) usage; exit 1 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "original.sh: -n wants a positive count" >&2; exit 1; }

cores=$(nproc --all)
choose_core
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

bench_folders original
md="$out/results.md"


# Peak resident set in KiB, median of three runs ("$1" the preparation).

# Inputs: the full Canon EOS 30D CR2 (lossless JPEG, what most cameras write)
# and, when the samples are there, the uncompressed Nikon D1 NEF.
inputs=()
[ -f /usr/share/doc/rawtran/IMG_5952.CR2 ] && inputs+=(/usr/share/doc/rawtran/IMG_5952.CR2)
samples=${KALVENOR_SAMPLES:-$root/../shared/samples}
[ -f "$samples/hb_RAW_NIKON_D1.NEF" ] && inputs+=("$samples/hb_RAW_NIKON_D1.NEF")
[ ${#inputs[@]} -gt 0 ] || { echo "original.sh: no input (install rawtran-doc)" >&2; exit 1; }

declare -A med mn mx cpu_s peak size value_bytes cost cost_mn cost_mx
notes=()
checks=()
names=(floor convert convert_e convert_c convert_ce fast_c fast_ce extract extract_x)
# Pairs whose difference is what -e adds: "with without".
pairs=("convert_e convert" "convert_ce convert_c" "fast_ce fast_c")
# The fast rows leave the pinned core for every core, as under -p fast.
every_core="taskset -c 0-$((cores - 1))"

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
  "$bin/bench_original" embed "$input" "$work/value" >"$work/embed.txt"
  value_bytes[$case]=$(stat -c %s "$work/value")
  rm -f "$work/value"
  for storage in "" -c; do
    dng="$work/with$storage.dng"
    if ! "$bin/bench_convert" $storage -e "$input" "$dng" 2>"$work/with.err"; then
      notes+=("$case: kalvenor_convert $storage -e failed: $(tr '\n' ' ' <"$work/with.err")")
      continue
    fi
    "$bin/bench_original" extract "$dng" "$work/back" >/dev/null
    if cmp -s "$work/back" "$input"; then
      checks+=("$case ${storage:-uncompressed}: taken back out by kalvenor_extract byte for byte ($(cat "$work/embed.txt"))")
    else
      checks+=("$case ${storage:-uncompressed}: FAILED: the original taken back out differs from the source")
    fi
    if exiftool -b -OriginalRawImage "$dng" | cmp -s - "$input"; then
      checks+=("$case ${storage:-uncompressed}: exiftool's own extraction gives the source byte for byte")
    else
      checks+=("$case ${storage:-uncompressed}: FAILED: exiftool's extraction differs from the source")
    fi
    v=$(exiftool -validate -warning -a "$dng" 2>&1 | sed 's/  */ /g' | grep -E 'Validate|Warning|Error' | tr '\n' ';' || true)
    checks+=("$case ${storage:-uncompressed}: exiftool: ${v:-no validation output}")
    if [ -x "$root/../shared/tools/dng_validate" ]; then
      f=$("$root/../shared/tools/dng_validate" "$dng" 2>&1 | grep '\*\*\*' | grep -v 'Too little padding' | tr '\n' ';' || true)
      checks+=("$case ${storage:-uncompressed}: dng_validate: ${f:-no finding beyond the padding around a CFA image without margins}")
    fi
    rm -f "$work/back"
  done
  [ -f "$work/with-c.dng" ] || { notes+=("$case: no DNG to extract from"); continue; }

  cmds=("$(q "$bin/bench_floor") $(q "$input") $(q "$work/floor.out") $floor_bytes"
        "$(q "$bin/bench_convert") $(q "$input") $(q "$work/out.dng")"
        "$(q "$bin/bench_convert") -e $(q "$input") $(q "$work/out.dng")"
        "$(q "$bin/bench_convert") -c $(q "$input") $(q "$work/out.dng")"
        "$(q "$bin/bench_convert") -c -e $(q "$input") $(q "$work/out.dng")"
        "$every_core $(q "$bin/bench_convert") -c -t $cores $(q "$input") $(q "$work/out.dng")"
        "$every_core $(q "$bin/bench_convert") -c -e -t $cores $(q "$input") $(q "$work/out.dng")"
        "$(q "$bin/bench_original") extract $(q "$work/with-c.dng") $(q "$work/back")"
        "$(q "$build/kalvenor") -x -p fast -o $(q "$work/backdir") $(q "$work/with-c.dng")")
  preps=("rm -f $(q "$work/floor.out")")
  for ((j = 1; j < ${#cmds[@]} - 2; j++)); do preps+=("rm -f $(q "$work/out.dng")"); done
  # hyperfine runs these without a shell: one command each.
  mkdir -p "$work/backdir"
  preps+=("rm -f $(q "$work/back")" "rm -f $(q "$work/backdir/$case")")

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
      # The round first: what -e adds is judged within each round.
      tail -n +2 "$base.csv" | sed "s/^/$((r + 1)),/" >>"$times"
    else
      notes+=("$case: hyperfine failed in round $((r + 1)), see rounds/$(basename "$base").txt")
    fi
  done
  for name in "${names[@]}"; do
    sel=$(awk -F, -v n="$name" '$2 == n' "$times")
    [ -n "$sel" ] || continue
    med[$case,$name]=$(echo "$sel" | cut -d, -f5 | median)
    mn[$case,$name]=$(echo "$sel" | cut -d, -f5 | sort -g | head -n 1)
    mx[$case,$name]=$(echo "$sel" | cut -d, -f5 | sort -g | tail -n 1)
    cpu_s[$case,$name]=$(echo "$sel" | awk -F, '{ t += $6 + $7 } END { if (NR) print t / NR }')
  done
  # What -e adds, per round, as a share of that round's floor.
  for pair in "${pairs[@]}"; do
    set -- $pair
    shares=$(awk -F, -v a="$1" -v b="$2" '
        $2 == a { w[$1] = $5 } $2 == b { o[$1] = $5 } $2 == "floor" { f[$1] = $5 }
        END { for (r in w) if ((r in o) && (r in f) && f[r] > 0) print (w[r] - o[r]) / f[r] }' "$times")
    [ -n "$shares" ] || continue
    cost[$case,$1]=$(echo "$shares" | median)
    cost_mn[$case,$1]=$(echo "$shares" | sort -g | head -n 1)
    cost_mx[$case,$1]=$(echo "$shares" | sort -g | tail -n 1)
  done
  cp "$times" "$out/times_$case.csv"

  log "$case: peak memory"
  for ((j = 0; j < n; j++)); do
    eval "set -- ${cmds[$j]}"
    peak[$case,${names[$j]}]=$(peak_kib "${preps[$j]}" "${pin[@]}" "$@")
  done
  rm -f "$work/floor.out" "$work/ref.dng" "$work/out.dng"
done

mbps() { [ -n "$1" ] && [ -n "$2" ] && awk -v b="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.0f", b / t / 1e6 }'; }
# Peak RSS a run with -e holds beyond the same run without, less the value's size, in MiB.
beyond() { [ -n "$1" ] && [ -n "$2" ] && [ -n "$3" ] && awk -v w="$1" -v o="$2" -v v="$3" 'BEGIN { printf "%+.1f", (w - o) / 1024 - v / 1048576 }'; }
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit+=" (with uncommitted changes)"

{
  echo "# The embedded original: costs"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $commit"
  echo "- Machine: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), nproc $(nproc --all); load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- Pinned to core $cpu ($cpu_chosen); hyperfine $(hyperfine --version | cut -d' ' -f2), $runs rounds of one run of each program in rotating order, one warm-up run of each first; wall-clock seconds"
  echo "- floor: bench_floor (open and unpack with LibRaw, write as many bytes as kalvenor's DNG of the input); convert, convert_c: bench_convert (one kalvenor_convert on one thread, as the worker under -p normal), uncompressed and with -c; convert_e, convert_ce: the same with -e; fast_c, fast_ce: -c and -c -e on $cores threads and every core, as under -p fast (not pinned); extract: bench_original extract (kalvenor_extract from the -c -e DNG, output flushed to disk, process start included); extract_x: the command, kalvenor -x -p fast -o DIR on the same DNG (its worker, the temporary file, publication and the folder's flush included)"
  echo "- \"-e adds\": the difference between the run with -e and the run without in the same round, over that round's floor; median, min and max over the rounds"
  echo
  for input in "${inputs[@]}"; do
    case=$(basename "$input")
    echo "## $case ($(awk -v b="${size[$case]}" 'BEGIN { printf "%.2f", b / 1e6 }') MB; the original takes $(ratio "${value_bytes[$case]}" "${size[$case]}") of that in the DNG)"
    echo
    echo "| program | median s | min s | max s | / floor | CPU s | MB/s of original | peak RSS MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    for name in "${names[@]}"; do
      m=${med[$case,$name]:-}
      rate=""; [[ $name == extract* ]] && rate=$(mbps "${size[$case]}" "$m")
      echo "| $name | $(fmt "$m" '%.4f') | $(fmt "${mn[$case,$name]:-}" '%.4f') | $(fmt "${mx[$case,$name]:-}" '%.4f') | $(ratio "$m" "${med[$case,floor]:-}") | $(fmt "${cpu_s[$case,$name]:-}" '%.4f') | $rate | $(awk -v k="${peak[$case,$name]:-}" 'BEGIN { if (k != "") printf "%.1f", k / 1024 }') |"
    done
    echo
    echo "| -e adds | median / floor | min | max | peak RSS beyond the run without -e, less the original's size |"
    echo "|---|---:|---:|---:|---:|"
    for pair in "${pairs[@]}"; do
      set -- $pair
      echo "| $2 -> $1 | $(fmt "${cost[$case,$1]:-}" '%.3f') | $(fmt "${cost_mn[$case,$1]:-}" '%.3f') | $(fmt "${cost_mx[$case,$1]:-}" '%.3f') | $(beyond "${peak[$case,$1]:-}" "${peak[$case,$2]:-}" "${value_bytes[$case]}") MiB |"
    done
    echo
  done
  echo "## Goals (on the CR2; the NEF's figures are for comparison: its floor is a plain copy)"
  echo
  echo "| goal | figure | verdict |"
  echo "|---|---:|---|"
  case=IMG_5952.CR2
  x=$(mbps "${size[$case]:-}" "${med[$case,extract]:-}")
  for pair in "${pairs[@]:0:2}"; do
    set -- $pair
    e=$(fmt "${cost[$case,$1]:-}" '%.3f')
    echo "| $1: -e adds <= 0.5 x the floor's time | ${e:-?} | $(verdict "$e" 'v <= 0.5') |"
    cm=$(beyond "${peak[$case,$1]:-}" "${peak[$case,$2]:-}" "${value_bytes[$case]:-}")
    echo "| $1: memory beyond the run without -e <= the original's size + 8 MiB | ${cm:-?} MiB | $(verdict "$cm" 'v <= 8') |"
  done
  echo "| extraction >= 200 MB/s of original data | ${x:-?} | $(verdict "$x" 'v >= 200') |"
  xx=$(mbps "${size[$case]:-}" "${med[$case,extract_x]:-}")
  echo "| the same through the command, kalvenor -x | ${xx:-?} | $(verdict "$xx" 'v >= 200') |"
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
  echo "Raw measurements: times_*.csv (the round, then hyperfine's CSV columns) beside this file; every round's export in rounds/."
} >"$md"

cat "$md"
echo
echo "bench: results in $md"
