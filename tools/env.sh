# Sourced by the project's scripts: where the LibRaw builds are cached and how
# they are built.
kalvenor_cache=${KALVENOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalvenor}
libraw_version=0.21.4
libraw_debian=0.21.4-2+deb13u1
# Built with zero-filled allocations: decoders that stop early on a damaged
# file must leave zeros behind, never stale heap memory that would end up in a DNG.
libraw_cflags="-O2 -I. -w -DUSE_ZLIB -DUSE_JPEG -DLIBRAW_USE_CALLOC_INSTEAD_OF_MALLOC"
libraw_prefix="$kalvenor_cache/libraw-$libraw_debian-zeroed"

# The second tested configuration: LibRaw's own 0.22.2 release, from the
# archive kept beside the project (never unpacked into the work tree).
libraw22_version=0.22.2
libraw22_archive=${KALVENOR_LIBRAW22_ARCHIVE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/../shared/libraw/LibRaw-$libraw22_version.tar.xz}
libraw22_sha256=26f1efeb443285fec9acb1a0da898dcef09be37cb582fbcb5d2b8da8ff379f14
libraw22_prefix="$kalvenor_cache/libraw-$libraw22_version-zeroed"

# libraw_build_into TREE PREFIX: builds the static library of the LibRaw
# source tree TREE with libraw_cflags and installs it with its headers into
# PREFIX, which appears complete or not at all.
libraw_build_into() {
  local tree=$1 prefix=$2
  make -s -C "$tree" -f Makefile.dist -j"$(nproc)" CFLAGS="$libraw_cflags" lib/libraw.a >/dev/null
  rm -rf "$prefix.tmp"
  mkdir -p "$prefix.tmp/lib" "$prefix.tmp/include"
  cp "$tree/lib/libraw.a" "$prefix.tmp/lib/"
  cp -r "$tree/libraw" "$prefix.tmp/include/"
  rm -rf "$prefix"
  mv "$prefix.tmp" "$prefix"
}

# libraw_ready PREFIX: true when PREFIX holds a finished build.
libraw_ready() {
  [ -f "$1/lib/libraw.a" ] && [ -f "$1/include/libraw/libraw.h" ]
}
