#!/usr/bin/env bash
# Builds LibRaw 0.22.2 once into the cache, from its release archive (checksum
# checked), with the same flags as the default LibRaw, for the second tested
# configuration. Prints nothing when the build is already there.
set -euo pipefail

. "$(dirname "$0")/env.sh"
prefix=$libraw22_prefix
libraw_ready "$prefix" && exit 0

archive=$libraw22_archive
if [ ! -f "$archive" ]; then
  echo "setup: LibRaw $libraw22_version archive not found at $archive" >&2
  echo "setup: set KALVENOR_LIBRAW22_ARCHIVE to its path" >&2
  exit 1
fi
mkdir -p "$kalvenor_cache"
# Several work trees share the cache: one build at a time, the others wait for it.
exec 9>"$kalvenor_cache/.libraw-$libraw22_version.lock"
flock 9
libraw_ready "$prefix" && exit 0

if ! echo "$libraw22_sha256  $archive" | sha256sum -c --status; then
  echo "setup: $archive does not have the expected sha256 $libraw22_sha256" >&2
  exit 1
fi
work=$(mktemp -d "$kalvenor_cache/src-$libraw22_version.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xf "$archive" -C "$work" --strip-components=1
echo "setup: building LibRaw $libraw22_version (takes a minute)" >&2
libraw_build_into "$work" "$prefix"
echo "setup: LibRaw $libraw22_version ready in $prefix" >&2
