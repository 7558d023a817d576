#!/usr/bin/env bash
# Whether two builds of the command write the same bytes: every DNG,
# thumbnail and extracted original of every real sample and synthetic
# fixture, under each option set that shapes an output, compared with cmp,
# and the status lines (sorted, as -j interleaves them). For a change that
# must leave every output as it was:
#   tools/same_outputs.sh OLD_KALVENOR NEW_KALVENOR FUZZ_SEEDS
# FUZZ_SEEDS is a build's tests/fuzz_seeds, which writes the fixtures. The
# samples are read in place from KALVENOR_SAMPLES (default ../shared/samples).
# Exit 0 when every output is the same, 1 when any differs.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?old kalvenor} new=${2:?new kalvenor} seeds=${3:?fuzz_seeds program}
samples=${KALVENOR_SAMPLES:-$root/../shared/samples}
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-same-outputs.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/fixtures"
"$seeds" "$work/fixtures" >/dev/null || exit 1
inputs=("$work"/fixtures/*)
for f in "$samples"/*; do
  case $f in *.md|*.tsv) ;; *) inputs+=("$f") ;; esac
done

sets=("default:" "c:-c" "s_medium:-s medium" "s_full:-s full" "e:-e" "n:-n" "p_fast:-p fast"
      "v_c_e:-v -c -e -s medium")
# outputs BIN OUT: every output of every input into OUT/<set>/, lines in OUT/<set>.lines.
outputs() {
  local bin=$1 out=$2 s name opts
  for s in "${sets[@]}"; do
    name=${s%%:*} opts=${s#*:}
    mkdir -p "$out/$name"
    # shellcheck disable=SC2086
    "$bin" -j 6 $opts -o "$out/$name" -- "${inputs[@]}" >"$out/$name.raw" 2>&1
    echo "exit $?" >>"$out/$name.raw"
  done
  mkdir -p "$out/t" "$out/x"
  "$bin" -j 6 -t "$out/t" -- "${inputs[@]}" >"$out/t.raw" 2>&1; echo "exit $?" >>"$out/t.raw"
  "$bin" -j 6 -x -o "$out/x" -- "$out"/e/*.dng >"$out/x.raw" 2>&1; echo "exit $?" >>"$out/x.raw"
  for l in "$out"/*.raw; do sed "s|$out/|OUT/|g" "$l" | sort >"${l%.raw}.lines"; rm "$l"; done
}
outputs "$old" "$work/old"
outputs "$new" "$work/new"

n=0 differ=0
for d in "$work"/old/*/; do
  name=$(basename "$d")
  if [ "$(ls "$work/old/$name")" != "$(ls "$work/new/$name")" ]; then
    echo "$name: not the same files"; differ=1
  fi
  for f in "$d"*; do
    n=$((n + 1))
    cmp -s "$f" "$work/new/$name/${f##*/}" || { echo "$name/${f##*/} differs"; differ=1; }
  done
  cmp -s "$work/old/$name.lines" "$work/new/$name.lines" || { echo "$name: status lines differ"; differ=1; }
done
echo "$n outputs of ${#inputs[@]} inputs compared: $([ $differ = 0 ] && echo "all the same" || echo "NOT the same")"
exit $differ
