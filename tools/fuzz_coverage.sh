#!/usr/bin/env bash
# Line coverage of the project's code reached by the fuzzing corpora:
# tools/fuzz_coverage.sh [TARGET...] (default all of them), after tools/fuzz.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/env.sh"
build="$root/build-fuzzcov"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_identify fuzz_convert fuzz_extract fuzz_meta fuzz_ljpeg)
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKALVENOR_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DLIBRAW_PREFIX="$libraw_prefix" >/dev/null
cmake --build "$build" --target "${targets[@]}" -- -j"$(nproc)" >/dev/null
profiles=()
for t in "${targets[@]}"; do
  dirs=()
  for d in "$root/fuzz-out/$t/corpus" "$root/fuzz-out/$t/seeds"; do [ -d "$d" ] && dirs+=("$d"); done
  LLVM_PROFILE_FILE="$build/$t.profraw" "$build/tests/fuzz/$t" -runs=0 "${dirs[@]}" >/dev/null 2>&1
  llvm-profdata-14 merge -sparse "$build/$t.profraw" -o "$build/$t.profdata"
  echo "== $t"
  llvm-cov-14 report "$build/tests/fuzz/$t" -instr-profile="$build/$t.profdata" \
    "$root/src" | tail -n 1
  llvm-cov-14 report "$build/tests/fuzz/$t" -instr-profile="$build/$t.profdata" \
    "$root/src" > "$build/$t.report.txt"
done
echo "per-file reports in $build/*.report.txt"
