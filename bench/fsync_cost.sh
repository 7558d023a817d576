#!/usr/bin/env bash
# The cost of flushing each finished DNG and its folder to the disk: the
# same command timed as it is and with fsync/fdatasync made no-ops by a
# preloaded library (bench_no_fsync), in alternating runs, on the disk that
# holds the output folder (not tmpfs: there fsync costs nothing).
#
#   bash bench/fsync_cost.sh [-n RUNS] [-b BUILD_DIR] [-d OUTPUT_PARENT] [-c CPU]
#
# Inputs: the real Nikon D1 file from ../shared/samples (one 5.4 MB DNG) and
# a batch of ten copies of it (ten DNGs in one run). Prints, per input, the
# median, min and max wall time of both variants and their ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
runs=15
build="$root/build"
parent=${TMPDIR:-/tmp}
cpu=""
while getopts "n:b:d:c:h" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    b) build=$OPTARG ;;
    d) parent=$OPTARG ;;
    c) cpu=$OPTARG ;;
    *) usage; exit 1 ;;
  esac
done
command -v hyperfine >/dev/null || { echo "fsync_cost.sh: hyperfine is missing (run tools/setup.sh)" >&2; exit 1; }
sample="$root/../shared/samples/hb_RAW_NIKON_D1.NEF"
[ -f "$sample" ] || { echo "fsync_cost.sh: $sample is missing" >&2; exit 1; }

ninja -C "$build" kalvenor bench_no_fsync >/dev/null
shim="$build/bench/bench_no_fsync.so"
work=$(mktemp -d "$parent/kalvenor-fsync-XXXXXX")
trap 'rm -rf "$work"' EXIT
fstype=$(stat -f -c %T "$work")
[ "$fstype" = tmpfs ] && echo "fsync_cost.sh: $work is on tmpfs; use -d with a folder on a disk" >&2
mkdir -p "$work/in" "$work/out"
cp "$sample" "$work/in/one.NEF"
for i in $(seq 1 10); do cp "$sample" "$work/in/batch$i.NEF"; done
pin=()
[ -n "$cpu" ] && pin=(taskset -c "$cpu")

# The check that the shim works: without it, no fsync reaches the kernel.
if command -v strace >/dev/null; then
  n=$(LD_PRELOAD="$shim" strace -f -e trace=fsync,fdatasync "$build/kalvenor" -p fast -o "$work/out" \
        "$work/in/one.NEF" 2>&1 >/dev/null | grep -c 'fsync(' || true)
  rm -f "$work/out"/*
  [ "$n" -eq 0 ] || { echo "fsync_cost.sh: the shim did not take effect" >&2; exit 1; }
fi

report() {  # name json
  python3 - "$1" "$2" <<'PY'
import json, statistics, sys
name, path = sys.argv[1], sys.argv[2]
r = json.load(open(path))["results"]
t = {x["command"]: x["times"] for x in r}
with_sync, without = t["with fsync"], t["without fsync"]
m1, m0 = statistics.median(with_sync), statistics.median(without)
print(f"| {name} | {m1:.3f} ({min(with_sync):.3f}-{max(with_sync):.3f}) | "
      f"{m0:.3f} ({min(without):.3f}-{max(without):.3f}) | {m1 / m0:.3f} | "
      f"{(m1 - m0) * 1000:.1f} |")
PY
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "fsync cost on $fstype ($work), $runs runs each, load average before: $load"
echo
echo "| input | with fsync s: median (min-max) | without fsync s | ratio | difference ms |"
echo "|---|---|---|---|---|"
for input in one batch; do
  files=("$work/in/one.NEF")
  [ "$input" = batch ] && files=("$work"/in/batch*.NEF)
  cmd="${pin[*]} $build/kalvenor -p fast -o $work/out ${files[*]}"
  hyperfine -N --warmup 1 --runs "$runs" --prepare "rm -f $work/out/*" \
    --export-json "$work/$input.json" \
    -n "with fsync" "$cmd" \
    -n "without fsync" "env LD_PRELOAD=$shim $cmd" >/dev/null 2>&1
  report "$input (${#files[@]} file$([ ${#files[@]} -gt 1 ] && echo s))" "$work/$input.json"
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
