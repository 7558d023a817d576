#!/usr/bin/env bash
# Line coverage of the project's code reached by the fuzzing corpora:
# tools/fuzz_coverage.sh [TARGET...] (default all of them), after tools/fuzz.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/env.sh"
build="$root/build-fuzzcov"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target there is: one source file each, beside their shared input.
  for f in "$root"/tests/fuzz/fuzz_*.cpp; do
    t=$(basename "$f" .cpp)
    [ "$t" = fuzz_input ] || targets+=("$t")
  done
fi
# The profile tools of the clang that builds the targets (Debian names them
# by version; a plain name where only one is installed).
major=$(clang -dumpversion | cut -d. -f1)
llvm_tool() {
  if command -v "$1-$major" >/dev/null; then echo "$1-$major"; else echo "$1"; fi
}
profdata=$(llvm_tool llvm-profdata)
cov=$(llvm_tool llvm-cov)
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
  "$profdata" merge -sparse "$build/$t.profraw" -o "$build/$t.profdata"
  echo "== $t"
  "$cov" report "$build/tests/fuzz/$t" -instr-profile="$build/$t.profdata" \
    "$root/src" | tail -n 1
  "$cov" report "$build/tests/fuzz/$t" -instr-profile="$build/$t.profdata" \
    "$root/src" > "$build/$t.report.txt"
done
echo "per-file reports in $build/*.report.txt"
