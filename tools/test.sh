#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the unit and end-to-end tests,
# the same tests built against LibRaw 0.22.2 (the second tested LibRaw), the
# Debian package built and checked, the same tests again with AddressSanitizer
# and UndefinedBehaviorSanitizer on the project's code, and a bounded
# corruption soak of the command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/env.sh"
jobs=$(nproc)

echo "== build and test"
bash "$root/tools/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

echo "== build and test against LibRaw $libraw22_version"
bash "$root/tools/setup_libraw22.sh"
bash "$root/tools/build.sh" "$root/build-libraw22" -DKALVENOR_LIBRAW_ROOT="$libraw22_prefix"
ctest --test-dir "$root/build-libraw22" --output-on-failure -j"$jobs"

echo "== Debian package"
rm -f "$root"/build/kalvenor_*.deb
( cd "$root/build" && cpack -G DEB )
bash "$root/packaging/check_package.sh" "$root"/build/kalvenor_*.deb

echo "== sanitizers (ASan + UBSan)"
bash "$root/tools/build.sh" "$root/build-asan" -DKALVENOR_SANITIZE=ON
logs=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-sanitizer-XXXXXX")
# Reports go to files so that one in a child process (a worker, a forked
# test) is not lost in a pipe: any report at all fails the run.
ASAN_OPTIONS="detect_leaks=1:log_path=$logs/asan" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan" \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"
if [ -n "$(ls -A "$logs")" ]; then
  echo "sanitizer reports:"
  cat "$logs"/*
  exit 1
fi
rm -rf "$logs"

echo "== corruption soak"
cmake --build "$root/build" --target bench_check >/dev/null
bash "$root/tests/soak.sh" "$root/build/kalvenor" "$root/build/tests/fuzz_seeds" "${SOAK_SECONDS:-170}" \
  "$root/build/bench/bench_check"
