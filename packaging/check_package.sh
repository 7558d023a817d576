#!/usr/bin/env bash
# Checks a built kalvenor package without installing it on this machine:
# its fields and dependencies, its contents (listed), the menu entry, then
# both programs started from a copy unpacked with dpkg -x (the window on
# Qt's offscreen platform), and apt's word that it would install.
#   packaging/check_package.sh kalvenor_VERSION_ARCH.deb [SAMPLES]
set -euo pipefail
deb=$(readlink -f "${1:?package}")
root=$(cd "$(dirname "$0")/.." && pwd)
samples=${2:-$root/../shared/samples}
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-package-XXXXXX")
gui_pid=""
cleanup() {
  [ -n "$gui_pid" ] && kill -KILL "$gui_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_package: $*" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }

echo "== fields"
dpkg-deb -I "$deb"
[ "$(field Package)" = kalvenor ] || fail "package name $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
upstream=$(sed -n 's/^#define KALVENOR_VERSION "\(.*\)"$/\1/p' "$root/src/core/version.h")
expected=$(echo "$upstream" | sed -E 's/^([0-9][0-9.]*)([A-Za-z].*)$/\1~\2/')
version=$(field Version)
[ "$version" = "$expected" ] || fail "version $version, expected $expected (from $upstream)"
case "$version" in
  *~*) dpkg --compare-versions "$version" lt "${version%%~*}" ||
         fail "pre-release $version does not sort before ${version%%~*}" ;;
esac
[ "$(basename "$deb")" = "kalvenor_${version}_$(field Architecture).deb" ] ||
  fail "file name $(basename "$deb")"

depends=$(field Depends)
depends_names=$(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//')
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6; do
  echo "$depends_names" | grep -qxF "$lib" || fail "Depends lacks $lib: $depends"
done

echo "== contents"
dpkg-deb -c "$deb" | tee "$work/contents"
files=$(awk '{print $6}' "$work/contents")
for f in ./usr/bin/kalvenor ./usr/bin/kalvenor-gui ./usr/share/applications/kalvenor-gui.desktop \
         ./usr/share/icons/hicolor/scalable/apps/kalvenor.svg; do
  echo "$files" | grep -qxF "$f" || fail "missing $f"
done
echo "$files" | grep -qxF ./usr/share/man/man1/kalvenor.1.gz || fail "the man page is missing"
echo "$files" | grep -v '^\./usr/' && fail "files outside /usr"
awk '$2 != "root/root" { print; bad=1 } END { exit bad }' "$work/contents" || fail "owner not root"
awk '$1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { print; bad=1 }
     $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { print; bad=1 }
     END { exit bad }' "$work/contents" || fail "file modes"

echo "== unpacked"
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
( cd "$work/root" && md5sum --quiet -c "$work/control/md5sums" ) || fail "md5sums"
desktop-file-validate "$work/root/usr/share/applications/kalvenor-gui.desktop" ||
  fail "the desktop file"
for page in $(find "$work/root/usr/share/man" -type f 2>/dev/null); do
  case "$page" in *.gz) ;; *) fail "uncompressed man page $page" ;; esac
  MANWIDTH=80 man -l "$page" > "$work/man.txt" 2> "$work/man.err" || fail "man -l $page"
  [ -s "$work/man.txt" ] && [ ! -s "$work/man.err" ] || fail "man -l $page: $(cat "$work/man.err")"
done

# LibRaw inside the command when it is the cached static build, or named
# among the dependencies when it is the system's.
bin="$work/root/usr/bin"
readelf -d "$bin/kalvenor" > "$work/needed"
if grep -q 'NEEDED.*libraw' "$work/needed"; then
  echo "$depends" | grep -q libraw || fail "links the system LibRaw but does not depend on it"
else
  echo "$depends" | grep -q libraw && fail "depends on LibRaw although it is linked in"
fi
grep -q 'NEEDED.*Qt6' "$work/needed" && fail "the command links Qt"

echo "== programs"
sample="$samples/hb_RAW_NIKON_D1.NEF"
if [ -f "$sample" ]; then
  cp "$sample" "$work/in.NEF"
  out=$(LANG=C "$bin/kalvenor" -i "$work/in.NEF")
  echo "$out"
  case "$out" in ID*"Supported"*) ;; *) fail "kalvenor -i: $out" ;; esac
  "$bin/kalvenor" -o "$work" "$work/in.NEF" | grep -q '^OK' || fail "kalvenor cannot convert"
  [ -f "$work/in.dng" ] || fail "no DNG"
else
  echo "(no samples: identification and conversion not tried)"
fi
if "$bin/kalvenor" --version > "$work/version" 2>/dev/null; then
  grep -qF "$upstream" "$work/version" || fail "kalvenor --version: $(cat "$work/version")"
fi
gui_version=$("$bin/kalvenor-gui" --version)
[ "$gui_version" = "kalvenor-gui $upstream" ] || fail "kalvenor-gui --version: $gui_version"

# The window: up offscreen with a file to identify by the packaged command,
# then SIGTERM, which it answers by closing and saving its settings.
mkdir -p "$work/home/config"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" QT_QPA_PLATFORM=offscreen \
  "$bin/kalvenor-gui" "$work" > "$work/gui.log" 2>&1 &
gui_pid=$!
sleep 3
kill -0 "$gui_pid" 2>/dev/null || { cat "$work/gui.log"; fail "the window did not stay up"; }
kill -TERM "$gui_pid"
for _ in $(seq 100); do kill -0 "$gui_pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$gui_pid" || status=$?
gui_pid=""
[ "$status" -eq 0 ] || { cat "$work/gui.log"; fail "the window ended with $status"; }
[ -f "$work/home/config/kalvenor/kalvenor-gui.conf" ] || fail "the window did not close cleanly"
echo "kalvenor-gui ran offscreen and closed on SIGTERM"

echo "== apt"
apt-get install --simulate --no-install-recommends "$deb" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get would not install it"; }
grep -E '^Inst kalvenor ' "$work/apt.log" || { cat "$work/apt.log"; fail "apt-get plans no install"; }
echo "check_package: $(basename "$deb") is sound"
