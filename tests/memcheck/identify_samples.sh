#!/bin/sh
# Identification of every real sample under memcheck: no leak, no invalid
# access, no use of uninitialised memory (LibRaw's own known case suppressed).
# Usage: identify_samples.sh PROGRAM VALGRIND SUPPRESSIONS SAMPLES_DIR
prog=$1 valgrind=$2 supp=$3 samples=${KALVENOR_SAMPLES:-$4}
if [ ! -d "$samples" ]; then
    echo "samples folder $samples absent: skipped"
    exit 77
fi
set -- "$samples"/*
[ -f /usr/share/doc/rawtran/IMG_5952.CR2 ] && set -- "$@" /usr/share/doc/rawtran/IMG_5952.CR2
"$valgrind" -q --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --error-exitcode=1 --suppressions="$supp" "$prog" "$@" >/dev/null
