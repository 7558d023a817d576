#!/usr/bin/env bash
# Measures the CPU limit of the worker: the processor share of one long
# conversion under -p gentle, normal and fast (user + sys time of the front
# end and its worker over wall time; the front end itself only sleeps), and
# the wall time of -p fast against the same conversion run in-process
# without any supervision. Goals: 40 %, 60 %, 100 % within 5 points each,
# fast within 100 ms of unlimited.
#
#   bash bench/cpu_limit.sh [build-folder] [width height]
#
# The input is a synthetic six-by-six DNG (demosaiced, so processor-heavy);
# the default size needs a few seconds of processor time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
width=${2:-6000}
height=${3:-4002}
runs=${RUNS:-3}

ninja -C "$build" kalvenor bench_convert bench_big_dng >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_big_dng" "$work/big.dng" "$width" "$height" xtrans

# Wall and processor seconds of one command: "wall cpu".
measure() {
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
        cat "$work/err" >&2
        return 1
    }
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "input: ${width}x${height} six-by-six DNG, $(du -m "$work/big.dng" | cut -f1) MB; median of $runs runs"
declare -A wall
for run in $(seq "$runs"); do
    rm -f "$work/out.dng"
    measure "$build/bench/bench_convert" "$work/big.dng" "$work/out.dng" >>"$work/unlimited"
done
u_wall=$(cut -d' ' -f1 "$work/unlimited" | median)
u_cpu=$(cut -d' ' -f2 "$work/unlimited" | median)
printf "%-10s wall %7.3f s  cpu %7.3f s\n" unlimited "$u_wall" "$u_cpu"
if awk -v c="$u_cpu" 'BEGIN { exit !(c < 3) }'; then
    echo "warning: under 3 s of processor time; pass a larger size" >&2
fi

for mode in gentle normal fast; do
    : >"$work/$mode"
    for run in $(seq "$runs"); do
        rm -f "$work"/big-*.dng
        measure "$build/kalvenor" -p "$mode" -o "$work" "$work/big.dng" >>"$work/$mode"
        grep -q . "$work/err" && cat "$work/err" >&2
    done
    awk '{ print $2 / $1 * 100 }' "$work/$mode" >"$work/$mode.share"
    w=$(cut -d' ' -f1 "$work/$mode" | median)
    c=$(cut -d' ' -f2 "$work/$mode" | median)
    s=$(median <"$work/$mode.share")
    wall[$mode]=$w
    printf "%-10s wall %7.3f s  cpu %7.3f s  share %5.1f %%\n" "$mode" "$w" "$c" "$s"
done
awk -v f="${wall[fast]}" -v u="$u_wall" \
    'BEGIN { printf "fast - unlimited: %+.0f ms\n", (f - u) * 1000 }'
