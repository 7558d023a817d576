#!/usr/bin/env bash
# Whether a DNG renders like its source: every real sample that converts is
# converted, then the source and its DNG are rendered by the same reader
# (rawtherapee-cli with its default profile, which matches its tone curve to
# the file's embedded JPEG, and with a neutral one, which does not;
# darktable-cli with its defaults, and without its workflow's automatic
# modules (exposure and filmic, which it gives mosaic files only, so that a
# linear DNG of a mosaic source differs there whatever it says); and the DNG
# SDK's own rendering,
# dng_validate -tif, which reads only DNG sources), and render_diff gives the
# mean absolute difference per channel (0-255) at the best-aligned crop.
# RawTherapee refuses files under 100,000 bytes; the SDK cannot render a
# source that is not a DNG: those pairs say "skipped".
#
# usage: bench/render_compare.sh [-o OUT_DIR] [-b BUILD_DIR] [-l LIMIT] [-k] [-f FILE]... [-- kalvenor options]
#   -o OUT_DIR   where render_compare.tsv goes (default: a new temporary folder, printed)
#   -b BUILD_DIR build folder (default: build/ in the work tree)
#   -l LIMIT     the goal per channel (default 2.5): the exit status is 1 when a pair misses it
#   -k           keep the scratch folder (the DNGs and the renders)
#   -f FILE      compare only this source (repeatable); exit 77 when none of them is there
# The samples: ../shared/samples (or $KALVENOR_SAMPLES) and the 30D CR2 of
# rawtran-doc; the validator: ../shared/tools/dng_validate (or $KALVENOR_DNG_VALIDATE).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench_name=render_compare.sh
source "$root/bench/lib.sh"
out=""
keep=0
build="$root/build"
limit=2.5
files=()
while getopts "o:b:l:kf:h" opt; do
  case $opt in
    o) out=$OPTARG ;;
    b) build=$OPTARG ;;
    l) limit=$OPTARG ;;
    k) keep=1 ;;
    f) files+=("$OPTARG") ;;
    *) usage; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
options=("$@")

validate=${KALVENOR_DNG_VALIDATE:-$root/../shared/tools/dng_validate}
cmake --build "$build" --target kalvenor render_diff >/dev/null || { log "build failed"; exit 2; }
for tool in rawtherapee-cli darktable-cli; do
  command -v "$tool" >/dev/null || { log "$tool is missing (tools/setup.sh installs it)"; exit 2; }
done
diff_tool="$build/bench/render_diff"
bench_folders render
if [ ${#files[@]} -gt 0 ]; then
  given=("${files[@]}")
  files=()
  for f in "${given[@]}"; do [ -f "$f" ] && files+=("$f"); done
  [ ${#files[@]} -gt 0 ] || { log "none of the sources is there"; exit 77; }
else
  for f in "${KALVENOR_SAMPLES:-$root/../shared/samples}"/*; do
    case "$f" in *.tsv|*.md) continue ;; esac
    files+=("$f")
  done
  [ -f /usr/share/doc/rawtran/IMG_5952.CR2 ] && files+=(/usr/share/doc/rawtran/IMG_5952.CR2)
fi

# render READER IN OUT: an 8-bit TIFF of IN, or a failure.
render() {
  local reader=$1 in=$2 dest=$3
  case $reader in
    rawtherapee)
      rawtherapee-cli -q -o "$dest" -t -b8 -Y -d -c "$in" >"$dest.log" 2>&1 && [ -s "$dest" ] ;;
    rawtherapee-neutral)
      rawtherapee-cli -q -o "$dest" -t -b8 -Y -p "$scratch/neutral.pp3" -c "$in" >"$dest.log" 2>&1 &&
        [ -s "$dest" ] ;;
    darktable|darktable-plain)
      # A fresh configuration per render: darktable keeps state between runs.
      local conf="$dest.conf" plain=()
      [ "$reader" = darktable-plain ] && plain=(--conf plugins/darkroom/workflow=none)
      mkdir -p "$conf"
      darktable-cli "$in" "$dest" --core --configdir "$conf" --library :memory: \
        --conf plugins/imageio/format/tiff/bpp=8 --conf plugins/imageio/format/tiff/compress=0 \
        "${plain[@]}" >"$dest.log" 2>&1 && [ -s "$dest" ] ;;
    sdk)
      "$validate" -tif "${dest%.tif}" "$in" >"$dest.log" 2>&1 && [ -s "$dest" ] ;;
  esac
}

# Every setting at its neutral value: no tone curve matched to a preview.
printf '[Version]\nAppVersion=5.9\nVersion=346\n' >"$scratch/neutral.pp3"

table="$out/render_compare.tsv"
printf 'sample\treader\tR\tG\tB\tverdict\tnote\n' >"$table"
missed=0
n=0
for src in "${files[@]}"; do
  n=$((n + 1))
  name=$(basename "$src")
  work="$scratch/$n"
  mkdir -p "$work"
  if ! "$build/kalvenor" -o "$work" "${options[@]}" -- "$src" >"$work/convert.log" 2>&1; then
    continue
  fi
  dng=$(ls "$work"/*.dng 2>/dev/null | head -n 1)
  [ -n "$dng" ] || continue
  size=$(stat -c %s "$src")
  is_dng=0
  case "${name,,}" in *.dng) is_dng=1 ;; esac
  for reader in rawtherapee rawtherapee-neutral darktable darktable-plain sdk; do
    note=""
    if [ "${reader%-neutral}" = rawtherapee ] && [ "$size" -lt 100000 ]; then
      note="skipped: RawTherapee refuses files under 100,000 bytes"
    elif [ "$reader" = sdk ] && [ "$is_dng" = 0 ]; then
      note="skipped: the SDK reads only DNG sources"
    elif ! render "$reader" "$src" "$work/src-$reader.tif"; then
      note="skipped: the reader cannot render the source"
    elif ! render "$reader" "$dng" "$work/dng-$reader.tif"; then
      note="FAILED: the reader cannot render the DNG"
      missed=1
    fi
    if [ -n "$note" ]; then
      printf '%s\t%s\t\t\t\t%s\t%s\n' "$name" "$reader" "${note%%:*}" "${note#*: }" >>"$table"
      continue
    fi
    if ! line=$("$diff_tool" "$work/src-$reader.tif" "$work/dng-$reader.tif" 2>&1); then
      printf '%s\t%s\t\t\t\tFAILED\t%s\n' "$name" "$reader" "$line" >>"$table"
      missed=1
      continue
    fi
    read -r _ r g b _ <<<"$line"
    v=$(verdict "$r" "v <= $limit && $g <= $limit && $b <= $limit")
    [ "$v" = met ] || missed=1
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$reader" "$r" "$g" "$b" "$v" \
      "$(echo "$line" | cut -d' ' -f6-)" >>"$table"
  done
done
column -t -s $'\t' "$table"
log "table in $table"
exit $missed
