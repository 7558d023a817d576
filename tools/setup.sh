#!/usr/bin/env bash
# Prepares a Debian machine to build and test kalvenor: the Debian packages it
# needs, and LibRaw >= 0.21 (built once into a cache outside the work tree when
# the system has none). Safe to run again: every step is skipped when done.
set -euo pipefail

. "$(dirname "$0")/env.sh"
cache=$kalvenor_cache
prefix=$libraw_prefix

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

packages=(build-essential cmake pkg-config ninja-build libgtest-dev libjpeg-dev
  zlib1g-dev libimage-exiftool-perl libraw-bin dcraw hyperfine valgrind time
  rawtran-doc clang libclang-rt-14-dev xz-utils patch
  qt6-base-dev libqt6svg6 xvfb xauth fonts-ipafont-gothic dpkg-dev desktop-file-utils man-db
  groff-base parallel rsync util-linux strace darktable rawtherapee)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A system LibRaw new enough wins.
if pkg-config --exists 'libraw >= 0.21' 2>/dev/null; then
  echo "setup: using the system LibRaw $(pkg-config --modversion libraw)" >&2
  exit 0
fi

libraw_ready "$prefix" && exit 0
mkdir -p "$cache"
# Several work trees share the cache: one build at a time, the others wait for it.
exec 9>"$cache/.libraw-$libraw_debian.lock"
flock 9
libraw_ready "$prefix" && exit 0

# The Debian mirror this machine already uses, read from its apt configuration.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  mirror=$(awk 'BEGIN{RS="";FS="\n"}
    { uri=""; suites=""; types="";
      for (i=1;i<=NF;i++) { if ($i ~ /^URIs:/) uri=$i; if ($i ~ /^Suites:/) suites=$i; if ($i ~ /^Types:/) types=$i }
      if (types ~ /deb/ && suites !~ /security/ && uri != "") { sub(/^URIs:[ \t]*/,"",uri); split(uri,u,/[ \t]+/); print u[1]; exit } }' "$f")
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1=="deb" && $0 !~ /security/ { for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { echo "setup: no Debian mirror found in the apt configuration" >&2; exit 1; }

work="$cache/src-$libraw_debian"
rm -rf "$work"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/dl"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb-src [signed-by=$keyring] $mirror trixie main" > "$work/apt/sources.list"
aptopts=(-o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o APT::Sandbox::User=root)
echo "setup: fetching LibRaw $libraw_debian sources from Debian" >&2
apt-get "${aptopts[@]}" -qq update
( cd "$work/dl" &&
  apt-get "${aptopts[@]}" -qq source --download-only --tar-only "libraw=$libraw_debian" &&
  apt-get "${aptopts[@]}" -qq source --download-only --diff-only "libraw=$libraw_debian" )

orig=$(ls "$work"/dl/libraw_${libraw_version}.orig.tar.* | head -n 1)
deb=$(ls "$work"/dl/libraw_${libraw_debian}.debian.tar.* | head -n 1)
mkdir -p "$work/tree"
tar -xf "$orig" -C "$work/tree" --strip-components=1
tar -xf "$deb" -C "$work/tree"
( cd "$work/tree"
  while read -r p; do
    case "$p" in ''|'#'*) continue ;; esac
    patch -p1 -s < "debian/patches/$p"
  done < debian/patches/series )
echo "setup: building LibRaw (takes a minute)" >&2
libraw_build_into "$work/tree" "$prefix"
rm -rf "$work"
echo "setup: LibRaw $libraw_debian ready in $prefix" >&2
