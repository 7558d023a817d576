# Sourced by the project's scripts: where the LibRaw build is cached.
kalvenor_cache=${KALVENOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalvenor}
libraw_version=0.21.4
libraw_debian=0.21.4-2+deb13u1
libraw_prefix="$kalvenor_cache/libraw-$libraw_debian"
