#!/usr/bin/env bash
# Sets up and builds kalvenor, then runs it with the arguments given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/build.sh" "$root/build" >/dev/null
exec "$root/build/kalvenor" "$@"
