#!/bin/sh
# Conversion, extraction and thumbnail of the synthetic fixtures and of every
# real sample under memcheck, successful and failing ones: no leak, no
# invalid access, no use of uninitialised memory (LibRaw's own known case
# suppressed).
# Usage: convert_samples.sh PROGRAM SEEDS_PROGRAM VALGRIND SUPPRESSIONS SAMPLES_DIR
prog=$1 seeds=$2 valgrind=$3 supp=$4 samples=${KALVENOR_SAMPLES:-$5}
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-memcheck-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
"$seeds" "$work/in" || exit 1
set -- "$work"/in/*
if [ -d "$samples" ]; then
    set -- "$@" "$samples"/*
else
    echo "samples folder $samples absent: synthetic fixtures only"
fi
[ -f /usr/share/doc/rawtran/IMG_5952.CR2 ] && set -- "$@" /usr/share/doc/rawtran/IMG_5952.CR2
"$valgrind" -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --error-exitcode=1 --suppressions="$supp" "$prog" "$work/out" "$@" >/dev/null 2>"$work/err"
rc=$?
grep -v -E 'Unexpected end of file|data corrupted|unknown file' "$work/err"
exit $rc
