# Sourced by the project's scripts: where the LibRaw build is cached.
kalvenor_cache=${KALVENOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalvenor}
libraw_version=0.21.4
libraw_debian=0.21.4-2+deb13u1
# Built with zero-filled allocations: decoders that stop early on a damaged
# file must leave zeros behind, never stale heap memory that would end up in a DNG.
libraw_cflags="-O2 -I. -w -DUSE_ZLIB -DUSE_JPEG -DLIBRAW_USE_CALLOC_INSTEAD_OF_MALLOC"
libraw_prefix="$kalvenor_cache/libraw-$libraw_debian-zeroed"
