#!/usr/bin/env bash
# Corruption soak: every real sample and synthetic fixture, truncated at
# several points and with bytes flipped at several places, converted by the
# command through its worker (about half of them with -c, a third each with
# -s small, medium and full, a third with -e, a third of them also with -v).
# For every input: exactly one OK or NG line, no hang, no temporary or partial
# DNG left, the source unchanged, an exit code that agrees with the line, with
# -e a DNG from which exiftool and kalvenor -x take the input back byte for
# byte, and with -v the same line and the same DNG as without it. Every input
# also as a thumbnail (-t: one line, one JPEG or nothing) and, when its name
# ends in .dng, with its original taken out (-x: one line, nothing left after
# NG, after OK exiftool's extraction byte for byte). Then two front ends at once
# into one output folder, the same names holding different files in each:
# every OK line must name a complete DNG of its own source (CHECK_PROGRAM,
# bench/check_dng.cpp: LibRaw reads both, the samples must be equal).
#   tests/soak.sh KALVENOR_BIN SEEDS_PROGRAM [SECONDS [CHECK_PROGRAM]]
set -uo pipefail
bin=${1:?kalvenor binary}
seeds_prog=${2:?fixture writer}
budget=${3:-${SOAK_SECONDS:-170}}
check_prog=${4:-}
# The two front ends run from a folder of their own.
bin=$(realpath "$bin")
[ -n "$check_prog" ] && check_prog=$(realpath "$check_prog")
root=$(cd "$(dirname "$0")/.." && pwd)
samples=${KALVENOR_SAMPLES:-$root/../shared/samples}
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-soak-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/orig" "$work/in"

"$seeds_prog" "$work/orig" >/dev/null || { echo "soak: fixture writer failed"; exit 1; }
if [ -d "$samples" ]; then
  for f in "$samples"/*; do
    case "$f" in *.md|*.tsv) continue ;; esac
    cp "$f" "$work/orig/$(basename "$f")"
  done
else
  echo "soak: $samples absent, synthetic fixtures only"
fi
[ -f /usr/share/doc/rawtran/IMG_5952.CR2 ] && cp /usr/share/doc/rawtran/IMG_5952.CR2 "$work/orig/"

# Deterministic mutations: truncations and byte flips.
python3 - "$work/orig" "$work/in" <<'PY'
import os, random, sys
src, dst = sys.argv[1], sys.argv[2]
rnd = random.Random(20261220)
for name in sorted(os.listdir(src)):
    data = open(os.path.join(src, name), 'rb').read()
    base, ext = os.path.splitext(name.replace(' ', '_'))
    n = len(data)
    if n == 0:
        continue
    cuts = sorted({max(1, n * k // 8) for k in (1, 3, 5, 7)} | {n - 1})
    for i, c in enumerate(cuts):
        open(os.path.join(dst, f"{base}.t{i}{ext}"), 'wb').write(data[:c])
    for i in range(4):
        b = bytearray(data)
        # Headers and directories sit near the start: flip there more often.
        for _ in range(1 + i * 3):
            pos = rnd.randrange(min(n, 4096)) if rnd.random() < 0.6 else rnd.randrange(n)
            b[pos] ^= 1 << rnd.randrange(8)
        open(os.path.join(dst, f"{base}.f{i}{ext}"), 'wb').write(bytes(b))
PY

# One run of another mode on input into folder: one OK or NG line (after a
# START line, or alone when refused before it), an exit code that agrees,
# no temporary file, nothing left after NG and exactly one file after OK.
# Prints the failure, or nothing.
check_mode() {
  local folder=$1 input=$2 rc okng lines
  shift 2
  timeout -k 5 60 "$bin" -p fast -l en "$@" "$input" > "$folder.out" 2>/dev/null
  rc=$?
  okng=$(grep -c -E '^(OK|NG)	' "$folder.out")
  lines=$(wc -l < "$folder.out")
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then echo "$* hang (timeout)"
  elif [ "$okng" -ne 1 ] || [ "$lines" -gt 2 ]; then echo "$*: $okng OK/NG lines of $lines"
  elif grep -v -E '^(START|OK|NG)	' "$folder.out" | grep -q .; then echo "$*: unexpected output"
  elif ls -a "$folder" | grep -q 'kalvenor-part'; then echo "$*: temporary file left"
  elif grep -q '^OK	' "$folder.out"; then
    [ "$rc" -eq 0 ] || echo "$*: OK line but exit $rc"
    [ "$(ls -A "$folder" | wc -l)" -eq 1 ] || echo "$*: OK but not exactly one file: $(ls -A "$folder")"
  else
    [ "$rc" -eq 2 ] || echo "$*: NG line but exit $rc"
    ls -A "$folder" | grep -q . && echo "$*: NG but files left: $(ls -A "$folder")"
  fi
}

check_one() {
  local input=$1 out dir sum_before sum_after lines rc okng
  dir=$(mktemp -d "$work/run-XXXXXX")
  sum_before=$(sha256sum "$input" | cut -d' ' -f1)
  # Inputs whose name has an odd length go through lossless JPEG as well;
  # the name's checksum picks the previews.
  local storage=() sizes=(small medium full) sum
  [ $(( ${#input} % 2 )) -eq 1 ] && storage=(-c)
  sum=$(printf '%s' "$(basename "$input")" | cksum | cut -d' ' -f1)
  storage+=(-s "${sizes[sum % 3]}")
  # A third, independently of -c, carry their original.
  [ $(( ${#input} % 3 )) -eq 0 ] && storage+=(-e)
  # A third, independently of -e, are also read back: run with -v, then once
  # more without it for comparison.
  local verify=()
  [ $(( sum / 3 % 3 )) -eq 0 ] && verify=(-v)
  timeout -k 5 60 "$bin" -p fast "${storage[@]}" "${verify[@]}" -l en -o "$dir" "$input" > "$dir.out" 2>/dev/null
  rc=$?
  sum_after=$(sha256sum "$input" | cut -d' ' -f1)
  local fail=""
  [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] && fail="hang (timeout)"
  okng=$(grep -c -E '^(OK|NG)	' "$dir.out")
  lines=$(wc -l < "$dir.out")
  [ -z "$fail" ] && [ "$okng" -ne 1 ] && fail="$okng OK/NG lines"
  [ -z "$fail" ] && grep -v -E '^(START|OK|NG)	' "$dir.out" | grep -q . && fail="unexpected output"
  [ -z "$fail" ] && [ "$lines" -gt 2 ] && fail="$lines lines"
  [ -z "$fail" ] && [ "$sum_before" != "$sum_after" ] && fail="source changed"
  if [ -z "$fail" ] && ls "$dir" | grep -q 'kalvenor-part'; then fail="temporary file left"; fi
  if [ -z "$fail" ]; then
    if grep -q '^OK	' "$dir.out"; then
      [ "$rc" -eq 0 ] || fail="OK line but exit $rc"
      [ "$(ls "$dir" | grep -c '\.dng$')" -eq 1 ] || fail="OK but not exactly one DNG"
      if [ -z "$fail" ] && [[ " ${storage[*]} " == *" -e "* ]]; then
        if ! exiftool -b -OriginalRawImage "$dir"/*.dng 2>/dev/null | cmp -s - "$input"; then
          fail="the original inside the DNG is not the input"
        else
          mkdir "$dir/back"
          fail=$(check_mode "$dir/back" "$(ls "$dir"/*.dng)" -x -o "$dir/back")
          if [ -z "$fail" ] && ! cmp -s "$dir/back/$(basename "$input")" "$input"; then
            fail="-x did not give the input back: $(cat "$dir/back.out")"
          fi
          rm -rf "$dir/back" "$dir/back.out"
        fi
      fi
    else
      [ "$rc" -eq 2 ] || fail="NG line but exit $rc"
      ls "$dir" | grep -q . && fail="NG but files left: $(ls "$dir")"
    fi
  fi
  if [ -z "$fail" ] && [ ${#verify[@]} -gt 0 ]; then
    local plain
    plain=$(mktemp -d "$work/plain-XXXXXX")
    timeout -k 5 60 "$bin" -p fast "${storage[@]}" -l en -o "$plain" "$input" > "$plain.out" 2>/dev/null
    if [ "$(cut -f1,2 "$plain.out")" != "$(cut -f1,2 "$dir.out")" ]; then
      fail="-v changed the outcome: $(grep -E '^(OK|NG)' "$plain.out" | cut -f1,3) without it"
    elif ! grep -q '^NG	' "$dir.out" && ! grep -q '^NG	' "$plain.out"; then
      # Both published: the same file; for an NG, the same message.
      [ -z "$(cd "$dir" && ls *.dng 2>/dev/null)" ] ||
        cmp -s "$dir"/*.dng "$plain"/*.dng || fail="-v changed the DNG's bytes"
    elif [ "$(cut -f3 "$plain.out")" != "$(cut -f3 "$dir.out")" ]; then
      fail="-v changed the message: $(grep '^NG' "$dir.out" | cut -f3)"
    fi
    rm -rf "$plain" "$plain.out"
  fi
  rm -rf "$dir"
  local mode_dir
  if [ -z "$fail" ]; then
    mode_dir=$(mktemp -d "$work/thumb-XXXXXX")
    fail=$(check_mode "$mode_dir" "$input" -t "$mode_dir")
    if [ -z "$fail" ] && grep -q '^OK	' "$mode_dir.out" &&
       [ "$(head -c 2 "$mode_dir"/*.jpg | od -An -tx1 | tr -d ' ')" != "ffd8" ]; then
      fail="-t: the thumbnail is no JPEG"
    fi
    rm -rf "$mode_dir" "$mode_dir.out"
  fi
  if [ -z "$fail" ] && [[ "${input,,}" == *.dng ]]; then
    mode_dir=$(mktemp -d "$work/extract-XXXXXX")
    fail=$(check_mode "$mode_dir" "$input" -x -o "$mode_dir")
    if [ -z "$fail" ] && grep -q '^OK	' "$mode_dir.out" &&
       ! exiftool -b -OriginalRawImage "$input" 2>/dev/null | cmp -s - "$mode_dir"/*; then
      fail="-x: the file taken out is not exiftool's original"
    fi
    rm -rf "$mode_dir" "$mode_dir.out"
  fi
  if [ -n "$fail" ]; then
    echo "FAIL $(basename "$input"): $fail"
    cat "$dir.out"
  else
    echo "pass $(grep -o -m1 -E '^(OK|NG)' "$dir.out")${verify[*]:+ verified}"
  fi
  rm -f "$dir.out"
}
export -f check_one check_mode
export bin work

start=$(date +%s)
inputs=("$work"/in/*)
total=${#inputs[@]}
# Inputs in a fixed shuffled order so that a bounded run samples all kinds.
mapfile -t order < <(printf '%s\n' "${inputs[@]}" | sort -R --random-source=<(yes))
results="$work/results"
: > "$results"
for ((i = 0; i < total; i += 32)); do
  now=$(date +%s)
  [ $((now - start)) -ge "$budget" ] && break
  printf '%s\0' "${order[@]:i:32}" | xargs -0 -P "$(nproc)" -I{} bash -c 'check_one "$1"' _ {} >> "$results"
done
done_count=$(grep -c -E '^(pass|FAIL)' "$results")
fails=$(grep -c '^FAIL' "$results")
oks=$(grep -c '^pass OK' "$results")
verified=$(grep -c '^pass OK verified' "$results")
grep -A3 '^FAIL' "$results" | head -40
echo "soak: $done_count of $total inputs in $(( $(date +%s) - start )) s: $oks converted ($verified of them read back with -v), $((done_count - oks - fails)) refused cleanly"
echo "soak: $((done_count - fails)) passed, $fails failed"

# --- Two front ends into one folder ------------------------------------------
# Run A converts list[i] as pair-A/s<i>.<ext>, run B list[i+1] as pair-B/s<i>.<ext>:
# every output name is wanted by both at once, for different images.
shared_fail=0
shared_oks=0
if [ -z "$check_prog" ] || [ ! -x "$check_prog" ]; then
  echo "soak: no sample checker given: two front ends into one folder not run"
  shared_fail=1
else
  mapfile -t pool < <(ls "$work"/orig/* | sort; printf '%s\n' "${order[@]:0:40}")
  n=${#pool[@]}
  for round in 1 2 3; do
    shared="$work/shared-$round"
    mkdir -p "$shared/out" "$shared/A" "$shared/B"
    declare -A index_of=() verdict_of=()
    for ((i = 0; i < n; i++)); do
      for side in A B; do
        j=$i; [ "$side" = B ] && j=$(( (i + round) % n ))
        src=${pool[j]}
        ext=${src##*.}; [ "$ext" = "$src" ] && ext=raw
        cp "$src" "$shared/$side/s$i.$ext"
        index_of["$side/s$i.$ext"]=$j
      done
    done
    for side in A B; do
      ( cd "$shared" && timeout -k 5 300 "$bin" -p fast -l en -o out "$side"/* > "$side.out" 2>/dev/null
        echo $? > "$side.rc" ) &
    done
    wait
    for side in A B; do
      rc=$(cat "$shared/$side.rc")
      ng=$(grep -c '^NG	' "$shared/$side.out")
      want=0; [ "$ng" -gt 0 ] && want=2
      if [ "$rc" -ne "$want" ]; then
        echo "FAIL shared round $round, run $side: exit $rc with $ng NG lines"; shared_fail=1
      fi
      while IFS=$'\t' read -r tag source dng; do
        [ "$tag" = OK ] || [ "$tag" = NG ] || continue
        # The same file must meet the same fate in both runs: a verdict that
        # depends on the other run is a failure of ours.
        j=${index_of[$source]}
        if [ -n "${verdict_of[$j]:-}" ] && [ "${verdict_of[$j]}" != "$tag" ]; then
          echo "FAIL shared round $round: ${pool[j]##*/} gave $tag in run $side, ${verdict_of[$j]} in the other: $dng"
          shared_fail=1
        fi
        verdict_of[$j]=$tag
        [ "$tag" = OK ] || continue
        shared_oks=$((shared_oks + 1))
        if ! verdict=$(cd "$shared" && "$check_prog" "$dng" "$source" 2>&1); then
          echo "FAIL shared round $round: $dng is not a complete DNG of $source: $verdict"
          shared_fail=1
        fi
      done < "$shared/$side.out"
    done
    published=$(cat "$shared"/A.out "$shared"/B.out | grep -c '^OK	')
    present=$(ls "$shared/out" | grep -c '\.dng$')
    distinct=$(cat "$shared"/A.out "$shared"/B.out | awk -F'\t' '$1 == "OK" { print $3 }' | sort -u | wc -l)
    if [ "$published" -ne "$present" ] || [ "$published" -ne "$distinct" ]; then
      echo "FAIL shared round $round: $published OK lines, $distinct names, $present DNGs in the folder"
      shared_fail=1
    fi
    if ls "$shared/out" | grep -v '\.dng$' | grep -q .; then
      echo "FAIL shared round $round: left in the folder: $(ls "$shared/out" | grep -v '\.dng$' | head -5)"
      shared_fail=1
    fi
    rm -rf "$shared"
  done
  echo "soak: two front ends into one folder, 3 rounds of $n files each: $shared_oks OK lines checked against their sources"
fi
[ "$fails" -eq 0 ] && [ "$done_count" -gt 0 ] && [ "$shared_fail" -eq 0 ]
