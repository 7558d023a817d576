#!/usr/bin/env bash
# Measures kalvenor's speed, memory and output size on two generated noisy
# 24-megapixel inputs (a Bayer DNG, mode 0, and a six-by-six DNG, mode 1), a
# small generated Bayer DNG (510x382, where the per-file costs show) and
# on the real Canon EOS 30D CR2 of rawtran-doc, both storages (uncompressed
# and lossless JPEG with -c), on one core and on every core (-p fast), side by
# side with the floor of the job (open, unpack, write the uncompressed DNG's
# bytes), with two public peers doing the nearest job (dcraw -D -4 -T,
# LibRaw's unprocessed_raw -T) and with the demosaic alone. Public tools only:
# hyperfine, GNU time, dcraw, unprocessed_raw, taskset, exiftool, and the DNG
# SDK's validator when ../shared/tools has it.
#
# usage: bench/run.sh [-n RUNS] [-o OUT_DIR] [-c CPU] [-b BUILD_DIR] [-j JOBS] [-k] [-s]
#   -n RUNS      timed runs per program, after one warm-up (default 7); they
#                are made in RUNS rounds that run every program once in turn
#   -s           one hyperfine call per input instead, each program's runs in
#                a row (hyperfine's own statistics, but load changes between
#                programs then bias the ratios)
#   -o OUT_DIR   where results.md and the raw measurements go (default: a new
#                temporary folder, printed at the end)
#   -c CPU       the core every one-core measurement is pinned to (default:
#                the one that was idlest over one second at the start); the
#                -p fast runs use every core
#   -b BUILD_DIR build folder (default: build/ in the work tree)
#   -j JOBS      parallel build jobs (default: at most 8)
#   -k           keep the scratch folder with the inputs and outputs
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench_name=run.sh
source "$root/bench/lib.sh"
runs=7
out=""
cpu=""
build="$root/build"
jobs=""
keep=0
sequential=0
while getopts "n:o:c:b:j:ksh" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    o) out=$OPTARG ;;
    c) cpu=$OPTARG ;;
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    k) keep=1 ;;
    s) sequential=1 ;;
    *) usage; exit 1 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: -n wants a positive count" >&2; exit 1; }

cores=$(nproc --all)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# By default the core that was idlest over one second: other work on the
# machine shows in every figure.
choose_core
[ -n "$jobs" ] || jobs=$((cores < 8 ? cores : 8))

# --- build -----------------------------------------------------------------
# tools/build.sh builds with -j$(nproc); nproc follows the affinity mask, so
# the mask caps the jobs on a shared machine.
log "building into $build"
last=$((jobs - 1))
taskset -c "0-$last" bash "$root/tools/build.sh" "$build" >/dev/null
for t in hyperfine dcraw unprocessed_raw taskset; do
  command -v "$t" >/dev/null || { echo "run.sh: $t is missing (run tools/setup.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "run.sh: GNU time is missing (run tools/setup.sh)" >&2; exit 1; }

targets=(bench_floor bench_convert bench_make_inputs bench_check)
demosaic_target=""
for t in demosaic_bench bench_demosaic; do
  if ninja -C "$build" -t targets all 2>/dev/null | grep -q "^$t:"; then
    targets+=("$t")
    demosaic_target=$t
    break
  fi
done
build_notes=()
for t in "${targets[@]}" kalvenor; do
  ninja -C "$build" -j"$jobs" "$t" >"$build/bench-build-$t.log" 2>&1 ||
    { build_notes+=("$t does not build: see $build/bench-build-$t.log"); log "$t does not build"; }
done
bin="$build/bench"
kalvenor="$build/kalvenor"

# --- folders -----------------------------------------------------------------
bench_folders run
md="$out/results.md"

log "generating the inputs in $scratch/in"
mkdir -p "$scratch/in"
"$bin/bench_make_inputs" "$scratch/in" >/dev/null

pin=(taskset -c "$cpu")

# Rows of the final table, per case: name|median|min|max|ratio|output bytes|peak KiB|peak vs floor
declare -A row_median row_min row_max row_cpu row_bytes row_peak
notes=("${build_notes[@]}")
checks=()

cr2=/usr/share/doc/rawtran/IMG_5952.CR2
validator=${KALVENOR_DNG_VALIDATE:-$root/../shared/tools/dng_validate}
# The compressed raw payload of a DNG: the sum of its raw directory's TileByteCounts.
payload() { exiftool -b -SubIFD:TileByteCounts "$1" 2>/dev/null | tr ' ' '\n' | awk '{ s += $1 } END { print s + 0 }'; }
declare -A size_plain size_tiles size_payload size_sdk

# Independent readers of one DNG: exiftool's validation, LibRaw 0.21 reading
# the source's samples back (bench_check), and the DNG SDK's validator (which
# also recomputes the raw-image digest).
check_dng() { # case label dng source
  local case=$1 label=$2 dng=$3 src=$4 v c
  v=$(exiftool -validate -warning -a "$dng" 2>&1 | sed 's/  */ /g' | grep -E 'Validate|Warning|Error' | tr '\n' ';' || true)
  checks+=("$case, $label ($(stat -c %s "$dng") bytes): exiftool: ${v:-no validation output}")
  if c=$("$bin/bench_check" "$dng" "$src" 2>&1); then
    checks+=("$case, $label: $c")
  else
    checks+=("$case, $label: FAILED: $c")
  fi
  if [ -x "$validator" ]; then
    local findings rc=0
    findings=$("$validator" "$dng" 2>&1 | grep -F '***' | grep -v -e 'Too little padding' -e 'Neither AsShotNeutral' | sort -u | tr '\n' ' ') || true
    "$validator" "$dng" >/dev/null 2>&1 || rc=$?
    checks+=("$case, $label: dng_validate exit $rc${findings:+, $findings}${findings:-, nothing beyond the padding warnings}")
  fi
}

run_case() { # case input extension [times as many runs]
  local case=$1 in=$2 ext=$3 runs=$((runs * ${4:-1}))
  local work="$scratch/$case"
  mkdir -p "$work/conv" "$work/convc" "$work/cmd" "$work/cmdc" "$work/peer"
  cp "$in" "$work/peer/in.$ext"

  log "$case: reference conversions"
  local ref="$work/ref.dng" refc="$work/refc.dng" bytes
  if ! "$bin/bench_convert" "$in" "$ref" 2>"$work/ref.err"; then
    notes+=("$case: bench_convert failed: $(tr '\n' ' ' <"$work/ref.err")")
    bytes=$(stat -c %s "$in")
    notes+=("$case: the floor writes the input's size ($bytes bytes) instead")
  else
    bytes=$(stat -c %s "$ref")
    size_plain[$case]=$bytes
    check_dng "$case" uncompressed "$ref" "$in"
    checks+=("$case tags: $(exiftool -s -DNGVersion -SubIFD:PhotometricInterpretation -SubIFD:ImageWidth -SubIFD:ImageHeight -SubIFD:BitsPerSample -SubIFD:CFARepeatPatternDim -SubIFD:RowsPerStrip -PreviewImageSize "$ref" 2>/dev/null | sed 's/  *: */=/' | tr '\n' ' ')")
  fi
  if "$bin/bench_convert" -c "$in" "$refc" 2>"$work/refc.err"; then
    size_tiles[$case]=$(stat -c %s "$refc")
    size_payload[$case]=$(payload "$refc")
    check_dng "$case" "lossless JPEG" "$refc" "$in"
    # The DNG SDK's own lossless JPEG of the same image: its writer rewriting ours.
    if [ -x "$validator" ] && "$validator" -dng "$work/sdk.dng" "$refc" >/dev/null 2>&1; then
      size_sdk[$case]=$(payload "$work/sdk.dng")
      checks+=("$case, the DNG SDK's rewrite: $(exiftool -s -SubIFD:TileWidth -SubIFD:TileLength "$work/sdk.dng" 2>/dev/null | sed 's/  *: */=/' | tr '\n' ' ')")
      rm -f "$work/sdk.dng"
    fi
    checks+=("$case -c tags: $(exiftool -s -SubIFD:Compression -SubIFD:TileWidth -SubIFD:TileLength "$refc" 2>/dev/null | sed 's/  *: */=/' | tr '\n' ' ')")
  else
    notes+=("$case: bench_convert -c failed: $(tr '\n' ' ' <"$work/refc.err")")
  fi

  # Each program once before timing: a failing one is reported, not timed.
  # One-core programs run pinned to the chosen core, -p fast on every core.
  local names=() cmds=() preps=()
  add() { # name prep pinned command...
    local name=$1 prep=$2 pinned=$3; shift 3
    local c="" a
    [ "$pinned" = 1 ] && c="taskset -c $cpu "
    for a in "$@"; do c+="$(q "$a") "; done
    sh -c "$prep"
    if ! sh -c "$c" >"$work/try.out" 2>"$work/try.err"; then
      notes+=("$case: $name failed and is not timed: $(cat "$work/try.out" "$work/try.err" | head -c 300 | tr '\n\t' '  ')")
    elif [ -n "$expect" ] && ! compgen -G "$expect" >/dev/null; then
      notes+=("$case: $name exited with 0 but wrote no $expect, so it is not timed: $(cat "$work/try.out" "$work/try.err" | head -c 300 | tr '\n\t' '  ')")
    else
      names+=("$name"); cmds+=("$c"); preps+=("$prep")
    fi
    expect=""
  }
  local expect=""
  add floor "rm -f $(q "$work/floor.out")" 1 "$bin/bench_floor" "$in" "$work/floor.out" "$bytes"
  add kalvenor_convert "rm -f $(q "$work/conv/out.dng")" 1 "$bin/bench_convert" "$in" "$work/conv/out.dng"
  add "kalvenor_convert -c" "rm -f $(q "$work/convc/out.dng")" 1 "$bin/bench_convert" -c "$in" "$work/convc/out.dng"
  expect="$work/cmd/*.dng"
  add "kalvenor -p fast" "rm -f $(q "$work/cmd")/*" 0 "$kalvenor" -p fast -o "$work/cmd" "$in"
  expect="$work/cmdc/*.dng"
  add "kalvenor -c -p fast" "rm -f $(q "$work/cmdc")/*" 0 "$kalvenor" -c -p fast -o "$work/cmdc" "$in"
  add "dcraw -D -4 -T" "rm -f $(q "$work/peer/in.tiff")" 1 dcraw -D -4 -T "$work/peer/in.$ext"
  add "unprocessed_raw -T" "rm -f $(q "$work/peer/in.$ext.tiff")" 1 unprocessed_raw -T "$work/peer/in.$ext"

  # Output sizes, from the try runs above; the command on every core must
  # write the library's bytes on one.
  row_bytes[$case,floor]=$bytes
  local lib cmd name
  for lib in conv convc; do
    name=kalvenor_convert; [ "$lib" = convc ] && name="kalvenor_convert -c"
    [ -f "$work/$lib/out.dng" ] && row_bytes[$case,$name]=$(stat -c %s "$work/$lib/out.dng")
    cmd=cmd; [ "$lib" = convc ] && cmd=cmdc
    name="kalvenor -p fast"; [ "$lib" = convc ] && name="kalvenor -c -p fast"
    local o; o=$(ls "$work/$cmd"/*.dng 2>/dev/null | head -n 1 || true)
    if [ -n "$o" ]; then
      row_bytes[$case,$name]=$(stat -c %s "$o")
      if [ -f "$work/$lib/out.dng" ]; then
        if cmp -s "$o" "$work/$lib/out.dng"; then
          checks+=("$case: $name (every core) wrote byte for byte the one-core library's DNG")
        else
          checks+=("$case: $name differs from the one-core library's DNG: $(cmp "$o" "$work/$lib/out.dng" 2>&1 | head -n 1)")
        fi
      fi
    fi
  done
  [ -f "$work/peer/in.tiff" ] && row_bytes[$case,"dcraw -D -4 -T"]=$(stat -c %s "$work/peer/in.tiff")
  [ -f "$work/peer/in.$ext.tiff" ] && row_bytes[$case,"unprocessed_raw -T"]=$(stat -c %s "$work/peer/in.$ext.tiff")

  local i n=${#names[@]}
  # hyperfine wants the preparations before the commands, in the same order.
  local hp=() hc=()
  for i in "${!names[@]}"; do hp+=(--prepare "${preps[$i]}"); hc+=(-n "${names[$i]}"); done
  if [ "$sequential" = 1 ]; then
    log "$case: timing ${names[*]} ($runs runs each, one program after the other, core $cpu)"
    hyperfine --warmup 1 --runs "$runs" --style basic \
      --export-json "$out/hyperfine_$case.json" --export-csv "$out/hyperfine_$case.csv" \
      "${hp[@]}" "${hc[@]}" "${cmds[@]}" >"$out/hyperfine_$case.txt" 2>&1 ||
      notes+=("$case: hyperfine failed, see hyperfine_$case.txt")
    if [ -f "$out/hyperfine_$case.csv" ]; then
      while IFS=, read -r name mean stddev med user system min max; do
        [ "$name" = command ] && continue
        row_median[$case,$name]=$med; row_min[$case,$name]=$min; row_max[$case,$name]=$max
        row_cpu[$case,$name]=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
      done <"$out/hyperfine_$case.csv"
    fi
  else
    # Rounds: every program once per round, the starting one rotating, so
    # that a change of the machine's load hits all programs alike.
    log "$case: timing ${names[*]} ($runs rounds of one run each, core $cpu)"
    mkdir -p "$out/rounds"
    local r j order warm times="$work/times.txt"
    : >"$times"
    for ((r = 0; r < runs; r++)); do
      order=()
      for ((j = 0; j < n; j++)); do order+=($(((r + j) % n))); done
      local rp=() rc=() rn=()
      for j in "${order[@]}"; do rp+=("${hp[@]:2*j:2}"); rn+=("${hc[@]:2*j:2}"); rc+=("${cmds[$j]}"); done
      warm=0; [ "$r" = 0 ] && warm=1
      local base="$out/rounds/hyperfine_${case}_$((r + 1))"
      if hyperfine --warmup "$warm" --runs 1 --style basic \
        --export-json "$base.json" --export-csv "$base.csv" \
        "${rp[@]}" "${rn[@]}" "${rc[@]}" >"$base.txt" 2>&1; then
        tail -n +2 "$base.csv" >>"$times"
      else
        notes+=("$case: hyperfine failed in round $((r + 1)), see rounds/$(basename "$base").txt")
      fi
    done
    for name in "${names[@]}"; do
      local sel
      sel=$(awk -F, -v n="$name" '$1 == n' "$times")
      [ -n "$sel" ] || continue
      row_median[$case,$name]=$(echo "$sel" | cut -d, -f4 | median)
      row_min[$case,$name]=$(echo "$sel" | cut -d, -f4 | sort -g | head -n 1)
      row_max[$case,$name]=$(echo "$sel" | cut -d, -f4 | sort -g | tail -n 1)
      row_cpu[$case,$name]=$(echo "$sel" | awk -F, '{ t += $5 + $6 } END { if (NR) print t / NR }')
    done
    # The same figures in one file, as hyperfine's CSV would hold them.
    {
      echo "command,median,min,max,cpu_mean,runs"
      for name in "${names[@]}"; do
        echo "$name,${row_median[$case,$name]:-},${row_min[$case,$name]:-},${row_max[$case,$name]:-},${row_cpu[$case,$name]:-},$(awk -F, -v n="$name" '$1 == n' "$times" | wc -l)"
      done
    } >"$out/times_$case.csv"
  fi

  log "$case: peak memory"
  for i in "${!names[@]}"; do
    # shellcheck disable=SC2086
    eval "set -- ${cmds[$i]}"
    row_peak[$case,${names[$i]}]=$(peak_kib "${preps[$i]}" "$@")
  done
  rm -rf "$work/peer" "$work/conv" "$work/convc" "$work/cmd" "$work/cmdc" "$work/floor.out"
}

cases=(bayer sixbysix small)
run_case bayer "$scratch/in/bench_bayer_24mp.dng" dng
run_case sixbysix "$scratch/in/bench_sixbysix_24mp.dng" dng
# A conversion of a few milliseconds, where the per-file costs show and the
# load of the machine weighs most: five times the runs.
run_case small "$scratch/in/bench_bayer_small.dng" dng 5
if [ -f "$cr2" ]; then
  cases+=(cr2)
  run_case cr2 "$cr2" cr2
else
  notes+=("$cr2 is missing (Debian package rawtran-doc): the CR2 is not measured")
fi

# --- the demosaic alone ----------------------------------------------------------
# demosaic_bench prints one line per black-pattern shape, with the median
# megapixels per second of its own runs; the goal is judged on the median of
# those medians (a single shape's figure moves with the machine's load).
demosaic_lines=()
demosaic_mps=""
demosaic_range=""
if [ -n "$demosaic_target" ] && [ -x "$bin/$demosaic_target" ]; then
  log "demosaic alone on core $cpu"
  if "${pin[@]}" "$bin/$demosaic_target" "$runs" >"$out/demosaic.txt" 2>&1; then
    mapfile -t demosaic_lines <"$out/demosaic.txt"
    shapes=$(grep -oE '[0-9]+(\.[0-9]+)? MP/s \(best' "$out/demosaic.txt" | grep -oE '^[0-9.]+' || true)
    demosaic_mps=$(echo "$shapes" | median)
    demosaic_range="$(echo "$shapes" | sort -g | head -n 1) to $(echo "$shapes" | sort -g | tail -n 1)"
  else
    notes+=("$demosaic_target failed: $(head -c 300 "$out/demosaic.txt" | tr '\n' ' ')")
  fi
fi

# --- report ----------------------------------------------------------------------
fmt_s() { [ -n "$1" ] && awk -v a="$1" 'BEGIN { printf "%.3f", a }'; }
fmt_mib() { [ -n "$1" ] && awk -v a="$1" 'BEGIN { printf "%.1f", a / 1024 }'; }
fmt_mb() { [ -n "$1" ] && awk -v a="$1" 'BEGIN { printf "%.1f", a / 1e6 }'; }

cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD 2>/dev/null || commit+=" (with uncommitted changes)"
btype=$(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt" 2>/dev/null)
[ -n "$btype" ] || btype="RelWithDebInfo (the project's default)"
cxx=$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$build/CMakeCache.txt" 2>/dev/null)
pkgv() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }

# The camera's own lossless raw: the CR2's raw strip.
cr2_strip=""
[ -f "$cr2" ] && cr2_strip=$(exiftool -s -s -s -IFD3:StripByteCounts "$cr2" 2>/dev/null | tr ' ' '\n' | awk '{ s += $1 } END { if (NR) print s }')
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f", (a - b) / 1024 }'; }
title_of() {
  case $1 in
    bayer) echo "Noisy Bayer input, mode 0 (CFA stored as is)" ;;
    small) echo "Small noisy Bayer input (510x382), mode 0" ;;
    sixbysix) echo "Noisy six-by-six input, mode 1 (linear DNG, demosaiced)" ;;
    cr2) echo "Canon EOS 30D CR2 (rawtran-doc), mode 0" ;;
  esac
}
programs=(floor kalvenor_convert "kalvenor_convert -c" "kalvenor -p fast" "kalvenor -c -p fast" "dcraw -D -4 -T" "unprocessed_raw -T")

{
  echo "# kalvenor benchmark"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $commit; build type $btype; compiler ${cxx:-?} ($("${cxx:-c++}" -dumpfullversion 2>/dev/null || echo ?))"
  echo "- Machine: $cpu_model, nproc $(nproc --all), kernel $(uname -r); load average at the start $load_start, at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$sequential" = 1 ]; then
    how="one call per input, --warmup 1 --runs $runs ($((runs * 5)) for the small one)"
  else
    how="$runs rounds per input ($((runs * 5)) for the small one), each running every program once in rotating order (one warm-up run of each before the first round)"
  fi
  echo "- One-core programs pinned to core $cpu ($cpu_chosen; taskset); the -p fast rows on every core; hyperfine $(hyperfine --version | cut -d' ' -f2), $how; medians in seconds (wall clock)"
  echo "- Peers: dcraw $(pkgv dcraw), unprocessed_raw from libraw-bin $(pkgv libraw-bin); kalvenor and the floor use LibRaw 0.21.4"
  echo "- Inputs: bench_bayer_24mp.dng (6048x4024, 16-bit Bayer, mode 0), bench_sixbysix_24mp.dng (6048x4032, six-by-six CFA, mode 1), bench_bayer_small.dng (510x382, 16-bit Bayer, mode 0, five times the runs), all made by bench_make_inputs with a smooth scene and shot noise; $cr2 (3522x2348 visible, Canon's lossless JPEG)"
  echo "- The floor opens and unpacks with LibRaw and writes the uncompressed DNG's bytes; min and max show how noisy the run was"
  echo
  for case in "${cases[@]}"; do
    echo "## $(title_of "$case")"
    echo
    echo "| program | median s | min s | max s | / floor | CPU s | output MB | peak RSS MiB | peak - floor MiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    f=${row_median[$case,floor]:-}
    fp=${row_peak[$case,floor]:-}
    for name in "${programs[@]}"; do
      m=${row_median[$case,$name]:-}
      p=${row_peak[$case,$name]:-}
      d=""
      [ -n "$p" ] && [ -n "$fp" ] && d=$(ms "$p" "$fp")
      echo "| $name | $(fmt_s "$m") | $(fmt_s "${row_min[$case,$name]:-}") | $(fmt_s "${row_max[$case,$name]:-}") | $(ratio "$m" "$f") | $(fmt_s "${row_cpu[$case,$name]:-}") | $(fmt_mb "${row_bytes[$case,$name]:-}") | $(fmt_mib "$p") | $d |"
    done
    echo
  done
  echo "## Sizes"
  echo
  echo "| input | uncompressed DNG bytes | -c DNG bytes | -c / uncompressed | -c raw payload bytes (TileByteCounts) | the DNG SDK's payload of the same image | -c payload / the SDK's |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for case in "${cases[@]}"; do
    echo "| $case | ${size_plain[$case]:-?} | ${size_tiles[$case]:-?} | $(ratio "${size_tiles[$case]:-}" "${size_plain[$case]:-}") | ${size_payload[$case]:-?} | ${size_sdk[$case]:-?} | $(ratio "${size_payload[$case]:-}" "${size_sdk[$case]:-}") |"
  done
  echo
  echo "## Demosaic alone (one core)"
  echo
  if [ -z "$demosaic_target" ]; then
    echo "No demosaic benchmark among the build targets: not measured."
  else
    echo "$demosaic_target $runs, pinned to core $cpu (6048x4032 synthetic six-by-six image in memory, one line per black-pattern shape):"
    echo
    echo '```'
    printf '%s\n' "${demosaic_lines[@]}"
    echo '```'
  fi
  echo
  echo "## Goals"
  echo
  echo "| goal | figure | verdict |"
  echo "|---|---:|---|"
  if [ -n "$cr2_strip" ]; then
    r=$(ratio "${size_payload[cr2]:-}" "$cr2_strip")
    echo "| cr2: -c raw payload <= 1.00 x the CR2's own raw strip ($cr2_strip bytes) | ${r:-?} | $(verdict "$r" 'v <= 1.00') |"
  fi
  for case in "${cases[@]}"; do
    r=$(ratio "${size_payload[$case]:-}" "${size_sdk[$case]:-}")
    echo "| $case: -c raw payload <= 1.00 x the DNG SDK's lossless JPEG of the same image | ${r:-?} | $(verdict "$r" 'v <= 1.00') |"
  done
  # A ratio of two medians of the same run: case program reference condition.
  time_goal() {
    local case=$1 name=$2 ref=$3 cond=$4 r
    [ -n "${row_median[$case,$ref]:-}" ] || return 0
    r=$(ratio "${row_median[$case,$name]:-}" "${row_median[$case,$ref]}")
    echo "| $case: $name / $ref ${cond#v } | ${r:-?} | $(verdict "$r" "$cond") |"
  }
  time_goal bayer kalvenor_convert floor 'v <= 1.03'
  time_goal bayer kalvenor_convert "unprocessed_raw -T" 'v < 1.00'
  time_goal bayer "kalvenor_convert -c" floor 'v <= 1.30'
  time_goal bayer "kalvenor -c -p fast" floor 'v <= 1.05'
  time_goal cr2 kalvenor_convert floor 'v <= 1.05'
  time_goal cr2 "kalvenor_convert -c" floor 'v <= 1.30'
  time_goal cr2 "kalvenor -c -p fast" floor 'v <= 1.05'
  time_goal cr2 "kalvenor -p fast" "unprocessed_raw -T" 'v < 1.00'
  time_goal sixbysix "kalvenor -p fast" floor 'v <= 1.30'
  time_goal sixbysix "kalvenor -c -p fast" floor 'v <= 1.40'
  time_goal small kalvenor_convert floor 'v <= 1.10'
  for case in bayer sixbysix; do
    for name in kalvenor_convert "kalvenor -p fast"; do
      k=${row_median[$case,$name]:-}
      for peer in "dcraw -D -4 -T" "unprocessed_raw -T"; do
        r=$(ratio "$k" "${row_median[$case,$peer]:-}")
        echo "| $case: $name faster than $peer (time ratio < 1) | ${r:-?} | $(verdict "$r" 'v < 1') |"
      done
    done
  done
  echo "| demosaic >= 100 MP/s on one core (median over the black shapes; shapes ${demosaic_range:-?}) | ${demosaic_mps:-?} | $(verdict "$demosaic_mps" 'v >= 100') |"
  for case in "${cases[@]}"; do
    fp=${row_peak[$case,floor]:-}
    for name in kalvenor_convert "kalvenor -p fast" "kalvenor_convert -c" "kalvenor -c -p fast"; do
      p=${row_peak[$case,$name]:-}
      dm=""; [ -n "$p" ] && [ -n "$fp" ] && dm=$(ms "$p" "$fp")
      limit=8; case $name in *-c*) limit=16 ;; esac
      echo "| $case: $name peak RSS - floor peak <= $limit MiB | ${dm:+$dm MiB} | $(verdict "$dm" "v <= $limit") |"
    done
  done
  echo
  echo "## Checks of the DNGs"
  echo
  for c in "${checks[@]}"; do echo "- $c"; done
  if [ ${#notes[@]} -gt 0 ]; then
    echo
    echo "## Notes"
    echo
    for n in "${notes[@]}"; do echo "- $n"; done
  fi
  echo
  if [ "$sequential" = 1 ]; then
    echo "Raw measurements: hyperfine_*.json, hyperfine_*.csv and hyperfine_*.txt beside this file."
  else
    echo "Raw measurements: times_*.csv beside this file; every round's hyperfine export (JSON, CSV, console) in rounds/."
  fi
} >"$md"

cat "$md"
echo
echo "bench: results in $md"
