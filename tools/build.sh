#!/usr/bin/env bash
# Builds kalvenor into build/ (or the folder given), after the set-up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/env.sh"
build=${1:-$root/build}
shift || true
bash "$root/tools/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DLIBRAW_PREFIX="$libraw_prefix" "$@" >/dev/null
# KALVENOR_JOBS caps the compile jobs where several builds share a machine.
cmake --build "$build" -- -j"${KALVENOR_JOBS:-$(nproc)}"
