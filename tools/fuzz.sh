#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan on the project's code)
# and runs one of them: tools/fuzz.sh fuzz_identify|fuzz_convert|fuzz_extract|fuzz_meta|fuzz_thumbnail|fuzz_source_tags|fuzz_ljpeg|fuzz_own_dng SECONDS [JOBS]
# The corpus grows in fuzz-out/<target>/corpus, crashes land in
# fuzz-out/<target>/crashes; seeds are the real samples and synthetic fixtures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/env.sh"
target=${1:?target}
seconds=${2:-60}
jobs=${3:-1}
build="$root/build-fuzz"
bash "$root/tools/setup.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKALVENOR_SANITIZE=ON -DKALVENOR_FUZZ=ON -DKALVENOR_TESTS=ON \
  -DLIBRAW_PREFIX="$libraw_prefix" >/dev/null
cmake --build "$build" --target "$target" fuzz_seeds -- -j"$(nproc)"

out="$root/fuzz-out/$target"
mkdir -p "$out/corpus" "$out/crashes" "$out/seeds"
samples=${KALVENOR_SAMPLES:-$root/../shared/samples}
if [ -d "$samples" ]; then
  for f in "$samples"/*; do
    case "$f" in *.md|*.tsv) continue ;; esac
    # Large files slow every iteration; their first 256 KiB carry the structure.
    head -c 262144 "$f" > "$out/seeds/$(basename "$f" | tr ' ' '_')"
  done
fi
"$build/tests/fuzz_seeds" "$out/seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
cd "$out"
"$build/tests/fuzz/$target" -max_total_time="$seconds" -fork="$jobs" -ignore_crashes=1 \
  -timeout=20 -rss_limit_mb=4096 -max_len=300000 -dict="$root/tests/fuzz/tiff.dict" \
  -artifact_prefix="$out/crashes/" -print_final_stats=1 "$out/corpus" "$out/seeds"
