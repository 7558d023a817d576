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
# the default 111-megapixel size needs over 3 s of processor time. Files live
# on tmpfs (/dev/shm, or BENCH_TMPDIR) so that waiting for the disk does not
# pass for a lower share.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
width=${2:-13200}
height=${3:-8400}
runs=${RUNS:-5}

ninja -C "$build" kalvenor bench_convert bench_big_dng >/dev/null
tmp=${BENCH_TMPDIR:-/dev/shm}
[ -d "$tmp" ] && [ -w "$tmp" ] || tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp/kalvenor-bench-XXXXXX")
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
joined() { awk -v f="$1" '{ printf f "\n", $1 }' | paste -sd' '; }

echo "input: ${width}x${height} six-by-six DNG, $(du -m "$work/big.dng" | cut -f1) MB; median of $runs runs"
# Unlimited and fast alternate, so that both meet the same machine load. On a
# shared machine the processor time itself varies by more than the 100 ms
# goal, so the cost of the supervision is also given as the idle time that it
# adds: (wall - cpu) of fast minus (wall - cpu) of unlimited, pair by pair.
: >"$work/unlimited"
: >"$work/fast"
for run in $(seq "$runs"); do
    rm -f "$work/out.dng" "$work"/big-*.dng
    measure "$build/bench/bench_convert" "$work/big.dng" "$work/out.dng" >>"$work/unlimited"
    measure "$build/kalvenor" -p fast -o "$work" "$work/big.dng" >>"$work/fast"
done
paste -d' ' "$work/fast" "$work/unlimited" | awk '{ print ($1 - $3) * 1000 }' >"$work/diff"
paste -d' ' "$work/fast" "$work/unlimited" |
    awk '{ print (($1 - $2) - ($3 - $4)) * 1000 }' >"$work/idle"
u_cpu=$(cut -d' ' -f2 "$work/unlimited" | median)
printf "%-10s wall %7.3f s  cpu %7.3f s\n" unlimited "$(cut -d' ' -f1 "$work/unlimited" | median)" "$u_cpu"
if awk -v c="$u_cpu" 'BEGIN { exit !(c < 3) }'; then
    echo "warning: under 3 s of processor time; pass a larger size" >&2
fi

for mode in gentle normal fast; do
    if [ "$mode" != fast ]; then
        : >"$work/$mode"
        for run in $(seq "$runs"); do
            rm -f "$work"/big-*.dng
            measure "$build/kalvenor" -p "$mode" -o "$work" "$work/big.dng" >>"$work/$mode"
        done
    fi
    awk '{ print $2 / $1 * 100 }' "$work/$mode" >"$work/$mode.share"
    printf "%-10s wall %7.3f s  cpu %7.3f s  share %5.1f %% (runs: %s)\n" "$mode" \
        "$(cut -d' ' -f1 "$work/$mode" | median)" "$(cut -d' ' -f2 "$work/$mode" | median)" \
        "$(median <"$work/$mode.share")" "$(joined "%.1f" <"$work/$mode.share")"
done
printf "fast - unlimited, same-round pairs: median %+.0f ms (runs: %s)\n" "$(median <"$work/diff")" \
    "$(joined "%+.0f" <"$work/diff")"
printf "idle time added by fast: median %+.0f ms (runs: %s)\n" "$(median <"$work/idle")" \
    "$(joined "%+.0f" <"$work/idle")"
