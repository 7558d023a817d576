#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/tools/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"
