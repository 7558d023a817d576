#!/usr/bin/env bash
# What -v costs: the same conversion with and without the read-back of its
# DNG, on the real Canon EOS 30D CR2 of rawtran-doc and the two generated
# 24-megapixel inputs (bench_make_inputs: Bayer, mode 0; six-by-six, mode 1),
# uncompressed and with -c, on one core (bench_convert, the worker's work as
# -p normal runs it) and on every core (the command under -p fast). The
# figures are ratios of each pair, timed side by side in the same rounds.
# Beside them, LibRaw's open and unpack of the DNG alone (bench_unpack, one
# core), the part of every read-back that no change of ours can make
# cheaper: 1 + its time over the conversion's is the least -v can cost.
# With -r, the -v rows of another build (of another commit) run in the same
# rounds, and this build's -v is given over that one's as well.
# Public tools only: hyperfine, GNU time, taskset, cmp.
#
# usage: bench/verify.sh [-n RUNS] [-o OUT_DIR] [-c CPU] [-b BUILD_DIR] [-r REF_BUILD] [-j JOBS] [-k]
#   -n RUNS      rounds (default 11), each running every program once in rotating
#                order, after one warm-up run of each
#   -o OUT_DIR   where results.md and the raw measurements go (default: a new
#                temporary folder, printed at the end)
#   -c CPU       the core the one-core programs are pinned to (default: the one
#                that was idlest over one second at the start)
#   -b BUILD_DIR build folder (default: build/ in the work tree)
#   -r REF_BUILD a configured build folder of the reference (its kalvenor and
#                bench_convert are brought up to date with ninja, nothing more)
#   -j JOBS      parallel build jobs (default: at most 8)
#   -k           keep the scratch folder with the inputs and outputs
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench_name=verify.sh
source "$root/bench/lib.sh"
runs=11
out=""
cpu=""
build="$root/build"
jobs=""
keep=0
ref=""
while getopts "n:o:c:b:r:j:kh" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    o) out=$OPTARG ;;
    c) cpu=$OPTARG ;;
    b) build=$OPTARG ;;
    r) ref=$(cd "$OPTARG" && pwd) ;;
    j) jobs=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '15,26p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 1 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "verify.sh: -n wants a positive count" >&2; exit 1; }

cores=$(nproc --all)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
choose_core
[ -n "$jobs" ] || jobs=$((cores < 8 ? cores : 8))
pin=(taskset -c "$cpu")

log "building into $build"
taskset -c "0-$((jobs - 1))" bash "$root/tools/build.sh" "$build" >/dev/null
for t in bench_convert bench_make_inputs bench_unpack kalvenor; do
  ninja -C "$build" -j"$jobs" "$t" >"$build/bench-build-$t.log" 2>&1 ||
    { echo "verify.sh: $t does not build, see $build/bench-build-$t.log" >&2; exit 1; }
done
for t in hyperfine taskset; do
  command -v "$t" >/dev/null || { echo "verify.sh: $t is missing (run tools/setup.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "verify.sh: GNU time is missing (run tools/setup.sh)" >&2; exit 1; }
bin="$build/bench"
kalvenor="$build/kalvenor"
if [ -n "$ref" ]; then
  for t in bench_convert kalvenor; do
    ninja -C "$ref" -j"$jobs" "$t" >"$build/bench-build-ref-$t.log" 2>&1 ||
      { echo "verify.sh: the reference's $t does not build, see $build/bench-build-ref-$t.log" >&2; exit 1; }
  done
fi

bench_folders verify
md="$out/results.md"


# Peak resident set in KiB, median of three runs ("$1" the preparation).

log "generating the inputs in $scratch/in"
mkdir -p "$scratch/in"
"$bin/bench_make_inputs" "$scratch/in" >/dev/null
inputs=()
notes=()
if [ -f /usr/share/doc/rawtran/IMG_5952.CR2 ]; then
  inputs+=(/usr/share/doc/rawtran/IMG_5952.CR2)
else
  notes+=("IMG_5952.CR2 left out: rawtran-doc is not installed")
fi
inputs+=("$scratch/in/bench_bayer_24mp.dng" "$scratch/in/bench_sixbysix_24mp.dng")

# Programs: the name, then its options. "one" rows are bench_convert pinned
# to one core; "all" rows the command under -p fast, unpinned; "unpack"
# rows LibRaw's unpack of the one-core DNG, pinned.
# "ref-" rows: the reference build's.
names=(one one-v one-c one-c-v all all-v all-c all-c-v unpack unpack-c)
ref_names=(ref-one-v ref-one-c-v ref-all-v ref-all-c-v)
[ -z "$ref" ] || names+=("${ref_names[@]}")
declare -A opts=([one]="" [one-v]="-v" [one-c]="-c" [one-c-v]="-c -v"
                 [all]="" [all-v]="-v" [all-c]="-c" [all-c-v]="-c -v"
                 [unpack]="" [unpack-c]="-c"
                 [ref-one-v]="-v" [ref-one-c-v]="-c -v" [ref-all-v]="-v" [ref-all-c-v]="-c -v")
declare -A med mn mx cpu_s peak ratio_med ratio_min ratio_max bound_one bound_all
declare -A ref_med ref_min ref_max
checks=()

for input in "${inputs[@]}"; do
  case=$(basename "$input")
  case=${case%.*}
  work="$scratch/$case"
  mkdir -p "$work"
  cmds=()
  preps=()
  for name in "${names[@]}"; do
    o=${opts[$name]}
    kind=${name#ref-}
    b=$bin; k=$kalvenor
    [ "$kind" = "$name" ] || { b=$ref/bench; k=$ref/kalvenor; }
    if [ "${kind#unpack}" != "$kind" ]; then
      # Made by the trial runs below, before the timing, and kept.
      cmds+=("taskset -c $cpu $(q "$bin/bench_unpack") $(q "$work/readback${o:+-c}.dng")")
      preps+=("true")
    elif [ "${kind#all}" != "$kind" ]; then
      mkdir -p "$work/$name"
      cmds+=("$(q "$k") -p fast $o -o $(q "$work/$name") $(q "$input")")
      preps+=("find $(q "$work/$name") -mindepth 1 -delete")
    else
      cmds+=("taskset -c $cpu $(q "$b/bench_convert") $o $(q "$input") $(q "$work/$name.dng")")
      preps+=("rm -f $(q "$work/$name.dng")")
    fi
  done

  log "$case: trial runs and checks"
  n=${#names[@]}
  for ((j = 0; j < n; j++)); do
    [ "${names[$j]#unpack}" = "${names[$j]}" ] || continue
    sh -c "${preps[$j]}"
    sh -c "${cmds[$j]}" >/dev/null 2>"$work/${names[$j]}.err" ||
      notes+=("$case: ${names[$j]} failed: $(tr '\n' ' ' <"$work/${names[$j]}.err")")
  done
  cp "$work/one.dng" "$work/readback.dng" 2>/dev/null || true
  cp "$work/one-c.dng" "$work/readback-c.dng" 2>/dev/null || true
  for ((j = 0; j < n; j++)); do
    [ "${names[$j]#unpack}" != "${names[$j]}" ] || continue
    sh -c "${cmds[$j]}" >/dev/null 2>"$work/${names[$j]}.err" ||
      notes+=("$case: ${names[$j]} failed: $(tr '\n' ' ' <"$work/${names[$j]}.err")")
  done
  stem=$(basename "${input%.*}")
  for s in "" "-c"; do
    a="$work/one$s.dng"; b="$work/one$s-v.dng"; c="$work/all$s-v/$stem.dng"
    if cmp -s "$a" "$b" && cmp -s "$a" "$c"; then
      checks+=("$case${s:+ $s}: the DNG with -v, on one core and on every core, is the one without it, byte for byte")
    else
      checks+=("$case${s:+ $s}: FAILED: -v changed the DNG (or a conversion failed)")
    fi
    if [ -n "$ref" ]; then
      if cmp -s "$a" "$work/ref-one$s-v.dng"; then
        checks+=("$case${s:+ $s}: the reference build writes the same DNG")
      else
        checks+=("$case${s:+ $s}: the reference build writes another DNG (or failed)")
      fi
    fi
  done

  log "$case: timing ($runs rounds; one-core rows on core $cpu)"
  mkdir -p "$out/rounds"
  times="$work/times.txt"
  : >"$times"
  for ((r = 0; r < runs; r++)); do
    args=()
    for ((j = 0; j < n; j++)); do args+=(--prepare "${preps[$(((r + j) % n))]}"); done
    for ((j = 0; j < n; j++)); do args+=(-n "${names[$(((r + j) % n))]}"); done
    for ((j = 0; j < n; j++)); do args+=("${cmds[$(((r + j) % n))]}"); done
    warm=0; [ "$r" = 0 ] && warm=1
    base="$out/rounds/hyperfine_${case}_$((r + 1))"
    if hyperfine -N --warmup "$warm" --runs 1 --style basic \
      --export-csv "$base.csv" "${args[@]}" >"$base.txt" 2>&1; then
      tail -n +2 "$base.csv" | sed "s/^/$((r + 1)),/" >>"$times"
    else
      notes+=("$case: hyperfine failed in round $((r + 1)), see rounds/$(basename "$base").txt")
    fi
  done
  # Columns: round, command name, mean, stddev, median, user, system, min, max.
  for name in "${names[@]}"; do
    sel=$(awk -F, -v n="$name" '$2 == n' "$times")
    [ -n "$sel" ] || continue
    med[$case,$name]=$(echo "$sel" | cut -d, -f3 | median)
    mn[$case,$name]=$(echo "$sel" | cut -d, -f3 | sort -g | head -n 1)
    mx[$case,$name]=$(echo "$sel" | cut -d, -f3 | sort -g | tail -n 1)
    cpu_s[$case,$name]=$(echo "$sel" | awk -F, '{ t += $6 + $7 } END { if (NR) print t / NR }')
  done
  # Each round's ratio of the pair: both ran within seconds of each other.
  for name in "${names[@]}"; do
    [ "${name%-v}" != "$name" ] && [ "${name#ref-}" = "$name" ] || continue
    # The least -v can cost: 1 + LibRaw's unpack of the same DNG over the
    # conversion without -v, both of the same round.
    u=unpack; [ "${name#*-c-}" != "$name" ] && u=unpack-c
    b=$(awk -F, -v a="$u" -v b="${name%-v}" '
        $2 == a { t[$1] = $3 } $2 == b { u[$1] = $3 }
        END { for (r in t) if (u[r] > 0) print 1 + t[r] / u[r] }' "$times" | median)
    if [ "${name#one}" != "$name" ]; then bound_one[$case,$name]=$b; else bound_all[$case,$name]=$b; fi
    rs=$(awk -F, -v a="$name" -v b="${name%-v}" '
        $2 == a { t[$1] = $3 } $2 == b { u[$1] = $3 }
        END { for (r in t) if (u[r] > 0) print t[r] / u[r] }' "$times")
    [ -n "$rs" ] || continue
    ratio_med[$case,$name]=$(echo "$rs" | median)
    ratio_min[$case,$name]=$(echo "$rs" | sort -g | head -n 1)
    ratio_max[$case,$name]=$(echo "$rs" | sort -g | tail -n 1)
  done
  for name in "${ref_names[@]}"; do
    [ -n "$ref" ] || break
    rs=$(awk -F, -v a="${name#ref-}" -v b="$name" '
        $2 == a { t[$1] = $3 } $2 == b { u[$1] = $3 }
        END { for (r in t) if (u[r] > 0) print t[r] / u[r] }' "$times")
    [ -n "$rs" ] || continue
    ref_med[$case,$name]=$(echo "$rs" | median)
    ref_min[$case,$name]=$(echo "$rs" | sort -g | head -n 1)
    ref_max[$case,$name]=$(echo "$rs" | sort -g | tail -n 1)
  done
  cp "$times" "$out/times_$case.csv"

  log "$case: peak memory"
  for ((j = 0; j < 4; j++)); do
    eval "set -- ${cmds[$j]}"
    peak[$case,${names[$j]}]=$(peak_kib "${preps[$j]}" "$@")
  done
  rm -rf "$work"/*.dng "$work"/all*/
done

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit+=" (with uncommitted changes)"

{
  echo "# What -v costs"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $commit"
  echo "- Machine: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), nproc $cores; load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  echo "- hyperfine $(hyperfine --version | cut -d' ' -f2), $runs rounds of one run of each program in rotating order, one warm-up run of each first; wall-clock seconds"
  echo "- one: bench_convert (one kalvenor_convert on one thread, as the worker runs it under -p normal), pinned to core $cpu ($cpu_chosen); all: kalvenor -p fast -o DIR (front end, worker on every core, publication), unpinned"
  echo "- ratio: each round's time with -v over the same round's time without it; median, min and max over the rounds"
  echo "- unpack: bench_unpack, LibRaw's open and unpack alone of the one-core DNG (unpack -c: of the lossless-JPEG one), pinned like the one-core rows; the least -v can cost is 1 + its time over the conversion's without -v (median of the rounds; for every core, over the -p fast conversion)"
  echo
  for input in "${inputs[@]}"; do
    case=$(basename "$input")
    case=${case%.*}
    echo "## $case"
    echo
    echo "| program | median s | min s | max s | CPU s | with -v / without (median, min - max) | peak RSS MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    for name in "${names[@]}"; do
      r=""
      [ -n "${ratio_med[$case,$name]:-}" ] &&
        r="$(fmt "${ratio_med[$case,$name]}" '%.3f') ($(fmt "${ratio_min[$case,$name]}" '%.3f') - $(fmt "${ratio_max[$case,$name]}" '%.3f'))"
      echo "| $name ${opts[$name]} | $(fmt "${med[$case,$name]:-}" '%.4f') | $(fmt "${mn[$case,$name]:-}" '%.4f') | $(fmt "${mx[$case,$name]:-}" '%.4f') | $(fmt "${cpu_s[$case,$name]:-}" '%.4f') | $r | $(awk -v k="${peak[$case,$name]:-}" 'BEGIN { if (k != "") printf "%.1f", k / 1024 }') |"
    done
    echo
  done
  echo "## Goals (median of the rounds' ratios)"
  echo
  echo "| input | one core, uncompressed <= 1.35 | one core, -c <= 1.5 | every core, uncompressed <= 1.35 | every core, -c <= 1.5 |"
  echo "|---|---|---|---|---|"
  for input in "${inputs[@]}"; do
    case=$(basename "$input")
    case=${case%.*}
    row="| $case"
    for name in one-v one-c-v all-v all-c-v; do
      v=${ratio_med[$case,$name]:-}
      limit=1.35; [ "${name#*-c-}" != "$name" ] && limit=1.5
      b=${bound_one[$case,$name]:-${bound_all[$case,$name]:-}}
      row+=" | $(fmt "$v" '%.3f') $(verdict "$v" "v <= $limit")${b:+ (LibRaw alone: $(fmt "$b" '%.3f'))}"
    done
    echo "$row |"
  done
  echo
  if [ -n "$ref" ]; then
    echo "## This build's -v over the reference's (median, min - max of the rounds' ratios)"
    echo
    echo "Reference: $ref ($(git -C "$ref/.." rev-parse --short HEAD 2>/dev/null || echo "commit unknown"))"
    echo
    echo "| input | one core | one core, -c | every core | every core, -c |"
    echo "|---|---|---|---|---|"
    for input in "${inputs[@]}"; do
      case=$(basename "$input")
      case=${case%.*}
      row="| $case"
      for name in "${ref_names[@]}"; do
        v=${ref_med[$case,$name]:-}
        row+=" | $(fmt "$v" '%.3f')${v:+ ($(fmt "${ref_min[$case,$name]}" '%.3f') - $(fmt "${ref_max[$case,$name]}" '%.3f'))}"
      done
      echo "$row |"
    done
    echo
  fi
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
  echo "Raw measurements: times_*.csv beside this file (round, then hyperfine's CSV columns); every round's export in rounds/."
} >"$md"

cat "$md"
echo
echo "bench: results in $md"
